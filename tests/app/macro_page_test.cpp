// The macro page on the simulated keyboard: the macro list and its
// operations, recording through the key filter's capture (and through the
// window's own keys where the filter cannot read the keyboard), the record
// list, macro files, and a recorded macro played from an assigned key.
#include <chrono>
#include <fstream>
#include <thread>

#include "app/dialogs.h"
#include "app/key_names.h"
#include "app/pages/macro_page.h"
#include "app/pages/macro_recorder.h"
#include "app/program_messages.h"
#include "app_fixture.h"
#include "link/softkeys/vhidev.h"
#include "logind_stand_in.h"
#include "store/profile_store.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/edit.h"
#include "tavri/list_box.h"
#include "tavri/record_list.h"
#include "tavri/services.h"

// Last: it defines KEY_INFO, a name the toolkit uses.
#include <linux/input-event-codes.h>

namespace {

using namespace apptest;
using platform::KeyHookRecord;

// Keyboard usages the simulated keyboard sends.
constexpr int kUsageA = 0x04, kUsageB = 0x05, kUsageF1 = 0x3A, kUsageKeypad7 = 0x5F, kUsageKeypadEnter = 0x58;
constexpr int kUsageLeftShift = 0xE1, kUsageRightCtrl = 0xE4, kUsageVolumeUp = 0xE9;

struct Step {
    int type;
    int code;
    int delay;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "{" << s.type << "," << s.code << "," << s.delay << "}";
}

class MacroPageTest : public MainWindowFixture {
protected:
    HWND hwnd = nullptr;
    MacroPage* page = nullptr;

    void Open() {
        hwnd = Start();
        ASSERT_NE(hwnd, nullptr);
        // Until the last task has run too: the window takes no click before.
        ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(hwnd); }));
        Tabs()->SetSelectItem(2);
        dlg->OnTabSelected(2);
        page = dlg->Macro();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return dlg->GetControl(kbd::kMacroPage)->IsVisible() == 1; }));
    }
    template <class T = MControl>
    T* Ctl(UINT id) {
        return dynamic_cast<T*>(dlg->GetControl(id));
    }
    DListBox* Macros() { return Ctl<DListBox>(MacroPage::kMacroList); }
    CRecordList* Records() { return Ctl<CRecordList>(MacroPage::kRecordList); }
    void Click(UINT id) {
        MControl* c = Ctl(id);
        ASSERT_NE(c, nullptr);
        const CPoint p = c->GetRect().CenterPoint();
        ClickAt(hwnd, p.x, p.y);
        HostTestPump(20);
    }
    void ClickAtPoint(CPoint p) {
        ClickAt(hwnd, p.x, p.y);
        HostTestPump(20);
    }
    // Types into an MEdit as a user does: click, keys, Enter.
    void TypeInto(UINT id, const char* text) {
        Click(id);
        auto* edit = Ctl<MEdit>(id);
        ASSERT_TRUE(PumpUntil([&] { return edit->IsEditing() != 0; }));
        for (int i = 0; i < 4; ++i) {  // clear what is there
            HostTestKey(hwnd, VK_BACK, true, 0);
            HostTestKey(hwnd, VK_BACK, false, 0);
        }
        for (const char* c = text; *c; ++c) {
            HostTestKey(hwnd, static_cast<UINT>(*c), true, 0);
            HostTestKey(hwnd, static_cast<UINT>(*c), false, 0);
        }
        HostTestKey(hwnd, VK_RETURN, true, 0);
        HostTestKey(hwnd, VK_RETURN, false, 0);
        ASSERT_TRUE(PumpUntil([&] { return edit->IsEditing() == 0; }));
        HostTestPump(20);
    }
    int NewMacro() {
        const int before = Macros()->GetItemCount();
        Click(MacroPage::kNew);
        EXPECT_TRUE(PumpUntil([&] { return Macros()->GetItemCount() == before + 1; }));
        return page->SelectedMacroId();
    }
    std::vector<MacroRecordRow> Stored(int id) {
        std::vector<MacroRecordRow> rows;
        ProfileStore::Instance().ListMacroRecords(id, rows);
        return rows;
    }
    static std::vector<Step> Steps(const std::vector<MacroRecordRow>& rows) {
        std::vector<Step> out;
        for (const auto& r : rows) out.push_back({r.type, r.value, r.delayTime});
        return out;
    }
    void StartRecording() {
        Click(MacroPage::kStart);
        ASSERT_TRUE(PumpUntil([&] { return page->Recording(); }));
    }
    void StopRecording() {
        Click(MacroPage::kStop);
        ASSERT_TRUE(PumpUntil([&] { return !page->Recording(); }));
    }
    void Tap(int usage, int holdMs = 0) {
        filter->Press(usage);
        if (holdMs) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        filter->Release(usage);
    }
    bool WaitForRecords(int count) {
        return PumpUntil([&] { return Records()->GetItemCount() == count; });
    }
    // A hook event as the capture posts it, with a time of our choosing.
    void PostHook(unsigned message, int vk, int scan, std::uint32_t flags, std::uint32_t time) {
        KeyHookRecord r;
        r.vkCode = static_cast<std::uint32_t>(vk);
        r.scanCode = static_cast<std::uint32_t>(scan);
        r.flags = flags;
        r.time = time;
        ::PostMessageW(hwnd, UM_HOOK_KEY, message, macrorec::PackHookRecord(r));
    }
    void SelectMode(UINT radio, const char* fixedDelay = nullptr) {
        Click(radio);
        if (fixedDelay) TypeInto(MacroPage::kFixedDelay, fixedDelay);
    }
    // Closes the message box that is about to open with its first button,
    // recording its text.
    void AnswerMessageBox(CString* text) {
        WhenReady([] { return Shown(L"MessageBox"); },
                  [text] {
                      const HWND h = FindWindowW(L"TavriClient", L"MessageBox");
                      auto* box = reinterpret_cast<MDialog*>(GetWindowLongPtrW(h, GWLP_USERDATA));
                      if (text && box)
                          if (auto* t = dynamic_cast<MControlFont*>(box->GetControl(CUIMessageBox::kText))) *text = t->GetTitle();
                      ClickControlOf(L"MessageBox", CUIMessageBox::kFirst);
                  });
    }
};

