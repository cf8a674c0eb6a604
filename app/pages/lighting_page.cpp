// The lighting page.
//
// Sections: picture hook - building - texts - connection refresh and the
// mode list - showing a mode - uploads - settings - colours - per-key
// colours - music - live preview - end.
//
// Values the page writes and shows again (so that a stored value always
// shows as the control that wrote it):
//   direction   horizontal: left 0 / right 1 on keyboards outside the device
//               types 200-299, left 1 / right 2 on those; vertical: up is
//               the left value + 2, down + 3. Showing a mode checks the
//               radio whose value is stored (the right or down one for any
//               other value).
//   areas       six rows, six nibbles: area 1 the high bits of speed, area 2
//               the low bits of direction, area 3 its high bits, area 4 the
//               low bits of colorindex, area 5 its high bits, area 6 the low
//               bits of speed (the zone modes have no speed control, so
//               that nibble is free). Each row shows the button at its
//               nibble's value.
#include "app/pages/lighting_page.h"

#include "app/program_messages.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/keyboard_dlg.h"
#include "app/pages/lighting_frames.h"
#include "app/texts.h"
#include "app/profile_rules.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/edit.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/palette.h"
#include "tavri/slider.h"
#include "tavri/static_controls.h"

using namespace lightid;

namespace {

constexpr ARGB kWhite = 0xFFFFFFFF;
constexpr ARGB kNoticeColour = 0xFFFFC040;
constexpr COLORREF kRedColour = 0x0000FF;
// The text that says why the screen light cannot run.
constexpr int kTextScreenUnavailable = 590;
constexpr int kTextLightingOwner = 470;  // "... controlled by %s"
// How long the screen light may give no sample before the page says so.
constexpr auto kScreenSilence = std::chrono::milliseconds(2000);
// The screen light's period in the screen mode: 31 samples a second.
constexpr int kScreenSamplePeriodMs = 32;

constexpr COLORREF kRow1Colours[8] = {0, 0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
constexpr COLORREF kRow2Colours[8] = {0x0, 0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
constexpr COLORREF kPresets[9] = {0x0, 0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF, 0x0};
constexpr COLORREF kMusicColours[7] = {0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
constexpr COLORREF kAreaColours[6][7] = {
    {0xFF, 0xFF00, 0xFF0000, 0xFF00FF, 0xFFFF, 0xFFFF00, 0xFFFFFF},
    {0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFE100, 0xFFFFFF},
    {0xFF, 0xFF00, 0xE10000, 0xFFFF, 0xFF00E1, 0xFFFF00, 0xFFFFFF},
    {0xFF, 0xFF00, 0xE10000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF},
    {0xFF, 0xFF00, 0xFF0000, 0xFFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF},
    {0xFF, 0xFF00, 0xFF0000, 0xFF00FF, 0xFFFF, 0xFFFF00, 0xFFFFFF},
};
const wchar_t* const kAreaGroups[6] = {L"IDC_LIGHT_CUSTOM_STC_AREA1", L"IDC_LIGHT_CUSTOM_STC_AREA2",
                                       L"IDC_LIGHT_CUSTOM_STC_AREA3", L"IDC_LIGHT_CUSTOM_STC_AREA4",
                                       L"IDC_LIGHT_CUSTOM_STC_AREA5", L"IDC_LIGHT_CUSTOM_STC_AREA6"};

// Music effect (bar palette) and background of the first family: text key
// and the engine's palette type.
struct MusicItem {
    int text;
    int palette;
};
constexpr MusicItem kMusicEffects[] = {{106, 15}, {107, 17}, {108, 19}, {109, 9}, {110, 11},
                                       {111, 1},  {112, 2},  {113, 5},  {114, 7}};
constexpr MusicItem kMusicBackgrounds[] = {{117, 0}, {111, 1}, {112, 2}, {113, 5}, {114, 7}, {118, 16}};

// An area row's nibble: which field, and the high or low four bits.
enum class Field { Speed, Direction, ColourIndex };
struct AreaNibble {
    Field field;
    bool high;
};
constexpr AreaNibble kAreaNibbles[6] = {{Field::Speed, true},       {Field::Direction, false},
                                        {Field::Direction, true},   {Field::ColourIndex, false},
                                        {Field::ColourIndex, true}, {Field::Speed, false}};

int& FieldOf(LightSettingRow& row, Field f) {
    switch (f) {
    case Field::Speed:
        return row.speed;
    case Field::Direction:
        return row.direction;
    default:
        return row.colorindex;
    }
}

int GetNibble(int value, bool high) { return high ? (value >> 4) & 0xF : value & 0xF; }
int SetNibble(int value, bool high, int n) {
    return high ? (value & ~0xF0) | ((n & 0xF) << 4) : (value & ~0x0F) | (n & 0xF);
}

UINT AreaLabelId(int area) { return kAreaFirst + static_cast<UINT>(area) * 8; }
UINT AreaButtonId(int area, int i) { return AreaLabelId(area) + 1 + static_cast<UINT>(i); }

template <class T>
T* As(MControl* c) {
    return dynamic_cast<T*>(c);
}

COLORREF Clamp255(COLORREF c) { return c & 0xFFFFFF; }

int ParseNumber(const CString& text) {
    long v = 0;
    for (wchar_t ch : text) {
        if (ch < L'0' || ch > L'9') break;
        v = v * 10 + (ch - L'0');
        if (v > 100000) break;
    }
    return static_cast<int>(v);
}

}  // namespace

// ---- picture hook -------------------------------------------------------------
// What the command set draws on the page's picture (the preset's colours,
// the music level's flat colour, the effect frames).
class LightingPage::PictureHook : public commands::ILightingPicture {
public:
    explicit PictureHook(LightingPage& page) : page_(page) {}
    void SetKeyColor(int code, COLORREF colour) override {
        if (KeyboardCtrl* p = page_.m_picture) p->SetKeyColor(static_cast<DWORD>(code), colour);
    }
    std::vector<commands::PictureKey> GetKeyItems() const override {
        std::vector<commands::PictureKey> out;
        // Called by the worker while the UI thread may recolour the keys:
        // the colours are read under the picture's key lock.
        if (KeyboardCtrl* p = page_.m_picture)
            for (const auto& [code, colour] : p->GetKeyColors()) out.push_back({static_cast<int>(code), colour});
        return out;
    }
    void ResetAllItemsColor(COLORREF colour) override {
        // While the music picture runs the keys show the engine's colours,
        // not one flat colour per level.
        if (page_.m_musicPreview.load()) return;
        if (KeyboardCtrl* p = page_.m_picture) p->ResetAllItemsColor(colour);
    }
    void SetLightModeColor(int white, COLORREF colour) override {
        if (KeyboardCtrl* p = page_.m_picture) p->SetLightModeColor(white, colour);
    }
    void Redraw() override {
        if (KeyboardCtrl* p = page_.m_picture) p->UpdateControl();
    }

private:
    LightingPage& page_;
};

LightingPage::LightingPage(KeyboardDlg& dlg) : KeyboardPage(dlg), m_hook(std::make_unique<PictureHook>(*this)) {}

LightingPage::~LightingPage() = default;

// ---- building -------------------------------------------------------------------
MControl* LightingPage::Ctl(UINT id) const { return m_dlg.GetControl(id); }

void LightingPage::CheckOne(UINT first, int count, int index) const {
    // A check set by the program does not clear the group's others by itself.
    for (int i = 0; i < count; ++i)
        if (auto* b = As<MCheckable>(Ctl(first + static_cast<UINT>(i)))) b->SetCheck(i == index ? 1 : 0);
}

void LightingPage::Show(UINT id, bool on) const {
    if (MControl* c = Ctl(id)) c->SetVisible(on ? 1 : 0);
}

namespace {

MText* MakeLabel(MControl* page, UINT id, CRect r, int visible = 0) {
    auto* panel = As<MPanel>(page);
    auto* t = panel ? As<MText>(panel->CreateControl(L"MText", id, r, L"", visible)) : nullptr;
    if (t) {
        t->SetTextColor(kWhite);
        t->SetFontWidth(12);
        t->SetAlignment(0, 4);
    }
    return t;
}

MSlider* MakeSlider(MControl* page, UINT id, CRect r, int max, int pos) {
    auto* s = As<MSlider>(As<MPanel>(page)->CreateControl(L"MSlider", id, r, L"", 0));
    if (!s) return nullptr;
    s->SetImage(L"img_slider_back.png", 2);
    s->SetThumbImage(L"img_thumb.png", 1);
    s->SetRange(0, max);
    s->SetProgress(pos);
    s->SetTabStop(1);
    return s;
}

CColorButton* MakeColour(MControl* page, UINT id, CRect r, const wchar_t* group, COLORREF colour) {
    auto* b = As<CColorButton>(As<MPanel>(page)->CreateControl(L"CColorButton", id, r, L"", 0));
    if (!b) return nullptr;
    if (group) b->SetGroupName(group);
    b->SetColor(colour);
    return b;
}

MComboBox* MakeCombo(MControl* page, UINT id, CRect r) {
    auto* c = As<MComboBox>(As<MPanel>(page)->CreateControl(L"MComboBox", id, r, L"", 0));
    if (!c) return nullptr;
    c->SetImage(L"img_combobox.png", 4);
    c->SetTextColor(kWhite);
    c->SetFontWidth(12);
    c->SetTabStop(1);
    return c;
}

}  // namespace

void LightingPage::Build(MControl* page) {
    auto* panel = As<MPanel>(page);
    if (!panel) return;
    // The mode list and the picture sit on the window itself, shown and
    // hidden with the page; the page's own container keeps only the band of
    // controls below the picture. On the window, the painter sees that the
    // picture covers what lies below, so a live picture repaints only its
    // outlines, not the window's background under them; and the pointer
    // reaches the picture from the controls, as no container spans both.
    page->SetRect(CRect(192, 484, 1280, 720));
    m_listPanel = As<MPanel>(m_dlg.CreateControl(L"MTabLayout", kListPanel, CRect(10, 146, 190, 712), L"", 0));
    if (m_listPanel) {
        if (auto* a = As<CArea>(m_listPanel->CreateArea(L"CArea", kFrame, CRect(10, 146, 190, 712), L"", 1, 1)))
            a->SetTransparent(0, 0, 0);
        m_modeList = As<DListBox>(m_listPanel->CreateControl(L"DListBox", kModeList, CRect(14, 150, 186, 708)));
    }
    if (m_modeList) {
        m_modeList->SetImage(L"icon\\icon_circle.png", 2);
        m_modeList->SetItemHeight(32);
        m_modeList->SetTextColor(kWhite);
        m_modeList->SetFontWidth(13);
        m_modeList->SetTextIndent(28);
        m_modeList->SetTabStop(1);
    }
    m_picture = As<KeyboardCtrl>(m_dlg.CreateControl(L"KeyboardCtrl", kPicture, CRect(195, 142, 1275, 482), L"", 0));
    if (m_picture) {
        m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeLighting);
    }
    if (auto* a = As<CArea>(panel->CreateArea(L"CArea", kFrame2, CRect(195, 484, 1275, 716), L"", 1, 1)))
        a->SetTransparent(0, 0, 0);
    BuildModeControls(page);
    BuildColourControls(page);
    BuildMusicControls(page);
    BuildAreaControls(page);
    m_notice = MakeLabel(page, kNotice, CRect(205, 690, 890, 714));
    if (m_notice) m_notice->SetTextColor(kNoticeColour);
    ApplyTexts();
    // The command set paints presets and effect frames on this picture.
    commands::CommandHooks hooks = m_dlg.Commands().Hooks();
    hooks.picture = m_hook.get();
    m_dlg.Commands().SetHooks(hooks);
    m_built = true;
}

void LightingPage::BuildModeControls(MControl* page) {
    auto* panel = As<MPanel>(page);
    MakeLabel(page, kBrightnessLabel, CRect(205, 490, 305, 514));
    m_brightness = MakeSlider(page, kBrightness, CRect(310, 493, 510, 511), 4, 4);
    MakeLabel(page, kSpeedLabel, CRect(205, 522, 305, 546));
    m_speed = MakeSlider(page, kSpeed, CRect(310, 525, 510, 543), 4, 3);
    MakeLabel(page, kDirectionLabel, CRect(205, 554, 305, 582));
    struct Radio {
        UINT id;
        int x;
        const wchar_t* image;
        const wchar_t* group;
    } radios[] = {{kLeft, 310, L"btn_direction_left.png", L"IDC_LIGHT_STC_DIRECTION1"},
                  {kRight, 352, L"btn_direction_right.png", L"IDC_LIGHT_STC_DIRECTION1"},
                  {kUp, 400, L"btn_direction_top.png", L"IDC_LIGHT_STC_DIRECTION2"},
                  {kDown, 442, L"btn_direction_bottom.png", L"IDC_LIGHT_STC_DIRECTION2"}};
    for (const Radio& r : radios) {
        auto* b = As<CRadioButton>(panel->CreateControl(L"CRadioButton", r.id, CRect(r.x, 554, r.x + 36, 582), L"", 0));
        if (!b) continue;
        b->SetImage(r.image, 4);
        b->SetGroupName(r.group);
        b->SetTabStop(1);
    }
    if (auto* b = As<CRadioButton>(Ctl(kLeft))) b->SetCheck(1);
    if (auto* b = As<CRadioButton>(Ctl(kUp))) b->SetCheck(1);
    const struct {
        UINT label;
        UINT first;
        int y;
        const wchar_t* group;
        const COLORREF* colours;
    } rows[] = {{kRow1Label, kRow1First, 592, L"IDC_LIGHT_STC_COLORS", kRow1Colours},
                {kRow2Label, kRow2First, 624, L"IDC_LIGHT_STC_COLORSS", kRow2Colours},
                {kRow3Label, kRow3First, 656, L"IDC_LIGHT_STC_COLORSSS", kRow1Colours}};
    for (const auto& row : rows) {
        MakeLabel(page, row.label, CRect(205, row.y, 305, row.y + 24));
        for (int i = 0; i < 8; ++i) {
            const int x = 310 + i * 30;
            CColorButton* b = MakeColour(page, row.first + static_cast<UINT>(i), CRect(x, row.y, x + 24, row.y + 24),
                                         row.group, row.colours[i]);
            // The first button of rows 1 and 3 is the "many colours" one.
            if (b && i == 0 && row.first != kRow2First) b->SetImage(L"btn_colorful.png", 4);
        }
    }
    m_slots = MakeCombo(page, kSlotList, CRect(570, 558, 730, 588));
    if (auto* b = As<MButton>(panel->CreateControl(L"MButton", kApply, CRect(740, 558, 840, 588), L"", 0))) {
        b->SetImage(L"btn_apply.png", 4);
        b->SetTextColor(kWhite);
    }
}

void LightingPage::BuildColourControls(MControl* page) {
    auto* panel = As<MPanel>(page);
    MakeLabel(page, kPickLabel, CRect(570, 490, 890, 514));
    m_current = MakeColour(page, kCurrentColour, CRect(570, 522, 594, 546), L"IDC_CUSTOMLIGHT_STC_LIGHTCOLOR", kRedColour);
    m_colourful = As<CCheckButton>(panel->CreateControl(L"CCheckButton", kColourful, CRect(604, 522, 780, 546), L"", 0));
    if (m_colourful) {
        m_colourful->SetImage(L"btn_checkbox.png", 4);
        m_colourful->SetTextColor(kWhite);
        m_colourful->SetTabStop(1);
    }
    if (auto* a = As<CArea>(panel->CreateArea(L"CArea", kPickerFrame, CRect(900, 488, 1270, 714), L"", 0, 1)))
        a->SetTransparent(0, 0, 0);
    m_circle = As<CirclePalette>(panel->CreateControl(L"CirclePalette", kCircle, CRect(905, 492, 1075, 662), L"", 0));
    if (m_circle) m_circle->SetImage(L"img_circlepalette.png", 1);
    const wchar_t* names[3] = {L"R", L"G", L"B"};
    const int positions[3] = {255, 225, 0};
    for (int i = 0; i < 3; ++i) {
        const int y = 502 + i * 40;
        if (MText* t = MakeLabel(page, kRedLabel + static_cast<UINT>(i), CRect(1085, y, 1100, y + 26))) t->SetTitle(names[i]);
        m_rgb[i] = MakeSlider(page, kRed + static_cast<UINT>(i), CRect(1102, y + 4, 1206, y + 22), 255, positions[i]);
        m_rgbEdit[i] = As<MEdit>(panel->CreateControl(L"MEdit", kRedEdit + static_cast<UINT>(i),
                                                      CRect(1212, y, 1264, y + 26), L"", 0));
        if (m_rgbEdit[i]) {
            m_rgbEdit[i]->SetImage(L"img_edit.png", 4);
            m_rgbEdit[i]->SetNumberOnly(1);
            m_rgbEdit[i]->SetLimitText(3);
            m_rgbEdit[i]->SetFontWidth(12);
            m_rgbEdit[i]->SetTextColor(kWhite);
            m_rgbEdit[i]->SetAlignment(1);
            m_rgbEdit[i]->SetTitle(std::to_wstring(positions[i]).c_str());
        }
    }
    for (UINT id = kPresetFirst; id <= kPresetLast; ++id) {
        const int i = static_cast<int>(id - kPresetFirst);
        const int x = 910 + i * 30;
        MakeColour(page, id, CRect(x, 676, x + 24, 700), L"IDC_LIGHT_STC_DEFAULTCOLOR", kPresets[i]);
    }
}

void LightingPage::BuildMusicControls(MControl* page) {
    const int ys[4] = {492, 528, 564, 600};
    MakeLabel(page, kMusic1EffectLabel, CRect(205, ys[0], 335, ys[0] + 30));
    if (MComboBox* c = MakeCombo(page, kMusic1Effect, CRect(340, ys[0], 540, ys[0] + 30))) c->SetMaxVisibleItems(9);
    MakeLabel(page, kMusic1SliderLabel, CRect(205, ys[1], 335, ys[1] + 30));
    MakeSlider(page, kMusic1Slider, CRect(340, ys[1] + 6, 540, ys[1] + 24), 200, 60);
    MakeLabel(page, kMusic1OptionLabel, CRect(205, ys[2], 335, ys[2] + 30));
    MakeCombo(page, kMusic1Option, CRect(340, ys[2], 540, ys[2] + 30));
    MakeLabel(page, kMusic1Slider2Label, CRect(205, ys[3], 335, ys[3] + 30));
    MakeSlider(page, kMusic1Slider2, CRect(340, ys[3] + 6, 540, ys[3] + 24), 100, 100);

    MakeLabel(page, kMusic2EffectLabel, CRect(205, ys[0], 335, ys[0] + 30));
    MakeCombo(page, kMusic2Effect, CRect(340, ys[0], 540, ys[0] + 30));
    MakeLabel(page, kMusic2GainLabel, CRect(205, ys[1], 335, ys[1] + 30));
    MakeSlider(page, kMusic2Gain, CRect(340, ys[1] + 6, 540, ys[1] + 24), 200, 100);
    MakeLabel(page, kMusic2PeriodLabel, CRect(205, ys[2], 335, ys[2] + 30));
    if (MComboBox* c = MakeCombo(page, kMusic2Period, CRect(340, ys[2], 540, ys[2] + 30))) {
        c->AddItem(L"33ms", 33);
        c->AddItem(L"66ms", 66);
        c->AddItem(L"99ms", 99);
        c->SetCurSel(0);
    }
    MakeLabel(page, kMusic2ColourLabel, CRect(205, ys[3], 335, ys[3] + 30));
    for (int i = 0; i < 7; ++i) {
        const int x = 340 + i * 30;
        MakeColour(page, kMusic2ColourFirst + static_cast<UINT>(i), CRect(x, ys[3] + 3, x + 24, ys[3] + 27),
                   L"IDC_LIGHT_STC_MUSICCOLORS", kMusicColours[i]);
    }
    if (auto* b = As<CColorButton>(Ctl(kMusic2ColourFirst))) b->SetCheck(1);
}

void LightingPage::BuildAreaControls(MControl* page) {
    for (int a = 0; a < 6; ++a) {
        const int y = 490 + a * 34;
        MakeLabel(page, AreaLabelId(a), CRect(570, y, 660, y + 26));
        for (int i = 0; i < 7; ++i) {
            const int x = 665 + i * 30;
            MakeColour(page, AreaButtonId(a, i), CRect(x, y + 1, x + 24, y + 25), kAreaGroups[a], kAreaColours[a][i]);
        }
    }
}

// ---- texts ------------------------------------------------------------------------
void LightingPage::ApplyTexts() {
    const std::pair<UINT, int> labels[] = {{kBrightnessLabel, 82}, {kSpeedLabel, 83},   {kDirectionLabel, 85},
                                           {kRow1Label, 89},       {kRow2Label, 89},    {kRow3Label, 89},
                                           {kPickLabel, 91},       {kMusic1EffectLabel, 100},
                                           {kMusic1SliderLabel, 102}, {kMusic1OptionLabel, 104},
                                           {kMusic1Slider2Label, 105}, {kMusic2EffectLabel, 100},
                                           {kMusic2GainLabel, 103}, {kMusic2PeriodLabel, 104},
                                           {kMusic2ColourLabel, 89}, {kApply, 87}, {kColourful, 90}};
    for (const auto& [id, text] : labels)
        if (auto* c = As<MControlFont>(Ctl(id))) c->SetTitle(Text(text));
    for (int a = 0; a < 6; ++a)
        if (auto* c = As<MControlFont>(Ctl(AreaLabelId(a)))) c->SetTitle(Text(541 + a));
    if (m_slots) {
        const int sel = std::max(0, m_slots->GetCurSel());
        m_slots->DelAllItems();
        for (int i = 1; i <= 3; ++i) {
            CString s;
            s.Format(L"%s %d", Text(86).c_str(), i);
            m_slots->AddItem(s.c_str(), i);
        }
        m_slots->SetCurSel(sel);
    }
    auto fill = [this](UINT id, const MusicItem* items, std::size_t n) {
        auto* c = As<MComboBox>(Ctl(id));
        if (!c) return;
        const long data = c->GetCurSel() >= 0 ? c->GetCurData() : -1;
        c->DelAllItems();
        for (std::size_t i = 0; i < n; ++i) c->AddItem(Text(items[i].text).c_str(), items[i].palette);
        if (data < 0 || !c->SelectData(data)) c->SetCurSel(0);
    };
    fill(kMusic1Effect, kMusicEffects, std::size(kMusicEffects));
    fill(kMusic1Option, kMusicBackgrounds, std::size(kMusicBackgrounds));
    if (auto* c = As<MComboBox>(Ctl(kMusic2Effect))) {
        const int sel = std::max(0, c->GetCurSel());
        c->DelAllItems();
        c->AddItem(Text(120).c_str(), 0);
        c->AddItem(Text(121).c_str(), 1);
        c->SetCurSel(sel);
    }
    if (m_notice && m_screenNoticeShown) m_notice->SetTitle(Text(kTextScreenUnavailable + m_screenReason));
    // Names for assistive technology: icons, pictures and controls whose
    // nearest text is a one-letter label.
    const std::pair<UINT, int> names[] = {{kModeList, 383}, {kPicture, 380}, {kLeft, 384},   {kRight, 385},
                                          {kUp, 386},       {kDown, 387},    {kCircle, 118}, {kSlotList, 86},
                                          {kRed, 112},      {kRed + 1, 113}, {kRed + 2, 114}, {kRedEdit, 112},
                                          {kRedEdit + 1, 113}, {kRedEdit + 2, 114}};
    for (const auto& [id, key] : names)
        if (MControl* c = Ctl(id)) c->SetAccessibleName(Text(key));
}

void LightingPage::OnTextsReloaded() {
    ApplyTexts();
    if (m_built && m_modeList && m_dlg.IsConnected()) FillModeList();
}

// ---- connection refresh and the mode list ---------------------------------------------
void LightingPage::OnConnectionChanged(bool connected, bool present) {
    StopPreviews();
    // Uploads queued before the change were run or dropped by now or will
    // be; the next change queues its own.
    m_lightWaiting = false;
    m_customWaiting = false;
    SetPictureRunning(false);
    if (!connected || !present) return;
    LoadPicture();
    FillModeList();
}

void LightingPage::OnKeyboardChanged() {
    StopPreviews();
    SetPictureRunning(false);
    LoadPicture();
    FillModeList();
}

void LightingPage::OnReloadProfile() {
    // A new database gets its light rows here, before they are uploaded.
    FillModeList();
}

void LightingPage::LoadPicture() {
    if (!m_picture) return;
    const KeyboardLayout& layout = m_dlg.Link().Layout();
    m_picture->ClearItem();
    m_keyRects.clear();
    // The keyboard pictures live in the skin's keyboard folder.
    m_picture->SetKeyboardImage(L"keyboard\\" + layout.picture.image);
    m_picture->SetWidthAndHeight(layout.picture.width, layout.picture.height);
    for (const LayoutKey& k : layout.keys) {
        m_picture->AddKeyItem(k.item.name.c_str(), k.item.desc.c_str(), static_cast<DWORD>(k.item.code), k.item.rect,
                              L"");
        m_keyRects.push_back(k.item.rect);
    }
    m_forgetColours = true;
    if (layout.brightnessMax > 0) m_brightnessMax = layout.brightnessMax;
    if (layout.speedMax > 0) m_speedMax = layout.speedMax;
    if (m_brightness) m_brightness->SetRange(0, m_brightnessMax);
    if (m_speed) m_speed->SetRange(0, m_speedMax);
}

void LightingPage::FillModeList() {
    if (!m_modeList) return;
    ProfileStore& store = ProfileStore::Instance();
    const KeyboardLayout& layout = m_dlg.Link().Layout();
    // A profile without light rows gets the defaults of the keyboard's
    // description, as the store's rules make them.
    LightingLayout defaults;
    for (const LightModeEntry& m : layout.lightModes)
        defaults.lightModes.push_back(LayoutLightMode{m.name, m.mode, m.configFunc});
    defaults.defaultLightMode = layout.defaultLightMode;
    defaults.defaultBrightness = layout.defaultBrightness;
    defaults.defaultSpeed = layout.defaultSpeed;
    defaults.rgbKeyboard = layout.rgbKeyboard;
    AddDefaultLightSettings(store, defaults);
    AddDefaultMusicLight(store, layout.rgbKeyboard);

    m_modeList->DeleteAllItems();
    const int profile = m_dlg.State().lightProfile.load();
    std::vector<LightSettingRow> rows;
    store.ListLightSettings(profile, rows);
    const int connection = m_dlg.Link().Manager().GetConnectionMode();
    for (const LightSettingRow& r : rows) {
        if (r.configFunc == kLightMusic && (connection == 1 || connection == 2)) continue;
        m_modeList->AddString(Text(ParseNumber(r.name)).c_str(), r.mode, 0);
    }
    int active = store.GetActiveLightMode(profile);
    if (m_modeList->FindItemData(active) < 0 && m_modeList->GetItemCount() > 0) active = static_cast<int>(m_modeList->GetItemData(0));
    m_mode = active;
    m_dlg.State().currentLightMode = active;
    m_modeList->SetCurData(active);
    if (m_shown) ShowMode(active, false);
}

void LightingPage::SetLightingOwner(const CString& client) {
    m_lightingOwner = client;
    if (!m_notice) return;
    if (!client.empty()) {
        CString text;
        text.Format(Text(kTextLightingOwner).c_str(), client.c_str());
        m_notice->SetTitle(text);
        m_notice->SetVisible(1);
    } else if (m_screenNoticeShown) {
        m_notice->SetTitle(Text(kTextScreenUnavailable + m_screenReason));
    } else {
        m_notice->SetVisible(0);
    }
}

bool LightingPage::ChooseMode(int mode) {
    if (!m_modeList || m_modeList->SetCurData(mode) < 0) return false;
    ShowMode(mode, true);
    return true;
}

// ---- showing a mode ----------------------------------------------------------------------
bool LightingPage::SecondFamily() const {
    const int type = m_dlg.State().deviceType.load();
    return type >= 200 && type <= 299;
}

bool LightingPage::ReadRow(LightSettingRow& row) const {
    return ProfileStore::Instance().GetLightSetting(m_dlg.State().lightProfile.load(), m_mode, row);
}

bool LightingPage::WriteRow(const LightSettingRow& row) {
    return ProfileStore::Instance().UpdateLightSetting(m_dlg.State().lightProfile.load(), m_mode, row);
}

void LightingPage::ShowMode(int mode, bool fromClick) {
    LightSettingRow row;
    const int profile = m_dlg.State().lightProfile.load();
    // A mode that cannot be read leaves everything as it was.
    if (!ProfileStore::Instance().GetLightSetting(profile, mode, row)) return;
    ProfileStore::Instance().SetActiveLightMode(profile, mode);
    m_dlg.State().currentLightMode = mode;
    if (fromClick) m_dlg.State().modeSent = false;
    StopPreviews();
    m_mode = mode;
    m_config = row.configFunc;
    m_nameKey = ParseNumber(row.name);
    m_screenNoticeShown = false;
    m_screenReason = 0;
    if (m_notice) m_notice->SetVisible(m_lightingOwner.empty() ? 0 : 1);
    m_selecting = false;
    if (m_picture) m_picture->ResetAllItemCheck(0);
    if (m_picture) m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeLighting);
    LoadControls(row);
    const bool custom = (m_config & kLightCustomPerKey) != 0;
    const bool music = (m_config & kLightMusic) != 0;
    const bool screen = (m_config & kLightScreen) != 0;
    if (m_shown && !m_windowHidden && (music || screen)) StartPreviews(row);
    if (!fromClick) return;
    if (custom || (!music && !screen)) {
        // Every click sends the mode: the keyboard is told of the change
        // even when an upload of the old mode still waits.
        m_lightWaiting = true;
        m_dlg.Busy().TaskQueued();
        m_dlg.PushTask(TaskUploadLight);
        OpenBusy();
    } else if (music && SecondFamily()) {
        ApplyMusic2ToEngine();
    }
}

void LightingPage::LoadControls(const LightSettingRow& row) {
    const int f = row.configFunc;
    const bool bright = f & kLightBrightness, speed = f & kLightSpeed;
    const bool horizontal = f & kLightDirectionHorizontal, vertical = f & kLightDirectionVertical;
    const bool picker = f & kLightColourPicker, colourful = f & kLightColourful;
    const bool custom = f & kLightCustomPerKey, music = f & kLightMusic, areas = f & kLightAreas;
    Show(kBrightnessLabel, bright);
    Show(kBrightness, bright);
    if (m_brightness) m_brightness->SetProgress(bright ? row.brightness : 0);
    Show(kSpeedLabel, speed);
    Show(kSpeed, speed);
    if (m_speed) m_speed->SetProgress(speed ? row.speed : 0);
    if (m_picture && speed) m_picture->SetLightSpeed(row.speed);
    Show(kDirectionLabel, horizontal || vertical);
    for (UINT id : {kLeft, kRight}) Show(id, horizontal);
    for (UINT id : {kUp, kDown}) Show(id, vertical);
    CheckOne(kLeft, 2, row.direction == LeftValue() ? 0 : 1);
    CheckOne(kUp, 2, row.direction == UpValue() ? 0 : 1);

    // The colour button and the colourful box (also shown for per-key colours).
    Show(kCurrentColour, colourful || custom);
    Show(kColourful, colourful);
    if (m_current) m_current->SetColor(Clamp255(static_cast<COLORREF>(row.colorValue)));
    if (m_colourful) m_colourful->SetCheck(row.colorful == 1 ? 1 : 0);
    if (colourful && m_picture) m_picture->SetLightModeColor(row.colorful == 1 ? 1 : 0, static_cast<COLORREF>(row.colorValue));
    // The picker.
    const bool showPicker = picker || custom;
    Show(kPickLabel, colourful || custom);
    Show(kPickerFrame, showPicker);
    Show(kCircle, showPicker);
    for (int i = 0; i < 3; ++i) {
        Show(kRedLabel + static_cast<UINT>(i), showPicker);
        Show(kRed + static_cast<UINT>(i), showPicker);
        Show(kRedEdit + static_cast<UINT>(i), showPicker);
    }
    for (UINT id = kPresetFirst; id <= kPresetLast; ++id) Show(id, showPicker);
    const COLORREF pick = (row.colorful == 1 && !custom) ? kRedColour : Clamp255(static_cast<COLORREF>(row.colorValue));
    ShowPickerColour(pick, 0);

    // Colour rows.
    const struct {
        int bit;
        UINT label;
        UINT first;
    } rows[] = {{kLightColourRow1, kRow1Label, kRow1First},
                {kLightColourRow2, kRow2Label, kRow2First},
                {kLightColourRow3, kRow3Label, kRow3First}};
    for (const auto& r : rows) {
        const bool on = f & r.bit;
        Show(r.label, on);
        for (int i = 0; i < 8; ++i) Show(r.first + static_cast<UINT>(i), on);
        CheckOne(r.first, 8, std::clamp(row.colorindex, 0, 7));
    }

    // Custom per-key colours.
    Show(kSlotList, custom);
    Show(kApply, custom);
    // The band chooses keys to paint: only the per-key colours have any.
    if (m_picture) m_picture->EnableFrameSelect(custom ? 1 : 0);
    if (custom) {
        if (m_picture) m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeColors);
        if (m_brightness) m_brightness->SetEnabled(1);
        if (m_slots) m_slots->SetEnabled(1);
        m_brush = Clamp255(static_cast<COLORREF>(row.colorValue));
        if (m_picture) m_picture->SetCustomColor(m_brush);
        PaintCustomSet(kCustomLightSet);
    }

