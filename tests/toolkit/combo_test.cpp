// MComboBox: items and selection, the "ComboWnd" list opened, chosen from,
// and closed by Esc, by a click elsewhere and by a second click on the face.
#include "std_fixture.h"
#include "tavri/accessible.h"

using namespace tktest;
using namespace stdtest;

namespace {

// The combo's face rectangle in dialog client coordinates. Open clicks (100, 30), which lies
// inside it, and the expected popup rectangle in the choosing test is derived from its left, right
// and bottom edges.
constexpr CRect kFace(20, 20, 220, 48);

// Builds a dialog holding the combo (id 10) and a button "Other" (id 11) to its right, so tests
// can click another control. The combo pointer is filled in by the build callback and stays null
// until Start runs it.
struct ComboRig : Rig {
    MComboBox* combo = nullptr;
    ComboRig() {
        Start([this](TestDialog& d) {
              combo = d.Make<MComboBox>(L"MComboBox", 10, kFace);
              d.Make<MButton>(L"MButton", 11, CRect(250, 20, 350, 60), L"Other");
              // Five items "Item 0" to "Item 4" carry data 100 to 104. Only item 1 gets the colour
              // 0xFF00FF00, which the choosing test looks for in that row.
              for (long i = 0; i < 5; ++i)
                  combo->AddItem(CString::Formatted(L"Item %ld", i).c_str(), 100 + i, nullptr,
                                 i == 1 ? 0xFF00FF00 : 0);
              // Starting at selection 0 gives every test a known current item and current data of
              // 100.
              combo->SetCurSel(0);
          });
    }
    // Clicks the face and returns the popup's window after it has painted, or null when the click
    // opened no popup; callers assert on that null.
    HWND Open() {
        Click(h, 100, 30);
        MPopupWnd* popup = combo->GetPopup();
        if (!popup) return nullptr;
        const HWND p = popup->GetSafeHwnd();
        // Waiting for paint lets pixel checks read the list's rows right after Open returns.
        Painted(p);
        return p;
    }
};

}  // namespace

TEST(ComboBox, ItemsSelectionAndData) {
    ComboRig rig;
    MComboBox& c = *rig.combo;
    EXPECT_EQ(c.GetItemCount(), 5);
    EXPECT_EQ(c.AddItem(L"Five", 105), 5);
    EXPECT_EQ(c.GetCurSel(), 0);
    EXPECT_EQ(c.GetCurData(), 100);

    // Unknown data: 0 and the selection stays; known data selects the first carrier.
    EXPECT_EQ(c.SelectData(999), 0);
    EXPECT_EQ(c.GetCurSel(), 0);
    // SelectData returns 1 when some item carries the data; data 103 belongs to index 3.
    EXPECT_EQ(c.SelectData(103), 1);
    EXPECT_EQ(c.GetCurSel(), 3);
    EXPECT_EQ(c.GetCurData(), 103);

    // Out of range changes nothing; -1 clears.
    for (int bad : {6, 100, -2}) EXPECT_EQ(c.SetCurSel(bad), 3);
    EXPECT_EQ(c.SetCurSel(-1), -1);
    EXPECT_EQ(c.GetCurData(), 0);

    c.SetItemText(2, L"Renamed");
    // Index 9 is past the last item, so the set is ignored and the get returns an empty string.
    c.SetItemText(9, L"Nowhere");
    EXPECT_EQ(c.GetItemText(2), CString(L"Renamed"));
    EXPECT_EQ(c.GetItemText(9), CString());

    c.SetCurSel(2);
    c.DelAllItems();
    EXPECT_EQ(c.GetItemCount(), 0);
    EXPECT_EQ(c.GetCurSel(), -1);
    EXPECT_EQ(c.GetCurData(), 0);
    // With no items, ShowDropDown refuses and reports 0.
    EXPECT_EQ(c.ShowDropDown(1), 0);  // nothing to show
    // None of the program-made changes above is expected to reach the dialog's notes.
    EXPECT_TRUE(rig.dlg.notes.empty());
}

