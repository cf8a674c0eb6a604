// The custom key page on the simulated keyboard: keys given functions from
// the picker, the key menu and the macro and shortcut dialog, the profile
// list with its buttons, import and export, refusals, and what the assigned
// keys then do through the simulated filter and virtual keyboard.
#include <filesystem>
#include <optional>

#include "app/dialogs.h"
#include "app/key_names.h"
#include "app/pages/custom_key_dlg.h"
#include "app/pages/custom_key_names.h"
#include "app/pages/custom_key_page.h"
#include "app/pages/macro_page.h"
#include "app/program_messages.h"
#include "app_fixture.h"

#include <optional>
#include "store/exchange.h"
#include "store/profile_store.h"
#include "tavri/combo_box.h"
#include "tavri/key_func_control.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/services.h"
#include "tavri/text_field.h"

namespace {

using namespace apptest;

// Key codes in the one numbering that the keyboard picture's keyValue, the filter's Press and
// Release and the virtual keyboard's report bits all share; 4 is A, 5 is B and 6 is C, which is
// what the picker item values and the expected rows read back.
constexpr int kKeyA = 4, kKeyB = 5, kKeyC = 6, kKeyX = 27, kKeySemicolon = 51, kKeyEsc = 41;
// The picker item value for volume down. The virtual keyboard reports it as the consumer code
// 0x0EA rather than as this number.
constexpr int kVolumeDown = 233;

// One message box as it was answered: the texts of its title and body controls. Either stays empty
// when the box lacks that control.
struct Box {
    CString title;
    CString text;
};

// The main window on the simulated keyboard, driven only through its event queue. Helpers turn key
// codes, picker values and list rows into screen points, and message boxes are answered by
// handlers queued before the action that shows them.
class CustomKeyTest : public MainWindowFixture {
protected:
    // The main window's handle. It stays null until Open has run, so every test calls Open first.
    HWND h = nullptr;
    // Every box that AnswerNextBox answered, in the order they were shown. Tests count its entries
    // to learn how many times the page asked or refused.
    std::vector<Box> boxes;
    // The scripted file dialog. Tests push a path onto answers before clicking Export or Import,
    // and each request is recorded in asked. When no answer is queued, the choice is treated as
    // cancelled.
    FileChoiceScript files;

    // The script is installed only after the base fixture is up. TearDown removes it before the
    // base tears down, so no dialog reads the script once it is gone.
    void SetUp() override {
        MainWindowFixture::SetUp();
        SetFileChoiceScript(&files);
    }
    void TearDown() override {
        SetFileChoiceScript(nullptr);
        MainWindowFixture::TearDown();
    }

