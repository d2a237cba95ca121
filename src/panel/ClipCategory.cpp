#include "panel/ClipCategory.h"