    // Music.
    const bool second = SecondFamily();
    for (UINT id = kMusic1EffectLabel; id <= kMusic1Slider2; ++id) Show(id, music && !second);
    // The second slider of the first family stays hidden.
    Show(kMusic1Slider2Label, false);
    Show(kMusic1Slider2, false);
    for (UINT id = kMusic2EffectLabel; id <= kMusic2ColourFirst + 6; ++id) Show(id, music && second);
    if (music && !second) {
        MusicLayerRow layer;
        ProfileStore& store = ProfileStore::Instance();
        if (store.GetMusicLayer(store.GetSelectedMusicLayer(), layer)) {
            if (auto* c = As<MComboBox>(Ctl(kMusic1Effect))) c->SelectData(layer.foremode);
            if (auto* s = As<MSlider>(Ctl(kMusic1Slider))) s->SetProgress(layer.foreAmplitude / 5);
            if (auto* c = As<MComboBox>(Ctl(kMusic1Option))) c->SelectData(layer.backmode);
            if (auto* s = As<MSlider>(Ctl(kMusic1Slider2))) s->SetProgress(layer.backbRight);
        }
    }
    if (music || (f & kLightScreen)) {
        if (m_picture) m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeMusic);
        if (m_picture) m_picture->ResetAllItemsColor(0);
        m_forgetColours = true;
    }

    // Areas.
    Show(kAreaFirst, areas);
    for (int a = 0; a < 6; ++a) {
        Show(AreaLabelId(a), areas);
        for (int i = 0; i < 7; ++i) Show(AreaButtonId(a, i), areas);
        LightSettingRow copy = row;
        const int n = std::min(6, GetNibble(FieldOf(copy, kAreaNibbles[a].field), kAreaNibbles[a].high));
        CheckOne(AreaButtonId(a, 0), 7, n);
    }
    UpdateFrames(row);
}