    // Waits until the window shows the keyboard as connected, its task queue is empty and it is
    // enabled. Start-up work then cannot interleave with the test's first clicks.
    void Open() {
        h = Start();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return ConnectedShown() && dlg->Tasks().Codes().Empty() && IsWindowEnabled(h); }));
    }

    CustomKeyPage& Page() { return *dlg->CustomKeys(); }
    KeyboardCtrl& Keyboard() { return *Page().Keyboard(); }
    KeyFuncControl& Picker() { return *Page().Picker(); }
    DListBox& List() { return *Page().ProfileList(); }
    ProfileStore& Store() { return ProfileStore::Instance(); }
    // The window's current profile, read from its shared atomic state rather than from the store.
    int Current() { return dlg->State().currentProfile.load(); }

    // A linear search of the picture's keys by code. It returns a copy, so each call sees the
    // marks and tips as they are at that moment, and nullopt when the picture has no such key.
    std::optional<KEY_INFO> Key(int code) {
        for (const KEY_INFO& k : Keyboard().GetKeyItems())
            if (k.keyValue == static_cast<DWORD>(code)) return k;
        return std::nullopt;
    }
    // Key rects are in picture units: GetRealRect scales one to the control, and the control's own
    // origin is added to reach window coordinates. For a control at left 100 and a real rect from
    // 10 to 30, x is 100 + 20 = 120. A missing key records a failure and yields the point (0, 0).
    CPoint KeyPoint(int code) {
        const std::optional<KEY_INFO> k = Key(code);
        EXPECT_TRUE(k.has_value()) << code;
        if (!k) return {};
        const CRect r = Keyboard().GetRealRect(k->rect);
        const CRect c = Keyboard().GetRect();
        return CPoint(c.left + (r.left + r.right) / 2, c.top + (r.top + r.bottom) / 2);
    }
    // Input reaches the window through the event queue: it is handled by the pump.
    void Click(CPoint p) {
        ClickAt(h, p.x, p.y);
        HostTestPump(30);
    }
    void ClickKey(int code) { Click(KeyPoint(code)); }
    // Sends the move, right-down and right-up events one by one, after forgetting earlier clicks,
    // then pumps so the key menu can open.
    void RightClickKey(int code) {
        const CPoint p = KeyPoint(code);
        HostTestForgetClicks();
        HostTestMouse(h, TestMouse::Move, p.x, p.y);
        HostTestMouse(h, TestMouse::RightDown, p.x, p.y);
        HostTestMouse(h, TestMouse::RightUp, p.x, p.y);
        HostTestPump(30);
    }
    // A linear search for the item whose data equals value, or -1 when none has it. Fed to
    // GetItem, -1 makes ClickPicker's assertion fail.
    int PickerIndex(int value) {
        for (int i = 0; i < Picker().GetItemCount(); ++i) {
            int data = 0;
            CString desc;
            CRect r;
            bool icon = false;
            if (Picker().GetItem(i, data, desc, r, icon) && data == value) return i;
        }
        return -1;
    }
    // Item rects are in the picker's scrolled content, so the scroll offset is subtracted. With
    // the control's top at 200, a scroll of 150 and an item spanning 400 to 440, the click lands
    // at 200 - 150 + 420 = 470.
    void ClickPicker(int value) {
        int data = 0;
        CString desc;
        CRect r;
        bool icon = false;
        ASSERT_TRUE(Picker().GetItem(PickerIndex(value), data, desc, r, icon));
        const CRect c = Picker().GetRect();
        Click(CPoint(c.left + (r.left + r.right) / 2, c.top - Picker().GetScrollY() + (r.top + r.bottom) / 2));
    }
    // Clicks 120 pixels in from the list's left edge, at the row's vertical middle corrected for
    // scrolling in the same way as the picker.
    void ClickRow(int row) {
        const CRect l = List().GetRect();
        const CRect r = List().GetItemRect(row);
        Click(CPoint(l.left + 120, l.top - List().GetScrollY() + (r.top + r.bottom) / 2));
    }
    // Clicks the centre of the control with this id.
    void ClickButton(UINT id) {
        Click(dlg->GetControl(id)->GetRect().CenterPoint());
    }
    // Answers the next message box with `button`, keeping what it said.
    void AnswerNextBox(UINT button = CUIMessageBox::kFirst) {
        WhenReady([] { return Shown(L"MessageBox"); }, [this, button] {
            auto* box = reinterpret_cast<MDialog*>(GetWindowLongPtrW(FindWindowW(L"TavriClient", L"MessageBox"), GWLP_USERDATA));
            Box seen;
            if (auto* t = dynamic_cast<MText*>(box->GetControl(CUIMessageBox::kTitle))) seen.title = t->GetTitle();
            if (auto* t = dynamic_cast<MText*>(box->GetControl(CUIMessageBox::kText))) seen.text = t->GetTitle();
            boxes.push_back(seen);
            ClickControlOf(L"MessageBox", button);
        });
    }
    // The list's row texts in display order.
    std::vector<CString> ListTexts() {
        std::vector<CString> out;
        for (int i = 0; i < List().GetItemCount(); ++i) out.push_back(List().GetItemText(i));
        return out;
    }
    // The profile's stored assignments, with 0 as the second argument just as every other store
    // call here passes it.
    std::vector<KeyAssignmentRow> Rows(int profile) {
        std::vector<KeyAssignmentRow> rows;
        Store().ListKeyAssignments(profile, 0, rows);
        return rows;
    }
    // Creates the macro, then adds one record per pair as (type, virtual key), with indexes
    // counting up from 0 so the steps keep their given order. The pairs {2, 'X'} and {3, 'X'} are
    // what the macro tests expect to type X.
    int MacroWithSteps(const CString& name, std::vector<std::pair<int, int>> steps) {
        const int id = Store().CreateMacro(name);
        int index = 0;
        for (const auto& [type, vk] : steps) Store().AddMacroRecord(MacroRecordRow{0, id, type, index++, vk, 0, L"X"});
        return id;
    }
    // The filter's table with its zero slots dropped, so only the codes in use remain, in table
    // order.
    std::vector<int> TableCodes() {
        std::vector<int> out;
        for (std::uint16_t c : filter->TableCodes())
            if (c) out.push_back(c);
        return out;
    }
    // The count that ListProfiles returns. The rows themselves are not used.
    int ProfileCount() {
        std::vector<ProfileRow> rows;
        return Store().ListProfiles(rows);
    }
};

// A keyboard report of the virtual keyboard that holds `code`.
bool WroteKey(const std::vector<sim::SimVirtualKeyboard::Write>& writes, int code) {
    // A report with id 1 holds one bit per key code: bit code % 8 of byte 3 + code / 8. X (27) is
    // bit 3 of byte 6, and 224 is bit 0 of byte 31.
    for (const auto& w : writes)
        if (w.ReportId() == 1 && (w.bytes[3 + code / 8] >> (code % 8)) & 1) return true;
    return false;
}

}  // namespace

