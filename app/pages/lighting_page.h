// The lighting page: modes, colours, per-key painting and the live preview.
#pragma once

#include "app/pages/page.h"

class LightingPage : public KeyboardPage {
public:
    explicit LightingPage(KeyboardDlg& dlg) : KeyboardPage(dlg) {}
    void Build(MControl* page) override;
};
