// Button-like controls: the push button MButton and everything that behaves
// like one.
//
//   MButton        push button: 4-frame skin strip, nine-grid corner 10, optional icon
//   CImageButton   the skin picture only, no title
//   CTextButton    the title only, one text colour per state
//   UpgradeButton  push button with a red "update available" badge (setter safe from any thread)
//   CHelpButton    small round "?" button
//   CTimerButton   counts down in its caption and reports code 2 when the time is up
//   DownloadButton push button showing a download's progress (setter safe from any thread)
//   MCheckable     shared base of the buttons that carry a check (and optionally a group)
//   CCheckButton   check box: glyph, title to its right
//   CRadioButton   radio button ("RadioButton"), grouped by name
//   CColorButton   colour swatch ("ColorButton"), grouped by name like the radio buttons
//   CIconButton    toggle button with icon and title ("IconButton"), grouped, hover tip
//   CSwitchButton  on/off switch
//
// State index of every button, which also picks the frame of a 4-frame skin
// strip: 0 normal, 1 hover, 2 pressed (or checked), 3 disabled. A missing or
// broken skin picture draws a flat rounded face instead; the control keeps
// working either way.
//
// Notifications (codes of tavri/control.h):
//
//   control          press        release inside         keyboard (focused)
//   push buttons     1 (0, 0)     2 (0, 0)               Space / Enter: 1 then 2
//   CCheckButton     -            2 (0, new check)       Space: 7 (0, new check)
//   CRadioButton     -            2 (0, 1)               Space, arrows: 7 (0, 1) from the radio checked
//   CColorButton     1 (0, 0)     2 (0, 0)               Space / Enter: 1 then 2; arrows: 2 from the one checked
//   CIconButton      1 (0, 0)     2 (0, new check)       Space / Enter: 1 then 2
//   CSwitchButton    -            2 (0, new state)       Space: 2 (0, new state)
//
// A release outside the control after a press sends nothing and leaves state 0.
// Disabled buttons take no clicks and no keys. Every button is a tab stop and
// takes the window's focus when pressed, so the keys above reach it; focus
// that came by keyboard is outlined.
#pragma once

#include <memory>
#include <mutex>

#include "tavri/control.h"
#include "tavri/messages.h"

class CKeyboardTips;

class TAVRI_EXPORT MButton : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    bool DoAccessibleAction(int item) override;
    MButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    ~MButton() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlSetCursor(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    void SetControlEnabled(int enabled) override;
    void SetControlVisible(int visible) override;
    int SetControlFocus(int focus) override;

    // Icon drawn left of the title (centred without one); with 4 or more
    // frames the icon follows the state. 1 on success.
    int SetIconImage(const wchar_t* file, int frames);
    // 0 normal, 1 hover, 2 pressed or checked, 3 disabled.
    int GetState() const;
    void SetFrameCorner(int corner) { m_corner = corner; }
    int GetFrameCorner() const { return m_corner; }

protected:
    // The state to show when neither hovered nor pressed (checked buttons: 2).
    virtual int RestingState() const { return 0; }
    // A completed click: by the mouse (release inside after a press) or by
    // Space / Enter on the focused button. The push button reports code 2.
    virtual void OnClicked(bool byKey);
    // Keys other than the click keys; 1 when handled.
    virtual int OnButtonKey(UINT key) { (void)key; return 0; }
    // Whether `key` clicks the focused button (Space and Enter by default).
    virtual bool ClicksOnKey(UINT key) const { return KeyIsClick(key); }
    // What the face shows: the title by default.
    virtual CString GetFaceText() { return m_title; }
    // Whether a press reports code 1 (check boxes and radios do not).
    virtual bool NotifiesPress() const { return true; }
    // The face: skin frame, or the flat fallback.
    void DrawFace(Graphics& g, const CRect& r, int state);
    // The title in the state's colour, clipped to `box`.
    void DrawTitle(Graphics& g, const CRect& box, int state, int hAlign, const CString& text);
    // Face, icon and title of a push button.
    void DrawPushButton(Graphics& g);
    virtual ARGB TitleColor(int state) const;
    void DrawIcon(Graphics& g, const CRect& box, int state);
    void SetState(int state);
    void TakeFocus();
    static bool KeyIsClick(UINT key) { return key == VK_SPACE || key == VK_RETURN; }

    // Whether the focus shows (it came by keyboard); drawn by DrawFocusCue.
    void DrawFocusCue(Graphics& g, const CRect& r);
    void ShowFocusCue(int on);

    int m_state = 0;
    int m_hot = 0;
    int m_down = 0;
    int m_focusCue = 0;
    int m_corner = 10;
    const ImgResInfo* m_icon = nullptr;
    int m_iconFrames = 1;
};

class TAVRI_EXPORT CImageButton : public MButton {
public:
    CImageButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
};

class TAVRI_EXPORT CTextButton : public MButton {
public:
    CTextButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    void SetTextButtonColor(ARGB normal, ARGB hover, ARGB pressed, ARGB disabled);

protected:
    ARGB TitleColor(int state) const override;
    ARGB m_colors[4] = {0xFFC8C8C8, 0xFFFFFFFF, 0xFF9AB4D2, 0xFF808080};
};

// The update button of the settings page. SetUpgradeStatus may be called
// from any thread: the status is kept under the control's lock and the
// repaint requested through UpdateControl().
class TAVRI_EXPORT UpgradeButton : public MButton {
public:
    UpgradeButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    void SetUpgradeStatus(int status);
    int GetUpgradeStatus() const;
    // The badge: a 16 x 16 red circle at the top-right corner.
    CRect GetBadgeRect() const;

private:
    mutable std::mutex m_lock;
    int m_upgradeStatus = 0;
};