TEST_F(MacroPageTest, NewCopyDeleteAndTheRepeatCountClamped) {
    Open();
    // Nothing selected: the editing controls are off, start does nothing.
    EXPECT_EQ(Ctl(MacroPage::kStart)->IsEnabled(), 0);
    EXPECT_FALSE(page->StartRecording());
    EXPECT_FALSE(page->Recording());

    const int id = NewMacro();
    ASSERT_GT(id, 0);
    EXPECT_EQ(Macros()->GetItemText(0), CString(L"Macro 1"));
    EXPECT_EQ(Ctl(MacroPage::kStart)->IsEnabled(), 1);
    EXPECT_EQ(Ctl(MacroPage::kFixedDelay)->IsEnabled(), 0);

    // Repeat count: out of range is clamped, stored and shown clamped.
    const struct {
        const char* typed;
        int stored;
    } counts[] = {{"150", 99}, {"0", 1}, {"7", 7}};
    for (const auto& c : counts) {
        TypeInto(MacroPage::kRepeat, c.typed);
        int times = 0;
        ASSERT_TRUE(ProfileStore::Instance().GetMacroPlayTimes(id, times));
        EXPECT_EQ(times, c.stored) << c.typed;
        EXPECT_EQ(Ctl<MControlFont>(MacroPage::kRepeat)->GetTitle(), CString::FromUtf8(std::to_string(c.stored))) << c.typed;
    }
    // Mode 3 with its delay is stored with the count.
    SelectMode(MacroPage::kModeFixed, "25");
    EXPECT_EQ(Ctl(MacroPage::kFixedDelay)->IsEnabled(), 1);
    TypeInto(MacroPage::kRepeat, "3");
    MacroRow row;
    ASSERT_TRUE(ProfileStore::Instance().GetMacro(id, row));
    EXPECT_EQ(row.playTimes, 3);
    EXPECT_EQ(row.delayType, 3);
    EXPECT_EQ(row.delayTime, 25);

    // Two records, then a copy: same settings and records under a new name.
    ProfileStore::Instance().AddMacroRecords({MacroRecordRow{0, id, 2, 0, 65, 12, L"A"},
                                              MacroRecordRow{0, id, 3, 1, 65, 0, L"A"}});
    Click(MacroPage::kCopy);
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetItemCount() == 2; }));
    EXPECT_EQ(Macros()->GetItemText(1), CString(L"Macro 1 - 1"));
    const int copyId = static_cast<int>(Macros()->GetItemData(1));
    MacroRow copy;
    ASSERT_TRUE(ProfileStore::Instance().GetMacro(copyId, copy));
    EXPECT_EQ(copy.playTimes, 3);
    EXPECT_EQ(copy.delayType, 3);
    EXPECT_EQ(copy.delayTime, 25);
    EXPECT_EQ(Steps(Stored(copyId)), Steps(Stored(id)));

    // Clicking the copy shows it; clicking the first shows its settings again.
    const CRect list = Macros()->GetRect();
    const int rowH = Macros()->GetItemHeight();
    ClickAtPoint(CPoint(list.left + 60, list.top + rowH + rowH / 2));
    ASSERT_TRUE(PumpUntil([&] { return page->SelectedMacroId() == copyId; }));
    EXPECT_EQ(Records()->GetItemCount(), 2);
    EXPECT_EQ(Ctl<MControlFont>(MacroPage::kFixedDelay)->GetTitle(), CString(L"25"));

    // Delete the copy: gone from the store and the list; the one before is shown.
    Click(MacroPage::kDelete);
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetItemCount() == 1; }));
    EXPECT_FALSE(ProfileStore::Instance().GetMacro(copyId, copy));
    EXPECT_TRUE(Stored(copyId).empty());
    EXPECT_EQ(page->SelectedMacroId(), id);
    EXPECT_EQ(Records()->GetItemCount(), 2);
    EXPECT_EQ(Ctl<MControlFont>(MacroPage::kRepeat)->GetTitle(), CString(L"3"));
}

