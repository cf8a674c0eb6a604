// Push buttons: MButton and the buttons that only change how it looks
// (image, text, help, count-down, download progress, update badge).
//
// Sections: factory - MButton - CImageButton - CTextButton - UpgradeButton -
// CHelpButton - CTimerButton - DownloadButton.
#include "tavri/button.h"

#include <algorithm>

#include "control_draw.h"
#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/paint_manager.h"

using namespace tavri;

// ---- factory ---------------------------------------------------------------
TAVRI_REGISTER_CONTROL(MButton, "MButton", kFactoryBoth, new MButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CImageButton, "CImageButton", kFactoryBoth,
                       new CImageButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CTextButton, "CTextButton", kFactoryBoth,
                       new CTextButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CHelpButton, "CHelpButton", kFactoryBoth,
                       new CHelpButton(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(CTimerButton, "CTimerButton", kFactoryBoth,
                       new CTimerButton(parent, id, rect, text, visible, enabled))
// These two are page controls only, and always start enabled.
TAVRI_REGISTER_CONTROL(UpgradeButton, "UpgradeButton", kFactoryPanel,
                       new UpgradeButton(parent, id, rect, text, visible, 1))
TAVRI_REGISTER_CONTROL(DownloadButton, "DownloadButton", kFactoryPanel,
                       new DownloadButton(parent, id, rect, text, visible, 1))

// ---- MButton ---------------------------------------------------------------
MButton::MButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MControlFont(parent, id, rect, title, visible, enabled, 1) {
    m_hAlign = 1;
    // Buttons join Tab navigation; TakeFocus checks this flag.
    m_tabStop = 1;
}

MButton::~MButton() = default;

// States used throughout are 0 normal, 1 hover, 2 pressed and 3 disabled, the order of
// CTextButton's colours. A disabled button always reports 3 whatever m_state holds.
int MButton::GetState() const { return m_enabled ? m_state : 3; }

// A redraw is requested only when the state really changes.
void MButton::SetState(int state) {
    if (state == m_state) return;
    m_state = state;
    UpdateControl();
}

void MButton::TakeFocus() {
    // Only tab-stop buttons take focus, and only when they don't already hold it, so repeated
    // clicks do not re-run focus handling.
    if (m_manager && m_tabStop && m_manager->GetFocusControl() != this) m_manager->SetFocusControl(this);
}

int MButton::SetIconImage(const wchar_t* file, int frames) {
    if (!m_manager || !file || !*file) return 0;
    const ImgResInfo* info = m_manager->AddImgResInfo(file, frames);
    if (!info) return 0;
    m_icon = info;
    // The frame count comes from the loaded info, not from the count requested.
    m_iconFrames = info->frames;
    UpdateControl();
    return 1;
}

int MButton::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    // A disabled button still reports whether the point is inside but leaves its look alone.
    if (!m_enabled) return inside;
    m_hot = inside;
    const int rest = RestingState();
    int next;
    // While held, dragging off shows the resting look and dragging back shows pressed. Without a
    // press, hover is shown, and max keeps a resting state above 1.
    if (m_down) next = inside ? 2 : rest;
    else next = inside ? std::max(rest, 1) : rest;
    SetState(next);
    return inside;
}

int MButton::OnControlSetCursor(UINT flags, CPoint pt) {
    // The hand cursor is shown only for an enabled button under the pointer; otherwise the base
    // decides.
    if (m_enabled && m_rect.PtInRect(pt)) {
        ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return 1;
    }
    return MControlFont::OnControlSetCursor(flags, pt);
}

int MButton::SetControlFocus(int focus) {
    // The focus cue appears only when focus arrived by keyboard; mouse focus clears it.
    ShowFocusCue(focus && draw::FocusByKeyboard());
    return MControlFont::SetControlFocus(focus);
}

void MButton::ShowFocusCue(int on) {
    on = on ? 1 : 0;
    if (on == m_focusCue) return;
    m_focusCue = on;
    UpdateControl();
}

void MButton::DrawFocusCue(Graphics& g, const CRect& r) {
    if (m_focusCue && m_focused && m_enabled) draw::FocusCue(g, r);
}

int MButton::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    // The cue is cleared and m_down set before TakeFocus, so the focus change is handled as a
    // mouse one. Code 1 goes out on press only for classes whose NotifiesPress asks for it.
    ShowFocusCue(0);
    m_down = 1;
    m_hot = 1;
    TakeFocus();
    SetState(2);
    if (NotifiesPress()) SendMessageW(1, 0, 0);
    return 1;
}

