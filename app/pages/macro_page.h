// The macro page: the macro list, recording and the record list.
#pragma once

#include "app/pages/page.h"

class MacroPage : public KeyboardPage {
public:
    explicit MacroPage(KeyboardDlg& dlg) : KeyboardPage(dlg) {}
    void Build(MControl* page) override;
};
