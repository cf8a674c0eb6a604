// The text field and the edits built on it, driven through real windows:
// MEdit's codes and commit rules, typing, caret moves, selection, the
// clipboard, digits-only and length limits, scrolling of long texts, the
// caret's blink and the always-editable catalogue fields.
#include <functional>

#include "lists_fixture.h"

using namespace tktest;
using namespace liststest;

namespace {

constexpr UINT kPage = 10;
constexpr UINT kEdit = 213;
constexpr UINT kOther = 50;
const CRect kEditRect(20, 20, 220, 50);
const CRect kOtherRect(20, 200, 120, 230);

// An edit on a page container, as the macro page has them, and a button
// elsewhere to click on.
struct EditTest : ::testing::Test {
    TestDialog dlg;
    HWND h = nullptr;
    MPanel* page = nullptr;
    MEdit* edit = nullptr;
    TestButton* other = nullptr;

    void SetUp() override {
        dlg.build = [this](TestDialog& d, CRect) {
            page = d.Make<MPanel>(L"TestPanel", kPage, CRect(0, 0, 400, 150));
            edit = dynamic_cast<MEdit*>(page->CreateControl(L"MEdit", kEdit, kEditRect, L"abc"));
            other = d.Make<TestButton>(L"TestButton", kOther, kOtherRect);
        };
        h = Open(dlg, CRect(100, 100, 500, 400));
        ASSERT_NE(edit, nullptr);
        ASSERT_TRUE(Painted(h));
    }

    void OpenByClick() {
        Click(h, 60, 35);
        ASSERT_TRUE(edit->IsEditing());
        dlg.notes.clear();
    }
    MTextField* Field() { return edit->GetTextField(); }
};

}  // namespace

TEST_F(EditTest, ClickOpensTheFieldWithItsCodesAndEnterCommits) {
    Click(h, 60, 35);
    EXPECT_EQ(CodesOf(dlg, kEdit), (std::vector<UINT>{1, 31, 2, 30, 26}));
    ASSERT_TRUE(edit->IsEditing());
    EXPECT_TRUE(Field()->IsVisible());
    EXPECT_EQ(dlg.pm().GetFocusControl(), Field());
    EXPECT_EQ(Field()->GetCaret(), 3);

    dlg.notes.clear();
    Type(h, "xy");
    EXPECT_EQ(edit->GetEditText(), CString(L"abcxy"));
    // Typing reaches no other control: the button under the pointer saw no key.
    EXPECT_EQ(other->lastKey, 0u);
    Key(h, VK_RETURN);
    ASSERT_EQ(NotesOf(dlg, kEdit).size(), 1u);
    EXPECT_EQ(NotesOf(dlg, kEdit)[0].code, 29u);
    EXPECT_EQ(NotesOf(dlg, kEdit)[0].lParam, 1);
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_FALSE(Field()->IsVisible());
    EXPECT_EQ(edit->GetTitle(), CString(L"abcxy"));
}

TEST_F(EditTest, EscBringsBackTheTextAndAPressElsewhereCommits) {
    OpenByClick();
    Type(h, "q");
    Key(h, VK_ESCAPE);
    EXPECT_EQ(CodesOf(dlg, kEdit), (std::vector<UINT>{29}));
    EXPECT_EQ(NotesOf(dlg, kEdit)[0].lParam, 0);
    EXPECT_EQ(edit->GetEditText(), CString(L"abc"));

    OpenByClick();
    Type(h, "z");
    Click(h, 60, 215);  // on the other button
    ASSERT_FALSE(edit->IsEditing());
    EXPECT_EQ(edit->GetEditText(), CString(L"abcz"));
    // The edit ends before the other control hears of the press.
    ASSERT_GE(dlg.notes.size(), 2u);
    EXPECT_EQ(dlg.notes[0].id, kEdit);
    EXPECT_EQ(dlg.notes[0].code, 29u);
    EXPECT_EQ(dlg.notes[1].id, kOther);
    EXPECT_EQ(dlg.notes[1].code, 1u);

    // A press on the empty window takes the focus away as well.
    OpenByClick();
    Type(h, "w");
    Click(h, 350, 280);
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_EQ(edit->GetEditText(), CString(L"abczw"));
}