void LightingPage::UpdateFrames(const LightSettingRow& row) {
    if (!m_picture) return;
    if (row.configFunc & (kLightCustomPerKey | kLightMusic | kLightScreen)) {
        // Those pictures are per-key colours, drawn elsewhere.
        m_picture->SetLightModeData(nullptr, 0);
        SetPictureRunning(false);
        return;
    }
    lighting::FrameRequest rq;
    const bool vertical = (row.configFunc & kLightDirectionVertical) != 0;
    rq.motion = lighting::MotionOfMode(m_nameKey, vertical);
    rq.brightness = (row.configFunc & kLightBrightness) ? row.brightness : m_brightnessMax;
    rq.brightnessMax = m_brightnessMax;
    rq.vertical = vertical;
    rq.reverse = vertical ? row.direction == UpValue() : row.direction != LeftValue();
    COLORREF colour = 0;
    if (rq.motion == lighting::Motion::Steady && ModeColour(row, colour)) {
        // A steady light of one colour: every key in that colour, as bright
        // as the keyboard makes it.
        m_picture->SetLightModeData(nullptr, 0);
        SetPictureRunning(false);
        m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeMusic);
        m_picture->ResetAllItemsColor(lighting::Scaled(colour, rq.brightness, rq.brightnessMax));
        return;
    }
    // Anything that moves: the lighting view animates the effect's shape.
    m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeLighting);
    const std::vector<BYTE> frames = lighting::MakeFrames(rq, m_keyRects);
    m_picture->SetLightModeData(frames.data(), static_cast<int>(frames.size()));
    if (row.configFunc & kLightSpeed) m_picture->SetLightSpeed(row.speed);
    SetPictureRunning(m_shown && !m_windowHidden && m_picture->GetFrameCount() > 1);
}

