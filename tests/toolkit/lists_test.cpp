// The row lists on a page container, as the macro page has them: DListBox
// operations and their bad indexes, notifications, hover and selection as
// painted, wheel scrolling, renaming in place, icons; CRecordList's delay
// editing, its notifications and outlines; MListBox's double click.
#include "lists_fixture.h"

using namespace tktest;
using namespace liststest;

namespace {

constexpr UINT kPage = 10;
constexpr UINT kList = 207;
constexpr UINT kRecords = 242;
// DListBox: five 32 px rows; CRecordList: five 41 px rows.
constexpr CRect kListRect(10, 10, 310, 170);
constexpr CRect kRecordRect(10, 200, 450, 405);
constexpr ARGB kBody = 0xFE090D13;
constexpr ARGB kHover = 0xFF804020;

// Centre of a list row in window coordinates: 16 px is half of a 32 px row, so row 0 gives 26,
// inside 10..42, and row 4 gives 154, in the fifth row slot.
int RowY(int row) { return kListRect.top + 16 + 32 * row; }
// Centre of a record row: 20 px is about half of a 41 px row, so row 0 gives 220, inside 200..241,
// and row 4 gives 384, in the fifth slot.
int RecordY(int row) { return kRecordRect.top + 20 + 41 * row; }
// The x of 370 is taken as inside the record list's delay column, where a press opens the delay
// field.
constexpr int kDelayX = kRecordRect.left + 360;

// Scans every pixel of r row by row and returns true at the first one further than 24 from
// background; an empty rect returns false.
bool AnyPixelDiffers(HWND h, CRect r, ARGB background) {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (!Near(PixelAt(h, x, y), background, 24)) return true;
    return false;
}

// Fixture with a page container at the window origin holding a DListBox and a CRecordList, so
// control rects are also window coordinates.
struct ListTest : ::testing::Test {
    TestDialog dlg;
    HWND h = nullptr;
    MPanel* page = nullptr;
    DListBox* list = nullptr;
    CRecordList* records = nullptr;

    void SetUp() override {
        // Open runs this build callback, which fills page, list and records, so they are only
        // valid after Open returns.
        dlg.build = [this](TestDialog& d, CRect) {
            page = d.Make<MPanel>(L"TestPanel", kPage, CRect(0, 0, 600, 500));
            // dynamic_cast yields null if the factory makes something else, which the asserts
            // below catch.
            list = dynamic_cast<DListBox*>(page->CreateControl(L"DListBox", kList, kListRect));
            records = dynamic_cast<CRecordList*>(page->CreateControl(L"CRecordList", kRecords, kRecordRect));
        };
        // The 600×500 window matches the page size, so every control rect lies inside the client
        // area.
        h = Open(dlg, CRect(100, 100, 700, 600));
        ASSERT_NE(list, nullptr);
        ASSERT_NE(records, nullptr);
        // Paint checks read pixels, so the first paint must have happened before any test runs.
        ASSERT_TRUE(Painted(h));
    }

    void Fill(int n) {
        // The item data is 100 plus the row, so row 2 carries 102 and data 101 finds row 1.
        for (int i = 0; i < n; ++i) list->AddString(CString::Formatted(L"Item %d", i), 100L + i, 0);
    }
    // Opens the rename field on the current selection and types into it; an endKey of 0 leaves the
    // field open so the test can end the edit another way.
    void Rename(const std::string& typed, UINT endKey) {
        // ShowEdit needs editing enabled, the list enabled and a selected row, so callers set
        // these first.
        list->ShowEdit();
        ASSERT_NE(list->GetTextField(), nullptr);
        ASSERT_TRUE(list->GetTextField()->IsEditing());
        Type(h, typed);
        if (endKey) Key(h, endKey);
    }
    void Paint() {
        // Waits for a paint, then pumps messages so later pixel reads see the latest hover and
        // selection state.
        ASSERT_TRUE(Painted(h));
        Pump(30);
    }
};

}  // namespace

// ---- DListBox ----------------------------------------------------------------

TEST(ListFactory, ListsAreMadeByNameAtTheirLevels) {
    // A plain top-level dialog, used to show which lists the dialog itself can create.
    TestDialog dlg;
    Open(dlg, CRect(0, 0, 200, 200));
    // The two macro-page lists live on page containers only; the plain list box anywhere.
    EXPECT_EQ(dlg.CreateControl(L"DListBox", 1, CRect(0, 0, 50, 50)), nullptr);
    EXPECT_EQ(dlg.CreateControl(L"CRecordList", 2, CRect(0, 0, 50, 50)), nullptr);
    EXPECT_NE(dynamic_cast<MListBox*>(dlg.CreateControl(L"MListBox", 3, CRect(0, 0, 50, 50))), nullptr);
    auto* page = dlg.Make<MPanel>(L"TestPanel", 4, CRect(0, 0, 200, 200));
    EXPECT_NE(dynamic_cast<MListBox*>(page->CreateControl(L"MListBox", 5, CRect(0, 0, 50, 50))), nullptr);
    auto* list = dynamic_cast<DListBox*>(page->CreateControl(L"DListBox", 6, CRect(0, 0, 50, 50)));
    ASSERT_NE(list, nullptr);
    // The DListBox creates its own vertical bar with control id 1.
    EXPECT_NE(list->GetVScroll(), nullptr);
    EXPECT_EQ(list->GetVScroll()->GetControlID(), 1u);
}

