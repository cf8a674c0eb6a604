#include "tavri/paint_manager.h"
