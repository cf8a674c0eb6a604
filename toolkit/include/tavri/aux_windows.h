// Small helper windows: LoadingWnd (a busy picture in a window of its own),
// MAirBladder (a balloon tip with a tail pointing at a spot) and MShadow (a
// soft drop shadow that follows another window).
#pragma once

#include "tavri/menu.h"
#include "tavri/window.h"

class CGifPicture;

class TAVRI_EXPORT LoadingWnd : public MDialog {
public:
    LoadingWnd();
    ~LoadingWnd() override;

    // Opens "Loading Window" centred on `owner` (on the work area without
    // one) with `picture` from the skin folder playing; 1 on success.
    int Create(HWND owner, const wchar_t* picture, CSize size = CSize(100, 100));
    void Close();
    CGifPicture* GetPicture() const { return m_picture; }

    void InitUI(CRect clientRect) override;

    static constexpr UINT kPictureId = 30;
    static constexpr UINT kTickMs = 10;

private:
    CString m_file;
    CGifPicture* m_picture = nullptr;
};

class TAVRI_EXPORT MAirBladder : public MWindow {
public:
    MAirBladder();
    ~MAirBladder() override;

    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // The hidden "AirBladder Window" owned by `owner`; 1 on success.
    int Create(HWND owner);
    // Shows `text` in a balloon whose tail points at `anchor` (screen
    // coordinates); the balloon sits above the point, or below it when there
    // is no room above. hideAfterMs > 0 hides it after that long.
    void ShowTip(const CString& text, CPoint anchor, int hideAfterMs = 0);
    // Anchored at the point a dialog gives for one of its controls.
    void ShowTip(MDialog* dialog, MControl* control, const CString& text, int hideAfterMs = 0);
    void Hide();
    CString GetText() const { return m_text; }
    bool TailDown() const { return m_tailDown; }

    static constexpr int kTail = 8;
    static constexpr int kPadding = 10;
    static constexpr int kMaxTextWidth = 320;
    static constexpr UINT kHideTimer = 11;
    static constexpr ARGB kFill = 0xF0202428;
    static constexpr ARGB kBorder = 0xFF5A6470;
    static constexpr ARGB kText = 0xFFFFFFFF;

private:
    void Paint();

    CString m_text;
    CPoint m_anchor;
    bool m_tailDown = true;
    int m_tailX = 0;
};

class TAVRI_EXPORT MShadow : public MWindow {
public:
    MShadow();
    ~MShadow() override;

    const wchar_t* GetWindowClassName() const override;  // "ShadowWnd"
    LRESULT OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // A shadow `size` pixels wide around `target`, kept behind it and
    // following it; it goes away with the target. 1 on success.
    int Create(HWND target, int size = 10, int darkness = 90);
    // Places the shadow for the target's current rect (the follow timer
    // calls it too); destroys the shadow when the target is gone.
    void Follow();
    HWND GetTarget() const { return m_target; }
    int GetSize() const { return m_size; }
    // Alpha of the shadow at a point of its own client area.
    int AlphaAt(int x, int y) const;

    static constexpr UINT kFollowTimer = 12;
    static constexpr UINT kFollowMs = 30;

private:
    void Paint();

    HWND m_target = nullptr;
    int m_size = 10;
    int m_darkness = 90;
    CRect m_lastTarget;
};
