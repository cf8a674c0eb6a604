// Buttons that carry a check: check box, radio button, colour swatch, icon
// toggle and switch, with the group rule they share.
//
// Sections: factory - MCheckable (check and group) - CCheckButton -
// CRadioButton - CColorButton - CIconButton - CSwitchButton.
#include <algorithm>

#include "control_draw.h"
#include "tavri/button.h"
#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/menu.h"
#include "tavri/paint_manager.h"

using namespace tavri;

// ---- factory ---------------------------------------------------------------
TAVRI_REGISTER_CONTROL(CCheckButton, "CCheckButton", kFactoryBoth,
                       new CCheckButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CRadioButton, "CRadioButton", kFactoryBoth,
                       new CRadioButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CColorButton, "CColorButton", kFactoryBoth, new CColorButton(parent, id, rect, visible, enabled))
TAVRI_REGISTER_CONTROL(CIconButton, "CIconButton", kFactoryBoth,
                       new CIconButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CSwitchButton, "CSwitchButton", kFactoryBoth,
                       new CSwitchButton(parent, id, rect, visible, enabled))

namespace {

int ArrowStep(UINT key) {
    // Left and up step back, right and down forward; 0 means the key is not a move.
    if (key == VK_LEFT || key == VK_UP) return -1;
    if (key == VK_RIGHT || key == VK_DOWN) return 1;
    return 0;
}

// Glyph frame of a check strip: 4 frames follow the state; 3 are normal,
// hover, checked; 2 are unchecked, checked; 1 is the only one.
int CheckFrame(const ImgResInfo* info, int state, int check) {
    // Frame 2 shows the mark: a press on an unchecked box shows it hot, not
    // checked before the release has decided anything.
    if (info->frames >= 4) return state == 2 && !check ? 1 : state;
    // With three frames, unchecked shows frame 0 at rest and frame 1 for every other state,
    // pressed and disabled included; checked shows frame 2 in every state.
    if (info->frames == 3) return check ? 2 : std::min(state, 1);
    // Two frames follow only the check, never the state.
    if (info->frames == 2) return check ? 1 : 0;
    return 0;
}

}  // namespace

// ---- MCheckable ------------------------------------------------------------
MCheckable::MCheckable(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {}

int MCheckable::SetCheck(int check) {
    check = check ? 1 : 0;
    // Returns the resulting check. An unchanged value returns early, with no notification or
    // redraw.
    if (check == m_check) return m_check;
    m_check = check;
    tavri::AccNotify(this, tavri::AccEvent::State);
    // The look is recomputed unless held, so a press in progress keeps its pressed look until
    // release.
    if (!m_down) m_state = m_hot ? std::max(RestingState(), 1) : RestingState();
    UpdateControl();
    // Others are unchecked after this one is redrawn. Their SetCheck(0) cannot recurse, since only
    // checking applies the group rule.
    if (check && m_grouped) UncheckGroup();
    return m_check;
}

std::vector<MCheckable*> MCheckable::GroupMembers() {
    std::vector<MControl*> siblings;
    // Siblings come from the parent control, or from the manager's controls when the parent is not
    // a control.
    if (auto* parent = dynamic_cast<MControl*>(m_parent)) siblings = parent->GetControls();
    else if (m_manager) siblings = m_manager->GetControls();
    std::vector<MCheckable*> members;
    const wchar_t* cls = GetClassNameW();
    for (MControl* s : siblings) {
        // Members must share this class name and the group name; this button itself is always
        // included in the list.
        if (s != this && !s->IsClass(cls)) continue;
        auto* c = dynamic_cast<MCheckable*>(s);
        if (c && c->m_grouped && c->m_groupName == m_groupName) members.push_back(c);
    }
    return members;
}

void MCheckable::UncheckGroup() {
    for (MCheckable* c : GroupMembers())
        if (c != this) c->SetCheck(0);
}

int MCheckable::MoveInGroup(UINT key, UINT code, bool lParamCheck) {
    const int step = ArrowStep(key);
    // Returns 0 for non-arrow keys or ungrouped buttons, so key handling goes on to ClicksOnKey
    // and the base.
    if (!step || !m_grouped) return 0;
    std::vector<MCheckable*> members = GroupMembers();
    // Hidden or disabled members are dropped, but this button is kept so its position can be
    // found.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [this](MCheckable* c) { return c != this && (!c->IsVisible() || !c->IsEnabled()); }),
                  members.end());
    auto at = std::find(members.begin(), members.end(), this);
    // A button alone in its group still consumes the arrow key, with nothing moving.
    if (at == members.end() || members.size() < 2) return 1;
    const int n = static_cast<int>(members.size());
    // Moves wrap around: with 3 members and this one at index 0, left gives (0-1+3)%3 = 2, the
    // last.
    MCheckable* next = members[static_cast<std::size_t>((static_cast<int>(at - members.begin()) + step + n) % n)];
    next->SetCheck(1);
    next->TakeFocus();
    next->ShowFocusCue(1);
    // The newly checked member sends the code. Radio buttons pass 7 with the check; colour buttons
    // pass 2 with 0.
    next->SendMessageW(code, 0, lParamCheck ? next->m_check : 0);
    return 1;
}