int MButton::OnControlLButtonUp(UINT, CPoint pt) {
    // An up without a matching down on this button is ignored and returns 0.
    if (!m_down) return 0;
    m_down = 0;
    // The click fires only when released inside while still enabled and visible. A release outside
    // cancels the press, but the up is still consumed.
    const bool inside = m_enabled && m_visible && m_rect.PtInRect(pt);
    m_hot = inside ? 1 : 0;
    if (inside) OnClicked(false);
    const int rest = RestingState();
    SetState(inside ? std::max(rest, 1) : rest);
    return 1;
}

int MButton::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    // Keys with any modifier, or sent while unfocused, hidden or disabled, go straight to the
    // base.
    if (!m_enabled || !m_visible || !m_focused || modifier != 0)
        return MControlFont::OnControlKeyDown(key, repeat, modifier);
    // The subclass hook runs first, so a key it claims never reaches ClicksOnKey.
    if (OnButtonKey(key)) {
        if (m_focused) ShowFocusCue(1);
        return 1;
    }
    if (ClicksOnKey(key)) {
        ShowFocusCue(1);
        // Code 1 precedes the click, the same order as a mouse press followed by its release.
        if (NotifiesPress()) SendMessageW(1, 0, 0);
        OnClicked(true);
        return 1;
    }
    return MControlFont::OnControlKeyDown(key, repeat, modifier);
}

// The default click sends code 2. Subclasses override this to change a check or stop a timer
// before or instead of it.
void MButton::OnClicked(bool) { SendMessageW(2, 0, 0); }

void MButton::SetControlEnabled(int enabled) {
    MControlFont::SetControlEnabled(enabled);
    // Enabling or disabling drops any press or hover. m_state is set directly, bypassing
    // SetState's change check.
    m_down = 0;
    m_hot = 0;
    m_state = RestingState();
}

void MButton::SetControlVisible(int visible) {
    MControlFont::SetControlVisible(visible);
    // Only hiding resets. A button hidden while held sees m_down 0 at the release and does not
    // click.
    if (!visible) {
        m_down = 0;
        m_hot = 0;
        m_state = RestingState();
    }
}

// A disabled title uses the shared disabled colour; CTextButton overrides this with its own table.
ARGB MButton::TitleColor(int state) const { return state == 3 ? draw::kDisabledText : m_textColor; }

void MButton::DrawFace(Graphics& g, const CRect& r, int state) {
    if (draw::Usable(m_imageInfo)) MRender::DrawImageFrame(g, m_imageInfo, r, draw::FrameFor(m_imageInfo, state), m_corner);
    else draw::FlatFace(g, r, state);
}

void MButton::DrawTitle(Graphics& g, const CRect& box, int state, int hAlign, const CString& text) {
    draw::Caption(g, text, GetTextFontObject(), box, hAlign, m_vAlign, TitleColor(state));
}

void MButton::DrawIcon(Graphics& g, const CRect& box, int state) {
    if (!draw::Usable(m_icon)) return;
    // Icons with fewer than four frames always show frame 0; with four or more, the frame follows
    // the state.
    const int frame = m_iconFrames >= 4 ? draw::FrameFor(m_icon, state) : 0;
    const int w = std::min(m_icon->frameWidth, box.Width());
    const int h = std::min(m_icon->height, box.Height());
    // The icon is cropped to the box, vertically centred at its left edge. The source rect picks
    // the frame: frame 2 of a 20-pixel-wide frame spans x 40 to 60.
    const CRect dest(box.left, box.top + (box.Height() - h) / 2, box.left + w, box.top + (box.Height() - h) / 2 + h);
    g.DrawImage(*m_icon->image, dest, CRect(frame * m_icon->frameWidth, 0, (frame + 1) * m_icon->frameWidth, m_icon->height));
}

