#include "app/pages/settings_page.h"

void SettingsPage::Build(MControl*) {}