// Assigning B to A through the picker stores a type 2 row with value and description B, marks the
// key, fills both of its tips and rebuilds the filter's table with A alone.
TEST_F(CustomKeyTest, PickerItemMarksTheKeyWithItsTipAndIsCheckedWhenTheKeyIsClickedAgain) {
    Open();
    // The simulated keyboard's picture has 104 keys.
    ASSERT_EQ(Keyboard().GetKeyCount(), 104);
    ClickKey(kKeyA);
    EXPECT_EQ(Page().CurrentKey(), kKeyA);
    ClickPicker(kKeyB);
    const std::vector<KeyAssignmentRow> rows = Rows(Current());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].keyCode, kKeyA);
    EXPECT_EQ(rows[0].macroType, 2);
    EXPECT_EQ(rows[0].macroValue, kKeyB);
    EXPECT_EQ(rows[0].macroDesc, CString(L"B"));
    EXPECT_EQ(Key(kKeyA)->check, 1);
    EXPECT_EQ(Key(kKeyA)->tip1, Text(205));
    EXPECT_EQ(Key(kKeyA)->tip2, CString(L"B"));
    // The filter's table was rebuilt with the key.
    EXPECT_EQ(TableCodes(), std::vector<int>{kKeyA});

    // Another key shows no item; the assigned one shows its own again.
    ClickKey(kKeyEsc);
    // Esc has no assignment, so no picker item is checked.
    EXPECT_EQ(Picker().GetCheckedIndex(), -1);
    ClickKey(kKeyA);
    EXPECT_EQ(Picker().GetCheckedIndex(), PickerIndex(kKeyB));

    // A media item is a picker item too, with its description.
    ClickKey(kKeyC);
    // Volume down is stored as a picker item, type 2, carrying the description text that the
    // picker shows for it.
    ClickPicker(kVolumeDown);
    KeyAssignmentRow media;
    ASSERT_TRUE(Store().GetKeyAssignment(Current(), 0, kKeyC, media));
    EXPECT_EQ(media.macroType, 2);
    EXPECT_EQ(media.macroDesc, Text(235));
    EXPECT_EQ(Key(kKeyC)->tip2, Text(235));

    // The marks are painted: the outline colour of a marked key is on its
    // edge, and not on an unmarked key's.
    HostTestPump(50);
    // The shot is saved only so it can be looked at; nothing reads the file back.
    const Image shot = HostTestSurface(h);
    std::filesystem::create_directories("/tmp/shots-ckey");
    shot.Save(L"/tmp/shots-ckey/page.png");
    // Scans the six pixels from 2 left to 3 right of the key's left edge at its vertical middle. A
    // pixel counts as the outline colour when red is above 200, green lies between 81 and 159 and
    // blue is below 80.
    auto orangeOnEdge = [&](int code) {
        const CRect r = Keyboard().GetRealRect(Key(code)->rect);
        const CRect c = Keyboard().GetRect();
        const int y = c.top + (r.top + r.bottom) / 2;
        for (int x = c.left + r.left - 2; x <= c.left + r.left + 3; ++x) {
            const ARGB p = shot.GetPixel(x, y);
            if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 80 && ((p >> 8) & 0xFF) < 160 && (p & 0xFF) < 80)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(orangeOnEdge(kKeyC));
    EXPECT_FALSE(orangeOnEdge(kKeyX));
}

// Rows written straight to the store, one for each of the types 1 to 12 except 4. After
// ShowProfileKeys, every key is marked and carries its type's heading and description as tips.
// Type 11 is marked with no tips, and type 12 uses the same heading as a picker item.
TEST_F(CustomKeyTest, ShowingAProfileMarksEveryAssignedKeyByItsType) {
    Open();
    const int p = Current();
    struct Case {
        int code, type, value;
        const wchar_t* desc;
        // The text number of the heading expected as tip1, or 0 when both tips should be empty.
        int heading;  // 0: marked without a tip
    };
    const Case cases[] = {
        {4, 1, 1, L"off", 202},        {5, 2, 9, L"F", 205},        {6, 3, 77, L"m", 206},
        {7, 5, 1, L"left", 207},       {8, 6, 3, L"next", 208},     {9, 7, 4, L"paste", 209},
        {10, 8, 1, L"/usr/bin/x", 210}, {11, 9, 2, L"site", 211},   {12, 10, 3, L"hello", 212},
        {13, 11, 4, L"p2", 0},         {14, 12, 600, L"high", 205},
    };
    for (const Case& c : cases) {
        KeyAssignmentRow r;
        r.profile = p;
        r.keyCode = c.code;
        r.macroType = c.type;
        r.macroValue = c.value;
        r.macroDesc = c.desc;
        ASSERT_GT(Store().SaveKeyAssignment(r), 0);
    }
    // The rows bypassed the page, so the picture is rebuilt from the store here.
    Page().ShowProfileKeys(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Key(c.code)->check, 1);
        EXPECT_EQ(Key(c.code)->tip1, c.heading ? Text(c.heading) : CString());
        EXPECT_EQ(Key(c.code)->tip2, c.heading ? CString(c.desc) : CString());
    }
    // All eleven rows are marked, and nothing else is.
    EXPECT_EQ(Keyboard().GetCheckItemCount(), 11);
    // A picker key shows its item; a value no item has checks nothing.
    ClickKey(5);
    EXPECT_EQ(Picker().GetCheckedIndex(), PickerIndex(9));
    ClickKey(14);
    EXPECT_EQ(Picker().GetCheckedIndex(), -1);
}

TEST_F(CustomKeyTest, ALanguageRefreshRetitlesTheButtonsThePickerAndTheKeyTips) {
    Open();
    ClickKey(kKeyA);
    ClickPicker(kKeyB);
    const std::pair<UINT, int> tips[] = {{CustomKeyPage::kAdd, 28},    {CustomKeyPage::kDelete, 30},
                                         {CustomKeyPage::kRename, 29}, {CustomKeyPage::kImport, 26},
                                         {CustomKeyPage::kExport, 27}};
    // Text reads the current language, so after each reload the button tooltips, the key's heading
    // and the picker descriptions must equal that language's strings.
    for (int language : {1033, 2052}) {
        SCOPED_TRACE(language);
        CurrentLanguageId = language;
        SendMessageW(h, UM_RELOAD_TEXTS, 0, 0);
        for (const auto& [id, text] : tips) EXPECT_EQ(dlg->GetControl(id)->GetTooltip(), Text(text)) << id;
        EXPECT_EQ(Key(kKeyA)->tip1, Text(205));
        int value = 0;
        CString desc;
        CRect r;
        bool icon = false;
        ASSERT_TRUE(Picker().GetItem(PickerIndex(kVolumeDown), value, desc, r, icon));
        EXPECT_EQ(desc, Text(235));
    }
    // Guards against every comparison above passing merely because the strings are empty.
    EXPECT_NE(Text(205), CString());
    // The language is a global, so it is put back for the tests that follow.
    CurrentLanguageId = 1033;
}

