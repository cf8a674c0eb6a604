// MTextField: a text field drawn by the toolkit.
//
// Sections: construction and text - caret and selection - clipboard - look -
// editing session - raw input - editing operations - geometry - drawing.
#include "tavri/text_field.h"

#include <algorithm>
#include <cwctype>

#include "tavri/host.h"
#include "tavri/manager.h"
#include "tavri/paint_manager.h"
#include "tavri/panel.h"
#include "tavri/services.h"

namespace {

// Word characters for Ctrl+Left/Right and double-click selection are letters and digits as
// std::iswalnum sees them, plus the underscore; anything else separates words.
bool IsWordChar(wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) || c == L'_'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
// GetKeyState sets the high bit while the key is down, so the returned SHORT is negative exactly
// then.
bool KeyHeld(int vk) { return GetKeyState(vk) < 0; }

}  // namespace

// ---- construction and text -------------------------------------------------
MTextField::MTextField(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled)
    : MControlFont(parent, id, rect, text, visible, enabled, 1), m_text(text ? text : L"") {
    // A new field starts with the caret after the last character and an empty selection, because
    // anchor and caret are equal.
    m_caret = m_anchor = m_text.GetLength();
    m_cursor = LoadCursorW(nullptr, IDC_IBEAM);
}

MTextField::~MTextField() {
    // Children and timers go with the control; a drag in progress must not
    // leave the window's mouse captured.
    if (m_dragging && m_manager) m_manager->ReleaseCapture();
}

// The stored text is cut at the first CR or LF unless the field is multi-line, then trimmed to the
// limit; for example, "ab\r\ncd" becomes "ab" in a single-line field.
void MTextField::SetText(const CString& text) {
    CString t = text;
    if (!m_multiLine) {
        const auto cut = t.find_first_of(L"\r\n");
        if (cut != CString::npos) t.resize(cut);
    }
    if (m_limit > 0 && t.GetLength() > m_limit) t.resize(static_cast<std::size_t>(m_limit));
    m_text = t;
    m_title = t;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    // Any earlier selection, scroll offsets and remembered column are dropped; the caret goes to
    // the end of the new text.
    m_caret = m_anchor = m_text.GetLength();
    m_scrollX = m_scrollY = 0;
    m_preferredX = -1;
    // The caret is brought into view only once the field has a manager; repainting happens either
    // way.
    if (m_manager) EnsureCaretVisible();
    Repaint();
}

void MTextField::SetControlTitle(const wchar_t* title) { SetText(CString(title)); }
CString MTextField::GetControlTitle() { return m_text; }

void MTextField::SetLimitText(int maxChars) {
    m_limit = std::max(0, maxChars);
    // Shrinking the limit below the current length re-runs SetText, which trims the text and also
    // moves the caret to the end and resets scrolling.
    if (m_limit > 0 && m_text.GetLength() > m_limit) SetText(m_text);
}

void MTextField::SetNumberOnly(bool on) { m_numberOnly = on; }

void MTextField::SetMultiLine(bool on) {
    m_multiLine = on;
    m_scrollX = m_scrollY = 0;
    Repaint();
}

void MTextField::SetPasswordChar(wchar_t c) {
    m_passwordChar = c;
    Repaint();
}

void MTextField::SetCueText(const CString& text) {
    m_cue = text;
    Repaint();
}

// ---- caret and selection ---------------------------------------------------
void MTextField::SetSel(int start, int end) {
    const int len = m_text.GetLength();
    // A negative argument means the end of the text, and larger values are clamped to the length,
    // so SetSel(0, -1) selects everything; start becomes the anchor and end the caret, so start
    // may exceed end.
    m_anchor = start < 0 ? len : std::min(start, len);
    m_caret = end < 0 ? len : std::min(end, len);
    m_preferredX = -1;
    if (m_manager) EnsureCaretVisible();
    RestartBlink();
    Repaint();
}

void MTextField::GetSel(int* start, int* end) const {
    // Anchor and caret can be in either order, so both getters sort them before use.
    if (start) *start = std::min(m_anchor, m_caret);
    if (end) *end = std::max(m_anchor, m_caret);
}

CString MTextField::GetSelText() const {
    const int a = std::min(m_anchor, m_caret);
    const int b = std::max(m_anchor, m_caret);
    return m_text.Mid(a, b - a);
}

void MTextField::ReplaceSel(const CString& text) { Insert(text); }

