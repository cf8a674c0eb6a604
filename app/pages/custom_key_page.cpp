#include "app/pages/custom_key_page.h"

void CustomKeyPage::Build(MControl*) {}