bool LightingPage::ModeColour(const LightSettingRow& row, COLORREF& colour) const {
    constexpr COLORREF kWhiteKeys = 0xFFFFFF;  // "colourful" is shown white
    const int f = row.configFunc;
    if (f & (kLightColourPicker | kLightColourful)) {
        colour = (f & kLightColourful) && row.colorful == 1 ? kWhiteKeys : Clamp255(static_cast<COLORREF>(row.colorValue));
        return true;
    }
    const COLORREF* table = (f & kLightColourRow2) ? kRow2Colours : (f & (kLightColourRow1 | kLightColourRow3)) ? kRow1Colours : nullptr;
    if (!table) return false;
    const int i = std::clamp(row.colorindex, 0, 7);
    colour = i == 0 ? kWhiteKeys : table[i];
    return true;
}

void LightingPage::SetPictureRunning(bool on) {
    // The window's tick sleeps only while no listed control runs: the
    // picture runs just while an animation is on screen.
    if (m_picture && (m_picture->IsRunTimer() != 0) != on) m_picture->SetRunTimer(on ? 1 : 0);
}

void LightingPage::OnShown() {
    m_shown = true;
    if (m_picture) m_picture->SetVisible(1);
    if (m_listPanel) m_listPanel->SetVisible(1);
    if (!m_built || !m_modeList || m_modeList->GetItemCount() == 0) return;
    ShowMode(m_mode, false);
}

