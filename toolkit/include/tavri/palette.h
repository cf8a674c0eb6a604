// Colour pickers: CirclePalette (a colour wheel), MPalette (a grid of
// swatches), CColorPalette (saturation/value field, hue bar and presets) and
// CColorSelect (a hue by lightness spectrum).
//
// Each picker paints a face picture once (again when its size or skin
// changes) and picks by reading that same picture, so the colour reported is
// always the colour painted under the pointer. Pixels that are not fully
// opaque (gaps, the wheel's soft rim, outside the wheel) pick nothing.
// Press or drag over a colour sends code 27 with the COLORREF in both
// wParam and lParam.
#pragma once

#include <vector>

#include "tavri/control.h"

// The colour arithmetic the pickers paint and pick with.
struct TAVRI_EXPORT PaletteColor {
    // Hue in degrees (any value, wrapped), saturation and value 0..1; opaque ARGB.
    static ARGB HsvToArgb(double hue, double saturation, double value);
    // Hue (degrees 0..360), saturation and value of a colour.
    static void ArgbToHsv(ARGB color, double* hue, double* saturation, double* value);
    static constexpr COLORREF ToColorRef(ARGB c) { return RGB(ARGBRed(c), ARGBGreen(c), ARGBBlue(c)); }
    // The colour wheel's pixel at offset (dx, dy) from the centre of a wheel
    // of `radius`: hue = the angle counter-clockwise from the right (red at 0,
    // green at 120, blue at 240), saturation = distance / radius, value full.
    // The rim is softened over one pixel; outside it the pixel is transparent.
    static ARGB WheelPixel(double dx, double dy, double radius);
};

class TAVRI_EXPORT ColorPickerBase : public MControlFont {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    ColorPickerBase(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    ~ColorPickerBase() override;

    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    void SetControlRect(CRect rect) override;

    // The colour under a window point: 1 and the colour when it is pickable.
    int ColorAt(CPoint pt, COLORREF* color);
    // The current colour; setting it moves the marker and sends nothing.
    virtual void SetColor(COLORREF color);
    COLORREF GetColor() const { return m_color; }
    // The face as painted (rebuilt first when stale).
    const Image& GetFace();

protected:
    // Paints the whole face into `face` (control size, transparent).
    virtual void RenderFace(Image& face) = 0;
    // Marks and frames drawn over the face.
    virtual void DrawMarks(Graphics& g);
    // A pick at a face point (relative to the control): store and report.
    virtual void OnPick(CPoint local, COLORREF color);
    void InvalidateFace() { m_faceValid = false; }
    // A ring around a point, visible on light and dark colours.
    static void DrawMarker(Graphics& g, CPoint at);

    Image m_face;
    bool m_faceValid = false;
    COLORREF m_color = 0x000000FF;
    CPoint m_marker{-1, -1};  // relative to the control; (-1, -1) none
    int m_dragging = 0;
};

class TAVRI_EXPORT CirclePalette : public ColorPickerBase {
public:
    CirclePalette(MObject* parent, UINT id, CRect rect, int visible, int enabled);
    using MControlFont::SetImage;
    // A skin picture is drawn over the control's box and picked by its pixels.
    int SetImage(const wchar_t* file, int count) override;
    void SetColor(COLORREF color) override;
    // Centre and radius of the wheel in window coordinates.
    CPoint GetCenter() const;
    double GetRadius() const;

protected:
    void RenderFace(Image& face) override;
    void DrawMarks(Graphics& g) override;
};

class TAVRI_EXPORT MPalette : public ColorPickerBase {
public:
    MPalette(MObject* parent, UINT id, CRect rect, int visible);
    // Replaces the swatches (COLORREF values) laid out `columns` to a row.
    void SetColors(const std::vector<COLORREF>& colors, int columns);
    const std::vector<COLORREF>& GetColors() const { return m_colors; }
    // Index of the selected swatch, -1 for none.
    int GetSelected() const { return m_selected; }
    void SetColor(COLORREF color) override;
    CRect GetSwatchRect(int index) const;  // window coordinates; empty when out of range

protected:
    void RenderFace(Image& face) override;
    void DrawMarks(Graphics& g) override;
    void OnPick(CPoint local, COLORREF color) override;
    int SwatchAt(CPoint local) const;

    std::vector<COLORREF> m_colors;
    int m_columns = 8;
    int m_selected = -1;
};

class TAVRI_EXPORT CColorPalette : public ColorPickerBase {
public:
    CColorPalette(MObject* parent, UINT id, CRect rect, int visible);
    void SetPresets(const std::vector<COLORREF>& presets);
    void SetColor(COLORREF color) override;
    double GetHue() const { return m_hue; }
    // The parts, in window coordinates.
    CRect GetFieldRect() const;
    CRect GetHueRect() const;
    CRect GetPresetRect(int index) const;

protected:
    void RenderFace(Image& face) override;
    void DrawMarks(Graphics& g) override;
    void OnPick(CPoint local, COLORREF color) override;

    std::vector<COLORREF> m_presets;
    double m_hue = 0;
};

class TAVRI_EXPORT CColorSelect : public ColorPickerBase {
public:
    CColorSelect(MObject* parent, UINT id, CRect rect, int visible);
    void SetColor(COLORREF color) override;
    // The spectrum's colour at a point of a w x h face: hue across, white at
    // the top through the pure hue in the middle to black at the bottom.
    static ARGB SpectrumPixel(int x, int y, int w, int h);

protected:
    void RenderFace(Image& face) override;
    void DrawMarks(Graphics& g) override;
};