TEST_F(MacroPageTest, RecordsAbSystemWideWithMeasuredDelaysAndKeepsTheKeysFromOtherPrograms) {
    Open();
    const int id = NewMacro();
    StartRecording();
    EXPECT_TRUE(page->SystemWide());
    EXPECT_TRUE(filter->Capturing());
    // While recording the page cannot be left and the controls are off.
    EXPECT_EQ(Tabs()->IsEnabled(), 0);
    EXPECT_EQ(Ctl(MacroPage::kStart)->IsVisible(), 0);
    EXPECT_EQ(Ctl(MacroPage::kStop)->IsVisible(), 1);
    EXPECT_EQ(Ctl(MacroPage::kMacroList)->IsEnabled(), 0);
    filter->ClearRecords();

    Tap(kUsageA, 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    Tap(kUsageB, 30);
    ASSERT_TRUE(WaitForRecords(4));
    // None of it reached the system.
    EXPECT_TRUE(filter->SystemKeys().empty());
    StopRecording();
    EXPECT_FALSE(filter->Capturing());
    EXPECT_EQ(Tabs()->IsEnabled(), 1);
    EXPECT_EQ(Ctl(MacroPage::kStart)->IsVisible(), 1);

    const auto rows = Stored(id);
    ASSERT_EQ(rows.size(), 4u);
    const int types[] = {2, 3, 2, 3}, codes[] = {65, 65, 66, 66};
    const wchar_t* names[] = {L"A", L"A", L"B", L"B"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[i].recordIndex, i);
        EXPECT_EQ(rows[i].type, types[i]);
        EXPECT_EQ(rows[i].value, codes[i]);
        EXPECT_EQ(rows[i].desc, CString(names[i]));
    }
    EXPECT_GE(rows[0].delayTime, 25);
    EXPECT_GE(rows[1].delayTime, 35);
    EXPECT_GE(rows[2].delayTime, 25);
    EXPECT_EQ(rows[3].delayTime, 0);

    // Recording off: the keyboard types normally again.
    filter->ClearRecords();
    Tap(kUsageA);
    ASSERT_TRUE(PumpUntil([&] { return filter->SystemKeys().size() == 2; }));
}

TEST_F(MacroPageTest, RecordingNormalisesKeysDropsRepeatsAndSwallowsMediaKeys) {
    Open();
    const int id = NewMacro();
    StartRecording();
    filter->ClearRecords();
    // Held a: the auto-repeats add nothing.
    filter->Press(kUsageA);
    for (int i = 0; i < 3; ++i) filter->InjectInput(platform::InputEvent{EV_KEY, KEY_A, 2});
    filter->Release(kUsageA);
    // A media key: swallowed, not recorded.
    Tap(kUsageVolumeUp);
    // Keypad 7 with Num Lock off, keypad Enter, left Shift, right Ctrl.
    Tap(kUsageKeypad7);
    Tap(kUsageKeypadEnter);
    Tap(kUsageLeftShift);
    Tap(kUsageRightCtrl);
    ASSERT_TRUE(WaitForRecords(10));
    HostTestPump(50);
    EXPECT_TRUE(filter->SystemKeys().empty());
    StopRecording();
    // A picture of the page with this recording, for a look.
    Records()->SetCurSel(2);
    HostTestPump(100);
    testsupport::MakeDirs("/tmp/shots-macro");
    HostTestSurface(hwnd).Save(CString(L"/tmp/shots-macro/macro_page.png"));

    const auto rows = Stored(id);
    ASSERT_EQ(rows.size(), 10u);
    const struct {
        int code;
        CString name;
    } expected[] = {{65, L"A"},
                    {103, keynames::LayoutKeyName(103)},
                    {108, L"Num Enter"},
                    {160, L"Shift"},
                    {163, L"RCtrl"}};
    for (int k = 0; k < 5; ++k)
        for (int half = 0; half < 2; ++half) {
            const auto& r = rows[static_cast<size_t>(2 * k + half)];
            EXPECT_EQ(r.type, half == 0 ? 2 : 3) << k;
            EXPECT_EQ(r.value, expected[k].code) << k;
            EXPECT_EQ(r.desc, expected[k].name) << k;
        }
    EXPECT_FALSE(expected[1].name.IsEmpty());
    EXPECT_NE(expected[1].name, keynames::LayoutKeyName(36));  // the keypad's name, not Home's
}