void LightingPage::OnHidden() {
    if (m_picture) m_picture->SetVisible(0);
    if (m_listPanel) m_listPanel->SetVisible(0);
    if (!m_shown) return;
    m_shown = false;
    StopPreviews();
    SetPictureRunning(false);
}

void LightingPage::ResetCustomLightSlot() {
    if (m_slots) m_slots->SetCurSel(0);
    m_dlg.State().optionSelection = 0;
}

// ---- uploads ------------------------------------------------------------------------------
void LightingPage::OpenBusy() { m_dlg.Busy().Show(m_dlg.GetSafeHwnd()); }

void LightingPage::QueueLightUpload(bool busy) {
    // One waiting upload takes every change made before it starts, since it
    // reads the record then; a change made while it runs queues another.
    if (!m_lightWaiting.exchange(true) || m_dlg.Tasks().Codes().Empty()) {
        m_lightWaiting = true;
        m_dlg.Busy().TaskQueued();
        m_dlg.PushTask(TaskUploadLight);
    }
    if (busy) OpenBusy();
}

void LightingPage::QueueCustomUpload(bool busy) {
    if (!m_customWaiting.exchange(true) || m_dlg.Tasks().Codes().Empty()) {
        m_customWaiting = true;
        m_dlg.Busy().TaskQueued();
        m_dlg.PushTask(TaskUploadCustomLight);
    }
    if (busy) OpenBusy();
}