class TAVRI_EXPORT CHelpButton : public MButton {
public:
    CHelpButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
};

// Counts down once a second in its caption ("%s(%ds)" of the title) and
// reports code 2 when it reaches zero. A click stops the count and reports
// as a push button does.
class TAVRI_EXPORT CTimerButton : public MButton {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CTimerButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    int OnControlTimer() override;
    // Starts counting down from `seconds` (nothing for 0 or less); 1 when started.
    int StartCountDown(int seconds);
    void StopCountDown();
    int GetRemaining() const { return m_remaining; }
    CString GetCaption() const;
    // Length of one count step in milliseconds (1000 unless changed).
    void SetStepInterval(UINT ms) { m_interval = ms ? ms : 1; }
    static constexpr UINT kTimerKey = 1;

protected:
    void OnClicked(bool byKey) override;
    CString GetFaceText() override { return GetCaption(); }

private:
    int m_remaining = 0;
    UINT m_interval = 1000;
};

// Push button with a progress band. SetDownloadProcess may be called from
// any thread; values are clamped to 0..100.
class TAVRI_EXPORT DownloadButton : public MButton {
public:
    DownloadButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    void SetDownloadProcess(int percent);
    int GetDownloadProcess() const;

private:
    mutable std::mutex m_lock;
    int m_percent = 0;
};

// A button with a check. Grouped kinds (m_grouped) behave as radio buttons:
// checking one unchecks every sibling in the same parent list (the window's
// control list for a control at window level) with the same class name and
// the same group name.
class TAVRI_EXPORT MCheckable : public MButton {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    MCheckable(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);

    // Stores the check, repaints when it changed and returns the check.
    int SetCheck(int check);
    int GetCheck() const { return m_check; }
    void SetGroupName(const wchar_t* name) { m_groupName = name ? name : L""; }
    CString GetGroupName() const { return m_groupName; }
    int IsGrouped() const { return m_grouped; }

protected:
    int RestingState() const override { return m_check ? 2 : 0; }
    // The visible, enabled members of this button's group in list order
    // (this one included).
    std::vector<MCheckable*> GroupMembers();
    void UncheckGroup();
    // Arrow keys move the check through the group: the next (or previous)
    // member is checked and focused and reports `code`. 1 when handled.
    int MoveInGroup(UINT key, UINT code, bool lParamCheck);

    int m_check = 0;
    int m_grouped = 0;
    CString m_groupName;
};

// Check box: the glyph (frame 0 unchecked, 1 hover, 2 checked, 3 disabled of
// its strip) at the left, vertically centred, and the title to its right.
class TAVRI_EXPORT CCheckButton : public MCheckable {
public:
    CCheckButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;

protected:
    void OnClicked(bool byKey) override;
    bool NotifiesPress() const override { return false; }
    int OnButtonKey(UINT key) override;
    // Only Space toggles a check box; Enter is left to the window.
    bool ClicksOnKey(UINT) const override { return false; }
    virtual void DrawGlyphFallback(Graphics& g, const CRect& box, int state);
};

class TAVRI_EXPORT CRadioButton : public CCheckButton {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CRadioButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    const wchar_t* GetClassNameW() override;  // "RadioButton"

protected:
    void OnClicked(bool byKey) override;
    int OnButtonKey(UINT key) override;
    void DrawGlyphFallback(Graphics& g, const CRect& box, int state) override;
};

// Colour swatch. With a skin picture the picture is drawn instead of the
// colour (the "many colours" button); a checked swatch gets a ring.
class TAVRI_EXPORT CColorButton : public MCheckable {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CColorButton(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    const wchar_t* GetClassNameW() override;  // "ColorButton"
    void DrawControl(HDC& hdc, CRect clip) override;

    void SetColor(COLORREF color);
    COLORREF GetColor() const { return m_color; }
    void SetVisibleBorder(bool visible);
    bool GetVisibleBorder() const { return m_border; }

protected:
    void OnClicked(bool byKey) override;
    int OnButtonKey(UINT key) override;

private:
    COLORREF m_color = 0x00FFFFFF;
    bool m_border = true;
};

// Toggle button with an icon (SetIconImage) and a title, grouped like the
// radio buttons. With a tip text, hovering shows it in a key tip popup.
class TAVRI_EXPORT CIconButton : public MCheckable {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CIconButton(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled);
    ~CIconButton() override;
    const wchar_t* GetClassNameW() override;  // "IconButton"
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    void SetControlVisible(int visible) override;

    void SetHoverTip(const CString& title, const CString& line2 = CString(), const CString& line3 = CString());
    // The tip popup while it exists (tests look at it).
    CKeyboardTips* GetTipWindow() const { return m_tips.get(); }

protected:
    void OnClicked(bool byKey) override;

private:
    void ShowTip(bool show);
    CString m_tipTitle, m_tipLine2, m_tipLine3;
    std::unique_ptr<CKeyboardTips> m_tips;
    bool m_tipShown = false;
};

// On/off switch. SetSwitchImages gives one picture per state; without them
// a pill with a knob is drawn.
class TAVRI_EXPORT CSwitchButton : public MCheckable {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CSwitchButton(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    int SetSwitchImages(const wchar_t* onFile, const wchar_t* offFile);

protected:
    void OnClicked(bool byKey) override;
    bool NotifiesPress() const override { return false; }

private:
    const ImgResInfo* m_onImage = nullptr;
    const ImgResInfo* m_offImage = nullptr;
};