TEST_F(ListTest, OperationsWithBadIndexesGiveTheirDocumentedResults) {
    Fill(3);
    // With three items, valid insert positions are 0..2, plus -1 for the end; 5, 3 and -2 are
    // refused with -1 and leave the count alone.
    EXPECT_EQ(list->InsertString(5, L"x", 0, 0), -1);
    EXPECT_EQ(list->InsertString(3, L"x", 0, 0), -1);
    EXPECT_EQ(list->InsertString(-2, L"x", 0, 0), -1);
    EXPECT_EQ(list->GetItemCount(), 3);
    // The -1 position appends and returns the new index 3, giving four items for the checks below.
    EXPECT_EQ(list->InsertString(-1, L"last", 0, 7), 3);
    EXPECT_EQ(list->GetItemText(3), CString(L"last"));

    // With four items, index 4 and -1 are out of range, so these calls return 0 or an empty value
    // and change nothing.
    EXPECT_EQ(list->DeleteItem(-1), 0);
    EXPECT_EQ(list->DeleteItem(4), 0);
    EXPECT_EQ(list->ModifyItemString(4, L"y"), 0);
    EXPECT_EQ(list->GetItemText(4), CString());
    EXPECT_EQ(list->GetItemText(-1), CString());
    EXPECT_EQ(list->GetItemData(4), 0);
    // The out-of-range SetItemData has no return; the count check and the later FindItemData(7) at
    // row 3 show no item was touched.
    list->SetItemData(-1, 5);
    EXPECT_EQ(list->GetItemRect(4), CRect());
    // Swapping a row with itself and swapping with an out-of-range row both return 0.
    EXPECT_EQ(list->SwapItem(0, 0), 0);
    EXPECT_EQ(list->SwapItem(0, 4), 0);
    EXPECT_EQ(list->GetItemCount(), 4);

    EXPECT_EQ(list->SetCurSel(4), 0);
    EXPECT_EQ(list->SetCurSel(-2), 0);
    // Selecting the row that is already selected still returns 1.
    EXPECT_EQ(list->SetCurSel(2), 1);
    EXPECT_EQ(list->SetCurSel(2), 1);
    EXPECT_EQ(list->GetCurData(), 102);
    // The -1 index clears the selection and is accepted; with nothing selected, GetCurData gives
    // 0.
    EXPECT_EQ(list->SetCurSel(-1), 1);
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(list->GetCurData(), 0);

    // SetCurData selects the row holding that data; unknown data returns -1 and keeps row 1
    // selected.
    EXPECT_EQ(list->SetCurData(101), 1);
    EXPECT_EQ(list->SetCurData(999), -1);
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_EQ(list->FindString(L"Item 2"), 2);
    // FindString matches case-sensitively.
    EXPECT_EQ(list->FindString(L"item 2"), -1);
    EXPECT_EQ(list->FindItemData(7), 3);
    EXPECT_EQ(list->ModifyItemString(0, L"first"), 1);
    EXPECT_EQ(list->SwapItem(0, 2), 1);
    EXPECT_EQ(list->GetItemText(0), CString(L"Item 2"));
    EXPECT_EQ(list->GetItemText(2), CString(L"first"));
    // Item rects are local to the list: row 1 spans y 32..64 across the full 300 px width.
    EXPECT_EQ(list->GetItemRect(1), CRect(0, 32, kListRect.Width(), 64));
}

TEST_F(ListTest, InsertKeepsTheSelectedItemAndDeleteClearsHoverAndSelection) {
    Fill(3);
    list->SetCurSel(1);
    // Inserting above the selected row moves the selection from row 1 to row 2, keeping the same
    // item with data 101.
    EXPECT_EQ(list->InsertString(0, L"top", 0, 9), 0);
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(list->GetCurData(), 101);

    // The pointer over row 0 sets hover to row 0, while row 2 is selected.
    Move(h, 150, RowY(0));
    ASSERT_EQ(list->GetHoverIndex(), 0);
    // Another row than the hovered and the selected one.
    EXPECT_EQ(list->DeleteItem(3), 1);
    EXPECT_EQ(list->GetHoverIndex(), -1);
    EXPECT_EQ(list->GetCurSel(), -1);
    EXPECT_EQ(list->GetItemCount(), 3);

    EXPECT_EQ(list->DeleteAllItems(), 1);
    EXPECT_EQ(list->GetItemCount(), 0);
    // Deleting all items also resets the scroll offset to 0.
    EXPECT_EQ(list->GetScrollY(), 0);
}

