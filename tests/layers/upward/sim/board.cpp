#include "../app/pages/lighting_page.h"