TEST_F(MacroPageTest, DelayModesAndTheCapOnLongPauses) {
    Open();
    const int id = NewMacro();
    const unsigned down = platform::kWmKeyDown, up = platform::kWmKeyUp;
    // Times in ms of each event: a pause of 40 s between the second and third.
    const std::uint32_t times[4] = {1000, 1100, 41100, 41150};
    const struct {
        UINT radio;
        const char* fixed;
        std::vector<int> delays;
    } cases[] = {
        {MacroPage::kModeMeasured, nullptr, {100, 31000, 50, 0}},
        {MacroPage::kModeNone, nullptr, {0, 0, 0, 0}},
        {MacroPage::kModeFixed, "25", {25, 25, 25, 0}},
    };
    for (const auto& c : cases) {
        Records()->DeleteAllItems();
        page->SaveRecords();
        SelectMode(c.radio, c.fixed);
        StartRecording();
        PostHook(down, 'X', 45, 0, times[0]);
        PostHook(up, 'X', 45, platform::kHookFlagUp, times[1]);
        PostHook(down, 'Y', 21, 0, times[2]);
        PostHook(up, 'Y', 21, platform::kHookFlagUp, times[3]);
        ASSERT_TRUE(WaitForRecords(4));
        StopRecording();
        std::vector<int> delays;
        for (const auto& r : Stored(id)) delays.push_back(r.delayTime);
        EXPECT_EQ(delays, c.delays) << c.radio;
    }
    // A message that is no key event records nothing and still keeps the key.
    StartRecording();
    EXPECT_EQ(page->OnHookKey(0x0200, KeyHookRecord{65, 30, 0, 5}), 1);
    EXPECT_EQ(::SendMessageW(hwnd, UM_HOOK_KEY, down, 0), 0);  // no record: passed on
    EXPECT_EQ(Records()->GetItemCount(), 4);
    StopRecording();
}

TEST_F(MacroPageTest, RecordListMovesDeletesAndEditedDelaysAreSaved) {
    Open();
    const int id = NewMacro();
    ProfileStore::Instance().AddMacroRecords({MacroRecordRow{0, id, 2, 0, 65, 11, L"A"},
                                              MacroRecordRow{0, id, 3, 1, 65, 12, L"A"},
                                              MacroRecordRow{0, id, 2, 2, 66, 13, L"B"}});
    page->ShowSelectedMacro();
    ASSERT_EQ(Records()->GetItemCount(), 3);
    const auto before = Steps(Stored(id));
    const auto rowPoint = [&](int i, int x) {
        const CRect r = Records()->GetRect();
        return CPoint(r.left + x, r.top + i * CRecordList::kRowHeight + CRecordList::kRowHeight / 2);
    };
    // First up and last down change nothing.
    ClickAtPoint(rowPoint(0, 80));
    ASSERT_EQ(Records()->GetCurSel(), 0);
    Click(MacroPage::kUp);
    EXPECT_EQ(Steps(Stored(id)), before);
    ClickAtPoint(rowPoint(2, 80));
    Click(MacroPage::kDown);
    EXPECT_EQ(Steps(Stored(id)), before);
    // The last moved up: swapped, selected, saved.
    Click(MacroPage::kUp);
    EXPECT_EQ(Records()->GetCurSel(), 1);
    EXPECT_EQ(Steps(Stored(id)), (std::vector<Step>{{2, 65, 11}, {2, 66, 13}, {3, 65, 12}}));
    // Delete it: the record now at that place is selected.
    Click(MacroPage::kDeleteRecord);
    EXPECT_EQ(Records()->GetCurSel(), 1);
    EXPECT_EQ(Steps(Stored(id)), (std::vector<Step>{{2, 65, 11}, {3, 65, 12}}));
    // A delay edited in place is saved.
    ClickAtPoint(rowPoint(0, 360));
    ASSERT_TRUE(PumpUntil([&] { return Records()->GetEditIndex() == 0; }));
    for (int i = 0; i < 5; ++i) {
        HostTestKey(hwnd, VK_BACK, true, 0);
        HostTestKey(hwnd, VK_BACK, false, 0);
    }
    for (char ch : std::string("250")) {
        HostTestKey(hwnd, static_cast<UINT>(ch), true, 0);
        HostTestKey(hwnd, static_cast<UINT>(ch), false, 0);
    }
    HostTestKey(hwnd, VK_RETURN, true, 0);
    HostTestKey(hwnd, VK_RETURN, false, 0);
    ASSERT_TRUE(PumpUntil([&] { return Stored(id).size() == 2 && Stored(id)[0].delayTime == 250; }));
}

