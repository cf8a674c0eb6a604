// The gallery: every control of this group in each of its states, saved as
// PNG files under /tmp/gallery-std/ for review.
#include <sys/stat.h>

#include "std_fixture.h"

using namespace tktest;
using namespace stdtest;

namespace {

// Output folder; the test creates it before saving.
const CString kDir = L"/tmp/gallery-std/";
// Default place of a subject: 180 x 36.
constexpr CRect kWhere(20, 20, 200, 56);

enum class Shot { Normal, Hover, Pressed, Disabled, Checked, LongTitle };

// Gives the suffix of file names and trace labels.
const char* Name(Shot s) {
    switch (s) {
    case Shot::Normal: return "normal";
    case Shot::Hover: return "hover";
    case Shot::Pressed: return "pressed";
    case Shot::Disabled: return "disabled";
    case Shot::Checked: return "checked";
    case Shot::LongTitle: return "long_title";
    }
    return "";
}

// `file` prefixes the saved names, and `cls` is handed to CreateControl. `setup` runs on the new
// control before the state is applied. `checkable` adds the Checked shot, which casts to
// MCheckable.
struct Subject {
    const char* file;
    const wchar_t* cls;
    CRect rect;
    std::function<void(MControl*)> setup;
    bool checkable;
};

// Saves the control's neighbourhood; fails when nothing was drawn there.
Image Save(HWND h, CRect rect, const std::string& file) {
    // The copy reaches 8 px past the control on every side. kWhere (20, 20, 200, 56) gives (12,
    // 12, 208, 64), which is 196 x 52.
    CRect area = rect;
    area.InflateRect(8, 8);
    const Image shot = HostTestSurface(h).Copy(area);
    EXPECT_FALSE(shot.IsNull());
    // Ink is checked inside the control's own rectangle only, not the margin.
    EXPECT_TRUE(AnyInk(h, rect)) << file;
    EXPECT_TRUE(shot.Save(kDir + CString::FromUtf8(file))) << file;
    return shot;
}

// All shots on one sheet: a row per control, a column per state.
class Sheet {
public:
    // Seven columns hold up to six shots plus the combo's open list. Eighteen rows hold the
    // seventeen subjects.
    static constexpr int kCellW = 330, kCellH = 104;
    Sheet() : image_(kCellW * 7, kCellH * 18), g_(image_) { g_.Clear(0xFF000000); }
    void Put(int row, int col, const Image& shot, const std::string& label) {
        // The label takes a 14 px strip at the top of the cell, and the shot starts 16 px below
        // it.
        const int x = col * kCellW + 4, y = row * kCellH + 4;
        g_.DrawString(CString::FromUtf8(label), Font(L"Arial", 10), CRect(x, y, x + kCellW - 8, y + 14),
                      StringFormat(0, 0), 0xFFB0B0B0);
        // A null shot leaves only its label in the cell.
        if (!shot.IsNull()) g_.DrawImage(shot, x, y + 16);
    }
    bool Save(const CString& path) const { return image_.Save(path); }

private:
    Image image_;
    Graphics g_;
};

}  // namespace