// ---- CCheckButton ----------------------------------------------------------
CCheckButton::CCheckButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MCheckable(parent, id, rect, title, visible, enabled) {
    m_hAlign = 0;
}

void CCheckButton::OnClicked(bool byKey) {
    // Toggles, then reports code 2 for the mouse or 7 for the keyboard, with the new check in the
    // last argument.
    SetCheck(!m_check);
    SendMessageW(byKey ? 7 : 2, 0, m_check);
}

int CCheckButton::OnButtonKey(UINT key) {
    // Only space is claimed here; other keys go on to ClicksOnKey.
    if (key != VK_SPACE) return 0;
    OnClicked(true);
    return 1;
}

void CCheckButton::DrawGlyphFallback(Graphics& g, const CRect& box, int state) {
    g.Save();
    g.SetAntiAlias(true);
    // A pressed box is filled like a normal one but keeps the pressed border.
    g.FillRoundRect(box, 3, draw::kFace[state == 2 ? 0 : state]);
    g.DrawRoundRect(box, 3, draw::kFaceBorder[state], 1);
    if (m_check) {
        const int w = box.Width(), h = box.Height();
        const ARGB tick = state == 3 ? draw::kDisabledText : draw::kAccent;
        // The tick is two strokes; in a 16-pixel box they run (3,8) to (6,12) to (12,4), relative
        // to the box.
        g.DrawLine(box.left + w / 5, box.top + h / 2, box.left + w * 2 / 5, box.top + h * 3 / 4, tick, 2);
        g.DrawLine(box.left + w * 2 / 5, box.top + h * 3 / 4, box.left + w * 4 / 5, box.top + h / 4, tick, 2);
    }
    g.Restore();
}

void CCheckButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    const bool skin = draw::Usable(m_imageInfo);
    // Without a skin the glyph is 16 by 16; either size is clipped to the rect.
    int gw = skin ? m_imageInfo->frameWidth : 16;
    int gh = skin ? m_imageInfo->height : 16;
    gw = std::min(gw, m_rect.Width());
    gh = std::min(gh, m_rect.Height());
    // The glyph is centred when there is no title; otherwise it sits at the left edge.
    const int x = m_title.empty() ? m_rect.left + (m_rect.Width() - gw) / 2 : m_rect.left;
    const CRect glyph(x, m_rect.top + (m_rect.Height() - gh) / 2, x + gw, m_rect.top + (m_rect.Height() - gh) / 2 + gh);
    if (skin) {
        MRender::DrawImageFrame(g, m_imageInfo, glyph, CheckFrame(m_imageInfo, state, m_check), 0);
        // A four-frame strip has one disabled frame, without the mark: a
        // disabled checked box also shows its checked frame, faded, so the
        // choice stays readable.
        if (state == 3 && m_check && m_imageInfo->frames >= 4) {
            g.Save();
            g.SetOpacity(0.35f);
            MRender::DrawImageFrame(g, m_imageInfo, glyph, 2, 0);
            g.Restore();
        }
    } else {
        DrawGlyphFallback(g, glyph, state);
    }
    DrawFocusCue(g, m_rect);
    if (m_title.empty()) return;
    // The title starts 6 pixels right of the glyph.
    const CRect text(glyph.right + 6, m_rect.top, m_rect.right, m_rect.bottom);
    DrawTitle(g, text, state, m_hAlign, m_title);
}