TEST_F(ListTest, AddingScrollsToTheEndAndTheWheelScrollsTenSteps) {
    Fill(4);
    // Four rows take 128 px, which fits the 160 px list, so the bar stays hidden.
    EXPECT_FALSE(list->GetVScroll()->IsVisible());
    EXPECT_EQ(list->GetScrollY(), 0);
    // Twenty rows need 640 px, so after adding, the list scrolls to its end at 640 - 160 = 480.
    Fill(16);
    const int range = 20 * 32 - kListRect.Height();
    EXPECT_TRUE(list->GetVScroll()->IsVisible());
    EXPECT_EQ(list->GetScrollY(), range);

    // Towards the user is down; each notch is 10 bar steps; the ends clamp.
    const int step = list->GetVScroll()->GetStep() * 10;
    // Starting from the top, one notch of -120 scrolls down by one step.
    list->ScrollTo(0);
    HostTestWheel(h, -120, 150, RowY(1));
    Pump(10);
    EXPECT_EQ(list->GetScrollY(), step);
    // A delta of 60 is below one notch and must not move the list.
    HostTestWheel(h, 60, 150, RowY(1));  // less than a notch
    Pump(10);
    EXPECT_EQ(list->GetScrollY(), step);
    // Two notches up from step would go below zero, so the offset clamps at 0.
    HostTestWheel(h, 240, 150, RowY(1));
    Pump(10);
    EXPECT_EQ(list->GetScrollY(), 0);
    // The row under the still pointer is hovered after the scroll.
    HostTestWheel(h, -120, 150, RowY(1));
    Pump(10);
    // The pointer is 48 px into the list, so after scrolling by step the hovered row is the
    // content y, 48 plus step, divided by the 32 px row height.
    EXPECT_EQ(list->GetHoverIndex(), (32 + 16 + step) / 32);
}

TEST_F(ListTest, ClicksSelectRowsAndReportThem) {
    Fill(3);
    // A left click reports two notes on row 1, code 1 then code 2.
    Click(h, 150, RowY(1));
    ASSERT_EQ(NotesOf(dlg, kList).size(), 2u);
    EXPECT_EQ(NotesOf(dlg, kList)[0].code, 1u);
    EXPECT_EQ(NotesOf(dlg, kList)[0].wParam, 1u);
    EXPECT_EQ(NotesOf(dlg, kList)[1].code, 2u);
    EXPECT_EQ(NotesOf(dlg, kList)[1].wParam, 1u);
    EXPECT_EQ(list->GetCurSel(), 1);

    dlg.notes.clear();
    // A right press and release on row 2 reports only code 5, and it also selects that row.
    HostTestMouse(h, TestMouse::RightDown, 150, RowY(2));
    HostTestMouse(h, TestMouse::RightUp, 150, RowY(2));
    Pump(10);
    ASSERT_EQ(CodesOf(dlg, kList), (std::vector<UINT>{5}));
    EXPECT_EQ(NotesOf(dlg, kList)[0].wParam, 2u);
    EXPECT_EQ(list->GetCurSel(), 2);

    // Below the last row: no row, no report, the selection stays.
    dlg.notes.clear();
    // y 154 lies in the empty fifth slot, since only three rows exist.
    Click(h, 150, RowY(4));
    EXPECT_TRUE(NotesOf(dlg, kList).empty());
    EXPECT_EQ(list->GetCurSel(), 2);

    // While disabled, a click on row 0 neither reports nor changes the selection.
    list->SetEnabled(0);
    Click(h, 150, RowY(0));
    EXPECT_TRUE(NotesOf(dlg, kList).empty());
    EXPECT_EQ(list->GetCurSel(), 2);
}