void LightingPage::UploadStarting(int code) {
    if (code == TaskUploadLight) m_lightWaiting = false;
    if (code == TaskUploadCustomLight) m_customWaiting = false;
}

// ---- settings ---------------------------------------------------------------------------------
bool LightingPage::OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) {
    if (!m_built) return false;
    const bool release = code == 2;
    switch (id) {
    case kModeList:
        if (code == 2 && m_modeList) {
            const int row = static_cast<int>(wParam);
            if (row >= 0 && row < m_modeList->GetItemCount()) ShowMode(static_cast<int>(m_modeList->GetItemData(row)), true);
        }
        result = 1;
        return true;
    case kPicture:
        if (code == 2 && (m_config & kLightCustomPerKey)) OnKeyClicked(static_cast<DWORD>(lParam));
        if (code == 24 && (m_config & kLightCustomPerKey)) OnBandSelected();
        result = 1;
        return true;
    case kBrightness:
    case kSpeed:
        if (code == 2 || code == 8) OnSlider(id, static_cast<int>(wParam), release);
        result = 1;
        return true;
    case kLeft:
    case kRight:
    case kUp:
    case kDown:
        if (code == 2 || code == 7) OnDirection(id);
        result = 1;
        return true;
    case kSlotList:
        if (code == 2) OnSlotChosen();
        result = 1;
        return true;
    case kApply:
        result = 1;
        return true;
    case kColourful:
        if (code == 2 || code == 7) OnColourful(lParam != 0);
        result = 1;
        return true;
    case kCircle:
        if (code == 27) PickColour(static_cast<COLORREF>(wParam), id);
        result = 1;
        return true;
    case kRed:
    case kRed + 1:
    case kRed + 2:
        if (code == 2 || code == 8) {
            COLORREF c = m_current ? m_current->GetColor() : kRedColour;
            if (m_rgb[0] && m_rgb[1] && m_rgb[2])
                c = RGB(m_rgb[0]->GetProgress(), m_rgb[1]->GetProgress(), m_rgb[2]->GetProgress());
            PickColour(c, id);
        }
        result = 1;
        return true;
    case kRedEdit:
    case kRedEdit + 1:
    case kRedEdit + 2:
        if (code == 29) {
            // Typed values are clamped to a colour channel and shown clamped.
            int v[3] = {};
            for (int i = 0; i < 3; ++i) {
                v[i] = m_rgbEdit[i] ? std::clamp(ParseNumber(m_rgbEdit[i]->GetEditText()), 0, 255) : 0;
                if (m_rgbEdit[i]) m_rgbEdit[i]->SetTitle(std::to_wstring(v[i]).c_str());
            }
            if (lParam != 0) PickColour(RGB(v[0], v[1], v[2]), id);
        }
        result = 1;
        return true;
    case kMusic1Effect:
    case kMusic1Option:
        if (code == 2) OnMusic1(id);
        result = 1;
        return true;
    case kMusic1Slider:
    case kMusic1Slider2:
        if (code == 2) OnMusic1(id);
        result = 1;
        return true;
    case kMusic2Effect:
    case kMusic2Period:
        if (code == 2) OnMusic2(id);
        result = 1;
        return true;
    case kMusic2Gain:
        if (code == 2 || code == 8) OnMusic2(id);
        result = 1;
        return true;
    default:
        break;
    }
    if (code != 2) {
        // Other codes of the page's buttons (presses) need nothing.
        const bool ours = (id >= kRow1First && id <= kPresetLast) || (id >= kMusic2ColourFirst && id <= kAreaLast);
        if (ours) result = 1;
        return ours;
    }
    if ((id >= kRow1First && id < kRow1First + 8) || (id >= kRow2First && id < kRow2First + 8) ||
        (id >= kRow3First && id < kRow3First + 8)) {
        OnColourRow(id);
    } else if (id >= kPresetFirst && id <= kPresetLast) {
        if (auto* b = As<CColorButton>(Ctl(id))) PickColour(b->GetColor(), id);
    } else if (id >= kMusic2ColourFirst && id < kMusic2ColourFirst + 7) {
        OnMusic2(id);
    } else if (id > kAreaFirst && id <= kAreaLast && (id - kAreaFirst) % 8 != 0) {
        OnAreaButton(id);
    } else {
        return false;
    }
    result = 1;
    return true;
}

void LightingPage::OnSlider(UINT id, int position, bool released) {
    LightSettingRow row;
    if (!ReadRow(row)) return;
    if (id == kBrightness) {
        if (row.brightness == position && !released) return;
        row.brightness = position;
    } else {
        if (row.speed == position && !released) return;
        row.speed = position;
        if (m_picture) m_picture->SetLightSpeed(position);
    }
    if (!WriteRow(row)) return;
    UpdateFrames(row);
    // A drag sends as it goes without a busy dialog in its way; the release
    // (or a wheel or key step) opens it.
    QueueLightUpload(released);
}

void LightingPage::OnDirection(UINT id) {
    LightSettingRow row;
    if (!ReadRow(row)) return;
    switch (id) {
    case kLeft:
        row.direction = LeftValue();
        break;
    case kRight:
        row.direction = LeftValue() + 1;
        break;
    case kUp:
        row.direction = UpValue();
        break;
    default:
        row.direction = UpValue() + 1;
        break;
    }
    if (!WriteRow(row)) return;
    UpdateFrames(row);
    QueueLightUpload(true);
}

void LightingPage::OnColourRow(UINT id) {
    LightSettingRow row;
    if (!ReadRow(row)) return;
    const UINT first = id >= kRow3First ? kRow3First : id >= kRow2First ? kRow2First : kRow1First;
    row.colorindex = static_cast<int>(id - first);
    if (!WriteRow(row)) return;
    UpdateFrames(row);
    QueueLightUpload(true);
}