// ---- CRadioButton ----------------------------------------------------------
CRadioButton::CRadioButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : CCheckButton(parent, id, rect, title, visible, enabled) {
    // Radio buttons are grouped from construction, by the class name "RadioButton" and
    // m_groupName.
    m_grouped = 1;
}

const wchar_t* CRadioButton::GetClassNameW() { return L"RadioButton"; }

void CRadioButton::OnClicked(bool byKey) {
    const int was = m_check;
    // Clicking a checked radio keeps it checked; SetCheck(1) also clears the rest of its group.
    SetCheck(1);
    // The mouse always reports; the keyboard only a change.
    if (!byKey) SendMessageW(2, 0, 1);
    else if (!was) SendMessageW(7, 0, 1);
}

int CRadioButton::OnButtonKey(UINT key) {
    if (key == VK_SPACE) {
        OnClicked(true);
        return 1;
    }
    // Arrow keys move the check through the group, reporting code 7 with the check.
    return MoveInGroup(key, 7, true);
}

void CRadioButton::DrawGlyphFallback(Graphics& g, const CRect& box, int state) {
    g.Save();
    g.SetAntiAlias(true);
    g.FillEllipse(box, draw::kFace[state == 2 ? 0 : state]);
    g.DrawEllipse(box, draw::kFaceBorder[state], 1);
    if (m_check) {
        CRect dot = box;
        // The dot is inset a quarter plus one on each side: a 16-pixel box gives a 6-pixel dot.
        dot.DeflateRect(box.Width() / 4 + 1, box.Height() / 4 + 1);
        g.FillEllipse(dot, state == 3 ? draw::kDisabledText : draw::kAccent);
    }
    g.Restore();
}

// ---- CColorButton ----------------------------------------------------------
namespace {
constexpr ARGB kHoverRing = 0xFF3D5168;  // the skin's outline under the mouse
}  // namespace