TEST_F(ListTest, HoverAndSelectionRowsArePainted) {
    Fill(3);
    list->SetHoverColor(kHover);
    list->SetCurSel(0);
    Move(h, 150, RowY(2));
    Paint();
    // x is 290, near the right edge of the list.
    const int x = kListRect.right - 20;  // clear of the text
    EXPECT_TRUE(Near(PixelAt(h, x, RowY(0)), Manager::GetSelectColor()));
    // Row 1 is neither hovered nor selected, so it shows the body colour within a tolerance of 2.
    EXPECT_TRUE(Near(PixelAt(h, x, RowY(1)), kBody, 2));
    EXPECT_TRUE(Near(PixelAt(h, x, RowY(2)), kHover));
    // The hover fill is not drawn over the selected row.
    Move(h, 150, RowY(0));
    Paint();
    EXPECT_TRUE(Near(PixelAt(h, x, RowY(0)), Manager::GetSelectColor()));
    EXPECT_TRUE(Near(PixelAt(h, x, RowY(2)), kBody, 2));
    // Leaving the list drops the hover.
    Move(h, 500, 450);
    EXPECT_EQ(list->GetHoverIndex(), -1);

    // A very long text stays inside its row: nothing beyond the list.
    list->AddString(CString(400, L'M').c_str(), 0L, 0);
    // Deselecting and moving the pointer away lets row 3 be drawn with no fill.
    list->SetCurSel(-1);
    Move(h, 500, 450);
    Paint();
    // The strip from x 311 to 349, just right of the list, must stay body colour, so the text is
    // clipped at the list edge.
    EXPECT_FALSE(AnyPixelDiffers(h, CRect(kListRect.right + 1, RowY(3) - 8, kListRect.right + 40, RowY(3) + 8), kBody));
    // Inside the row the long text does draw, so the clip test above is not passing on an empty
    // row.
    EXPECT_TRUE(AnyPixelDiffers(h, CRect(kListRect.left + 60, RowY(3) - 8, kListRect.left + 200, RowY(3) + 8), kBody));
}

TEST_F(ListTest, RenameCommitsOnEnterOrAPressElsewhereAndEscCancels) {
    Fill(3);
    list->EnableShowEdit(1);
    list->SetCurSel(1);
    // Enter commits the appended "x" with one code 29 note: wParam 0 and lParam the edited row 1.
    Rename("x", VK_RETURN);
    EXPECT_EQ(NotesOf(dlg, kList).size(), 1u);
    EXPECT_EQ(NotesOf(dlg, kList)[0].code, 29u);
    EXPECT_EQ(NotesOf(dlg, kList)[0].wParam, 0u);
    EXPECT_EQ(NotesOf(dlg, kList)[0].lParam, 1);
    EXPECT_EQ(list->GetItemText(1), CString(L"Item 1x"));
    EXPECT_FALSE(list->GetTextField()->IsVisible());
    EXPECT_EQ(list->GetEditIndex(), -1);

    // The field sits over the row's text: from the indent to 10 px before
    // the right edge, its height fitted to the 14 px font and centred.
    list->ShowEdit();
    // Row 1 spans window y 42..74; the 20 px field starts 6 px down, so it is centred in the 32 px
    // row, and it runs from x 60 to 300.
    EXPECT_EQ(list->GetTextField()->GetRect(), CRect(kListRect.left + 50, 42 + 6, kListRect.right - 10, 42 + 26));
    // Escape closes the field opened only for the geometry check.
    Key(h, VK_ESCAPE);

    dlg.notes.clear();
    // Escape discards the typed "q" and sends no note.
    Rename("q", VK_ESCAPE);
    EXPECT_TRUE(NotesOf(dlg, kList).empty());
    EXPECT_EQ(list->GetItemText(1), CString(L"Item 1x"));

    // Unchanged text: no report.
    Rename("", VK_RETURN);
    EXPECT_TRUE(NotesOf(dlg, kList).empty());

    // A press on another row commits first, then selects that row.
    Rename("y", 0);
    Click(h, 150, RowY(0));
    ASSERT_EQ(CodesOf(dlg, kList), (std::vector<UINT>{29, 1, 2}));
    EXPECT_EQ(NotesOf(dlg, kList)[0].lParam, 1);
    EXPECT_EQ(NotesOf(dlg, kList)[1].wParam, 0u);
    EXPECT_EQ(list->GetItemText(1), CString(L"Item 1xy"));

    // No renaming while editing is off, the list is disabled or nothing is selected.
    list->EnableShowEdit(0);
    // With editing off, ShowEdit opens nothing; the same holds once the selection is cleared.
    list->ShowEdit();
    EXPECT_EQ(list->GetEditIndex(), -1);
    list->EnableShowEdit(1);
    list->SetCurSel(-1);
    list->ShowEdit();
    EXPECT_EQ(list->GetEditIndex(), -1);
}

TEST_F(ListTest, RenameFollowsItsRowAndScrollingCommits) {
    Fill(20);
    list->EnableShowEdit(1);
    // At scroll 0, row 12 (content y 384..416) is outside the visible 0..160.
    list->ScrollTo(0);
    list->SetCurSel(12);
    // The selected row is brought into view for the field.
    list->ShowEdit();
    EXPECT_EQ(list->GetEditIndex(), 12);
    // These two bounds together mean all of row 12 is inside the visible range after ShowEdit.
    EXPECT_LE(list->GetScrollY(), 12 * 32);
    EXPECT_GE(list->GetScrollY() + kListRect.Height(), 13 * 32);
    Type(h, "z");
    // A wheel notch while the field is open commits "z" with a single code 29 note and closes the
    // field.
    HostTestWheel(h, 120, 150, RowY(1));
    Pump(10);
    EXPECT_EQ(list->GetEditIndex(), -1);
    EXPECT_EQ(list->GetItemText(12), CString(L"Item 12z"));
    EXPECT_EQ(CodesOf(dlg, kList), (std::vector<UINT>{29}));
}

