// MEdit and the always-editable fields MEditEx, MRichEdit, CLogonEdit and
// CTextArea.
#include "tavri/edit.h"

#include <algorithm>

#include "tavri/factory.h"
#include "tavri/manager.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(MEdit, "MEdit", kFactoryBoth, new MEdit(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(MEditEx, "MEditEx", kFactoryBoth, new MEditEx(parent, id, rect, text, visible, enabled))
TAVRI_REGISTER_CONTROL(MRichEdit, "MRichEdit", kFactoryBoth,
                       new MRichEdit(parent, id, rect, text, visible, enabled))

namespace {

// The face's text and the field's text sit at the same place, so opening
// the field does not move the text: the field is inset 2 px and keeps a
// 4 px margin.
constexpr int kFieldInset = 2;
constexpr int kTextInset = 6;
constexpr int kFrameCorner = 6;
constexpr ARGB kFallbackFace = 0xFF1A1E24;
constexpr ARGB kFallbackBorder = 0xFF4A5058;
constexpr ARGB kDisabledText = 0xFF808080;

}  // namespace

// ---- MEdit -----------------------------------------------------------------
MEdit::MEdit(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MControlFont(parent, id, rect, text, visible, enabled, 1) {
    m_field = new MTextField(this, kFieldId, FieldRect(), text, 0, 1);
    m_field->onEnd = [this](MTextField& field, MTextField::EndReason how) { OnFieldEnd(field, how); };
    AddControl(m_field);
    m_title = m_field->GetText();
}

MEdit::~MEdit() = default;

CString MEdit::GetEditText() { return m_field->GetText(); }

void MEdit::SetControlTitle(const wchar_t* title) {
    // Through the field, so the limit and the single line apply to it too.
    m_field->SetText(CString(title));
    m_title = m_field->GetText();
}

CString MEdit::GetControlTitle() { return m_title; }

void MEdit::SetTextColor(ARGB color) {
    MControlFont::SetTextColor(color);
    m_field->SetTextColor(color);
}

void MEdit::SetNumberOnly(int on) { m_field->SetNumberOnly(on != 0); }

void MEdit::SetLimitText(int maxChars) {
    m_field->SetLimitText(maxChars);
    if (!m_field->IsEditing()) {
        m_field->SetText(m_title);
        m_title = m_field->GetText();
    }
}

void MEdit::SetReadOnly(int on) { m_field->SetReadOnly(on != 0); }

int MEdit::IsEditing() const { return m_field->IsEditing() || m_field->IsVisible() ? 1 : 0; }

CRect MEdit::FieldRect() const {
    CRect r = m_rect;
    r.DeflateRect(kFieldInset, kFieldInset);
    return r;
}

void MEdit::ShowEdit() {
    if (IsEditing() || !m_visible || !m_enabled || !m_manager) return;
    // The field takes the face's font, colour and alignment each time, as
    // the program may have changed them since.
    m_field->SetFont(m_fontName, m_fontSize, m_fontStyle);
    m_field->SetTextColor(m_textColor);
    m_field->SetAlignment(m_hAlign);
    m_field->SetMargins(kTextInset - kFieldInset, kTextInset - kFieldInset);
    m_field->SetControlRect(FieldRect());
    m_field->SetText(m_title);
    m_field->SetVisible(1);
    UpdateControl();
    SendMessageW(30, 0, 0);
    m_field->BeginEdit();
}

void MEdit::HideEdit(bool commit) {
    if (m_field->IsEditing()) {
        m_field->EndEdit(commit ? MTextField::EndReason::Enter : MTextField::EndReason::Cancel);
    } else if (m_field->IsVisible()) {
        m_field->SetVisible(0);
        UpdateControl();
    }
}

void MEdit::OnFieldEnd(MTextField& field, MTextField::EndReason how) {
    const bool changed = field.GetText() != m_title;
    m_title = field.GetText();
    field.SetVisible(0);
    m_state = 0;
    // Enter and Esc leave the focus with the edit; a press elsewhere has
    // already given it to another control.
    if (how != MTextField::EndReason::FocusLost && m_manager && m_visible && m_enabled)
        m_manager->SetFocusControl(this);
    UpdateControl();
    SendMessageW(29, 0, changed ? 1 : 0);
}

LRESULT MEdit::OnBaseMessage(UINT controlId, UINT message, UINT, LPARAM) {
    // The field speaks through the edit, under the edit's id.
    if (controlId == kFieldId && message == 26) SendMessageW(26, 0, 0);
    return 1;
}

LRESULT MEdit::OnControlUpdate(CRect, int, MControl*) {
    // The field covers the face: both are drawn again together.
    UpdateControl();
    return 1;
}

void MEdit::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const int state = !m_enabled ? 3 : IsEditing() ? 2 : m_state;
    if (m_imageInfo) {
        MRender::DrawImageFrame(g, m_imageInfo, m_rect, std::min(state, m_imageInfo->frames - 1), kFrameCorner);
    } else {
        g.FillRect(m_rect, kFallbackFace);
        g.DrawRect(m_rect, state == 2 ? (Manager::GetSelectColor() | 0xFF000000)
                           : state == 1 ? 0xFF6A7480
                                        : kFallbackBorder);
    }
    if (IsEditing() || m_title.empty()) return;
    CRect box = m_rect;
    box.DeflateRect(kTextInset, 0);
    g.Save();
    g.IntersectClip(box);
    // A text wider than the face ends in an ellipsis rather than a cut glyph.
    StringFormat format(m_hAlign, 4);
    format.ellipsis = true;
    g.DrawString(m_title, GetTextFontObject(), box, format, m_enabled ? m_textColor : kDisabledText);
    g.Restore();
}