CColorButton::CColorButton(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MCheckable(parent, id, rect, L"", visible, enabled) {
    // Swatches are grouped, so checking one unchecks those with the same group name.
    m_grouped = 1;
    m_corner = 4;
}

const wchar_t* CColorButton::GetClassNameW() { return L"ColorButton"; }

void CColorButton::SetColor(COLORREF color) {
    if (color == m_color) return;
    m_color = color;
    UpdateControl();
}

void CColorButton::SetVisibleBorder(bool visible) {
    if (visible == m_border) return;
    m_border = visible;
    UpdateControl();
}

void CColorButton::OnClicked(bool) {
    SetCheck(1);
    // Sends code 2 with 0 whether the swatch was newly checked or already checked.
    SendMessageW(2, 0, 0);
}

// Only arrow keys are handled here; space falls through to ClicksOnKey.
int CColorButton::OnButtonKey(UINT key) { return MoveInGroup(key, 2, false); }

void CColorButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    g.Save();
    g.SetAntiAlias(true);
    if (draw::Usable(m_imageInfo)) {
        // The picture carries its own hover, checked and disabled looks and
        // is drawn at its own size, centred: scaling it blurs its outlines.
        const int w = std::min(m_imageInfo->frameWidth, m_rect.Width());
        const int h = std::min(m_imageInfo->height, m_rect.Height());
        const int x = m_rect.left + (m_rect.Width() - w) / 2;
        const int y = m_rect.top + (m_rect.Height() - h) / 2;
        // Strips of four or more frames follow the state; shorter strips always show frame 0.
        const int frame = m_imageInfo->frames >= 4 ? state : 0;
        MRender::DrawImageFrame(g, m_imageInfo, CRect(x, y, x + w, y + h), frame, 0);
        // Strips without a checked frame, and the one disabled frame, get the
        // ring a plain swatch has.
        if (m_check && (m_imageInfo->frames < 4 || state == 3))
            g.DrawRoundRect(CRect(m_rect.left + 1, m_rect.top + 1, m_rect.right - 1, m_rect.bottom - 1), 5,
                            state == 3 ? draw::kDisabledText : draw::kAccent, 2);
        g.Restore();
        DrawFocusCue(g, m_rect);
        return;
    }
    // A plain swatch follows the skin's colour pictures: the swatch inset by
    // 3, a thin ring under the mouse, an accent ring when checked, faded when
    // disabled.
    CRect swatch = m_rect;
    swatch.DeflateRect(3, 3);
    // The stored COLORREF is converted to ARGB for filling.
    g.FillRoundRect(swatch, 4, ColorRefToARGB(m_color));
    if (m_border) g.DrawRoundRect(swatch, 4, draw::kFaceBorder[state], 1);
    const CRect ring(m_rect.left + 1, m_rect.top + 1, m_rect.right - 1, m_rect.bottom - 1);
    if (m_check) g.DrawRoundRect(ring, 5, state == 3 ? draw::kDisabledText : draw::kAccent, 2);
    else if (state == 1) g.DrawRoundRect(ring, 5, kHoverRing, 1);
    // Disabled swatches get a translucent dark layer over the fill.
    if (state == 3) g.FillRoundRect(swatch, 4, 0x99202020);
    g.Restore();
    DrawFocusCue(g, m_rect);
}

// ---- CIconButton -----------------------------------------------------------
CIconButton::CIconButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MCheckable(parent, id, rect, title, visible, enabled) {
    // Grouped even when the group name is empty.
    m_grouped = 1;
}

CIconButton::~CIconButton() = default;

const wchar_t* CIconButton::GetClassNameW() { return L"IconButton"; }

void CIconButton::OnClicked(bool) {
    // In a named group it behaves as a radio button, alone as a toggle.
    SetCheck(m_groupName.empty() ? !m_check : 1);
    SendMessageW(2, 0, m_check);
}

void CIconButton::SetHoverTip(const CString& title, const CString& line2, const CString& line3) {
    m_tipTitle = title;
    m_tipLine2 = line2;
    m_tipLine3 = line3;
    // Clearing the title also hides any tip being shown.
    if (m_tipTitle.empty()) ShowTip(false);
}

void CIconButton::ShowTip(bool show) {
    // Nothing happens when the tip is already in the requested state.
    if (show == m_tipShown) return;
    m_tipShown = show;
    if (!show) {
        if (m_tips && m_tips->GetSafeHwnd()) m_tips->ShowWindow(SW_HIDE);
        return;
    }
    // Without a title or paint window, the flag is reset so a later hover tries again.
    if (m_tipTitle.empty() || !m_manager || !m_manager->GetPaintWnd()) {
        m_tipShown = false;
        return;
    }
    // The tip window is created on the first show and reused. A failed creation is dropped so the
    // next show retries.
    if (!m_tips) {
        m_tips = std::make_unique<CKeyboardTips>();
        if (!m_tips->Create(m_manager->GetPaintWnd())) {
            m_tips.reset();
            m_tipShown = false;
            return;
        }
    }
    // The tip is anchored at the button's top centre, converted to screen coordinates because the
    // tip is its own window.
    CPoint anchor((m_rect.left + m_rect.right) / 2, m_rect.top);
    ::ClientToScreen(m_manager->GetPaintWnd(), &anchor);
    m_tips->SetAirBladderMsg(m_tipTitle, m_tipLine2, m_tipLine3, anchor.x, anchor.y);
    m_tips->ShowWindow(SW_SHOWNOACTIVATE);
}