void MTextField::SelectAll() { SetSel(0, -1); }

// ---- clipboard -------------------------------------------------------------
bool MTextField::Copy() {
    // A masked text stays inside the field.
    if (!HasSelection() || m_passwordChar) return false;
    return SetClipboardText(GetSelText());
}

// Cut needs a writable field and a successful Copy, so a masked field or an empty selection
// removes nothing.
bool MTextField::Cut() {
    if (m_readOnly || !Copy()) return false;
    DeleteRange(std::min(m_anchor, m_caret), std::max(m_anchor, m_caret));
    return true;
}

bool MTextField::Paste() {
    if (m_readOnly) return false;
    const CString clip = GetClipboardText();
    if (clip.empty()) return false;
    Insert(clip);
    return true;
}

// ---- look ------------------------------------------------------------------
void MTextField::SetBackColor(ARGB color) {
    m_backColor = color;
    Repaint();
}

void MTextField::SetBorderColor(ARGB color) {
    m_borderColor = color;
    Repaint();
}

void MTextField::SetMargins(int left, int right) {
    m_marginLeft = std::max(0, left);
    m_marginRight = std::max(0, right);
    Repaint();
}

int MTextField::SetFrameImage(const wchar_t* file, int frames, int corner) {
    m_frameCorner = corner;
    return MControlFont::SetImage(file, frames);
}

int MTextField::GetLineHeight() {
    // The height of "Ag" in the current font covers ascenders and descenders; if measuring gives
    // nothing, the font size plus 4 pixels is used instead.
    const int h = MRender::GetTextBounds(GetTextFontObject(), L"Ag").cy;
    return h > 0 ? h : m_fontSize + 4;
}

// ---- editing session -------------------------------------------------------
void MTextField::BeginEdit() {
    // Starting an edit needs a visible, enabled field attached to a manager; taking the focus is
    // what actually opens the session in SetControlFocus.
    if (!m_manager || !m_visible || !m_enabled) return;
    if (m_manager->GetFocusControl() != this) m_manager->SetFocusControl(this);
    m_caret = m_anchor = m_text.GetLength();
    m_preferredX = -1;
    EnsureCaretVisible();
    RestartBlink();
    Repaint();
}

// The session opens only on a change from unfocused to focused while no edit is running, and
// m_original is saved then so that Esc can restore it; losing the focus ends a running edit as
// FocusLost.
int MTextField::SetControlFocus(int focus) {
    const bool had = m_focused != 0;
    MControlFont::SetControlFocus(focus);
    if (focus && !had && !m_editing) {
        m_editing = true;
        m_original = m_text;
        RestartBlink();
        Repaint();
        SendMessageW(26, 0, 0);
    } else if (!focus && m_editing) {
        EndEdit(EndReason::FocusLost);
    }
    return 0;
}

void MTextField::EndEdit(EndReason how) {
    // A second call does nothing, so EndEdit can be reached from focus loss, visibility and Enter
    // without ending twice.
    if (!m_editing) return;
    m_editing = false;
    m_caretOn = false;
    // A drag that is still going when the edit ends gives back the mouse capture, so the window is
    // not left captured.
    if (m_dragging) {
        m_dragging = false;
        if (m_manager) m_manager->ReleaseCapture();
    }
    KillTimer(kBlinkTimer);
    // Cancel puts back the text saved when the session opened and moves the caret to its end.
    if (how == EndReason::Cancel && m_text != m_original) {
        m_text = m_original;
        m_title = m_text;
        tavri::AccNotify(this, tavri::AccEvent::Value);
        m_caret = m_anchor = m_text.GetLength();
        if (m_manager) EnsureCaretVisible();
    }
    // The comparison runs after any Cancel restore, so Cancel always reports no change.
    const bool changed = m_text != m_original;
    Repaint();
    // An onEnd handler replaces OnEditEnded completely, so the default message and the restart of
    // the session do not happen when a handler is set.
    if (onEnd) onEnd(*this, how);
    else OnEditEnded(how, changed);
}

void MTextField::OnEditEnded(EndReason how, bool changed) {
    SendMessageW(29, 0, changed ? 1 : 0);
    // On its own the field keeps the focus after Enter or Esc: the next key
    // starts a new edit of the same field.
    if (how != EndReason::FocusLost && m_focused && m_visible && m_enabled) {
        // A new session opens at once with the current text as the new original, so the next Esc
        // returns to the text as it was after this Enter.
        m_editing = true;
        m_original = m_text;
        RestartBlink();
    }
}