// Restore deletes the row and clears the mark, the tips, the selection, the checked picker item
// and the filter's table. Disable stores type 1 with value 1 and the disabled text as both
// description and heading.
TEST_F(CustomKeyTest, KeyMenuRestoresTheDefaultAndDisables) {
    Open();
    ClickKey(kKeyA);
    ClickPicker(kKeyB);
    ASSERT_EQ(Key(kKeyA)->check, 1);

    // The menu handler is queued before the right-click. The lambda then waits for the menu to
    // close and pumps once more, so the command's effects are in place.
    auto menuCommand = [&](int code, UINT item) {
        WhenReady([] { return Shown(L"Menu Window"); },
                  [item] { ClickControlOf(L"Menu Window", item); });
        RightClickKey(code);
        ASSERT_TRUE(PumpUntil([] { return FindWindowW(L"TavriClient", L"Menu Window") == nullptr; }));
        HostTestPump(30);
    };
    menuCommand(kKeyA, CustomKeyPage::kMenuRestore);
    EXPECT_TRUE(Rows(Current()).empty());
    EXPECT_EQ(Key(kKeyA)->check, 0);
    EXPECT_EQ(Key(kKeyA)->tip1, CString());
    EXPECT_EQ(Key(kKeyA)->tip2, CString());
    EXPECT_EQ(Keyboard().GetSelectItem(), -1);
    EXPECT_EQ(Picker().GetCheckedIndex(), -1);
    EXPECT_TRUE(TableCodes().empty());

    menuCommand(kKeyC, CustomKeyPage::kMenuDisable);
    KeyAssignmentRow row;
    ASSERT_TRUE(Store().GetKeyAssignment(Current(), 0, kKeyC, row));
    EXPECT_EQ(row.macroType, 1);
    EXPECT_EQ(row.macroValue, 1);
    EXPECT_EQ(row.macroDesc, Text(202));
    EXPECT_EQ(Key(kKeyC)->check, 1);
    EXPECT_EQ(Key(kKeyC)->tip1, Text(202));
}

TEST_F(CustomKeyTest, TheFnKeyIsRefusedAndDeselected) {
    Open();
    // The simulated keyboard's picture has no Fn key; one is added where no key is.
    Keyboard().AddKeyItem(L"Fn", L"Fn", CustomKeyPage::kFnKey, CRect(1058, 2, 1073, 17), L"");
    // Clicking Fn shows one refusal, titled 366 with text 365, and leaves no key selected.
    AnswerNextBox();
    ClickKey(CustomKeyPage::kFnKey);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, Text(366));
    EXPECT_EQ(boxes[0].text, Text(365));
    EXPECT_EQ(Keyboard().GetSelectItem(), -1);
    // The picker cannot give it a function either.
    AnswerNextBox();
    ClickPicker(kKeyB);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(Rows(Current()).empty());
    EXPECT_EQ(Key(CustomKeyPage::kFnKey)->check, 0);
}

TEST_F(CustomKeyTest, MacroAndShortcutDialogsStoreTheChoiceAndTheKeysPerformIt) {
    Open();
    // A macro with no steps, which the dialog refuses to assign.
    const int empty = Store().CreateMacro(L"Macro 1");
    const int typed = MacroWithSteps(L"Typing", {{2, 'X'}, {3, 'X'}});
    auto dialogOpen = [] { return Shown(L"CustomKeyDlg"); };
    // The dialog's object is found through its window's user data, as for the message box.
    auto dialogOf = [] {
        return reinterpret_cast<CustomKeyDlg*>(GetWindowLongPtrW(FindWindowW(L"TavriClient", L"CustomKeyDlg"), GWLP_USERDATA));
    };
    // The dialog's combo box listing the values on offer for the chosen mode.
    auto values = [&] { return dynamic_cast<MComboBox*>(dialogOf()->GetControl(CustomKeyDlg::kValueList)); };

    // Mode 3 on key C: the macros by their shown names; the empty one is
    // refused and the dialog stays; then the one with steps is stored.
    ClickKey(kKeyC);
    std::vector<CString> shown;
    CString keyLine;
    // The first handler records the listed names and the key line, then tries to store the empty
    // macro.
    WhenReady(dialogOpen, [&] {
        MComboBox* v = values();
        for (int i = 0; i < v->GetItemCount(); ++i) shown.push_back(v->GetItemText(i));
        keyLine = dynamic_cast<MText*>(dialogOf()->GetControl(CustomKeyDlg::kKeyLine))->GetTitle();
        v->SelectData(empty);
        ClickControlOf(L"CustomKeyDlg", CustomKeyDlg::kOk);
    });
    // Answers the refusal of the empty macro.
    AnswerNextBox();
    // Once the refusal was answered the dialog is still there for another choice.
    WhenReady([&] { return boxes.size() == 1 && dialogOpen() && !FindWindowW(L"TavriClient", L"MessageBox"); }, [&] {
        values()->SelectData(typed);
        ClickControlOf(L"CustomKeyDlg", CustomKeyDlg::kOk);
    });
    // Opens the dialog. The queued handlers act while it is up, and the checks after this call see
    // the stored result.
    Page().RunKeyMenuCommand(CustomKeyPage::kMenuMacro);
    // The empty macro, stored as "Macro 1", is listed with the current language's word and its
    // number.
    EXPECT_EQ(shown, (std::vector<CString>{Text(331) + L" 1", L"Typing"}));
    EXPECT_NE(keyLine.find(L"C"), CString::npos);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(293));
    EXPECT_EQ(boxes[0].title, Text(206));
    KeyAssignmentRow row;
    ASSERT_TRUE(Store().GetKeyAssignment(Current(), 0, kKeyC, row));
    EXPECT_EQ(row.macroType, 3);
    EXPECT_EQ(row.macroValue, typed);
    EXPECT_EQ(row.macroDesc, CString(L"Typing"));
    EXPECT_EQ(Key(kKeyC)->tip1, Text(206));

    // Mode 7 on the semicolon key, named as the layout names it.
    ClickKey(kKeySemicolon);
    WhenReady(dialogOpen, [&] {
        keyLine = dynamic_cast<MText*>(dialogOf()->GetControl(CustomKeyDlg::kKeyLine))->GetTitle();
        // Value 2 of the shortcut mode is stored with description text 702.
        values()->SelectData(2);
        ClickControlOf(L"CustomKeyDlg", CustomKeyDlg::kOk);
    });
    Page().RunKeyMenuCommand(CustomKeyPage::kMenuShortcut);
    EXPECT_NE(keyLine.find(L";:"), CString::npos);
    ASSERT_TRUE(Store().GetKeyAssignment(Current(), 0, kKeySemicolon, row));
    EXPECT_EQ(row.macroType, 7);
    EXPECT_EQ(row.macroValue, 2);
    EXPECT_EQ(row.macroDesc, Text(702));

    // The close button stores nothing.
    ClickKey(kKeyA);
    WhenReady(dialogOpen, [] { ClickControlOf(L"CustomKeyDlg", CustomKeyDlg::kClose); });
    Page().RunKeyMenuCommand(CustomKeyPage::kMenuShortcut);
    EXPECT_FALSE(Store().GetKeyAssignment(Current(), 0, kKeyA, row));

    // Both keys now do their jobs, without a restart: the macro types X, the
    // shortcut is Ctrl+C.
    keys->ClearRecords();
    filter->Press(kKeyC);
    filter->Release(kKeyC);
    EXPECT_TRUE(keys->WaitUntil([](const auto& w) { return WroteKey(w, kKeyX); }, std::chrono::milliseconds(3000)));
    keys->ClearRecords();
    filter->Press(kKeySemicolon);
    filter->Release(kKeySemicolon);
    EXPECT_TRUE(keys->WaitUntil([](const auto& w) { return WroteKey(w, 224) && WroteKey(w, kKeyC); },
                                std::chrono::milliseconds(3000)));
}

