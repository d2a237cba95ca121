#include "panel/ClipDates.h"
