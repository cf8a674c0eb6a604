// Controls that show something: MText (static text), MPicture (skin
// picture), CArea (filled rectangle, translucent and framed) and CPhotoFrame
// (a picture in a frame that can be clicked).
#pragma once

#include "tavri/button.h"
#include "tavri/control.h"

// Static text: the title, clipped to the rect; alignment values of
// MControlFont (h: 0 left, 1 centre, 2 right; v: 0 top, 4 centre, 8 bottom).
class TAVRI_EXPORT MText : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    MText(MObject* parent, UINT id, CRect rect, const wchar_t* text, int visible);
    void DrawControl(HDC& hdc, CRect clip) override;
    // Word wrap for long texts (off: one line cut with an ellipsis).
    void SetWordWrap(int wrap);
    int GetWordWrap() const { return m_wrap; }

private:
    int m_wrap = 0;
};

// A skin picture (frame 0 of its image). It is drawn at its own size, placed
// by the alignment values, and scaled down (keeping its proportions) when
// the rect is smaller; SetStretch(1) fills the rect instead. Without a
// picture nothing is drawn: pictures are decoration.
class TAVRI_EXPORT MPicture : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    MPicture(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    void SetStretch(int stretch);
    int GetStretch() const { return m_stretch; }
    // Drops the picture (nothing is drawn).
    void ClearImage();

private:
    int m_stretch = 0;
};

// Filled rectangle. SetTransparent(alpha, alpha2, colour) gives the fill
// colour (0x00BBGGRR) and its opacity at the top (alpha) and at the bottom
// (alpha2); equal values fill evenly. Defaults: white, 80 and 80.
class TAVRI_EXPORT CArea : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    CArea(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
    void SetTransparent(int alpha, int alpha2, COLORREF color);
    // Outline of `width` pixels (0: none) with rounded corners of `corner`.
    void SetFrame(int width, ARGB color, int corner);
    int GetAlpha() const { return m_alpha; }
    int GetAlpha2() const { return m_alpha2; }
    COLORREF GetFillColor() const { return m_fill; }
    int GetFrameWidth() const { return m_frameWidth; }

private:
    int m_alpha = 80;
    int m_alpha2 = 80;
    COLORREF m_fill = 0x00FFFFFF;
    int m_frameWidth = 0;
    ARGB m_frameColor = 0xFF5C6E82;
    int m_corner = 0;
};

// A picture (SetImage, frame 0, stretched to fit inside the frame) with a
// frame that lights up on hover; reports 1 on press and 2 on release inside.
class TAVRI_EXPORT CPhotoFrame : public MButton {
public:
    CPhotoFrame(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    void DrawControl(HDC& hdc, CRect clip) override;
};