// A's remap to B lasts exactly as long as A is held, and C sends the consumer code 0x0EA while it
// is held. After a restore, the filter passes A to the system and no B is written.
TEST_F(CustomKeyTest, AssignedKeysPerformAtOnceAndStopWhenRestored) {
    Open();
    ClickKey(kKeyA);
    ClickPicker(kKeyB);
    ClickKey(kKeyC);
    ClickPicker(kVolumeDown);

    filter->Press(kKeyA);
    EXPECT_TRUE(PumpUntil([&] { return keys->KeyHeld(kKeyB); }));
    filter->Release(kKeyA);
    EXPECT_TRUE(PumpUntil([&] { return !keys->KeyHeld(kKeyB); }));
    filter->Press(kKeyC);
    EXPECT_TRUE(PumpUntil([&] { return keys->Consumer() == 0x0EA; }));
    filter->Release(kKeyC);
    EXPECT_TRUE(PumpUntil([&] { return keys->Consumer() == 0; }));

    // Back to default: the key reaches the system as itself and nothing is typed for it.
    ClickKey(kKeyA);
    Page().RunKeyMenuCommand(CustomKeyPage::kMenuRestore);
    keys->ClearRecords();
    filter->ClearRecords();
    filter->Press(kKeyA);
    filter->Release(kKeyA);
    // Waits for A's release to reach the system, so every report that A could cause has already
    // been written.
    EXPECT_TRUE(PumpUntil([&] {
        for (const auto& k : filter->SystemKeys())
            if (k.keyCode == kKeyA && !k.pressed) return true;
        return false;
    }));
    EXPECT_FALSE(WroteKey(keys->Writes(), kKeyB));
}

TEST_F(CustomKeyTest, ProfileListAddsDeletesAndSwitchesByTheRules) {
    Open();
    const CString word = Text(65);
    ASSERT_EQ(ListTexts(), (std::vector<CString>{word + L" 1", word + L" 2", word + L" 3"}));
    EXPECT_EQ(List().GetCurSel(), 0);

    // A key of profile 2, assigned after choosing it in the list.
    ClickRow(1);
    // The store id behind the second row, which selecting that row makes current.
    const int second = static_cast<int>(List().GetItemData(1));
    EXPECT_EQ(Current(), second);
    ClickKey(kKeyA);
    ClickPicker(kKeyB);

    // Deleting the first of three asks, shows the new first with its keys
    // and puts them into effect as a switch does: in the software key table,
    // with nothing written to the keyboard's own mapping, which would remap
    // the keys a second time.
    ClickRow(0);
    EXPECT_EQ(Key(kKeyA)->check, 0);
    ASSERT_NE(dlg->SoftKeys(), nullptr);
    EXPECT_EQ(dlg->SoftKeys()->SoftwareKeyMap().count(kKeyA), 0u);
    // Transfers are cleared so that only writes caused by the delete are counted.
    keyboard->ClearTransfers();
    // Answered with the second button, which cancels the delete, so the list keeps three rows.
    AnswerNextBox(CUIMessageBox::kSecond);  // cancelled: nothing happens
    ClickButton(CustomKeyPage::kDelete);
    EXPECT_EQ(List().GetItemCount(), 3);
    AnswerNextBox();
    ClickButton(CustomKeyPage::kDelete);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, Text(290));
    EXPECT_EQ(ListTexts(), (std::vector<CString>{word + L" 2", word + L" 3"}));
    EXPECT_EQ(List().GetCurSel(), 0);
    EXPECT_EQ(Current(), second);
    EXPECT_EQ(Key(kKeyA)->check, 1);
    EXPECT_EQ(dlg->SoftKeys()->SoftwareKeyMap().count(kKeyA), 1u);
    // Waits for the busy queue to drain, so any transfer to the keyboard would already be
    // recorded.
    EXPECT_TRUE(PumpUntil([&] { return dlg->Busy().Pending() == 0; }));
    EXPECT_FALSE(dlg->Busy().IsOpen());
    EXPECT_TRUE(keyboard->Transfers().empty()) << keyboard->Transfers().size() << " transfers";

    // Adding takes the smallest free number, selects the new profile and shows it empty.
    ClickButton(CustomKeyPage::kAdd);
    EXPECT_EQ(ListTexts(), (std::vector<CString>{word + L" 2", word + L" 3", word + L" 1"}));
    EXPECT_EQ(List().GetCurSel(), 2);
    EXPECT_EQ(Current(), static_cast<int>(List().GetItemData(2)));
    EXPECT_EQ(Keyboard().GetCheckItemCount(), 0);
}

