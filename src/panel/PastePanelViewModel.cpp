#include "panel/PastePanelViewModel.h"