TEST_F(MacroPageTest, RenameRefusesEmptyAndBlockedNamesAndKeepsTheOldOne) {
    Open();
    const int id = NewMacro();
    const struct {
        const wchar_t* typed;
        int message;  // 0: stored
    } cases[] = {{L"", 330}, {L"my fuck macro", 621}, {L"Launch", 0}};
    for (const auto& c : cases) {
        Macros()->ModifyItemString(0, c.typed);
        CString shown;
        if (c.message) AnswerMessageBox(&shown);
        page->FinishRename(0);
        MacroRow row;
        ASSERT_TRUE(ProfileStore::Instance().GetMacro(id, row));
        if (c.message) {
            EXPECT_EQ(shown, Text(c.message));
            EXPECT_EQ(Macros()->GetItemText(0), row.name);
            EXPECT_NE(row.name, CString(c.typed));
        } else {
            EXPECT_EQ(row.name, CString(c.typed));
        }
    }
    // The list's own editor: button 222 opens it over the selected macro,
    // and so does the right-click menu's item 610.
    Click(MacroPage::kRename);
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetEditIndex() == 0; }));
    Macros()->CloseEdit(false);
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetEditIndex() == -1; }));
    const CRect list = Macros()->GetRect();
    const CPoint row(list.left + 60, list.top + Macros()->GetItemHeight() / 2);
    HostTestMouse(hwnd, TestMouse::RightDown, row.x, row.y);
    HostTestMouse(hwnd, TestMouse::RightUp, row.x, row.y);
    ASSERT_TRUE(PumpUntil([] { return FindWindowW(L"TavriClient", L"Menu Window") != nullptr; }));
    HostTestPump(50);
    ASSERT_TRUE(ClickControlOf(L"Menu Window", MacroPage::kMenuRename));
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetEditIndex() == 0; }));
    Macros()->CloseEdit(false);
}

TEST_F(MacroPageTest, WithoutTheFiltersCaptureTheWindowsOwnKeysAreRecordedAndThePageSaysSo) {
    filter->SetOpenFails(true);
    Open();
    const int id = NewMacro();
    StartRecording();
    EXPECT_FALSE(page->SystemWide());
    EXPECT_EQ(Ctl(MacroPage::kCaptureNote)->IsVisible(), 1);
    EXPECT_EQ(Ctl<MControlFont>(MacroPage::kCaptureNote)->GetTitle(), Text(339));
    HostTestKey(hwnd, 'Q', true, 0);
    HostTestKey(hwnd, 'Q', false, 0);
    HostTestPump(100);
    testsupport::MakeDirs("/tmp/shots-macro");
    HostTestSurface(hwnd).Save(CString(L"/tmp/shots-macro/recording_window_keys.png"));
    HostTestKey(hwnd, VK_RETURN, true, 0);  // would click a focused button otherwise
    HostTestKey(hwnd, VK_RETURN, false, 0);
    ASSERT_TRUE(WaitForRecords(4));
    StopRecording();
    EXPECT_EQ(Ctl(MacroPage::kCaptureNote)->IsVisible(), 0);
    const auto steps = Steps(Stored(id));
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].code, 'Q');
    EXPECT_EQ(steps[2].code, VK_RETURN);
}

class FailingCapture : public MacroPage::KeyCapture {
public:
    bool Available() override { return true; }
    bool Start(std::shared_ptr<platform::KeyCaptureSink>) override { return false; }
    void Stop() override {}
};

TEST_F(MacroPageTest, CaptureThatCannotStartLeavesNothingHalfRecording) {
    Open();
    NewMacro();
    page->SetKeyCapture(std::make_unique<FailingCapture>());
    CString shown;
    AnswerMessageBox(&shown);
    Click(MacroPage::kStart);
    ASSERT_TRUE(PumpUntil([&] { return !shown.IsEmpty(); }));
    EXPECT_EQ(shown, Text(338));
    EXPECT_FALSE(page->Recording());
    EXPECT_EQ(Ctl(MacroPage::kStart)->IsVisible(), 1);
    EXPECT_EQ(Ctl(MacroPage::kStop)->IsVisible(), 0);
    EXPECT_EQ(Ctl(MacroPage::kStart)->IsEnabled(), 1);
    EXPECT_EQ(Tabs()->IsEnabled(), 1);
}