void MButton::DrawPushButton(Graphics& g) {
    const int state = GetState();
    DrawFace(g, m_rect, state);
    CRect text = m_rect;
    // The caption keeps 6 pixels from the sides and 1 from the top and bottom.
    text.DeflateRect(6, 1);
    const CString caption = GetFaceText();
    if (draw::Usable(m_icon)) {
        const int iw = std::min(m_icon->frameWidth, text.Width());
        // With no caption, the icon alone is centred and the method returns before any title is
        // drawn.
        if (caption.empty()) {
            const int x = text.left + (text.Width() - iw) / 2;
            DrawIcon(g, CRect(x, text.top, x + iw, text.bottom), state);
            return;
        }
        // With a caption, the icon starts 2 pixels in and the text 8 pixels after it. For example,
        // a rect at x 0 with a 16-pixel icon puts the icon at 8..24 and the text from 30.
        DrawIcon(g, CRect(text.left + 2, text.top, text.left + 2 + iw, text.bottom), state);
        text.left += iw + 8;
    } else if (text.Width() > 40) {
        // More room at the sides, so that a cut caption ends clear of the rounded face.
        text.DeflateRect(4, 0);
    }
    DrawTitle(g, text, state, m_hAlign, caption);
    DrawFocusCue(g, m_rect);
}

void MButton::DrawControl(HDC& hdc, CRect) { DrawPushButton(*hdc); }

// ---- CImageButton ----------------------------------------------------------
CImageButton::CImageButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {}

void CImageButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    // When the picture is usable, only its frame and the focus cue are drawn; the title is not
    // shown.
    if (draw::Usable(m_imageInfo)) {
        MRender::DrawImageFrame(g, m_imageInfo, m_rect, draw::FrameFor(m_imageInfo, state), m_corner);
        DrawFocusCue(g, m_rect);
        return;
    }
    // Without its picture the button still shows where it is and what it is.
    draw::FlatFace(g, m_rect, state);
    CRect text = m_rect;
    text.DeflateRect(3, 1);
    // The fallback always centres the title (alignment 1) inside a 3-pixel inset, ignoring
    // m_hAlign.
    DrawTitle(g, text, state, 1, m_title);
    DrawFocusCue(g, m_rect);
}

// ---- CTextButton -----------------------------------------------------------
CTextButton::CTextButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {}

void CTextButton::SetTextButtonColor(ARGB normal, ARGB hover, ARGB pressed, ARGB disabled) {
    m_colors[0] = normal;
    m_colors[1] = hover;
    m_colors[2] = pressed;
    m_colors[3] = disabled;
    UpdateControl();
}

// The clamp keeps the index inside the four colours for any state value.
ARGB CTextButton::TitleColor(int state) const { return m_colors[std::clamp(state, 0, 3)]; }

void CTextButton::DrawControl(HDC& hdc, CRect) {
    // No face is drawn, only the title over the whole rect and the focus cue.
    DrawTitle(*hdc, m_rect, GetState(), m_hAlign, m_title);
    DrawFocusCue(*hdc, m_rect);
}

// ---- UpgradeButton ---------------------------------------------------------
UpgradeButton::UpgradeButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {
    // Corner radius 8 is passed to the face picture drawing.
    m_corner = 8;
}

void UpgradeButton::SetUpgradeStatus(int status) {
    {
        // The status is changed under the lock so other threads can set it; the redraw follows
        // outside the lock.
        std::lock_guard<std::mutex> lock(m_lock);
        if (status == m_upgradeStatus) return;
        m_upgradeStatus = status;
    }
    UpdateControl();
}

int UpgradeButton::GetUpgradeStatus() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_upgradeStatus;
}

// A 16 by 16 square in the top-right corner, drawn over the face.
CRect UpgradeButton::GetBadgeRect() const { return CRect(m_rect.right - 16, m_rect.top, m_rect.right, m_rect.top + 16); }

void UpgradeButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    DrawPushButton(g);
    // Any nonzero status shows the badge; zero leaves the plain button.
    if (!GetUpgradeStatus()) return;
    const CRect badge = GetBadgeRect();
    g.Save();
    g.SetAntiAlias(true);
    g.FillEllipse(badge, 0xFFFF0000);
    g.Restore();
    Font font = GetTextFontObject();
    // An 8-pixel font keeps the "1" inside the 16-pixel badge.
    font.pixelSize = 8;
    draw::Caption(g, L"1", font, badge, 1, 4, TitleColor(GetState()));
}

// ---- CHelpButton -----------------------------------------------------------
CHelpButton::CHelpButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {
    // Its text is the help it gives.
    if (title && *title) SetTooltip(title);
}

void CHelpButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    if (draw::Usable(m_imageInfo)) {
        MRender::DrawImageFrame(g, m_imageInfo, m_rect, draw::FrameFor(m_imageInfo, state), m_corner);
        return;
    }
    // The circle is the largest square centred in the rect. For example, 30 by 24 gives d 24,
    // offset 3 from the left.
    const int d = std::min(m_rect.Width(), m_rect.Height());
    const CRect circle(m_rect.left + (m_rect.Width() - d) / 2, m_rect.top + (m_rect.Height() - d) / 2,
                       m_rect.left + (m_rect.Width() - d) / 2 + d, m_rect.top + (m_rect.Height() - d) / 2 + d);
    g.Save();
    g.SetAntiAlias(true);
    g.FillEllipse(circle, draw::kFace[state]);
    g.DrawEllipse(circle, draw::kFaceBorder[state], 1);
    g.Restore();
    Font font = GetTextFontObject();
    font.style |= FontStyleBold;
    // The "?" is two thirds of the diameter, at least 8 pixels: d 24 gives 16.
    font.pixelSize = static_cast<float>(std::max(8, d * 2 / 3));
    draw::Caption(g, L"?", font, circle, 1, 4, TitleColor(state));
    DrawFocusCue(g, m_rect);
}

// ---- CTimerButton ----------------------------------------------------------
CTimerButton::CTimerButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {}

int CTimerButton::StartCountDown(int seconds) {
    // Zero or negative counts, or no manager, are refused with 0.
    if (seconds <= 0 || !m_manager) return 0;
    m_remaining = seconds;
    // If the timer cannot start, the count is cleared so the caption falls back to the plain
    // title.
    if (!SetTimer(kTimerKey, m_interval)) {
        m_remaining = 0;
        return 0;
    }
    UpdateControl();
    return 1;
}

void CTimerButton::StopCountDown() {
    // Stopping when no count runs does nothing, not even a redraw.
    if (!m_remaining) return;
    m_remaining = 0;
    KillTimer(kTimerKey);
    UpdateControl();
}

int CTimerButton::OnControlTimer() {
    // A tick arriving after the count ended only stops the timer.
    if (m_remaining <= 0) {
        KillTimer(kTimerKey);
        return 0;
    }
    --m_remaining;
    UpdateControl();
    // Reaching zero stops the timer and sends code 2, the click code, without going through
    // OnClicked.
    if (m_remaining == 0) {
        KillTimer(kTimerKey);
        SendMessageW(2, 0, 0);
    }
    return 1;
}

CString CTimerButton::GetCaption() const {
    if (m_remaining <= 0) return m_title;
    // With title "Skip" and 5 seconds left, this gives "Skip(5s)".
    return CString::Formatted(L"%s(%ds)", m_title.c_str(), m_remaining);
}

void CTimerButton::OnClicked(bool byKey) {
    // A click stops the count first, so no later tick sends a second code 2.
    StopCountDown();
    MButton::OnClicked(byKey);
}

// ---- DownloadButton --------------------------------------------------------
DownloadButton::DownloadButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MButton(parent, id, rect, title, visible, enabled) {}

void DownloadButton::SetDownloadProcess(int percent) {
    // Clamped first, so a redraw happens only for a real change within 0..100.
    percent = std::clamp(percent, 0, 100);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (percent == m_percent) return;
        m_percent = percent;
    }
    UpdateControl();
}

int DownloadButton::GetDownloadProcess() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_percent;
}

void DownloadButton::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = GetState();
    const int percent = GetDownloadProcess();
    DrawFace(g, m_rect, state);
    if (percent > 0) {
        CRect band = m_rect;
        band.DeflateRect(2, 2);
        // The band is scaled to the 2-pixel inset: a 200-wide button has 196 inside, so 25 % fills
        // 49 pixels.
        band.right = band.left + band.Width() * percent / 100;
        // The accent colour keeps its RGB, but its alpha is replaced with A0, so the face shows
        // through.
        g.FillRect(band, (draw::kAccent & 0x00FFFFFF) | 0xA0000000);
    }
    CRect text = m_rect;
    text.DeflateRect(6, 1);
    // The percentage replaces the title only strictly between 0 and 100; at 0 and 100 the title
    // shows.
    const CString caption = percent > 0 && percent < 100 ? CString::Formatted(L"%d%%", percent) : m_title;
    DrawTitle(g, text, state, 1, caption);
    DrawFocusCue(g, m_rect);
}
