// The custom key page: the keyboard picture, the key-function picker and the profile list.
#pragma once

#include "app/pages/page.h"

class CustomKeyPage : public KeyboardPage {
public:
    explicit CustomKeyPage(KeyboardDlg& dlg) : KeyboardPage(dlg) {}
    void Build(MControl* page) override;
};