// The window's sleep wiring: before sleep the keys it holds are let go and
// the keyboard with them (a recording included); after resume the filter
// runs again and the recording goes on where it was.
TEST_F(MacroPageTest, SleepDuringARecordingLetsGoAndResumeRecordsOn) {
    testsupport::LogindStandIn logind;
    ASSERT_TRUE(logind.Ready()) << "no private bus with the logind stand-in";
    testsupport::EnvGuard env;
    env.Set("DBUS_SYSTEM_BUS_ADDRESS", logind.Address());
    watchSleep = true;
    Open();
    ASSERT_TRUE(PumpUntil([&] { return logind.Inhibits() == 1 && logind.LockHeld(); }));
    const int id = NewMacro();
    StartRecording();
    ASSERT_TRUE(page->SystemWide());
    filter->ClearRecords();
    Tap(kUsageA);
    ASSERT_TRUE(WaitForRecords(2));
    softkeys::VHidev::Instance().SetKey(0x05, true);  // a remapped key held as the lid closes
    ASSERT_TRUE(keys->AnyKeyHeld());

    logind.PrepareForSleep(true);
    // The delay lock goes only once the handler has run.
    ASSERT_TRUE(PumpUntil([&] { return !logind.LockHeld(); }));
    EXPECT_FALSE(keys->AnyKeyHeld());
    EXPECT_FALSE(filter->Capturing());

    logind.PrepareForSleep(false);
    ASSERT_TRUE(PumpUntil([&] { return filter->Capturing() && logind.LockHeld(); }));
    EXPECT_TRUE(page->Recording());
    Tap(kUsageB);
    ASSERT_TRUE(WaitForRecords(4));
    EXPECT_TRUE(filter->SystemKeys().empty());  // recorded, not typed
    // What the stop button runs: under the headless host the button's first
    // click after resume does not arrive, which is not what this test is about.
    page->StopRecording();
    const auto rows = Stored(id);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].value, 65);
    EXPECT_EQ(rows[2].value, 66);
}

TEST_F(MacroPageTest, EndingTheProgramWhileRecordingGivesTheKeyboardBack) {
    Open();
    NewMacro();
    StartRecording();
    ASSERT_TRUE(filter->Capturing());
    dlg->ExitSequence();
    ASSERT_EQ(exits, std::vector<int>{0});
    EXPECT_FALSE(filter->Capturing());
    filter->ClearRecords();
    Tap(kUsageA);
    EXPECT_EQ(filter->SystemKeys().size(), 2u);
}

TEST_F(MacroPageTest, KeyFieldNamesTheKeysAndMouseButtonsPressed) {
    Open();
    NewMacro();
    auto* field = Ctl<MEdit>(MacroPage::kKeyField);
    Click(MacroPage::kKeyField);
    ASSERT_TRUE(PumpUntil([&] { return field->IsEditing() != 0; }));
    HostTestKey(hwnd, VK_SHIFT, true, kTestShift);
    HostTestPump(20);
    EXPECT_EQ(field->GetEditText(), CString(L"Shift"));
    HostTestKey(hwnd, VK_SHIFT, false, 0);
    HostTestKey(hwnd, 0x74, true, 0);  // F5
    HostTestPump(20);
    EXPECT_EQ(field->GetEditText(), keynames::LayoutKeyName(0x74));
    const CPoint p = field->GetRect().CenterPoint();
    HostTestMouse(hwnd, TestMouse::RightDown, p.x, p.y);
    HostTestMouse(hwnd, TestMouse::RightUp, p.x, p.y);
    HostTestPump(20);
    EXPECT_EQ(field->GetEditText(), CString(L"mouse_right"));
}

TEST_F(MacroPageTest, ExportsAndImportsMacroFilesIncludingTenThousandSteps) {
    Open();
    const int id = NewMacro();
    ProfileStore::Instance().AddMacroRecords({MacroRecordRow{0, id, 2, 0, 65, 11, L"A"},
                                              MacroRecordRow{0, id, 3, 1, 65, 0, L"A"}});
    page->ShowSelectedMacro();
    FileChoiceScript script;
    SetFileChoiceScript(&script);
    const std::string exported = home.data() + "/ab.xml";
    script.answers.push_back(CString::FromUtf8(exported));
    Click(MacroPage::kExport);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::Exists(exported); }));
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].kind, FileChoiceKind::Save);

    // A file of 10,000 steps comes in whole and is shown.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<macro><macroinfo name=\"x\" times=\"2\" type=\"1\" "
                      "delaytime=\"10\"/><macroitems>";
    for (int i = 0; i < 10000; ++i)
        xml += std::string("<item desc=\"A\" type=\"") + (i % 2 ? "3" : "2") + "\" value=\"65\" delay_time=\"5\"/>";
    xml += "</macroitems></macro>\n";
    const std::string big = home.data() + "/long.one.xml";
    testsupport::WriteFile(big, xml);
    script.answers.push_back(CString::FromUtf8(big));
    Click(MacroPage::kImport);
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetItemCount() == 2; }, 20000));
    EXPECT_EQ(Macros()->GetItemText(1), CString(L"long"));
    EXPECT_EQ(Records()->GetItemCount(), 10000);
    EXPECT_EQ(Stored(page->SelectedMacroId()).size(), 10000u);

    // A file that is no macro file: a message, nothing added.
    const std::string bad = home.data() + "/bad.xml";
    testsupport::WriteFile(bad, "<profile><keyitems/></profile>");
    script.answers.push_back(CString::FromUtf8(bad));
    CString shown;
    AnswerMessageBox(&shown);
    Click(MacroPage::kImport);
    ASSERT_TRUE(PumpUntil([&] { return !shown.IsEmpty(); }));
    EXPECT_EQ(shown, Text(340));
    EXPECT_EQ(Macros()->GetItemCount(), 2);
    // The exported file imports as the macro it was.
    script.answers.push_back(CString::FromUtf8(exported));
    Click(MacroPage::kImport);
    ASSERT_TRUE(PumpUntil([&] { return Macros()->GetItemCount() == 3; }));
    EXPECT_EQ(Steps(Stored(page->SelectedMacroId())), Steps(Stored(id)));
    SetFileChoiceScript(nullptr);
}