void MTextField::SetControlVisible(int visible) {
    // The edit ends before the base class hides the control, and the focus is taken away
    // afterwards, so the field never keeps the focus while hidden.
    if (!visible && m_editing) EndEdit(EndReason::FocusLost);
    MControlFont::SetControlVisible(visible);
    if (!visible && m_manager && m_manager->GetFocusControl() == this) m_manager->SetFocusControl(nullptr);
}

void MTextField::SetControlEnabled(int enabled) {
    // The order is the same as when hiding: end the edit, disable, then drop the focus if the
    // field held it.
    if (!enabled && m_editing) EndEdit(EndReason::FocusLost);
    MControlFont::SetControlEnabled(enabled);
    if (!enabled && m_manager && m_manager->GetFocusControl() == this) m_manager->SetFocusControl(nullptr);
}

void MTextField::SetControlRect(CRect rect) {
    MControlFont::SetControlRect(rect);
    if (m_manager) EnsureCaretVisible();
}

// The blink timer stops itself once no edit is running; while one runs, each tick flips the caret
// and repaints.
int MTextField::OnControlTimer() {
    if (!m_editing) {
        KillTimer(kBlinkTimer);
        m_caretOn = false;
        return 0;
    }
    m_caretOn = !m_caretOn;
    Repaint();
    return 1;
}

// ---- raw input -------------------------------------------------------------
LRESULT MTextField::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages reach the field only while it is editing, visible, enabled and focused; it returns
    // 1 to consume a message and 0 to leave it to the window.
    if (!m_editing || !m_visible || !m_enabled || !m_manager || m_manager->GetFocusControl() != this) return 0;
    // A container above was hidden (a page switched away): the edit ends
    // as if the focus had gone, and the window handles the message.
    for (MObject* p = m_parent; p;) {
        auto* c = dynamic_cast<MControl*>(p);
        if (!c) break;
        if (!c->IsVisible()) {
            m_manager->SetFocusControl(nullptr);
            return 0;
        }
        // The walk goes up through the MControl parents and stops at the first parent that is not
        // one.
        p = c->GetParantObject();
    }
    switch (msg) {
    case WM_CHAR:
        HandleChar(static_cast<wchar_t>(wParam));
        return 1;
    case WM_KEYDOWN: {
        const UINT vk = static_cast<UINT>(wParam);
        // HandleKey covers navigation, editing keys and Ctrl shortcuts; other keys fall through to
        // the check below.
        if (HandleKey(vk)) return 1;
        // Keys that type characters stay here (their WM_CHAR follows);
        // focus keys, function keys and shortcuts go on to the window.
        if (vk == VK_TAB || (vk >= VK_F1 && vk <= VK_F24) || KeyHeld(VK_CONTROL)) return 0;
        return 1;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        bool inside = false;
        // The point is translated through the parent chain in the same way the tree routes mouse
        // input, and inside is false if any ancestor or the field itself does not contain it.
        const CPoint local = WindowToLocal(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), &inside);
        // A press elsewhere is the window's: it takes the focus away.
        if (!inside) return 0;
        const int index = IndexAt(local);
        if (msg == WM_LBUTTONDBLCLK) {
            // A double-click selects a word instead of starting a drag.
            SelectWordAt(index);
        } else {
            // A single press places the caret, or extends the selection with Shift, and captures
            // the mouse so that moves outside the field keep extending it.
            MoveCaret(index, (wParam & MK_SHIFT) != 0);
            m_dragging = true;
            m_manager->SetCapture();
        }
        return 1;
    }
    case WM_MOUSEMOVE: {
        if (!m_dragging) return 0;
        bool inside = false;
        const CPoint local = WindowToLocal(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), &inside);
        // While dragging, the point is used even outside the field; IndexAt and MoveCaret clamp it
        // to a valid index.
        MoveCaret(IndexAt(local), true);
        return 1;
    }
    case WM_LBUTTONUP:
        if (!m_dragging) return 0;
        m_dragging = false;
        m_manager->ReleaseCapture();
        return 1;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
        bool inside = false;
        // Right-button presses inside the field are swallowed; presses outside go on to the
        // window.
        WindowToLocal(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), &inside);
        return inside ? 1 : 0;
    }
    default:
        return 0;
    }
}