// Deleting the middle profile frees number 2, which the next add takes. The two deletes at row 0
// then turn the rows 1, 3, 2 into 2 alone.
TEST_F(CustomKeyTest, TheMiddleNameIsReusedAndTheLastProfileAndTheLimitAreKept) {
    Open();
    const CString word = Text(65);
    ClickRow(1);
    AnswerNextBox();
    ClickButton(CustomKeyPage::kDelete);
    ASSERT_EQ(ListTexts(), (std::vector<CString>{word + L" 1", word + L" 3"}));
    ClickButton(CustomKeyPage::kAdd);
    EXPECT_EQ(ListTexts(), (std::vector<CString>{word + L" 1", word + L" 3", word + L" 2"}));

    // Down to one profile: deleting it does nothing and asks nothing.
    for (int i = 0; i < 2; ++i) {
        ClickRow(0);
        AnswerNextBox();
        ClickButton(CustomKeyPage::kDelete);
    }
    ASSERT_EQ(List().GetItemCount(), 1);
    const std::size_t asked = boxes.size();
    // Deleting the only profile shows no box and deletes nothing.
    ClickRow(0);
    ClickButton(CustomKeyPage::kDelete);
    HostTestPump(50);
    EXPECT_EQ(List().GetItemCount(), 1);
    EXPECT_EQ(boxes.size(), asked);
    EXPECT_EQ(ProfileCount(), 1);

    // The 200th profile is the last.
    for (int i = 0; i < 199; ++i) {
        ProfileRow r;
        r.name = CString::Formatted(L"P%d", i);
        Store().AddProfile(r);
    }
    dlg->Rules()->BuildProfileList();
    ASSERT_EQ(List().GetItemCount(), 200);
    AnswerNextBox();
    ClickButton(CustomKeyPage::kAdd);
    ASSERT_EQ(boxes.size(), asked + 1);
    EXPECT_EQ(boxes.back().text, Text(295));
    EXPECT_EQ(boxes.back().title, Text(65));
    EXPECT_EQ(List().GetItemCount(), 200);
    EXPECT_EQ(ProfileCount(), 200);
}

TEST_F(CustomKeyTest, RenamingInPlaceStoresTheNameOrPutsTheStoredOneBack) {
    Open();
    const int id = static_cast<int>(List().GetItemData(0));
    // Opens the in-place editor, then sends 12 backspaces to clear the old name, which must be no
    // longer than that. Lowercase letters are sent as their uppercase virtual key without Shift,
    // and uppercase letters with Shift. Enter commits the edit.
    auto rename = [&](const std::string& text) {
        ClickRow(0);
        ClickButton(CustomKeyPage::kRename);
        ASSERT_TRUE(PumpUntil([&] { return List().GetEditIndex() == 0; }));
        for (std::size_t i = 0; i < 12; ++i) {
            HostTestKey(h, VK_BACK, true, 0);
            HostTestKey(h, VK_BACK, false, 0);
        }
        for (char c : text) {
            const UINT vk = c >= 'a' && c <= 'z' ? static_cast<UINT>(c - 'a' + 'A') : static_cast<UINT>(c);
            HostTestKey(h, vk, true, c >= 'A' && c <= 'Z' ? kTestShift : 0);
            HostTestKey(h, vk, false, c >= 'A' && c <= 'Z' ? kTestShift : 0);
        }
        HostTestKey(h, VK_RETURN, true, 0);
        HostTestKey(h, VK_RETURN, false, 0);
        HostTestPump(30);
    };
    rename("Gaming");
    CString stored;
    ASSERT_TRUE(Store().GetProfileName(id, stored));
    EXPECT_EQ(stored, CString(L"Gaming"));
    EXPECT_EQ(List().GetItemText(0), CString(L"Gaming"));

    // A refused word and an empty name each get text 330 titled 33. Both the list and the store
    // keep the previous name.
    for (const std::string bad : {"my shit", ""}) {
        SCOPED_TRACE(bad);
        AnswerNextBox();
        rename(bad);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, Text(330));
        EXPECT_EQ(boxes.back().title, Text(33));
        EXPECT_EQ(List().GetItemText(0), CString(L"Gaming"));
        ASSERT_TRUE(Store().GetProfileName(id, stored));
        EXPECT_EQ(stored, CString(L"Gaming"));
    }
}