void LightingPage::OnAreaButton(UINT id) {
    const int area = static_cast<int>((id - kAreaFirst) / 8);
    const int index = static_cast<int>((id - kAreaFirst) % 8) - 1;
    if (area < 0 || area > 5 || index < 0 || index > 6) return;
    LightSettingRow row;
    if (!ReadRow(row)) return;
    int& field = FieldOf(row, kAreaNibbles[area].field);
    field = SetNibble(field, kAreaNibbles[area].high, index);
    if (!WriteRow(row)) return;
    QueueLightUpload(false);
}

// ---- colours -----------------------------------------------------------------------------------
void LightingPage::ShowPickerColour(COLORREF c, UINT except) {
    const int v[3] = {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)};
    for (int i = 0; i < 3; ++i) {
        if (m_rgb[i] && except != kRed + static_cast<UINT>(i)) m_rgb[i]->SetProgress(v[i]);
        if (m_rgbEdit[i] && !m_rgbEdit[i]->IsEditing()) m_rgbEdit[i]->SetTitle(std::to_wstring(v[i]).c_str());
    }
    if (m_circle && except != kCircle) m_circle->SetColor(c);
}

void LightingPage::OnColourful(bool checked) {
    LightSettingRow row;
    if (!ReadRow(row)) return;
    row.colorful = checked ? 1 : 0;
    // Cleared by the box itself: the keys go back to a single colour, red.
    if (!checked) {
        row.colorValue = static_cast<int>(kRedColour);
        if (m_current) m_current->SetColor(kRedColour);
        ShowPickerColour(kRedColour, 0);
    }
    if (!WriteRow(row)) return;
    UpdateFrames(row);
    QueueLightUpload(false);
}

void LightingPage::PickColour(COLORREF colour, UINT from) {
    colour = Clamp255(colour);
    ShowPickerColour(colour, from);
    if (m_config & kLightCustomPerKey) {
        // The brush of the next key clicks; keys selected with the band take
        // it at once.
        m_brush = colour;
        if (m_picture) m_picture->SetCustomColor(colour);
        if (m_current) m_current->SetColor(colour);
        if (m_selecting) PaintSelectedKeys(colour);
        return;
    }
    LightSettingRow row;
    if (!ReadRow(row)) return;
    row.colorValue = static_cast<int>(colour);
    if (m_colourful && m_colourful->GetCheck()) {
        // Picking a colour ends "colourful"; the picked colour stays.
        m_colourful->SetCheck(0);
        row.colorful = 0;
    }
    if (m_current) m_current->SetColor(colour);
    if (!WriteRow(row)) return;
    UpdateFrames(row);
    // Slider drags and the circle's drag send without a busy dialog in
    // their way; a preset click or a typed value opens it.
    const bool dragging = from == kCircle || (from >= kRed && from <= kRed + 2);
    QueueLightUpload(!dragging);
}

// ---- per-key colours ----------------------------------------------------------------------------
void LightingPage::PaintCustomSet(int set) {
    if (!m_picture) return;
    m_picture->ResetAllItemsColor(0);
    std::vector<KeyLightRow> lights;
    ProfileStore::Instance().ListKeyLights(set, lights);
    for (const KeyLightRow& l : lights) m_picture->SetKeyColor(static_cast<DWORD>(l.keyCode), static_cast<COLORREF>(l.keyRgb));
    m_picture->UpdateControl();
}

void LightingPage::SaveCustomColours() {
    if (!m_picture) return;
    ProfileStore& store = ProfileStore::Instance();
    std::vector<KeyLightRow> rows;
    const int profile = m_dlg.State().lightProfile.load();
    for (const KEY_INFO& k : m_picture->GetKeyItems()) {
        KeyLightRow r;
        r.profile = profile;
        r.lightId = kCustomLightSet;
        r.keyCode = static_cast<int>(k.keyValue);
        r.keyRgb = static_cast<int>(k.color);
        rows.push_back(r);
    }
    {
        // Deleted and written as one, so an upload never reads half a set.
        ProfileStore::Transaction t(store);
        store.DeleteCustomKeyLights();
        store.SaveKeyLights(rows);
        t.Commit();
    }
    QueueCustomUpload(true);
}

void LightingPage::OnKeyClicked(DWORD keyValue) {
    if (!m_picture) return;
    if (m_selecting) {
        // A click ends the band's selection and paints its key as a click
        // in the colour view does.
        EndSelection();
        if (keyValue == 0) return;
        m_picture->SetKeyColor(keyValue, m_picture->GetKeyColor(keyValue) ? 0 : m_brush);
        m_picture->UpdateControl();
    }
    // Otherwise the picture has toggled the key with the brush already.
    SaveCustomColours();
}

void LightingPage::OnBandSelected() {
    if (!m_picture || m_picture->GetCheckItemCount() == 0) return;
    // The colour view draws no selection: the band's keys are shown
    // outlined until a colour is picked for them.
    m_selecting = true;
    m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeSelect);
}

void LightingPage::EndSelection() {
    m_selecting = false;
    if (!m_picture) return;
    m_picture->ResetAllItemCheck(0);
    if (m_config & kLightCustomPerKey) m_picture->SetKeyboardCtrlMode(KeyboardCtrl::kModeColors);
}

void LightingPage::PaintSelectedKeys(COLORREF colour) {
    if (!m_picture) return;
    for (const KEY_INFO& k : m_picture->GetKeyItems())
        if (k.check) m_picture->SetKeyColor(k.keyValue, colour);
    EndSelection();
    m_picture->UpdateControl();
    SaveCustomColours();
}

void LightingPage::OnSlotChosen() {
    if (!m_slots) return;
    const int sel = std::max(0, m_slots->GetCurSel());
    m_dlg.State().optionSelection = sel;
    if (m_dlg.State().deviceType.load() >= 200) {
        // The keyboards of this family keep no presets: the picture shows the set.
        PaintCustomSet(kCustomLightSet + sel);
        return;
    }
    // One short command, sent at once; it repaints the picture with the slot.
    m_dlg.Commands().SendLightPreset();
    PaintCustomSet(kCustomLightSet + sel);
}

// ---- music ----------------------------------------------------------------------------------------
void LightingPage::OnMusic1(UINT id) {
    ProfileStore& store = ProfileStore::Instance();
    MusicLayerRow layer;
    if (!store.GetMusicLayer(store.GetSelectedMusicLayer(), layer)) return;
    if (auto* c = As<MComboBox>(Ctl(kMusic1Effect)); c && id == kMusic1Effect) layer.foremode = static_cast<int>(c->GetCurData());
    if (auto* c = As<MComboBox>(Ctl(kMusic1Option)); c && id == kMusic1Option) layer.backmode = static_cast<int>(c->GetCurData());
    if (auto* s = As<MSlider>(Ctl(kMusic1Slider)); s && id == kMusic1Slider) layer.foreAmplitude = s->GetProgress() * 5;
    if (auto* s = As<MSlider>(Ctl(kMusic1Slider2)); s && id == kMusic1Slider2) layer.backbRight = s->GetProgress();
    // The engine takes new settings at the start of its next frame, so the
    // preview needs no pause to avoid a half-changed picture.
    effects::MusicLightSettings settings;
    settings.deviceindex = layer.deviceindex;
    settings.foremode = layer.foremode;
    settings.fore_amplitude = layer.foreAmplitude;
    settings.backmode = layer.backmode;
    settings.backb_right = layer.backbRight;
    m_dlg.Visualizer().ApplySettings(settings);
    store.UpdateMusicLayer(layer);
}