// Recorded "ab", assigned to F1 through the store as the custom key page
// stores a macro key (type 3, the macro's id), played from the keyboard.
TEST_F(MacroPageTest, RecordedMacroPlaysFromAnAssignedKeyAsOftenAsTheRepeatCountSays) {
    Open();
    const int id = NewMacro();
    TypeInto(MacroPage::kRepeat, "2");
    StartRecording();
    Tap(kUsageA, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tap(kUsageB, 20);
    ASSERT_TRUE(WaitForRecords(4));
    StopRecording();
    const auto recorded = Stored(id);

    KeyAssignmentRow key;
    key.profile = dlg->State().currentProfile.load();
    key.fnLayer = 0;
    key.keyCode = kUsageF1;
    key.macroType = kKeyKindMacro;
    key.macroValue = id;
    key.macroDesc = Macros()->GetItemText(Macros()->GetCurSel());
    ASSERT_GT(ProfileStore::Instance().SaveKeyAssignment(key), 0);
    dlg->PushTask(TaskReloadProfile);
    ASSERT_TRUE(PumpUntil([&] {
        const auto codes = filter->TableCodes();
        return std::find(codes.begin(), codes.end(), kUsageF1) != codes.end();
    }));
    keys->ClearRecords();
    Tap(kUsageF1);
    // Two passes of a down, a up, b down, b up.
    const auto pressesOf = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : keys->Events())
            if (e.type == EV_KEY && e.value != 2) out.push_back({e.code, e.value});
        return out;
    };
    const std::vector<std::pair<int, int>> pass = {{KEY_A, 1}, {KEY_A, 0}, {KEY_B, 1}, {KEY_B, 0}};
    std::vector<std::pair<int, int>> expected = pass;
    expected.insert(expected.end(), pass.begin(), pass.end());
    ASSERT_TRUE(PumpUntil([&] { return pressesOf().size() >= expected.size(); }, 5000));
    HostTestPump(100);
    EXPECT_EQ(pressesOf(), expected);
    // When each key event went out: the writes replayed one by one.
    std::vector<sim::SimVirtualKeyboard::Clock::time_point> when;
    sim::SimVirtualKeyboard replay;
    ASSERT_TRUE(replay.BackendOpen());
    std::size_t seen = 0;
    for (const auto& w : keys->Writes()) {
        replay.BackendWrite(std::span<const std::uint8_t, softkeys::kDeviceWriteSize>(w.bytes));
        std::size_t keyEvents = 0;
        for (const auto& e : replay.Events())
            if (e.type == EV_KEY && e.value != 2) ++keyEvents;
        for (; seen < keyEvents; ++seen) when.push_back(w.time);
    }
    ASSERT_EQ(when.size(), expected.size());
    // Each step waits its recorded delay (at least 5 ms), the last of a pass too.
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    for (std::size_t i = 0; i + 1 < when.size(); ++i) {
        const int delay = std::max(5, recorded[i % 4].delayTime);
        EXPECT_GE(ms(when[i + 1] - when[i]), delay - 1) << i;
    }
    EXPECT_FALSE(keys->AnyKeyHeld());
}

}  // namespace

