// The settings page: language, autostart, restoring, and the update flow.
#pragma once

#include "app/pages/page.h"

class SettingsPage : public KeyboardPage {
public:
    explicit SettingsPage(KeyboardDlg& dlg) : KeyboardPage(dlg) {}
    void Build(MControl* page) override;
};