void LightingPage::OnMusic2(UINT id) {
    if (id >= kMusic2ColourFirst && id < kMusic2ColourFirst + 7) {
        m_dlg.State().musicColour = static_cast<std::uint8_t>(id - kMusic2ColourFirst + 1);
        return;
    }
    ApplyMusic2ToEngine();
}

void LightingPage::ApplyMusic2ToEngine() {
    if (auto* c = As<MComboBox>(Ctl(kMusic2Effect))) m_dlg.State().musicEffect = static_cast<std::uint8_t>(c->GetCurData());
    if (auto* s = As<MSlider>(Ctl(kMusic2Gain))) m_dlg.State().musicGain = static_cast<float>(s->GetProgress() / 50.0);
    if (auto* c = As<MComboBox>(Ctl(kMusic2Period)))
        if (const long period = c->GetCurData(); period != 0) m_dlg.Audio().SetPollInterval(static_cast<int>(period));
    for (int i = 0; i < 7; ++i)
        if (auto* b = As<CColorButton>(Ctl(kMusic2ColourFirst + static_cast<UINT>(i))); b && b->GetCheck())
            m_dlg.State().musicColour = static_cast<std::uint8_t>(i + 1);
}

// ---- live preview -----------------------------------------------------------------------------------
void LightingPage::StartPreviews(const LightSettingRow& row) {
    const bool music = (row.configFunc & kLightMusic) != 0;
    const bool screen = (row.configFunc & kLightScreen) != 0;
    m_forgetColours = true;
    if (music) {
        if (!SecondFamily()) {
            MusicLayerRow layer;
            ProfileStore& store = ProfileStore::Instance();
            if (store.GetMusicLayer(store.GetSelectedMusicLayer(), layer)) {
                effects::MusicLightSettings s;
                s.deviceindex = layer.deviceindex;
                s.foremode = layer.foremode;
                s.fore_amplitude = layer.foreAmplitude;
                s.backmode = layer.backmode;
                s.backb_right = layer.backbRight;
                m_dlg.Visualizer().ApplySettings(s);
            }
        } else {
            ApplyMusic2ToEngine();
            // The keyboard makes the effect from the levels it is sent.
            m_dlg.SetMusicLevelPath(true);
        }
        m_dlg.SetMusicPictureActive(true);
        m_musicPreview = true;
    }
    if (screen) {
        // The keyboard and the picture change visibly at 30 colours a second;
        // a faster sampling would mostly cost the X server copies of the screen.
        m_dlg.ScreenLight().SetSamplePeriod(kScreenSamplePeriodMs);
        m_dlg.SetScreenLightActive(true);
        m_screenPreview = true;
        m_screenRestart = true;
    }
    m_previewOn = m_musicPreview.load() || m_screenPreview.load();
    if (m_previewOn.load()) m_dlg.Wake();
}

void LightingPage::StopPreviews() {
    m_previewOn = false;
    if (m_musicPreview.exchange(false)) {
        m_dlg.SetMusicPictureActive(false);
        m_dlg.SetMusicLevelPath(false);
    }
    if (m_screenPreview.exchange(false)) m_dlg.SetScreenLightActive(false);
}

bool LightingPage::PreviewWanted() { return m_previewOn.load(); }

void LightingPage::PreviewStep() {
    if (!m_previewOn.load() || !m_picture) return;
    const bool screen = m_screenPreview.load();
    const bool music = m_musicPreview.load();
    const commands::CommandHooks& hooks = m_dlg.Commands().Hooks();
    const commands::IEffectColours* engine = nullptr;
    bool sendFrames = false;
    if (screen) {
        const std::uint64_t samples = m_dlg.ScreenLight().SampleCount();
        const auto now = std::chrono::steady_clock::now();
        if (m_screenRestart.exchange(false)) {
            m_screenSince = now;
            m_lastSamples = samples;
            m_screenReported = false;
        }
        if (samples == m_lastSamples) {
            // No new sample: nothing to paint. A screen light that never
            // samples (no X server) is reported once.
            if (!m_screenReported && samples == 0 && now - m_screenSince > kScreenSilence) {
                m_screenReported = true;
                m_dlg.PostMessageW(UM_SCREEN_UNAVAILABLE, 0, 0);
            }
            return;
        }
        m_lastSamples = samples;
        engine = hooks.screenEngine;
        sendFrames = true;
    } else if (music) {
        const std::uint64_t frames = m_dlg.Visualizer().FrameCount();
        if (frames == m_lastSamples) return;
        m_lastSamples = frames;
        engine = hooks.musicEngine;
        // Keyboards of the second family make the music effect themselves
        // from the levels; the others are sent the picture.
        sendFrames = !SecondFamily();
    }
    if (!engine) return;
    const KeyboardLayout& layout = m_dlg.Link().Layout();
    const int rows = std::min(layout.rowCount, kMatrixRows);
    const int columns = std::min(layout.colCount, kMatrixColumns);
    if (m_forgetColours.exchange(false)) m_lastColours.clear();
    if (m_lastColours.size() != static_cast<std::size_t>(kMatrixRows * kMatrixColumns))
        m_lastColours.assign(static_cast<std::size_t>(kMatrixRows * kMatrixColumns), 0xFFFFFFFFu);
    bool lit = false;
    bool changed = false;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int key = layout.keyMatrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            if (key == kNoKey) continue;
            const COLORREF colour = engine->CellColour(r, c) & 0xFFFFFF;
            COLORREF& last = m_lastColours[static_cast<std::size_t>(r * kMatrixColumns + c)];
            if (colour != last) {
                last = colour;
                m_picture->SetKeyColor(static_cast<DWORD>(key), colour);
                changed = true;
            }
            // 0 and 1 both count as dark.
            lit = lit || colour >= 2;
        }
    }
    if (changed) m_picture->UpdateControl();
    m_previewSteps.fetch_add(1);
    // Every new sample that lights something goes to the keyboard, changed or not.
    if (sendFrames && lit && m_dlg.Link().Manager().GetConnectionMode() == 0) m_dlg.Commands().SendKeyFrame();
}

void LightingPage::OnWindowShown(bool visible) {
    if (visible == !m_windowHidden) return;
    m_windowHidden = !visible;
    if (!visible) {
        // Nobody sees the picture: the live effects and the animation rest.
        StopPreviews();
        SetPictureRunning(false);
    } else if (m_shown && m_built && m_modeList && m_modeList->GetItemCount() > 0) {
        ShowMode(m_mode, false);
    }
}

bool LightingPage::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
    // Seen, never taken: the window handles these as well.
    if (msg == WM_SHOWWINDOW) {
        OnWindowShown(wParam != 0);
        return false;
    }
    if (msg == WM_SIZE && (wParam == SIZE_MINIMIZED || wParam == SIZE_RESTORED || wParam == SIZE_MAXIMIZED)) {
        OnWindowShown(wParam != SIZE_MINIMIZED);
        return false;
    }
    if (msg != UM_SCREEN_UNAVAILABLE) return false;
    // Only while the screen mode is still the one shown, once; a reason the
    // portal gave replaces the general notice that no sample came.
    const int reason = wParam == kScreenNoPortal || wParam == kScreenRefused ? static_cast<int>(wParam) : 0;
    if (m_screenPreview.load() && m_notice && (!m_screenNoticeShown || (reason && !m_screenReason)) &&
        m_lightingOwner.empty()) {
        m_screenNoticeShown = true;
        m_screenReason = reason;
        m_notice->SetTitle(Text(kTextScreenUnavailable + m_screenReason));
        m_notice->SetVisible(1);
    }
    result = 1;
    return true;
}

// ---- end ----------------------------------------------------------------------------------------------
void LightingPage::OnDestroy() {
    StopPreviews();
    SetPictureRunning(false);
}
