#include "app/pages/macro_page.h"

void MacroPage::Build(MControl*) {}
