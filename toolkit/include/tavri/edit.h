// Edit controls built on MTextField.
//
//   MEdit       a skinned face showing its text; a click opens a text field
//               over it for editing (codes below)
//   MEditEx     a single-line field that is always editable, with a skin
//               frame and a cue text
//   MRichEdit   a multi-line field that is always editable, with AppendText
//               for log-like use
//   CLogonEdit  a masked single-line field (passwords), with a cue text
//   CTextArea   a multi-line text area with a border
//
// MEdit notifications (to the parent, with the edit's id):
//   press inside                 1  (0, 0)
//   release inside after a press 31, then 2 (0, 0); then the field opens
//   field shown                  30 (0, 0)
//   field took the focus         26 (0, 0)
//   field hidden                 29 (0, 1 when the text changed, else 0)
// Enter and a press elsewhere keep the typed text; Esc brings back the
// text the edit had before.
//
// The always-editable fields send 1 on the press that gives them the focus,
// 26 when they take the focus and 29 (0, changed) when an edit ends.
#pragma once

#include "tavri/text_field.h"

class TAVRI_EXPORT MEdit : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    bool SetAccessibleText(const CString& text) override;
    MEdit(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled);
    ~MEdit() override;

    // The text: the field's while editing, else the committed one.
    CString GetEditText();
    void SetControlTitle(const wchar_t* title) override;
    CString GetControlTitle() override;
    void SetTextColor(ARGB color) override;
    // Digits only; at most `maxChars` characters (0 = no limit).
    void SetNumberOnly(int on);
    void SetLimitText(int maxChars);
    void SetReadOnly(int on);
    // Opens the field as a click does (code 30, then 26 when it takes the focus).
    void ShowEdit();
    // Closes an open field: committed (the typed text stays) or not.
    void HideEdit(bool commit);
    int IsEditing() const;
    MTextField* GetTextField() const { return m_field; }

    void DrawControl(HDC& hdc, CRect clip) override;
    LRESULT OnBaseMessage(UINT controlId, UINT message, UINT wParam, LPARAM lParam) override;
    LRESULT OnControlUpdate(CRect rect, int redraw, MControl* control) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    void SetControlRect(CRect rect) override;
    void SetControlVisible(int visible) override;
    void SetControlEnabled(int enabled) override;

    // The id the field has among the edit's children.
    static constexpr UINT kFieldId = 0x7FFE;

private:
    CRect FieldRect() const;
    void OnFieldEnd(MTextField& field, MTextField::EndReason how);

    MTextField* m_field = nullptr;
    int m_state = 0;  // 0 normal, 1 hover, 2 pressed
};

// The always-editable fields report a press as code 1 before the field's own
// handling.
class TAVRI_EXPORT MEditEx : public MTextField {
public:
    MEditEx(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled);
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    // The skin picture is the field's frame (state frames, nine-grid corner 6).
    int SetImage(const wchar_t* fileName, int count) override;
    using MTextField::SetImage;
};

class TAVRI_EXPORT MRichEdit : public MTextField {
public:
    MRichEdit(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled);
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    // Adds text at the end and scrolls to it; works on read-only fields too.
    void AppendText(const CString& text);
};

class TAVRI_EXPORT CLogonEdit : public MTextField {
public:
    CLogonEdit(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled);
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
};

class TAVRI_EXPORT CTextArea : public MTextField {
public:
    CTextArea(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible, int enabled);
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
};