TEST_F(ListTest, ChangesByTheProgramOrDestructionCloseAnOpenRename) {
    Fill(3);
    list->EnableShowEdit(1);
    list->SetCurSel(1);
    Rename("x", 0);
    // Deleting the row being renamed closes the field without committing or reporting.
    EXPECT_EQ(list->DeleteItem(1), 1);
    EXPECT_EQ(list->GetEditIndex(), -1);
    EXPECT_FALSE(list->GetTextField()->IsVisible());
    // With the field closed, the typed keys change no item; the remaining rows have shifted, so
    // row 1 is now "Item 2".
    Type(h, "yy");  // reaches nothing
    EXPECT_EQ(list->GetItemText(0), CString(L"Item 0"));
    EXPECT_EQ(list->GetItemText(1), CString(L"Item 2"));
    EXPECT_TRUE(NotesOf(dlg, kList).empty());

    // Destroyed with the field open and its caret blinking.
    list->SetCurSel(0);
    Rename("w", 0);
    // The list is removed while its field is editing, and the pointer is cleared because it no
    // longer refers to a live control.
    page->RemoveControl(list);
    list = nullptr;
    // The message loop runs for two caret blink periods after the removal, then keys and a click
    // go to the window; focus must end on the page.
    Pump(2 * static_cast<int>(MTextField::kBlinkMs));
    Type(h, "v");
    Click(h, 150, RowY(0));
    EXPECT_EQ(dlg.pm().GetFocusControl(), page);
}

TEST_F(ListTest, IconsComeFromTheStripOrTheImageList) {
    constexpr ARGB kRed = 0xFFC80000, kGreen = 0xFF00C800, kBlue = 0xFF0000C8;
    // A 24×12 strip of two frames, red then green, and a 12×12 single blue frame.
    MakeStrip(L"lists_icon.png", 12, {kRed, kGreen});
    MakeStrip(L"lists_square.png", 12, {kBlue});
    Fill(2);
    // A missing picture file returns 0.
    EXPECT_EQ(list->SetImage(L"lists_none.png", 2), 0);
    ASSERT_EQ(list->SetImage(L"lists_icon.png", 2), 1);
    list->SetCurSel(1);
    Move(h, 500, 450);
    Paint();
    // Frame 0 for the normal row, frame 1 for the selected one, centred in the indent.
    const int iconX = kListRect.left + 25;
    EXPECT_TRUE(Near(PixelAt(h, iconX, RowY(0)), kRed));
    EXPECT_TRUE(Near(PixelAt(h, iconX, RowY(1)), kGreen));

    MImageList images;
    // Adding a missing file gives -1; the square added at 20×20 becomes index 0.
    EXPECT_EQ(images.AddImage(L"lists_none.png"), -1);
    EXPECT_EQ(images.AddImage(L"lists_square.png", 20, 20), 0);
    // Inserting at 5 with one image fails; inserting at 0 puts the strip first and moves the
    // square to index 1.
    EXPECT_EQ(images.InsertImage(5, L"lists_square.png"), -1);
    EXPECT_EQ(images.InsertImage(0, L"lists_icon.png"), 0);
    EXPECT_EQ(images.GetImageCount(), 2);
    EXPECT_EQ(images.GetIconSize(1), CSize(20, 20));
    // Without a given size, the strip reports its full 24×12 picture size.
    EXPECT_EQ(images.GetIconSize(0), CSize(24, 12));
    // An out-of-range index gives an empty size.
    EXPECT_EQ(images.GetIconSize(2), CSize());
    Image canvas(40, 40);
    Graphics g(canvas);
    HDC hdc = &g;
    // Drawing index 2, which is out of range, returns 0 and draws nothing.
    EXPECT_EQ(images.DrawItemIcon(hdc, 2, CRect(0, 0, 40, 40)), 0);
    // The 20×20 square is centred in the 40×40 canvas at 10..30, so (20,20) is blue and the corner
    // (2,2) keeps its initial 0.
    EXPECT_EQ(images.DrawItemIcon(hdc, 1, CRect(0, 0, 40, 40)), 1);
    EXPECT_TRUE(Near(canvas.GetPixel(20, 20), kBlue));
    EXPECT_EQ(canvas.GetPixel(2, 2), 0u);

    // With an image list the item's icon takes the second indent, and the
    // text and the rename field move along.
    list->InsertString(0, L"with icon", 1, 0);
    list->SetImageList(&images);
    list->SetCurSel(-1);
    Paint();
    EXPECT_TRUE(Near(PixelAt(h, kListRect.left + 75, RowY(0)), kBlue));
    list->EnableShowEdit(1);
    list->SetCurSel(0);
    list->ShowEdit();
    // The second 50 px indent moves the rename field from x 60 to x 110.
    EXPECT_EQ(list->GetTextField()->GetRect().left, kListRect.left + 100);
    Key(h, VK_ESCAPE);
    // The list is detached from the local image list before that list is destroyed at the end of
    // the test.
    images.DelAllImages();
    EXPECT_EQ(images.GetImageCount(), 0);
    list->SetImageList(nullptr);

    // A missing file gives 0; the existing skin picture gives 1.
    EXPECT_EQ(list->SetEditImage(L"lists_none.png", 4), 0);
    EXPECT_EQ(list->SetEditImage(L"test_button.png", 4), 1);
}