int MTextField::OnControlLButtonDown(UINT flags, CPoint pt) {
    // The press that gave the field its focus came through the tree.
    if (!m_editing || !m_enabled) return 0;
    // Here the point is already in the field's coordinates, so no WindowToLocal is needed.
    MoveCaret(IndexAt(pt), (flags & MK_SHIFT) != 0);
    return 1;
}

int MTextField::OnControlMouseMove(UINT flags, CPoint pt) {
    const bool inside = m_rect.PtInRect(pt);
    // The hover state only changes how a frame image is drawn, so the field repaints for it only
    // when it has an image.
    if (inside != m_hot) {
        m_hot = inside;
        if (m_imageInfo) Repaint();
    }
    // Dragging after the press that started the edit.
    if (m_editing && m_pressedInside && (flags & MK_LBUTTON)) MoveCaret(IndexAt(pt), true);
    return inside ? 1 : 0;
}

int MTextField::OnControlScroll(int, UINT direction, CPoint) {
    // Only multi-line fields scroll vertically; a nonzero direction moves down by three lines.
    if (!m_multiLine) return 0;
    const int lh = GetLineHeight();
    // The scroll range is the content height minus the visible height; for example, 10 lines of 16
    // px in a 100 px rect give 160 - 100 = 60.
    const int range = std::max(0, LineCount() * lh - TextRect().Height());
    const int next = std::clamp(m_scrollY + (direction ? 3 * lh : -3 * lh), 0, range);
    // At either end of the range the wheel is still reported as handled when there is something to
    // scroll, and as not handled when everything fits.
    if (next == m_scrollY) return range > 0 ? 1 : 0;
    m_scrollY = next;
    Repaint();
    return 1;
}

bool MTextField::HandleKey(UINT vk) {
    const bool shift = KeyHeld(VK_SHIFT);
    const bool ctrl = KeyHeld(VK_CONTROL);
    const int len = m_text.GetLength();
    const int selA = std::min(m_anchor, m_caret);
    const int selB = std::max(m_anchor, m_caret);
    switch (vk) {
    case VK_LEFT: {
        // Left with a selection and no Shift collapses to the selection's start instead of moving
        // one character; Right collapses to its end.
        if (HasSelection() && !shift) {
            MoveCaret(selA, false);
        } else if (ctrl) {
            // Ctrl+Left first skips separators, then the word before them; in "foo  bar" with the
            // caret at 5 it stops at 0.
            int i = m_caret;
            while (i > 0 && !IsWordChar(m_text[static_cast<std::size_t>(i - 1)])) --i;
            while (i > 0 && IsWordChar(m_text[static_cast<std::size_t>(i - 1)])) --i;
            MoveCaret(i, shift);
        } else {
            MoveCaret(m_caret - 1, shift);
        }
        return true;
    }
    case VK_RIGHT: {
        if (HasSelection() && !shift) {
            MoveCaret(selB, false);
        } else if (ctrl) {
            // Ctrl+Right skips the rest of the current word and then the separators, landing at
            // the start of the next word; in "foo  bar" from 0 it stops at 5.
            int i = m_caret;
            while (i < len && IsWordChar(m_text[static_cast<std::size_t>(i)])) ++i;
            while (i < len && !IsWordChar(m_text[static_cast<std::size_t>(i)])) ++i;
            MoveCaret(i, shift);
        } else {
            MoveCaret(m_caret + 1, shift);
        }
        return true;
    }
    case VK_HOME:
        // Home and End work on the caret's line, or on the whole text with Ctrl; in a single-line
        // field the line is the whole text.
        MoveCaret(ctrl ? 0 : LineOf(m_caret).start, shift);
        return true;
    case VK_END:
        MoveCaret(ctrl ? len : LineOf(m_caret).end, shift);
        return true;
    case VK_UP:
    case VK_DOWN: {
        // Up and Down are consumed but do nothing in a single-line field or past the first and
        // last lines.
        if (!m_multiLine) return true;
        const LinePos here = LineOf(m_caret);
        const int target = here.line + (vk == VK_UP ? -1 : 1);
        if (target < 0 || target >= LineCount()) return true;
        // The column is kept as a pixel offset so that moving through a short line and back
        // returns to the same x position.
        const int x = m_preferredX >= 0 ? m_preferredX : PrefixWidth(here.start, m_caret);
        const int keep = x;
        MoveCaret(IndexAtX(LineAt(target), x), shift);
        // MoveCaret clears m_preferredX, so it is put back afterwards to carry the column to the
        // next Up or Down.
        m_preferredX = keep;
        return true;
    }
    case VK_BACK:
        if (m_readOnly) return true;
        if (HasSelection()) DeleteRange(selA, selB);
        else if (m_caret > 0) DeleteRange(m_caret - 1, m_caret);
        return true;
    case VK_DELETE:
        // Shift+Delete acts as Cut, which refuses to work on read-only or masked fields.
        if (shift && !ctrl) {
            Cut();
            return true;
        }
        if (m_readOnly) return true;
        if (HasSelection()) DeleteRange(selA, selB);
        else if (m_caret < len) DeleteRange(m_caret, m_caret + 1);
        return true;
    case VK_INSERT:
        if (ctrl) Copy();
        else if (shift) Paste();
        return true;
    case VK_RETURN:
        // Enter adds a line break in a multi-line field; Ctrl+Enter, or Enter in a single-line
        // field, ends the edit.
        if (m_multiLine && !ctrl) {
            if (!m_readOnly) Insert(L"\n");
        } else {
            EndEdit(EndReason::Enter);
        }
        return true;
    case VK_ESCAPE:
        EndEdit(EndReason::Cancel);
        return true;
    default:
        break;
    }
    // Ctrl shortcuts apply only without Shift; any other key returns false so that OnWindowMessage
    // decides where it goes.
    if (ctrl && !shift) {
        switch (vk) {
        case 'A':
            SelectAll();
            return true;
        case 'C':
            Copy();
            return true;
        case 'X':
            Cut();
            return true;
        case 'V':
            Paste();
            return true;
        default:
            break;
        }
    }
    return false;
}