TEST_F(EditTest, KeysMoveTheCaretAndEditTheText) {
    struct Step {
        UINT vk;
        int mods;
    };
    struct Case {
        const char* name;
        std::vector<Step> keys;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"home then type", {{VK_HOME, 0}, {'X', kTestShift}}, L"Xabc"},
        {"left, backspace", {{VK_LEFT, 0}, {VK_BACK, 0}}, L"ac"},
        {"home, delete", {{VK_HOME, 0}, {VK_DELETE, 0}}, L"bc"},
        {"shift+home replaced by typing", {{VK_HOME, kTestShift}, {'Z', kTestShift}}, L"Z"},
        {"shift+left twice, delete", {{VK_LEFT, kTestShift}, {VK_LEFT, kTestShift}, {VK_DELETE, 0}}, L"a"},
        {"ctrl+a, type", {{'A', kTestCtrl}, {'9', 0}}, L"9"},
        {"selection collapses on right", {{VK_HOME, kTestShift}, {VK_RIGHT, 0}, {'Q', kTestShift}}, L"abcQ"},
        {"end after home", {{VK_HOME, 0}, {VK_END, 0}, {VK_BACK, 0}}, L"ab"},
        {"backspace at start does nothing", {{VK_HOME, 0}, {VK_BACK, 0}}, L"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edit->SetTitle(L"abc");
        OpenByClick();
        for (const Step& s : c.keys) Key(h, s.vk, s.mods);
        EXPECT_EQ(edit->GetEditText(), CString(c.text));
        Key(h, VK_RETURN);
        EXPECT_FALSE(edit->IsEditing());
    }
}

TEST_F(EditTest, DigitsOnlyRefusesLettersAndTheLimitHolds) {
    edit->SetNumberOnly(1);
    edit->SetLimitText(4);
    edit->SetTitle(L"");
    OpenByClick();
    Type(h, "1a2b345");
    EXPECT_EQ(edit->GetEditText(), CString(L"1234"));
    // A full field refuses typing but still lets a selection be replaced.
    Key(h, VK_LEFT, kTestShift);
    Type(h, "9");
    EXPECT_EQ(edit->GetEditText(), CString(L"1239"));

    // Pasted text keeps its digits only, up to the limit.
    Key(h, 'A', kTestCtrl);
    ASSERT_TRUE(SetClipboardText(L"7x8y9z0123"));
    Key(h, 'V', kTestCtrl);
    EXPECT_EQ(edit->GetEditText(), CString(L"7890"));

    // A text the program sets is cut to the limit too.
    Key(h, VK_RETURN);
    edit->SetTitle(L"123456");
    EXPECT_EQ(edit->GetTitle(), CString(L"1234"));
}

TEST_F(EditTest, ClipboardCopyCutAndPaste) {
    edit->SetTitle(L"hello world");
    OpenByClick();
    // Ctrl+Shift+Left selects back over the last word.
    Key(h, VK_LEFT, kTestCtrl | kTestShift);
    EXPECT_EQ(Field()->GetSelText(), CString(L"world"));
    Key(h, 'C', kTestCtrl);
    EXPECT_EQ(GetClipboardText(), CString(L"world"));
    Key(h, 'X', kTestCtrl);
    EXPECT_EQ(edit->GetEditText(), CString(L"hello "));
    Key(h, VK_HOME);
    Key(h, 'V', kTestCtrl);
    EXPECT_EQ(edit->GetEditText(), CString(L"worldhello "));
    EXPECT_EQ(Field()->GetCaret(), 5);
}

TEST_F(EditTest, LongTextScrollsToKeepTheCaretVisibleAndStaysInside) {
    const CString longText(300, L'W');
    edit->SetTitle(longText);
    ASSERT_TRUE(Painted(h));
    Pump(30);
    // Nothing of the text spills out of the edit.
    const ARGB beside = PixelAt(h, kEditRect.right + 3, 35);
    EXPECT_TRUE(Near(beside, 0xFE090D13, 2)) << std::hex << beside;

    OpenByClick();
    EXPECT_GT(Field()->GetScrollX(), 0);  // caret at the end, text scrolled left
    Key(h, VK_HOME);
    EXPECT_EQ(Field()->GetScrollX(), 0);
    EXPECT_EQ(Field()->GetCaret(), 0);
    Key(h, VK_END);
    EXPECT_GT(Field()->GetScrollX(), 0);
    ASSERT_TRUE(Painted(h));
    Pump(30);
    EXPECT_TRUE(Near(PixelAt(h, kEditRect.right + 3, 35), 0xFE090D13, 2));
}