int CIconButton::OnControlMouseMove(UINT flags, CPoint pt) {
    const int inside = MCheckable::OnControlMouseMove(flags, pt);
    // The tip follows the hover result of the base handling and is hidden while disabled.
    ShowTip(inside && m_enabled);
    return inside;
}

void CIconButton::SetControlVisible(int visible) {
    MCheckable::SetControlVisible(visible);
    // Hiding the button also hides its tip.
    if (!visible) ShowTip(false);
}

void CIconButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    DrawFace(g, m_rect, state);
    CRect inner = m_rect;
    inner.DeflateRect(6, 2);
    if (draw::Usable(m_icon)) {
        const int iw = std::min(m_icon->frameWidth, inner.Width());
        DrawIcon(g, CRect(inner.left, inner.top, inner.left + iw, inner.bottom), state);
        inner.left += iw + 6;
    }
    // Alignment 0 is used when an icon is set, 1 otherwise.
    DrawTitle(g, inner, state, m_icon ? 0 : 1, m_title);
    DrawFocusCue(g, m_rect);
}

// ---- CSwitchButton ---------------------------------------------------------
CSwitchButton::CSwitchButton(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MCheckable(parent, id, rect, L"", visible, enabled) {}

int CSwitchButton::SetSwitchImages(const wchar_t* onFile, const wchar_t* offFile) {
    if (!m_manager) return 0;
    // Empty names clear a picture. The result is 1 only when both loaded, and a state without its
    // picture uses the drawn track.
    m_onImage = onFile && *onFile ? m_manager->AddImgResInfo(onFile, 1) : nullptr;
    m_offImage = offFile && *offFile ? m_manager->AddImgResInfo(offFile, 1) : nullptr;
    UpdateControl();
    return m_onImage && m_offImage ? 1 : 0;
}

void CSwitchButton::OnClicked(bool) {
    SetCheck(!m_check);
    SendMessageW(2, 0, m_check);
}

void CSwitchButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    const ImgResInfo* picture = m_check ? m_onImage : m_offImage;
    if (draw::Usable(picture)) {
        // The picture is stretched over the whole rect; disabled adds a half-transparent dark
        // layer.
        g.DrawImage(*picture->image, m_rect, CRect(0, 0, picture->frameWidth, picture->height));
        if (state == 3) g.FillRect(m_rect, 0x80202020);
        return;
    }
    // The track is at most half as tall as wide: 40 by 30 gives 20. The knob is h-4 = 16 pixels,
    // inset 2, sitting right when checked.
    const int h = std::min(m_rect.Height(), m_rect.Width() / 2);
    const CRect track(m_rect.left, m_rect.top + (m_rect.Height() - h) / 2, m_rect.right,
                      m_rect.top + (m_rect.Height() - h) / 2 + h);
    // Track colours depend on state: dimmed when disabled, lighter under the mouse when off.
    ARGB on = state == 3 ? 0xFF3D5670 : draw::kAccent;
    ARGB off = state == 3 ? 0xFF35383C : state == 1 ? 0xFF5A6068 : 0xFF4A4F55;
    g.Save();
    g.SetAntiAlias(true);
    g.FillRoundRect(track, h / 2, m_check ? on : off);
    CRect knob(0, track.top + 2, 0, track.bottom - 2);
    knob.left = m_check ? track.right - h + 2 : track.left + 2;
    knob.right = knob.left + h - 4;
    g.FillEllipse(knob, state == 3 ? 0xFF8A8A8A : 0xFFFFFFFF);
    g.Restore();
    DrawFocusCue(g, m_rect);
}