bool MTextField::HandleChar(wchar_t c) {
    // Control characters arrive as keys (Enter, Backspace, Esc, Tab).
    if (c < 0x20 || c == 0x7F || m_readOnly) return false;
    if (m_numberOnly && !IsDigit(c)) return false;
    // The length after typing is counted with the selection already removed, because the typed
    // character replaces it; for example, with a limit of 5 and 5 characters of which 2 are
    // selected, before is 3, so the character is accepted.
    const int before = m_text.GetLength() - (std::max(m_anchor, m_caret) - std::min(m_anchor, m_caret));
    if (m_limit > 0 && before >= m_limit) return false;
    Insert(CString(1, c));
    return true;
}

// ---- editing operations ----------------------------------------------------
void MTextField::Insert(const CString& raw) {
    if (m_readOnly) return;
    CString s;
    s.reserve(raw.size());
    // CRLF and a lone CR both become one LF, tabs become spaces, other control characters are
    // dropped, and number-only fields keep only the digits 0 to 9.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        wchar_t c = raw[i];
        if (c == L'\r') {
            if (i + 1 < raw.size() && raw[i + 1] == L'\n') continue;
            c = L'\n';
        }
        if (c == L'\n') {
            // A single-line field takes the first line of what is pasted.
            if (!m_multiLine) break;
            s.push_back(c);
            continue;
        }
        if (c == L'\t') c = L' ';
        if (c < 0x20 || c == 0x7F) continue;
        if (m_numberOnly && !IsDigit(c)) continue;
        s.push_back(c);
    }
    const int selA = std::min(m_anchor, m_caret);
    const int selB = std::max(m_anchor, m_caret);
    if (m_limit > 0) {
        // The room left counts the selection as already removed; for example, with a limit of 10,
        // 8 characters and 3 of them selected, room is 5 and longer input is cut to 5 characters.
        const int room = m_limit - (m_text.GetLength() - (selB - selA));
        if (room <= 0) return;
        if (s.GetLength() > room) s.resize(static_cast<std::size_t>(room));
    }
    // Input that filtering or the limit reduces to nothing leaves both the text and the selection
    // unchanged and fires no change notification.
    if (s.empty()) return;
    // The selection is replaced by the filtered text, and the caret lands after the inserted part
    // with no selection.
    m_text.replace(static_cast<std::size_t>(selA), static_cast<std::size_t>(selB - selA), s);
    m_caret = m_anchor = selA + s.GetLength();
    tavri::AccNotify(this, tavri::AccEvent::Value);
    Changed();
}