TEST(Gallery, EveryControlInEveryState) {
    // The result is not checked, so an existing folder does no harm.
    mkdir("/tmp/gallery-std", 0755);
    const Subject subjects[] = {
        {"MButton", L"MButton", kWhere, [](MControl*) {}, false},
        {"MButton_skin", L"MButton", kWhere,
         [](MControl* c) { dynamic_cast<MButton*>(c)->SetImage(L"std_button.png", 4); }, false},
        {"CImageButton", L"CImageButton", CRect(20, 20, 56, 56),
         [](MControl* c) { dynamic_cast<MButton*>(c)->SetImage(L"std_button.png", 4); }, false},
        {"CTextButton", L"CTextButton", kWhere, [](MControl*) {}, false},
        {"CCheckButton", L"CCheckButton", kWhere, [](MControl*) {}, true},
        {"CRadioButton", L"CRadioButton", kWhere, [](MControl*) {}, true},
        {"CColorButton", L"CColorButton", CRect(20, 20, 48, 48),
         [](MControl* c) { dynamic_cast<CColorButton*>(c)->SetColor(RGB(255, 128, 0)); }, true},
        {"CSwitchButton", L"CSwitchButton", CRect(20, 20, 70, 44), [](MControl*) {}, true},
        {"CIconButton", L"CIconButton", kWhere, [](MControl*) {}, true},
        {"CHelpButton", L"CHelpButton", CRect(20, 20, 44, 44), [](MControl*) {}, false},
        {"CTimerButton", L"CTimerButton", kWhere,
         [](MControl* c) { dynamic_cast<CTimerButton*>(c)->StartCountDown(30); }, false},
        {"CPhotoFrame", L"CPhotoFrame", CRect(20, 20, 100, 80),
         [](MControl* c) { dynamic_cast<MControlFont*>(c)->SetImage(L"std_picture.png", 1); }, false},
        {"MSlider", L"MSlider", kWhere,
         [](MControl* c) {
             auto* s = dynamic_cast<MSlider*>(c);
             s->SetRange(0, 4);
             s->SetProgress(3);
         },
         false},
        {"MComboBox", L"MComboBox", CRect(20, 20, 200, 48),
         [](MControl* c) {
             auto* combo = dynamic_cast<MComboBox*>(c);
             combo->AddItem(L"Português brasileiro", 1046);
             combo->AddItem(L"Green", 2, nullptr, 0xFF00C000);
             combo->SetCurSel(0);
         },
         false},
        {"MTabCtrl", L"MTabCtrl", CRect(20, 20, 300, 80),
         [](MControl* c) {
             auto* t = dynamic_cast<MTabCtrl*>(c);
             t->InsertItem(0, L"Home", L"", nullptr, -1, 80);
             t->InsertItem(1, L"Keys", L"std_tab.png", nullptr, -1, 80);
             t->InsertItem(2, L"Light", L"", nullptr, -1, 80);
             t->SetSelectItem(1);
         },
         false},
        {"MText", L"MText", kWhere, [](MControl*) {}, false},
        {"CArea", L"CArea", kWhere, [](MControl* c) { dynamic_cast<CArea*>(c)->SetFrame(1, 0xFF5C6E82, 4); }, false},
    };
    const CString longTitle = L"A very long title that never fits inside the control at all";
    Sheet sheet;
    int row = 0;
    for (const Subject& s : subjects) {
        int col = 0;
        // Five shots each, plus Checked as the sixth for checkable subjects.
        std::vector<Shot> shots = {Shot::Normal, Shot::Hover, Shot::Pressed, Shot::Disabled, Shot::LongTitle};
        if (s.checkable) shots.push_back(Shot::Checked);
        for (Shot shot : shots) {
            SCOPED_TRACE(std::string(s.file) + " " + Name(shot));
            MControl* c = nullptr;
            // A fresh rig per shot keeps states from carrying over. `c` is captured by reference
            // so the build callback can fill it in.
            Rig rig([&](TestDialog& d) {
                c = d.CreateControl(s.cls, 10, s.rect, shot == Shot::LongTitle ? longTitle.c_str() : L"Apply");
                ASSERT_NE(c, nullptr);
                s.setup(c);
                if (shot == Shot::Disabled) c->SetEnabled(0);
                if (shot == Shot::Checked) dynamic_cast<MCheckable*>(c)->SetCheck(1);
            }, CRect(100, 100, 420, 220));
            const CPoint mid = s.rect.CenterPoint();
            // Hover and press both happen at the control's centre.
            if (shot == Shot::Hover || shot == Shot::Pressed) Move(rig.h, mid.x, mid.y);
            if (shot == Shot::Pressed) {
                HostTestForgetClicks();
                HostTestMouse(rig.h, TestMouse::LeftDown, mid.x, mid.y);
                Pump(10);
            }
            rig.Settle();
            const std::string name = std::string(s.file) + "_" + Name(shot);
            sheet.Put(row, col++, Save(rig.h, s.rect, name + ".png"), name);
            // The button is released only after the pressed look is saved.
            if (shot == Shot::Pressed) HostTestMouse(rig.h, TestMouse::LeftUp, mid.x, mid.y);
            // The open list of the combo box, in its own window.
            if (auto* combo = dynamic_cast<MComboBox*>(c); combo && combo->GetPopup()) {
                // The open list has its own window. It is painted, hovered at (40, 40) and settled
                // before its surface is saved, in the column after the shots.
                const HWND p = combo->GetPopup()->GetSafeHwnd();
                Painted(p);
                Move(p, 40, 40);
                PumpUntil([p] { return !HostTestPaintPending(p); }, 500);
                const Image open = HostTestSurface(p);
                EXPECT_TRUE(open.Save(kDir + L"MComboBox_open.png"));
                sheet.Put(row, col++, open, "MComboBox_open");
            }
            // Lets pending messages run before the rig is destroyed.
            Pump(5);
        }
        ++row;
    }
    EXPECT_TRUE(sheet.Save(kDir + L"sheet.png"));
}
