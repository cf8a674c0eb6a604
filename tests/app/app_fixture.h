// The main window on the simulated keyboard, in process under the headless
// platform: the host, helpers that drive modal loops from outside, and a
// fixture that opens KeyboardDlg with the simulated bus, filter and virtual
// keyboard. Shared by the tests of the window and of its pages.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/keyboard_dlg.h"
#include "app/texts.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "tavri/host_test.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "tavri/tavri.h"
#include "test_support.h"

namespace apptest {

bool PumpUntil(const std::function<bool()>& done, int ms = 5000);
// Runs `step` on the UI thread as soon as `ready` holds, from inside whatever
// modal loop is running then.
void WhenReady(std::function<bool()> ready, std::function<void()> step);
void ClickAt(HWND h, int x, int y);
// Whether the toolkit window titled `title` exists and is shown: what a test
// waits for before answering it (a window is found from its creation on).
bool Shown(const wchar_t* title);
// Clicks the centre of control `id` of the toolkit window titled `title`.
bool ClickControlOf(const wchar_t* title, UINT id);

class MainWindowFixture : public ::testing::Test {
protected:
    testsupport::IsolatedHome home;
    std::shared_ptr<sim::SimulatedKeyboard> keyboard;
    std::shared_ptr<sim::SimVirtualKeyboard> keys = std::make_shared<sim::SimVirtualKeyboard>();
    std::shared_ptr<sim::SimFilter> filter = std::make_shared<sim::SimFilter>();
    std::vector<std::string> opened;
    std::vector<int> exits;
    std::unique_ptr<KeyboardDlg> dlg;
    // The window's focus source; null: profiles follow no application.
    std::function<platform::FocusChoice()> focusSource;
    // The window listens for sleep and resume (on DBUS_SYSTEM_BUS_ADDRESS).
    bool watchSleep = false;

    void SetUp() override;
    void TearDown() override;
    HWND Start();
    MText* Status() { return dynamic_cast<MText*>(dlg->GetControl(kbd::kStatusLine)); }
    MTabCtrl* Tabs() { return dynamic_cast<MTabCtrl*>(dlg->GetControl(kbd::kTabs)); }
    bool ConnectedShown() {
        return Status() && Status()->GetTitle() == Text(60) && dlg->CurrentTab() == static_cast<int>(kbd::kTabCustomKey);
    }
};

}  // namespace apptest