void MTextField::DeleteRange(int from, int to) {
    // Both ends are clamped, with to kept at or after from, so out-of-range or reversed arguments
    // shrink to a valid range or to nothing.
    from = std::clamp(from, 0, m_text.GetLength());
    to = std::clamp(to, from, m_text.GetLength());
    if (from == to) return;
    m_text.erase(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    m_caret = m_anchor = from;
    tavri::AccNotify(this, tavri::AccEvent::Value);
    Changed();
}

void MTextField::MoveCaret(int to, bool extend) {
    // The caret is clamped into 0..length; without extend the anchor follows it, which clears the
    // selection.
    m_caret = std::clamp(to, 0, m_text.GetLength());
    if (!extend) m_anchor = m_caret;
    m_preferredX = -1;
    EnsureCaretVisible();
    RestartBlink();
    Repaint();
}

void MTextField::SelectWordAt(int index) {
    const int len = m_text.GetLength();
    index = std::clamp(index, 0, len);
    int a = index;
    int b = index;
    // On a word character the selection grows both ways to cover the word; just after a word it
    // runs from the word's start to the index; otherwise it is empty at the index. For example, in
    // "ab cd" at index 2 it selects "ab".
    if (index < len && IsWordChar(m_text[static_cast<std::size_t>(index)])) {
        while (a > 0 && IsWordChar(m_text[static_cast<std::size_t>(a - 1)])) --a;
        while (b < len && IsWordChar(m_text[static_cast<std::size_t>(b)])) ++b;
    } else if (index > 0 && IsWordChar(m_text[static_cast<std::size_t>(index - 1)])) {
        while (a > 0 && IsWordChar(m_text[static_cast<std::size_t>(a - 1)])) --a;
    }
    m_anchor = a;
    m_caret = b;
    EnsureCaretVisible();
    RestartBlink();
    Repaint();
}

void MTextField::Changed() {
    // Every text edit goes through here, which keeps m_title in step and fires onChange after the
    // repaint.
    m_title = m_text;
    m_preferredX = -1;
    EnsureCaretVisible();
    RestartBlink();
    Repaint();
    if (onChange) onChange(*this);
}

void MTextField::RestartBlink() {
    // The caret is shown at once and the timer is restarted, so the caret stays visible while the
    // user types or moves it.
    if (!m_editing) return;
    m_caretOn = true;
    KillTimer(kBlinkTimer);
    SetTimer(kBlinkTimer, kBlinkMs);
}

void MTextField::Repaint() {
    if (m_visible) UpdateControl();
}

// ---- geometry --------------------------------------------------------------
CRect MTextField::TextRect() const {
    CRect r = m_rect;
    r.left += m_marginLeft;
    r.right -= m_marginRight;
    // Multi-line text is inset 2 px at the top and bottom; margins larger than the width collapse
    // the rect to zero width instead of inverting it.
    if (m_multiLine) r.DeflateRect(0, 2);
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

CString MTextField::DisplayText() const {
    if (!m_passwordChar) return m_text;
    CString shown = m_text;
    // Line breaks are not masked, so the line layout of masked text stays the same.
    for (wchar_t& c : shown)
        if (c != L'\n') c = m_passwordChar;
    return shown;
}

int MTextField::FrameState() const {
    // The value picks a frame of the frame image, and DrawControl clamps it to the frames
    // available.
    if (!m_enabled) return 3;
    if (m_editing) return 2;
    return m_hot ? 1 : 0;
}

MTextField::LinePos MTextField::LineOf(int index) const {
    if (!m_multiLine) return LinePos{0, 0, m_text.GetLength()};
    int line = 0;
    int start = 0;
    for (int i = 0; i < index && i < m_text.GetLength(); ++i) {
        if (m_text[static_cast<std::size_t>(i)] == L'\n') {
            ++line;
            start = i + 1;
        }
    }
    const auto nl = m_text.find(L'\n', static_cast<std::size_t>(start));
    return LinePos{line, start, nl == CString::npos ? m_text.GetLength() : static_cast<int>(nl)};
}

int MTextField::LineCount() const {
    if (!m_multiLine) return 1;
    return 1 + static_cast<int>(std::count(m_text.begin(), m_text.end(), L'\n'));
}

MTextField::LinePos MTextField::LineAt(int line) const {
    if (!m_multiLine) return LinePos{0, 0, m_text.GetLength()};
    int start = 0;
    // A line number past the last line gives the last line's range, with the requested number kept
    // in the result.
    for (int l = 0; l < line; ++l) {
        const auto nl = m_text.find(L'\n', static_cast<std::size_t>(start));
        if (nl == CString::npos) break;
        start = static_cast<int>(nl) + 1;
    }
    const auto nl = m_text.find(L'\n', static_cast<std::size_t>(start));
    return LinePos{line, start, nl == CString::npos ? m_text.GetLength() : static_cast<int>(nl)};
}

int MTextField::PrefixWidth(int lineStart, int index) {
    if (index <= lineStart) return 0;
    // Widths are measured on the displayed text, so the mask character's width is used for
    // password fields.
    const CString shown = DisplayText();
    return MRender::GetTextBounds(GetTextFontObject(), shown.Mid(lineStart, index - lineStart)).cx;
}

int MTextField::IndexAtX(const LinePos& line, int x) {
    if (x <= 0) return line.start;
    // Widths grow with the prefix: the last index whose prefix fits, then
    // the nearer of it and the next.
    int lo = line.start;
    int hi = line.end;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (PrefixWidth(line.start, mid + 1) <= x) lo = mid + 1;
        else hi = mid;
    }
    if (lo < line.end) {
        const int w0 = PrefixWidth(line.start, lo);
        const int w1 = PrefixWidth(line.start, lo + 1);
        if (x - w0 > w1 - x) ++lo;
    }
    return lo;
}

int MTextField::LineTop(int line) {
    const CRect r = TextRect();
    const int lh = GetLineHeight();
    // A single line is centred vertically; for example, a 30 px rect with 16 px lines puts the top
    // 7 px below the rect's top.
    if (!m_multiLine) return r.top + (r.Height() - lh) / 2;
    return r.top + line * lh - m_scrollY;
}

int MTextField::IndexAt(CPoint local) {
    const CRect r = TextRect();
    int line = 0;
    if (m_multiLine) {
        const int lh = GetLineHeight();
        // The line is worked out from the scrolled y position and clamped to the existing lines.
        line = std::clamp((local.y - r.top + m_scrollY) / std::max(lh, 1), 0, LineCount() - 1);
        if (local.y < r.top) line = std::max(0, (local.y - r.top + m_scrollY) / std::max(lh, 1));
    }
    const LinePos lp = LineAt(line);
    int align = 0;
    if (!m_multiLine) {
        const int textW = PrefixWidth(0, m_text.GetLength());
        // This repeats the alignment DrawControl uses, with 1 for centred and 2 for right-aligned,
        // so a click maps to the character drawn under it.
        if (textW < r.Width()) align = m_hAlign == 1 ? (r.Width() - textW) / 2 : m_hAlign == 2 ? r.Width() - textW - 1 : 0;
    }
    return IndexAtX(lp, local.x - (r.left - m_scrollX + align));
}

CPoint MTextField::WindowToLocal(CPoint windowPt, bool* inside) const {
    // The same translation the tree's routing applies on the way down.
    std::vector<MControl*> chain;
    for (MObject* p = m_parent; p;) {
        auto* c = dynamic_cast<MControl*>(p);
        if (!c) break;
        chain.push_back(c);
        p = c->GetParantObject();
    }
    bool in = true;
    CPoint pt = windowPt;
    // Ancestors are applied from the outermost inward, each adjusting the point through
    // OnMousePointChange after its own rect is tested.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        MControl* c = *it;
        auto* panel = dynamic_cast<MPanel*>(c);
        if (!(panel ? panel->GetViewRect() : c->GetRect()).PtInRect(pt)) in = false;
        c->OnMousePointChange(pt);
    }
    if (!m_rect.PtInRect(pt)) in = false;
    if (inside) *inside = in;
    return pt;
}