TEST_F(CustomKeyTest, SwitchingByTheListOrAKeysProfileActionShowsAndLoadsThatProfile) {
    Open();
    ClickRow(2);
    const int third = Current();
    ASSERT_EQ(third, static_cast<int>(List().GetItemData(2)));
    ClickKey(kKeyC);
    ClickPicker(kKeyB);
    // Switching through the list makes the first profile active in the store and shows it without
    // C's assignment.
    ClickRow(0);
    EXPECT_EQ(Store().GetActiveProfile(), static_cast<int>(List().GetItemData(0)));
    EXPECT_EQ(Key(kKeyC)->check, 0);
    EXPECT_TRUE(TableCodes().empty());

    // The software action of type 11 names the profile by its number.
    const int action = Store().AddKeyOtherData(L"", CString::Formatted(L"%d", third), 11);
    SendMessageW(h, UM_SOFTKEY_ACTION, static_cast<WPARAM>(action), 0);
    EXPECT_EQ(List().GetCurSel(), 2);
    EXPECT_EQ(Current(), third);
    EXPECT_EQ(Store().GetActiveProfile(), third);
    EXPECT_EQ(Key(kKeyC)->check, 1);
    EXPECT_EQ(TableCodes(), std::vector<int>{kKeyC});
}

TEST_F(CustomKeyTest, ExportedProfileImportsAsANewProfileShownAtOnce) {
    Open();
    const int macro = MacroWithSteps(L"Typing", {{2, 'X'}, {3, 'X'}});
    ClickKey(kKeyA);
    ClickPicker(kKeyB);
    ClickKey(kKeyC);
    // Stores type 3 with the macro's id for the selected key C.
    ASSERT_TRUE(Page().StoreAssignment(3, macro, 0, 0, L"Typing"));

    const std::string file = home.dir() / "my.keys.xml";
    files.answers.push_back(CString::FromUtf8(file));
    ClickButton(CustomKeyPage::kExport);
    ASSERT_EQ(files.asked.size(), 1u);
    // Export asks for a file to save under one filter text, and import asks under a different one.
    EXPECT_EQ(files.asked[0].kind, FileChoiceKind::Save);
    EXPECT_EQ(files.asked[0].filterText, CString(L"Profile (*.xml)"));
    const std::string bytes = testsupport::ReadFile(file);
    EXPECT_NE(bytes.find("key_code=\"4\""), std::string::npos);
    EXPECT_NE(bytes.find("macroinfo"), std::string::npos);

    files.answers.push_back(CString::FromUtf8(file));
    ClickButton(CustomKeyPage::kImport);
    EXPECT_EQ(files.asked.back().filterText, CString(L"Custom Key (*.xml)"));
    ASSERT_EQ(List().GetItemCount(), 4);
    // The file my.keys.xml imports as a profile named my, which becomes selected, current and
    // active.
    EXPECT_EQ(List().GetItemText(3), CString(L"my"));
    EXPECT_EQ(List().GetCurSel(), 3);
    EXPECT_EQ(Current(), static_cast<int>(List().GetItemData(3)));
    EXPECT_EQ(Store().GetActiveProfile(), Current());
    EXPECT_EQ(Key(kKeyA)->check, 1);
    EXPECT_EQ(Key(kKeyC)->tip1, Text(206));
    EXPECT_EQ(TableCodes(), (std::vector<int>{kKeyA, kKeyC}));
    // The macro came back unchanged, so the key still runs the same one.
    KeyAssignmentRow row;
    ASSERT_TRUE(Store().GetKeyAssignment(Current(), 0, kKeyC, row));
    // The macro is still in this store unchanged, so the imported key refers to the same macro id.
    EXPECT_EQ(row.macroValue, macro);
    EXPECT_TRUE(boxes.empty());

    // A cancelled choice does nothing.
    ClickButton(CustomKeyPage::kImport);
    EXPECT_EQ(List().GetItemCount(), 4);
}