TEST(ComboBox, ChoosingFromTheListSelectsClosesAndReports) {
    ComboRig rig;
    const HWND p = rig.Open();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetWindowTextW(p), CString(L"ComboWnd"));
    EXPECT_EQ(rig.combo->IsDropped(), 1);
    CRect r;
    GetWindowRect(p, &r);
    // Worked numbers: the dialog's client origin is at (100, 100), so the list spans left 120, top
    // 148, right 320, and bottom 148 + 5 * 28 + 2 = 290, which is five rows of 28 plus 2.
    EXPECT_EQ(r, CRect(100 + 20, 100 + 48, 100 + 220, 100 + 48 + 5 * 28 + 2));
    CComboBoxList* list = rig.combo->GetListControl();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->GetClassNameW(), L"FSControl");
    // The chosen item's row is marked; item 1 carries a green swatch.
    EXPECT_TRUE(AnyPixelNear(p, list->GetItemRect(1), 0xFF00FF00, 10));

    const CRect row = list->GetItemRect(3);
    // Clicking 40 px right of and 10 px below row 3's top-left corner chooses item 3. One note
    // follows, whose first field is the combo's id 10.
    Click(p, row.left + 40, row.top + 10);
    EXPECT_EQ(rig.combo->GetCurSel(), 3);
    EXPECT_EQ(Notes(rig.dlg), std::vector<NoteRow>{N(10, 2, 3)});
    // The list window goes away asynchronously, so the test pumps messages until the handle is
    // dead.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(p); }));
    EXPECT_EQ(rig.combo->IsDropped(), 0);
}

// Assistive technology chooses an item of the open list as a click does;
// the list knows the box it belongs to.
TEST(ComboBox, AClientChoosesFromTheListAsAClickDoes) {
    ComboRig rig;
    const HWND p = rig.Open();
    ASSERT_NE(p, nullptr);
    CComboBoxList* list = rig.combo->GetListControl();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Owner(), rig.combo);
    tavri::AccItem item;
    ASSERT_TRUE(list->GetAccessibleItem(2, item));
    EXPECT_EQ(item.action, tavri::AccAction::Select);
    EXPECT_NE(item.states & tavri::accstate::kSelectable, 0u);
    EXPECT_EQ(item.rect, list->GetItemRect(2));
    // Index 99 names no item, so the action is refused and nothing changes.
    EXPECT_FALSE(list->DoAccessibleAction(99));
    EXPECT_TRUE(list->DoAccessibleAction(2));
    EXPECT_EQ(rig.combo->GetCurSel(), 2);
    EXPECT_EQ(Notes(rig.dlg), std::vector<NoteRow>{N(10, 2, 2)});
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(p); }));
}

TEST(ComboBox, ListClosesWithoutAChoice) {
    struct Case {
        const char* name;
        std::function<void(ComboRig&, HWND)> close;
    };
    const Case cases[] = {
        {"Esc in the list", [](ComboRig&, HWND p) { Key(p, VK_ESCAPE); }},
        {"click elsewhere in the window", [](ComboRig& r, HWND) { Click(r.h, 300, 200); }},
        {"click on another control", [](ComboRig& r, HWND) { Click(r.h, 300, 40); }},
        {"second click on the face", [](ComboRig& r, HWND) { Click(r.h, 100, 30); }},
        {"another window activated", [](ComboRig& r, HWND) { HostTestActivate(r.h); }},
        {"the program hides it", [](ComboRig&, HWND p) { ShowWindow(p, SW_HIDE); }},
        // The click that activates the window may come after the list closed itself.
        {"activating click on the face",
         [](ComboRig& r, HWND p) {
             // Activation alone closes the list. The later click on the face is expected not to
             // reopen it, since IsDropped must read 0 afterwards.
             HostTestActivate(r.h);
             PumpUntil([p] { return !IsWindow(p); });
             Click(r.h, 100, 30);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComboRig rig;
        // Selecting item 2 before opening lets each case check that closing left the selection
        // alone.
        rig.combo->SetCurSel(2);
        const HWND p = rig.Open();
        ASSERT_NE(p, nullptr);
        c.close(rig, p);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(p); }));
        EXPECT_EQ(rig.combo->IsDropped(), 0);
        EXPECT_EQ(rig.combo->GetCurSel(), 2);
        // No note from the combo (id 10) may appear, whatever other controls reported.
        for (const NoteRow& n : Notes(rig.dlg)) EXPECT_NE(n[0], 10);
    }
}