void MTextField::EnsureCaretVisible() {
    const CRect r = TextRect();
    const int w = r.Width();
    if (w <= 0) return;
    const LinePos lp = LineOf(m_caret);
    const int lineW = PrefixWidth(lp.start, lp.end);
    // A single line that fits is always shown unscrolled.
    if (!m_multiLine && lineW < w) {
        m_scrollX = 0;
    } else {
        const int cx = PrefixWidth(lp.start, m_caret);
        // The caret is kept 2 px inside the right edge; for example, with a width of 100 and the
        // caret at 150 from scroll 0, the scroll becomes 52.
        if (cx - m_scrollX > w - 2) m_scrollX = cx - (w - 2);
        // Going left past the edge shows some of what lies before the caret.
        if (cx < m_scrollX) m_scrollX = std::max(0, cx - w / 3);
        // After deleting near the end of a long single line, the scroll is pulled back so no empty
        // space shows to the right of the text.
        if (!m_multiLine && lineW - m_scrollX < w - 2) m_scrollX = std::max(0, lineW - (w - 2));
        m_scrollX = std::max(0, m_scrollX);
    }
    if (m_multiLine) {
        const int lh = GetLineHeight();
        const int top = lp.line * lh;
        if (top < m_scrollY) m_scrollY = top;
        // Vertical scrolling moves just far enough for the caret's whole line to be visible.
        if (top + lh > m_scrollY + r.Height()) m_scrollY = top + lh - r.Height();
        m_scrollY = std::max(0, m_scrollY);
    }
}

