#include "app/pages/lighting_page.h"

void LightingPage::Build(MControl*) {}