TEST_F(EditTest, PressInTheOpenFieldPlacesTheCaretAndDoubleClickSelectsAWord) {
    edit->SetTitle(L"one two three");
    OpenByClick();
    const int end = Field()->GetCaret();
    Click(h, kEditRect.left + 7, 35);  // just inside the text's left edge
    EXPECT_TRUE(edit->IsEditing());
    EXPECT_EQ(Field()->GetCaret(), 0);
    EXPECT_TRUE(dlg.notes.empty());  // the field kept its own click
    // Dragging from there selects.
    HostTestForgetClicks();
    HostTestMouse(h, TestMouse::LeftDown, kEditRect.left + 7, 35);
    HostTestMouse(h, TestMouse::Move, kEditRect.right - 5, 35);
    HostTestMouse(h, TestMouse::LeftUp, kEditRect.right - 5, 35);
    Pump(10);
    int a = -1, b = -1;
    Field()->GetSel(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, end);

    HostTestForgetClicks();
    const int x = kEditRect.left + 6 + MRender::GetTextBounds(Field()->GetTextFontObject(), L"one tw").cx;
    HostTestMouse(h, TestMouse::LeftDown, x, 35);
    HostTestMouse(h, TestMouse::LeftUp, x, 35);
    HostTestMouse(h, TestMouse::LeftDown, x, 35);
    HostTestMouse(h, TestMouse::LeftUp, x, 35);
    Pump(10);
    EXPECT_EQ(Field()->GetSelText(), CString(L"two"));
}

TEST_F(EditTest, CaretBlinksOnTheControlTimerAndIsPainted) {
    edit->SetTitle(L"");
    OpenByClick();
    ASSERT_TRUE(Field()->IsCaretShown());
    ASSERT_TRUE(PumpUntil([&] { return !Field()->IsCaretShown(); }, 2000));
    ASSERT_TRUE(PumpUntil([&] { return Field()->IsCaretShown(); }, 2000));
    ASSERT_TRUE(Painted(h));
    Pump(20);
    // Empty field: the caret stands at the text's left edge, in the text colour.
    const int cx = kEditRect.left + 6;
    bool seen = false;
    for (int y = 28; y < 42 && !seen; ++y) seen = Near(PixelAt(h, cx, y), 0xFFFFFFFF, 40);
    EXPECT_TRUE(seen);
}

TEST_F(EditTest, SkinFramesFollowTheState) {
    // test_button.png: normal, hover, pressed, disabled frames, flat inside.
    constexpr ARGB kNormal = 0xFF3C5A78, kHot = 0xFF5082AA, kPressed = 0xFF1E3C5A, kDisabled = 0xFF5A5A5A;
    ASSERT_EQ(edit->SetImage(L"test_button.png", 4), 1);
    auto* ex = dynamic_cast<MEditEx*>(dlg.CreateControl(L"MEditEx", 400, CRect(250, 200, 390, 230), L"ex"));
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->SetImage(L"no_such_skin.png", 4), 0);
    ASSERT_EQ(ex->SetImage(L"test_button.png", 4), 1);
    const auto frameAt = [&](MControl* c) {
        EXPECT_TRUE(Painted(h));
        Pump(30);
        return PixelAt(h, c->GetRect().right - 4, c->GetRect().CenterPoint().y);
    };
    Move(h, 350, 280);
    EXPECT_TRUE(Near(frameAt(edit), kNormal));
    EXPECT_TRUE(Near(frameAt(ex), kNormal));
    Move(h, 60, 35);
    EXPECT_TRUE(Near(frameAt(edit), kHot));
    OpenByClick();
    EXPECT_TRUE(Near(frameAt(edit), kPressed));
    Click(h, 300, 215);  // into the always-editable field
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_TRUE(ex->IsEditing());
    EXPECT_TRUE(Near(frameAt(ex), kPressed));
    edit->SetEnabled(0);
    ex->SetEnabled(0);
    EXPECT_FALSE(ex->IsEditing());
    EXPECT_TRUE(Near(frameAt(edit), kDisabled));
    EXPECT_TRUE(Near(frameAt(ex), kDisabled));
}