// ---- drawing ---------------------------------------------------------------
void MTextField::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    g.Save();
    g.IntersectClip(m_rect);
    // The background is filled only when its colour has any alpha; the same check applies to the
    // border.
    if (ARGBAlpha(m_backColor)) g.FillRect(m_rect, m_backColor);
    if (m_imageInfo) MRender::DrawImageFrame(g, m_imageInfo, m_rect, std::min(FrameState(), m_imageInfo->frames - 1),
                                             m_frameCorner);
    // While editing, the border uses the shared select colour with its alpha forced to full.
    if (ARGBAlpha(m_borderColor)) g.DrawRect(m_rect, m_editing ? Manager::GetSelectColor() | 0xFF000000 : m_borderColor);
    const CRect r = TextRect();
    g.IntersectClip(r);
    const Font font = GetTextFontObject();
    const ARGB textColor = m_enabled ? m_textColor : 0xFF808080;
    const CString shown = DisplayText();
    const int lh = GetLineHeight();
    // Cue text appears only when the field is empty and no edit is running, and it is drawn in
    // grey.
    if (shown.empty() && !m_editing && !m_cue.empty())
        g.DrawString(m_cue, font, r, StringFormat(m_multiLine ? 0 : m_hAlign, m_multiLine ? 0 : 4), 0xFF808080);
    const int selA = std::min(m_anchor, m_caret);
    const int selB = std::max(m_anchor, m_caret);
    const int lines = LineCount();
    const int first = m_multiLine ? std::max(0, m_scrollY / std::max(lh, 1)) : 0;
    const int last = m_multiLine ? std::min(lines - 1, (m_scrollY + r.Height()) / std::max(lh, 1)) : 0;
    for (int line = first; line <= last; ++line) {
        const LinePos lp = LineAt(line);
        const int top = LineTop(line);
        const int lineW = PrefixWidth(lp.start, lp.end);
        int align = 0;
        if (!m_multiLine && lineW < r.Width())
            align = m_hAlign == 1 ? (r.Width() - lineW) / 2 : m_hAlign == 2 ? r.Width() - lineW - 1 : 0;
        const int x0 = r.left - m_scrollX + align;
        // The selection is highlighted only during an edit, on each line it overlaps.
        if (m_editing && selA != selB && selA <= lp.end && selB >= lp.start) {
            const int a = std::max(selA, lp.start);
            const int b = std::min(selB, lp.end);
            int x1 = x0 + PrefixWidth(lp.start, a);
            int x2 = x0 + PrefixWidth(lp.start, b);
            // When the selection continues past this line's end, 4 extra pixels mark the selected
            // line break.
            if (selB > lp.end) x2 += 4;  // the selected line break
            g.FillRect(CRect(x1, top, x2, top + lh), m_selColor);
        }
        if (lp.end > lp.start)
            g.DrawString(shown.Mid(lp.start, lp.end - lp.start), font,
                         CRect(x0, top, x0 + lineW + m_fontSize + 4, top + lh), StringFormat(0, 4), textColor);
        // The caret shows on a line whose end equals the caret index, so it can appear at the end
        // of text or of a line.
        if (IsCaretShown() && m_caret >= lp.start && m_caret <= lp.end) {
            const int cx = x0 + PrefixWidth(lp.start, m_caret);
            g.FillRect(CRect(cx, top, cx + 1, top + lh), m_caretColor ? m_caretColor : textColor);
        }
    }
    g.Restore();
}
