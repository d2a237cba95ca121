#include "panel/FaviconLoader.h"