int MEdit::OnControlMouseMove(UINT, CPoint pt) {
    const int inside = m_rect.PtInRect(pt) ? 1 : 0;
    const int next = m_pressedInside && inside ? 2 : inside;
    if (next != m_state) {
        m_state = next;
        UpdateControl();
    }
    return inside;
}

int MEdit::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    m_state = 2;
    UpdateControl();
    SendMessageW(1, 0, 0);
    return 1;
}

int MEdit::OnControlLButtonUp(UINT, CPoint pt) {
    const bool wasPressed = m_state == 2;
    const bool inside = m_rect.PtInRect(pt);
    m_state = inside ? 1 : 0;
    UpdateControl();
    if (!m_enabled || !inside || !wasPressed) return 0;
    SendMessageW(31, 0, 0);
    SendMessageW(2, 0, 0);
    // The program may have hidden or disabled the edit on code 2.
    ShowEdit();
    return 1;
}

void MEdit::SetControlRect(CRect rect) {
    MControlFont::SetControlRect(rect);
    m_field->SetControlRect(FieldRect());
}

void MEdit::SetControlVisible(int visible) {
    // Flag first, so the closing field does not hand the focus back to a
    // control that is going away.
    MControlFont::SetControlVisible(visible);
    if (!visible) HideEdit(true);
}

void MEdit::SetControlEnabled(int enabled) {
    MControlFont::SetControlEnabled(enabled);
    if (!enabled) HideEdit(true);
}

// ---- the always-editable fields --------------------------------------------
MEditEx::MEditEx(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MTextField(parent, id, rect, text, visible, enabled) {
    SetBackColor(kFallbackFace);
    SetBorderColor(kFallbackBorder);
    SetMargins(kTextInset, kTextInset);
}

int MEditEx::OnControlLButtonDown(UINT flags, CPoint pt) {
    if (m_enabled && m_rect.PtInRect(pt)) SendMessageW(1, 0, 0);
    return MTextField::OnControlLButtonDown(flags, pt);
}

int MEditEx::SetImage(const wchar_t* fileName, int count) {
    if (!SetFrameImage(fileName, count, kFrameCorner)) return 0;
    // The skin replaces the plain face.
    SetBackColor(0);
    SetBorderColor(0);
    return 1;
}

MRichEdit::MRichEdit(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MTextField(parent, id, rect, text, visible, enabled) {
    SetMultiLine(true);
    SetText(CString(text));
    SetBackColor(0xFF121418);
    SetBorderColor(kFallbackBorder);
}

int MRichEdit::OnControlLButtonDown(UINT flags, CPoint pt) {
    if (m_enabled && m_rect.PtInRect(pt)) SendMessageW(1, 0, 0);
    return MTextField::OnControlLButtonDown(flags, pt);
}

void MRichEdit::AppendText(const CString& text) {
    const bool readOnly = IsReadOnly();
    int a = 0;
    int b = 0;
    GetSel(&a, &b);
    const bool atEnd = b == GetText().GetLength();
    SetReadOnly(false);
    SetSel(-1, -1);
    ReplaceSel(text);
    SetReadOnly(readOnly);
    // A reader who moved away from the end keeps their place.
    if (!atEnd) SetSel(a, b);
}

CLogonEdit::CLogonEdit(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MTextField(parent, id, rect, text, visible, enabled) {
    SetPasswordChar(0x2022);
    SetBackColor(kFallbackFace);
    SetBorderColor(kFallbackBorder);
    SetMargins(kTextInset, kTextInset);
}

int CLogonEdit::OnControlLButtonDown(UINT flags, CPoint pt) {
    if (m_enabled && m_rect.PtInRect(pt)) SendMessageW(1, 0, 0);
    return MTextField::OnControlLButtonDown(flags, pt);
}

CTextArea::CTextArea(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MTextField(parent, id, rect, text, visible, enabled) {
    SetMultiLine(true);
    SetText(CString(text));
    SetBackColor(0xFF0E1014);
    SetBorderColor(0xFF3A4048);
    SetMargins(6, 6);
}

int CTextArea::OnControlLButtonDown(UINT flags, CPoint pt) {
    if (m_enabled && m_rect.PtInRect(pt)) SendMessageW(1, 0, 0);
    return MTextField::OnControlLButtonDown(flags, pt);
}