TEST_F(EditTest, DisabledEditIgnoresClicksAndDisablingClosesTheField) {
    edit->SetEnabled(0);
    Click(h, 60, 35);
    EXPECT_TRUE(NotesOf(dlg, kEdit).empty());
    EXPECT_FALSE(edit->IsEditing());

    edit->SetEnabled(1);
    OpenByClick();
    Type(h, "k");
    edit->SetEnabled(0);
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_EQ(edit->GetEditText(), CString(L"abck"));
    EXPECT_EQ(CodesOf(dlg, kEdit), (std::vector<UINT>{29}));
}

TEST_F(EditTest, HidingThePageEndsTheEdit) {
    OpenByClick();
    Type(h, "x");
    page->SetVisible(0);
    Type(h, "y");
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_EQ(edit->GetEditText(), CString(L"abcx"));
    EXPECT_EQ(CodesOf(dlg, kEdit), (std::vector<UINT>{29}));
}

TEST_F(EditTest, EditDestroyedWhileItsFieldIsOpenAndBlinking) {
    OpenByClick();
    Type(h, "x");
    page->RemoveControl(edit);
    edit = nullptr;
    // The caret timer had ticks to come; the window goes on.
    Pump(2 * static_cast<int>(MTextField::kBlinkMs));
    Type(h, "y");
    Click(h, 60, 215);
    EXPECT_EQ(other->downs, 1);
    EXPECT_EQ(dlg.pm().GetFocusControl(), other);
}

// ---- the always-editable fields --------------------------------------------

TEST(CatalogueEdits, EachTakesFocusTypesAndReportsItsCodes) {
    TestDialog dlg;
    MTextField* fields[4] = {};
    dlg.build = [&](TestDialog& d, CRect) {
        fields[0] = d.Make<MTextField>(L"MEditEx", 301, CRect(10, 10, 210, 40), L"ex");
        fields[1] = d.Make<MTextField>(L"MRichEdit", 302, CRect(10, 50, 210, 130), L"rich");
        auto* logon = new CLogonEdit(&d, 303, CRect(10, 140, 210, 170), L"", 1, 1);
        d.pm().AddControl(logon);
        fields[2] = logon;
        auto* area = new CTextArea(&d, 304, CRect(10, 180, 210, 260), L"area", 1, 1);
        d.pm().AddControl(area);
        fields[3] = area;
    };
    const HWND h = Open(dlg, CRect(100, 100, 400, 400));
    for (MTextField* f : fields) ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Painted(h));

    for (MTextField* f : fields) {
        SCOPED_TRACE(f->GetControlID());
        dlg.notes.clear();
        const CPoint p = f->GetRect().CenterPoint();
        Click(h, p.x, p.y);
        EXPECT_EQ(dlg.pm().GetFocusControl(), f);
        EXPECT_EQ(CodesOf(dlg, f->GetControlID()), (std::vector<UINT>{26, 1}));
        Key(h, VK_END, kTestCtrl);
        Type(h, "ok");
        EXPECT_EQ(f->GetText().Right(2), CString(L"ok"));
    }

    // Single-line fields end an edit on Enter (29 with "changed"); the
    // multi-line ones take Enter as a line break.
    dlg.notes.clear();
    Click(h, 100, 25);
    Key(h, VK_RETURN);
    EXPECT_EQ(CodesOf(dlg, 301), (std::vector<UINT>{26, 1, 29}));
    EXPECT_EQ(NotesOf(dlg, 301).back().lParam, 0);  // "exok" was committed by the focus change before
    Click(h, 100, 220);
    Key(h, VK_RETURN);
    Type(h, "x");
    EXPECT_EQ(fields[3]->GetText(), CString(L"areaok\nx"));
    Key(h, VK_UP);
    EXPECT_EQ(fields[3]->GetCaret(), 1);

    // The masked field never hands its text out.
    ASSERT_TRUE(SetClipboardText(L"before"));
    Click(h, 100, 155);
    Key(h, 'A', kTestCtrl);
    Key(h, 'C', kTestCtrl);
    EXPECT_EQ(GetClipboardText(), CString(L"before"));
    EXPECT_EQ(fields[2]->GetText(), CString(L"ok"));

    // Rich edit: appended text lands at the end even when read-only.
    auto* rich = dynamic_cast<MRichEdit*>(fields[1]);
    rich->SetReadOnly(true);
    rich->AppendText(L"\nline");
    EXPECT_EQ(rich->GetText(), CString(L"richok\nline"));
    Click(h, 100, 90);
    Type(h, "z");
    EXPECT_EQ(rich->GetText(), CString(L"richok\nline"));
}