TEST(MListBoxTest, DoubleClickReportsTheRowAndRenamesIt) {
    TestDialog dlg;
    MListBox* box = nullptr;
    // An MListBox placed straight on the dialog, 120 px tall with 24 px rows.
    dlg.build = [&](TestDialog& d, CRect) { box = d.Make<MListBox>(L"MListBox", 60, CRect(10, 10, 210, 130)); };
    const HWND h = Open(dlg, CRect(100, 100, 400, 300));
    ASSERT_NE(box, nullptr);
    for (const wchar_t* t : {L"alpha", L"beta", L"gamma"}) box->AddString(t, -1);
    box->EnableShowEdit(1);
    ASSERT_TRUE(Painted(h));
    // y 46 is the centre of row 1, which spans 34..58.
    const int y = 10 + 24 + 12;  // row 1
    // Earlier clicks are forgotten, so the two presses below are counted as one double click.
    HostTestForgetClicks();
    HostTestMouse(h, TestMouse::Move, 100, y);
    for (int i = 0; i < 2; ++i) {
        HostTestMouse(h, TestMouse::LeftDown, 100, y);
        HostTestMouse(h, TestMouse::LeftUp, 100, y);
    }
    Pump(20);
    // The first press reports code 1; the second, paired as a double click, reports code 3 for row
    // 1 and opens the rename.
    ASSERT_EQ(CodesOf(dlg, 60), (std::vector<UINT>{1, 3}));
    EXPECT_EQ(NotesOf(dlg, 60)[1].wParam, 1u);
    ASSERT_EQ(box->GetEditIndex(), 1);
    Type(h, "s");
    Key(h, VK_RETURN);
    EXPECT_EQ(box->GetItemText(1), CString(L"betas"));
    // Enter commits "betas" with a final code 29 whose lParam is row 1.
    EXPECT_EQ(CodesOf(dlg, 60).back(), 29u);
    EXPECT_EQ(NotesOf(dlg, 60).back().lParam, 1);
}

// ---- CRecordList ---------------------------------------------------------------

struct RecordTest : ListTest {
    void SetUp() override {
        ListTest::SetUp();
        // Three records: delays 25, 10 and 0, with types 2, 3 and 2.
        records->AddString(L"A", 2, 65, 25);
        records->AddString(L"A", 3, 65, 10);
        records->AddString(L"B", 2, 66, 0);
    }
    // A press in the delay column of a row opens the delay field.
    MTextField* OpenDelay(int row) {
        // A left press at the delay column x of the given row, followed by a read of the list's
        // field.
        Click(h, kDelayX, RecordY(row));
        MTextField* f = records->GetTextField();
        // The field is returned only when it exists and is editing, so callers can assert on null.
        return f && f->IsEditing() ? f : nullptr;
    }
    int Delay(int row) { return records->GetRecordItem(row)->delay; }
};