namespace {

TEST_F(MacroPageTest, StepsEnteredByHandAreStoredWhereAskedAndPlayedLikeRecordedOnes) {
    Open();
    const int id = NewMacro();
    auto* position = Ctl<MComboBox>(MacroPage::kPosition);
    ASSERT_NE(position, nullptr);

    // A key named by a press in the key field: its press and its release,
    // at the end of an empty macro.
    Click(MacroPage::kKeyField);
    ASSERT_TRUE(PumpUntil([&] { return Ctl<MEdit>(MacroPage::kKeyField)->IsEditing() != 0; }));
    HostTestKey(hwnd, 'A', true, 0);
    HostTestKey(hwnd, 'A', false, 0);
    HostTestPump(20);
    Click(MacroPage::kInsert);
    ASSERT_TRUE(WaitForRecords(2));

    // The right mouse button before the first step.
    Click(MacroPage::kEventMouse);
    Ctl<MComboBox>(MacroPage::kMouseButton)->SetCurSel(2);
    Records()->SetCurSel(0);
    position->SetCurSel(0);
    Click(MacroPage::kInsert);
    ASSERT_TRUE(WaitForRecords(4));

    // A pause of 40 ms after the A press; an empty or zero delay adds nothing.
    Click(MacroPage::kEventDelay);
    Records()->SetCurSel(2);
    position->SetCurSel(1);
    Click(MacroPage::kInsert);
    TypeInto(MacroPage::kDelayField, "0");
    Records()->SetCurSel(2);
    Click(MacroPage::kInsert);
    HostTestPump(20);
    EXPECT_EQ(Records()->GetItemCount(), 4);
    TypeInto(MacroPage::kDelayField, "40");
    Records()->SetCurSel(2);
    position->SetCurSel(1);
    Click(MacroPage::kInsert);
    ASSERT_TRUE(WaitForRecords(5));

    const std::vector<Step> expected = {{2, 0x02, 0}, {3, 0x02, 0}, {2, 'A', 0}, {1, 0, 40}, {3, 'A', 0}};
    EXPECT_EQ(Steps(Stored(id)), expected);
    EXPECT_EQ(ProfileStore::Instance().CountMacroActions(id), 4);

    // Played from a key like a recorded macro: the button through the
    // virtual mouse, the pause kept between the A press and its release.
    KeyAssignmentRow key;
    key.profile = dlg->State().currentProfile.load();
    key.keyCode = kUsageF1;
    key.macroType = kKeyKindMacro;
    key.macroValue = id;
    key.macroDesc = L"m";
    ASSERT_GT(ProfileStore::Instance().SaveKeyAssignment(key), 0);
    dlg->PushTask(TaskReloadProfile);
    ASSERT_TRUE(PumpUntil([&] {
        const auto codes = filter->TableCodes();
        return std::find(codes.begin(), codes.end(), kUsageF1) != codes.end();
    }));
    keys->ClearRecords();
    Tap(kUsageF1);
    const auto pressesOf = [&] {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : keys->Events())
            if (e.type == EV_KEY && e.value != 2) out.push_back({e.code, e.value});
        return out;
    };
    const std::vector<std::pair<int, int>> played = {{BTN_RIGHT, 1}, {BTN_RIGHT, 0}, {KEY_A, 1}, {KEY_A, 0}};
    ASSERT_TRUE(PumpUntil([&] { return pressesOf().size() >= played.size(); }, 5000));
    HostTestPump(50);
    EXPECT_EQ(pressesOf(), played);
    std::vector<sim::SimVirtualKeyboard::Clock::time_point> aTimes;
    sim::SimVirtualKeyboard replay;
    ASSERT_TRUE(replay.BackendOpen());
    for (const auto& w : keys->Writes()) {
        const std::size_t before = replay.Events().size();
        replay.BackendWrite(std::span<const std::uint8_t, softkeys::kDeviceWriteSize>(w.bytes));
        const auto events = replay.Events();
        for (std::size_t i = before; i < events.size(); ++i)
            if (events[i].type == EV_KEY && events[i].code == KEY_A && events[i].value != 2) aTimes.push_back(w.time);
    }
    ASSERT_EQ(aTimes.size(), 2u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(aTimes[1] - aTimes[0]).count(), 40 + 5 - 1);
    EXPECT_FALSE(keys->AnyKeyHeld());
}

// A save the database refuses is told, and what is stored stays and is
// shown again; the macro list has nothing half written.
TEST_F(MacroPageTest, AMacroSaveTheDatabaseRefusesIsToldAndChangesNothing) {
    Open();
    const int id = NewMacro();
    ProfileStore::Instance().AddMacroRecords({MacroRecordRow{0, id, 2, 0, 65, 11, L"A"},
                                              MacroRecordRow{0, id, 3, 1, 65, 12, L"A"}});
    page->ShowSelectedMacro();
    const auto before = Steps(Stored(id));
    ASSERT_EQ(ProfileStore::Instance().Database().Execute("PRAGMA query_only = ON"), kSqliteOk);
    Records()->SetCurSel(1);
    // Only the page's own message here: the window's once-per-cause report of
    // the store's fault is tested with the window.
    ProfileStore::Instance().SetFailureListener(nullptr);
    CString told;
    AnswerMessageBox(&told);
    Click(MacroPage::kUp);
    ASSERT_TRUE(PumpUntil([&] { return !told.IsEmpty(); }));
    EXPECT_EQ(told, Text(390));
    ASSERT_EQ(ProfileStore::Instance().Database().Execute("PRAGMA query_only = OFF"), kSqliteOk);
    EXPECT_EQ(Steps(Stored(id)), before);
    ASSERT_EQ(Records()->GetItemCount(), 2);
    EXPECT_EQ(Records()->GetRecordItem(0)->type, 2);
}

}  // namespace
