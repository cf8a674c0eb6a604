// MTextField: the toolkit's own text field, drawn in the control tree.
//
// It stands in for a native edit window: while it has the window's focus it
// takes its own clicks, drags, keys and typed characters straight from the
// window (the paint manager offers raw messages to the focus control first),
// so the tree's routing never sees them. Everything else is an ordinary
// control: it paints inside its rect, clipped, and repaints through its parent.
//
// Editing:
//   typing           inserts at the caret, replacing the selection
//   Left/Right       move the caret; with Shift extend the selection
//   Home/End         to the start / end of the line; with Shift extend
//   Up/Down          previous / next line (multi-line fields)
//   Backspace/Delete remove the selection or one character
//   Ctrl+A/C/X/V     select all, copy, cut, paste (the system clipboard)
//   Enter            ends the edit as committed (multi-line: a line break)
//   Esc              ends the edit as cancelled: the text it had on focus
//   losing focus     ends the edit as committed
//   mouse            press places the caret, Shift+press and drag select,
//                    double click selects a word
// The text is scrolled so the caret stays visible; a length limit and a
// digits-only mode refuse what does not fit.
//
// How an edit ends: an owner that uses the field for in-place editing sets
// onEnd and decides (it usually hides the field). A field on its own reports
// code 26 when it takes the focus and code 29 (0, 1 when the text changed)
// when an edit ends.
#pragma once

#include <functional>

#include "tavri/control.h"

class TAVRI_EXPORT MTextField : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    bool SetAccessibleText(const CString& text) override;
    enum class EndReason { Enter, FocusLost, Cancel };

    MTextField(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled);
    ~MTextField() override;

    // ---- text ----
    void SetText(const CString& text);  // caret to the end, no selection
    const CString& GetText() const { return m_text; }
    void SetControlTitle(const wchar_t* title) override;  // the title is the text
    CString GetControlTitle() override;
    // 0 = no limit. Typing and pasting stop at the limit; a longer text set
    // by the program is cut to it.
    void SetLimitText(int maxChars);
    int GetLimitText() const { return m_limit; }
    // Digits only: other characters are refused when typed and dropped when pasted.
    void SetNumberOnly(bool on);
    bool IsNumberOnly() const { return m_numberOnly; }
    void SetMultiLine(bool on);
    bool IsMultiLine() const { return m_multiLine; }
    void SetReadOnly(bool on) { m_readOnly = on; }
    bool IsReadOnly() const { return m_readOnly; }
    // Shows this character instead of each character of the text (0 = off);
    // a masked text is never copied out.
    void SetPasswordChar(wchar_t c);
    // Grey text shown while the field is empty and not being edited.
    void SetCueText(const CString& text);

    // ---- caret and selection (character indexes) ----
    int GetCaret() const { return m_caret; }
    void SetSel(int start, int end);  // end is the caret; -1 means the end of the text
    void GetSel(int* start, int* end) const;
    bool HasSelection() const { return m_anchor != m_caret; }
    CString GetSelText() const;
    void ReplaceSel(const CString& text);  // as if typed: limit and digits apply
    void SelectAll();
    bool Copy();
    bool Cut();
    bool Paste();

    // ---- look ----
    void SetBackColor(ARGB color);  // alpha 0: transparent (the default)
    void SetBorderColor(ARGB color);  // 1 px border; alpha 0: none (the default)
    void SetSelectionColor(ARGB color) { m_selColor = color; }
    void SetCaretColor(ARGB color) { m_caretColor = color; }  // 0: the text colour
    void SetMargins(int left, int right);
    // Skin frame drawn behind the text as a nine-grid with state frames
    // 0 normal, 1 hover, 2 editing, 3 disabled.
    int SetFrameImage(const wchar_t* file, int frames, int corner);
    // The pixel scroll of the text (horizontal, and vertical for multi-line).
    int GetScrollX() const { return m_scrollX; }
    int GetScrollY() const { return m_scrollY; }
    int GetLineHeight();
    // Whether the blinking caret is drawn at this moment.
    bool IsCaretShown() const { return m_caretOn && m_editing; }

    // ---- the editing session ----
    // Takes the window's focus (starting an edit); the caret goes to the end.
    void BeginEdit();
    // Ends the edit as if by Enter, Esc or focus loss.
    void EndEdit(EndReason how);
    bool IsEditing() const { return m_editing; }
    // The text the field had when the edit began.
    const CString& GetOriginalText() const { return m_original; }
    std::function<void(MTextField&, EndReason)> onEnd;
    std::function<void(MTextField&)> onChange;

    // ---- control overrides ----
    void DrawControl(HDC& hdc, CRect clip) override;
    int SetControlFocus(int focus) override;
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    // Multi-line fields scroll three lines per wheel notch.
    int OnControlScroll(int kind, UINT direction, CPoint pt) override;
    int OnControlTimer() override;
    void SetControlVisible(int visible) override;
    void SetControlEnabled(int enabled) override;
    void SetControlRect(CRect rect) override;

    // Caret blink period, and the control timer key it uses.
    static constexpr UINT kBlinkMs = 530;
    static constexpr UINT kBlinkTimer = 0x7E01;

protected:
    // What a field without an owner does when an edit ends.
    virtual void OnEditEnded(EndReason how, bool changed);
    // The text area inside the margins.
    CRect TextRect() const;
    // Characters as drawn (masked in password mode).
    CString DisplayText() const;
    int FrameState() const;

private:
    struct LinePos {
        int line;
        int start;  // index of the line's first character
        int end;    // index after its last character
    };
    LinePos LineOf(int index) const;
    int LineCount() const;
    LinePos LineAt(int line) const;
    int PrefixWidth(int lineStart, int index);
    int IndexAtX(const LinePos& line, int x);
    int IndexAt(CPoint local);
    int LineTop(int line);
    CPoint WindowToLocal(CPoint windowPt, bool* inside) const;

    bool HandleKey(UINT vk);
    bool HandleChar(wchar_t c);
    void Insert(const CString& raw);
    void DeleteRange(int from, int to);
    void MoveCaret(int to, bool extend);
    void Changed();
    void EnsureCaretVisible();
    void RestartBlink();
    void Repaint();
    void SelectWordAt(int index);

    CString m_text;
    CString m_original;
    CString m_cue;
    int m_caret = 0;
    int m_anchor = 0;
    int m_limit = 0;
    bool m_numberOnly = false;
    bool m_multiLine = false;
    bool m_readOnly = false;
    wchar_t m_passwordChar = 0;
    bool m_editing = false;
    bool m_caretOn = false;
    bool m_dragging = false;
    bool m_hot = false;
    int m_scrollX = 0;
    int m_scrollY = 0;
    int m_marginLeft = 4;
    int m_marginRight = 4;
    int m_preferredX = -1;  // Up/Down keep the column they started from
    int m_lineHeight = 0;
    ARGB m_backColor = 0;
    ARGB m_borderColor = 0;
    ARGB m_selColor = 0xFF3874B8;
    ARGB m_caretColor = 0;
    int m_frameCorner = 6;
};