TEST_F(RecordTest, PressInTheDelayColumnEditsTheDelayAndEmptyMeansTen) {
    MTextField* f = OpenDelay(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{1}));
    EXPECT_EQ(NotesOf(dlg, kRecords)[0].wParam, 0u);
    // The field opens with the stored delay and the caret at its end, after the 2 characters of
    // "25".
    EXPECT_EQ(f->GetText(), CString(L"25"));
    EXPECT_EQ(f->GetCaret(), 2);
    dlg.notes.clear();
    // Two backspaces empty the field, and Enter stores the default 10 with one code 29 for row 0.
    Key(h, VK_BACK);
    Key(h, VK_BACK);
    Key(h, VK_RETURN);
    EXPECT_EQ(Delay(0), 10);
    ASSERT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{29}));
    EXPECT_EQ(NotesOf(dlg, kRecords)[0].lParam, 0);
    EXPECT_FALSE(f->IsVisible());

    // Already 10: the same edit stores nothing new and says nothing.
    dlg.notes.clear();
    ASSERT_NE(OpenDelay(1), nullptr);
    // Ctrl+A then Delete empty row 1's field; the result is 10, equal to the stored value, so only
    // the press's code 1 note appears.
    Key(h, 'A', kTestCtrl);
    Key(h, VK_DELETE);
    Key(h, VK_RETURN);
    EXPECT_EQ(Delay(1), 10);
    EXPECT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{1}));

    // A press outside the delay column selects without editing.
    Click(h, kRecordRect.left + 80, RecordY(2));
    EXPECT_EQ(records->GetCurSel(), 2);
    EXPECT_EQ(records->GetEditIndex(), -1);
}

TEST_F(RecordTest, DelayFieldTakesDigitsOnlyAndKeepsDelaysInRange) {
    struct Case {
        const char* typed;
        int stored;
        bool reported;
    };
    const Case cases[] = {
        {"7", 7, true},
        {"1a2", 12, true},
        {"123456", 12345, true},  // five digits at most
        {"99999", 31000, true},   // the recorder's own cap
        {"abc", 25, false},       // nothing typed: the selected text stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The delay is reset to 25 and the notes cleared before each case, because the case before
        // may have stored a new value.
        records->GetRecordItem(0)->delay = 25;
        dlg.notes.clear();
        ASSERT_NE(OpenDelay(0), nullptr);
        Key(h, 'A', kTestCtrl);
        Type(h, c.typed);
        Key(h, VK_RETURN);
        EXPECT_EQ(Delay(0), c.stored);
        // When nothing is committed, the last note is the press's code 1, so the comparison is
        // false.
        EXPECT_EQ(CodesOf(dlg, kRecords).back() == 29u, c.reported);
    }
}

TEST_F(RecordTest, EscCancelsAndAPressOnAnotherRowCommitsFirst) {
    ASSERT_NE(OpenDelay(0), nullptr);
    Type(h, "5");
    // Escape keeps 25, adds no note beyond the press's code 1, and closes the field.
    Key(h, VK_ESCAPE);
    EXPECT_EQ(Delay(0), 25);
    EXPECT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{1}));
    EXPECT_EQ(records->GetEditIndex(), -1);

    ASSERT_NE(OpenDelay(0), nullptr);
    Type(h, "0");
    dlg.notes.clear();
    Click(h, kRecordRect.left + 80, RecordY(2));
    // With the caret at the end, typing "0" turns 25 into 250, committed by the press on row 2
    // before that row is selected.
    EXPECT_EQ(Delay(0), 250);
    ASSERT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{29, 1}));
    EXPECT_EQ(NotesOf(dlg, kRecords)[0].lParam, 0);
    EXPECT_EQ(NotesOf(dlg, kRecords)[1].wParam, 2u);
}

TEST_F(RecordTest, SelectionReportsAndBadIndexes) {
    // Empty space below the rows: selection -1, reported as such.
    Click(h, kRecordRect.left + 80, RecordY(4));
    ASSERT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{1}));
    EXPECT_EQ(static_cast<int>(NotesOf(dlg, kRecords)[0].wParam), -1);
    EXPECT_EQ(records->GetCurSel(), -1);

    dlg.notes.clear();
    // A right press on empty space reports nothing; on row 1 it reports code 5 and selects that
    // row.
    HostTestMouse(h, TestMouse::RightDown, 80, RecordY(4));
    HostTestMouse(h, TestMouse::RightUp, 80, RecordY(4));
    Pump(10);
    EXPECT_TRUE(NotesOf(dlg, kRecords).empty());
    HostTestMouse(h, TestMouse::RightDown, 80, RecordY(1));
    HostTestMouse(h, TestMouse::RightUp, 80, RecordY(1));
    Pump(10);
    ASSERT_EQ(CodesOf(dlg, kRecords), (std::vector<UINT>{5}));
    EXPECT_EQ(NotesOf(dlg, kRecords)[0].wParam, 1u);
    EXPECT_EQ(records->GetCurSel(), 1);

    // Index 3 is out of range for three records, while -1 clears the selection.
    EXPECT_EQ(records->SetCurSel(3), 0);
    EXPECT_EQ(records->SetCurSel(-1), 1);
    EXPECT_EQ(records->GetCurSel(), -1);
    EXPECT_EQ(records->DeleteItem(3), 0);
    EXPECT_EQ(records->DeleteItem(-1), 0);
    EXPECT_EQ(records->GetRecordItem(3), nullptr);
    EXPECT_EQ(records->SwapItem(1, 1), 0);
    EXPECT_EQ(records->SwapItem(-1, 1), 0);
    // The record at row 0 and the one at row 2 are compared before and after the swap; they must
    // have traded places.
    const auto before = records->GetRecordItems();
    EXPECT_EQ(records->SwapItem(0, 2), 1);
    const auto after = records->GetRecordItems();
    EXPECT_EQ(after[0], before[2]);
    EXPECT_EQ(after[2], before[0]);

    records->SetCurSel(2);
    // Row 0 is hovered and row 2 selected; deleting row 1 still resets both.
    Move(h, 80, RecordY(0));
    EXPECT_EQ(records->GetHoverIndex(), 0);
    EXPECT_EQ(records->DeleteItem(1), 1);
    EXPECT_EQ(records->GetHoverIndex(), -1);
    EXPECT_EQ(records->GetCurSel(), -1);
    EXPECT_EQ(records->GetItemCount(), 2);
}