// Macros a profile file brings are on the macro page at once.
TEST_F(CustomKeyTest, MacrosAnImportedProfileBringsAreListedOnTheMacroPage) {
    Open();
    const int macro = MacroWithSteps(L"Typing", {{2, 'X'}, {3, 'X'}});
    ClickKey(kKeyC);
    ASSERT_TRUE(Page().StoreAssignment(3, macro, 0, 0, L"Typing"));
    const std::string file = home.dir() / "with-macro.xml";
    files.answers.push_back(CString::FromUtf8(file));
    ClickButton(CustomKeyPage::kExport);
    // Gone from this computer: the import makes it again.
    ASSERT_TRUE(Store().DeleteMacro(macro));
    dlg->Macro()->FillMacroList();
    auto* list = dynamic_cast<DListBox*>(dlg->GetControl(MacroPage::kMacroList));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 0);

    files.answers.push_back(CString::FromUtf8(file));
    ClickButton(CustomKeyPage::kImport);
    ASSERT_EQ(List().GetItemCount(), 4);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0), CString(L"Typing"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CustomKeyTest, BadImportsAndExportsSayWhyAndChangeNothing) {
    Open();
    ClickKey(kKeyA);
    ClickPicker(kKeyB);
    // A valid document for the current profile, whose first half serves as the truncated file.
    const std::string good = BuildProfileDocument(Store(), Current(), L"x");
    const std::string dir = home.dir().path();
    testsupport::WriteFile(dir + "/notxml.xml", "this is not xml");
    testsupport::WriteFile(dir + "/truncated.xml", good.substr(0, good.size() / 2));
    // One byte more than the exchange file limit.
    testsupport::WriteFile(dir + "/huge.xml", std::string(kMaxExchangeFileBytes + 1, ' '));
    // A key that refers to macro 4242, which this store does not have.
    testsupport::WriteFile(dir + "/ghost.xml",
                           "<profile><keyitems><item key_code=\"5\" macro_type=\"3\" macro_value=\"4242\"/></keyitems></profile>");
    // Each file name with the text number its refusal must show. none.xml is never written.
    const std::vector<std::pair<std::string, int>> cases = {
        {"notxml.xml", 370}, {"truncated.xml", 370}, {"huge.xml", 378}, {"ghost.xml", 372}, {"none.xml", 373}};
    const int profiles = ProfileCount();
    std::vector<MacroRow> macros;
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        files.answers.push_back(CString::FromUtf8(dir + "/" + name));
        AnswerNextBox();
        ClickButton(CustomKeyPage::kImport);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, Text(text));
        EXPECT_EQ(boxes.back().title, Text(26));
        boxes.clear();
        EXPECT_EQ(ProfileCount(), profiles);
        // The store has no macros, so any macro created by a refused import would show up here.
        EXPECT_EQ(Store().ListMacros(macros), 0);
        EXPECT_EQ(List().GetItemCount(), profiles);
    }
    EXPECT_EQ(Rows(Current()).size(), 1u);

    // A folder that cannot take the file: a message and nothing left behind.
    testsupport::WriteFile(dir + "/plainfile", "x");
    const std::string target = dir + "/plainfile/out.xml";
    files.answers.push_back(CString::FromUtf8(target));
    AnswerNextBox();
    ClickButton(CustomKeyPage::kExport);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(375));
    EXPECT_FALSE(testsupport::Exists(target));
    std::size_t leftovers = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) leftovers += e.path().filename().string().find("out") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(CustomKeyTest, ARefusingDatabaseLeavesTheListAndThePictureAsTheyWere) {
    Open();
    ClickKey(kKeyA);
    ClickPicker(kKeyB);
    const std::string file = home.dir() / "p.xml";
    files.answers.push_back(CString::FromUtf8(file));
    ClickButton(CustomKeyPage::kExport);
    ASSERT_TRUE(testsupport::Exists(file));

    ASSERT_EQ(Store().Database().Execute("PRAGMA query_only = ON"), kSqliteOk);
    // The first refused write is told once, with its cause.
    AnswerNextBox();
    ClickKey(kKeyC);
    ClickPicker(kKeyB);
    // A longer wait is given for the first refusal, which is told with text 562 formatted with
    // cause text 564.
    ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }, 20000));
    CString told;
    told.Format(Text(562).c_str(), Text(564).c_str());
    EXPECT_EQ(boxes[0].text, told);
    boxes.clear();
    EXPECT_EQ(Key(kKeyC)->check, 0);
    ClickKey(kKeyA);
    // The restore is refused, so A keeps its mark and its B tip.
    Page().RunKeyMenuCommand(CustomKeyPage::kMenuRestore);
    EXPECT_EQ(Key(kKeyA)->check, 1);
    EXPECT_EQ(Key(kKeyA)->tip2, CString(L"B"));
    ClickButton(CustomKeyPage::kAdd);
    EXPECT_EQ(List().GetItemCount(), 3);
    files.answers.push_back(CString::FromUtf8(file));
    AnswerNextBox();
    ClickButton(CustomKeyPage::kImport);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(374));
    EXPECT_EQ(List().GetItemCount(), 3);
    // Once writes are allowed again, the store still holds only the assignment and the three
    // profiles made before the refusals.
    ASSERT_EQ(Store().Database().Execute("PRAGMA query_only = OFF"), kSqliteOk);
    EXPECT_EQ(Rows(Current()).size(), 1u);
    EXPECT_EQ(ProfileCount(), 3);
}

// Each fixed name must stand under a German layout. Other keys are named by the layout: Z is
// labelled Y there, and FixedKeyName gives Z no fixed name.
TEST(CustomKeyNames, FixedNamesStandOverTheLayoutAndKeyCodesFindTheirKeys) {
    const std::pair<UINT, const wchar_t*> fixed[] = {
        {186, L";:"}, {187, L"=+"}, {188, L"<,"}, {189, L"-_"}, {190, L">."}, {191, L"?/"}, {192, L"`~"},
        {219, L"[{"}, {220, L"\\||"}, {221, L"]}"}, {222, L"'\""}, {19, L"Pause"}, {44, L"Print Screen"},
        {91, L"Windows"}, {92, L"RWindows"}, {93, L"Application"}, {144, L"Num Lock"}, {124, L"F13"}, {135, L"F24"},
    };
    // Under a German layout the other keys are named as the user's keyboard
    // labels them, and the fixed names still stand over the layout's.
    auto german = keynames::KeyNameLayout::FromNames("de");
    // The German layout comes from the installed XKB data, and the test fails rather than skips
    // when it is missing.
    ASSERT_NE(german, nullptr) << "the XKB data must be installed";
    keynames::SetLayout(std::move(german));
    for (const auto& [vk, name] : fixed) EXPECT_EQ(CustomKeyName(vk), CString(name)) << vk;
    EXPECT_EQ(CustomKeyName('Z'), CString(L"Y"));
    EXPECT_EQ(CustomKeyName('A'), CString(L"A"));
    EXPECT_EQ(FixedKeyName('Z'), CString());
    // Clears the layout so later tests use the default names.
    keynames::SetLayout(nullptr);
    // Key codes map to virtual keys: 4 to 'A', 51 to 186 and 225 to 160, the left Shift key. A
    // code of 0 or an out-of-range code such as 300 gives 0.
    EXPECT_EQ(VirtualKeyOfKeyCode(4), static_cast<UINT>('A'));
    EXPECT_EQ(VirtualKeyOfKeyCode(51), 186u);
    EXPECT_EQ(VirtualKeyOfKeyCode(225), 160u);
    EXPECT_EQ(VirtualKeyOfKeyCode(0), 0u);
    EXPECT_EQ(VirtualKeyOfKeyCode(300), 0u);
}