TEST(ComboBox, KeysMoveTheSelectionAndChooseInTheList) {
    ComboRig rig;
    // The combo needs the focus to receive the keys. Starting from 0, Down, Down, Up and Home give
    // the selections 1, 2, 1 and 0, each of them reported.
    rig.dlg.pm().SetFocusControl(rig.combo);
    Key(rig.h, VK_DOWN);
    Key(rig.h, VK_DOWN);
    Key(rig.h, VK_UP);
    Key(rig.h, VK_HOME);
    EXPECT_EQ(Notes(rig.dlg), (std::vector<NoteRow>{N(10, 2, 1), N(10, 2, 2), N(10, 2, 1), N(10, 2, 0)}));
    rig.dlg.notes.clear();

    Key(rig.h, VK_RETURN);  // opens the list
    ASSERT_NE(rig.combo->GetPopup(), nullptr);
    const HWND p = rig.combo->GetPopup()->GetSafeHwnd();
    // The hot row starts at the selection, 0, so two Downs move it to 2.
    Key(p, VK_DOWN);
    Key(p, VK_DOWN);
    EXPECT_EQ(rig.combo->GetListControl()->GetHotItem(), 2);
    Key(p, VK_RETURN);
    EXPECT_EQ(rig.combo->GetCurSel(), 2);
    EXPECT_EQ(Notes(rig.dlg), std::vector<NoteRow>{N(10, 2, 2)});
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(p); }));
}

TEST(ComboBox, RemovedWhileOpenTakesItsListAlong) {
    for (const bool wholeWindow : {false, true}) {
        SCOPED_TRACE(wholeWindow ? "window destroyed" : "control removed");
        ComboRig rig;
        const HWND p = rig.Open();
        ASSERT_NE(p, nullptr);
        if (wholeWindow) rig.dlg.DestroyWindow();
        else rig.dlg.pm().RemoveControl(rig.combo);
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(p); }));
        // After the control is removed, a click where its face was must reach nothing and leave
        // the window open.
        if (!wholeWindow) Click(rig.h, 100, 30);
        // The dialog window survives only in the case where just the control was removed.
        EXPECT_EQ(IsWindow(rig.h) != 0, !wholeWindow);
    }
}

// The colour combo paints its face in the chosen item's colour. Point (60, 34) lies inside kFace.
TEST(ColorCombo, FaceShowsTheChosenColour) {
    CColorCombo* combo = nullptr;
    Rig rig([&](TestDialog& d) {
        combo = new CColorCombo(&d, 12, kFace, 1, 1);
        d.pm().AddControl(combo);
        combo->AddItem(L"Red", 1, nullptr, 0xFFFF0000);
        combo->AddItem(L"Blue", 2, nullptr, 0xFF0000FF);
        combo->SetCurSel(1);
    });
    EXPECT_TRUE(Near(rig.Pixel(60, 34), 0xFF0000FF));
    combo->SelectData(1);
    // Settle lets the repaint after SelectData(1), which picks Red, land before the pixel is read.
    rig.Settle();
    EXPECT_TRUE(Near(rig.Pixel(60, 34), 0xFFFF0000));
}