TEST_F(RecordTest, UpdateDelayTimeSetsTheLastEvent) {
    // UpdateDelayTime writes only the last record, row 2, leaving row 1 at 10.
    EXPECT_TRUE(records->UpdateDelayTime(77));
    EXPECT_EQ(Delay(2), 77);
    EXPECT_EQ(Delay(1), 10);
    records->DeleteAllItems();
    // With no records, it returns false and adds none.
    EXPECT_FALSE(records->UpdateDelayTime(5));
    EXPECT_EQ(records->GetItemCount(), 0);
}

TEST_F(RecordTest, OutlinesAndTextsArePainted) {
    records->SetHoverColor(kHover);
    // A fourth record of type 4 with delay 100, so that a delay row is painted.
    records->AddString(L"pause", 4, 0, 100);
    records->SetCurSel(0);
    Move(h, kRecordRect.left + 80, RecordY(2));
    Paint();
    // top0 is the top edge of the first row, y 200, where the selection outline must run.
    const int top0 = kRecordRect.top;
    EXPECT_TRUE(Near(PixelAt(h, kRecordRect.left, RecordY(0)), Manager::GetSelectColor()));
    EXPECT_TRUE(Near(PixelAt(h, kRecordRect.left + 200, top0), Manager::GetSelectColor()));
    EXPECT_TRUE(Near(PixelAt(h, kRecordRect.left + 3, RecordY(0)), kBody, 2));  // an outline, not a fill
    // The hovered row 2 shows the hover colour at the left edge.
    EXPECT_TRUE(Near(PixelAt(h, kRecordRect.left, RecordY(2)), kHover));
    EXPECT_TRUE(Near(PixelAt(h, kRecordRect.left, RecordY(1)), kBody, 2));
    // "Key Down" in the action column for type 2; nothing there for a delay row.
    const auto action = [&](int row) {
        // The action column box spans x 192..288 around a row's centre.
        return CRect(kRecordRect.left + 182, RecordY(row) - 8, kRecordRect.left + 278, RecordY(row) + 8);
    };
    EXPECT_TRUE(AnyPixelDiffers(h, action(0), kBody));
    EXPECT_FALSE(AnyPixelDiffers(h, action(3), kBody));
    // The delay row draws its value around the delay column.
    EXPECT_TRUE(AnyPixelDiffers(h, CRect(kDelayX - 20, RecordY(3) - 8, kDelayX + 20, RecordY(3) + 8), kBody));
}

TEST_F(RecordTest, TenThousandRecordsScrollAndTheWheelCommitsAnOpenEdit) {
    // Ten thousand records alternating types 2 and 3, with delay i, so the last one holds 9999.
    for (int i = 0; i < 10000; ++i) records->AddString(L"K", 2 + (i & 1), 75, i);
    const int total = records->GetItemCount();
    // Adding scrolls to the end: the total height of all rows minus the visible 205 px.
    EXPECT_EQ(records->GetScrollY(), total * CRecordList::kRowHeight - kRecordRect.Height());
    const int bottom = records->GetScrollY();

    // The last visible row is the last record: its delay field opens there.
    ASSERT_NE(OpenDelay(4), nullptr);
    // Row slot 4 at the bottom of the view maps to the last record, index total - 1.
    EXPECT_EQ(records->GetEditIndex(), total - 1);
    // With the caret after "9999", the typed 1 gives five digits, and the wheel commits them.
    Type(h, "1");
    HostTestWheel(h, 120, kDelayX, RecordY(2));
    Pump(10);
    EXPECT_EQ(records->GetEditIndex(), -1);
    EXPECT_EQ(Delay(total - 1), CRecordList::kMaxDelay);  // "99991": above the cap
    // A wheel notch up moves the view by 10 bar steps, the same rule as in the DListBox.
    EXPECT_EQ(records->GetScrollY(), bottom - records->GetVScroll()->GetStep() * 10);
}
