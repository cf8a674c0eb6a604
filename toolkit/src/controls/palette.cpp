// The colour pickers. Sections: colour math - ColorPickerBase - CirclePalette
// - MPalette - CColorPalette - CColorSelect.
#include "tavri/palette.h"

#include <algorithm>
#include <cmath>

#include "tavri/factory.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(CirclePalette, "CirclePalette", kFactoryBoth, new CirclePalette(parent, id, rect, visible, 1))
TAVRI_REGISTER_CONTROL(MPalette, "MPalette", kFactoryBoth, new MPalette(parent, id, rect, visible))
TAVRI_REGISTER_CONTROL(CColorPalette, "CColorPalette", kFactoryBoth, new CColorPalette(parent, id, rect, visible))
TAVRI_REGISTER_CONTROL(CColorSelect, "CColorSelect", kFactoryBoth, new CColorSelect(parent, id, rect, visible))

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr ARGB kMarkDark = 0xFF000000;
constexpr ARGB kMarkLight = 0xFFFFFFFF;
constexpr ARGB kSelectFrame = 0xFFFFFFFF;
constexpr float kDisabledOpacity = 0.35f;

// Clamps to 0..1 and rounds to the nearest of 0..255. For example, 0.5 gives lround(127.5) = 128,
// and anything above 1, such as 1.2, gives 255.
int Channel(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Keeps the low three bytes and replaces the top byte with alpha. Only the low 8 bits of alpha are
// used, so 256 would become 0.
ARGB WithAlpha(ARGB c, int alpha) { return (c & 0x00FFFFFF) | (static_cast<ARGB>(alpha & 0xFF) << 24); }
}  // namespace

// ---- colour math -----------------------------------------------------------
ARGB PaletteColor::HsvToArgb(double hue, double s, double v) {
    // std::fmod keeps the sign, so a negative hue is lifted once: -30 stays -30 after fmod and
    // then becomes 330.
    hue = std::fmod(hue, 360.0);
    if (hue < 0) hue += 360.0;
    s = std::clamp(s, 0.0, 1.0);
    v = std::clamp(v, 0.0, 1.0);
    // c is the chroma, hp is the 60-degree sector, and x is the middle component. For example, hue
    // 90 with s = v = 1 gives c = 1, hp = 1.5, x = 1 - |1.5 - 1| = 0.5. Case 1 then yields r =
    // 0.5, g = 1, so the result is (128, 255, 0).
    const double c = v * s;
    const double hp = hue / 60.0;
    const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    // The hue is already below 360, so hp stays below 6 and its integer part is 0..5. The default
    // branch therefore handles sector 5.
    switch (static_cast<int>(hp) % 6) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
    }
    // m lifts every channel so the largest one equals v. Alpha is always 255, so a converted
    // colour is always fully opaque.
    const double m = v - c;
    return MakeARGB(255, Channel(r + m), Channel(g + m), Channel(b + m));
}

// Each output is written only when its pointer is non-null. Hue lands in [0, 360), saturation is
// chroma over the maximum, and value is the maximum channel.
void PaletteColor::ArgbToHsv(ARGB color, double* hue, double* saturation, double* value) {
    const double r = ARGBRed(color) / 255.0, g = ARGBGreen(color) / 255.0, b = ARGBBlue(color) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double d = mx - mn;
    double h = 0;
    // Greys, where all channels are equal, keep hue 0.
    if (d > 0) {
        // When red is largest, (g - b) / d can be negative. For example, r = 1, g = 0, b = 0.5
        // gives fmod(-0.5, 6) = -0.5, so h = -30, which the next step turns into 330.
        if (mx == r) h = 60 * std::fmod((g - b) / d, 6.0);
        else if (mx == g) h = 60 * ((b - r) / d + 2);
        else h = 60 * ((r - g) / d + 4);
    }
    if (h < 0) h += 360;
    if (hue) *hue = h;
    // Black has mx = 0 and gets saturation 0 instead of a division by zero.
    if (saturation) *saturation = mx > 0 ? d / mx : 0;
    if (value) *value = mx;
}

// Returns 0, which callers skip, for a non-positive radius or a point outside the disc.
ARGB PaletteColor::WheelPixel(double dx, double dy, double radius) {
    if (radius <= 0) return 0;
    const double d = std::hypot(dx, dy);
    // Points up to half a pixel beyond the radius still get a partly transparent rim pixel.
    if (d >= radius + 0.5) return 0;
    // dy is negated because screen y grows downward, so hue runs counter-clockwise. A point
    // straight above the centre (dx 0, dy -r) gets 90 degrees. Saturation is distance over radius
    // and value is 1, so the centre is white.
    double hue = std::atan2(-dy, dx) * 180.0 / kPi;
    if (hue < 0) hue += 360.0;
    const ARGB c = HsvToArgb(hue, std::min(d / radius, 1.0), 1.0);
    if (d <= radius - 0.5) return c;
    // Never fully opaque on the rim, so a rim pixel is never picked.
    return WithAlpha(c, std::clamp(static_cast<int>((radius + 0.5 - d) * 255.0), 0, 254));
}

// ---- ColorPickerBase -------------------------------------------------------
ColorPickerBase::ColorPickerBase(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : MControlFont(parent, id, rect, L"", visible, enabled, 1) {}

ColorPickerBase::~ColorPickerBase() = default;

void ColorPickerBase::SetControlRect(CRect rect) {
    // Only a size change drops the cached face. A move keeps it because the face is drawn in
    // control-local pixels.
    if (rect.Size() != m_rect.Size()) m_faceValid = false;
    MControlFont::SetControlRect(rect);
}

// Renders the face lazily at the control's size. It also re-renders when the cached image's size
// no longer matches. m_faceValid is set even when the new image is null.
const Image& ColorPickerBase::GetFace() {
    if (!m_faceValid || m_face.Size() != m_rect.Size()) {
        m_face = Image(m_rect.Width(), m_rect.Height());
        if (!m_face.IsNull()) RenderFace(m_face);
        m_faceValid = true;
    }
    return m_face;
}

// Converts the window point to a face pixel. Only fully opaque pixels count as a colour, so
// anything the face left transparent or drew as a soft rim is refused with 0.
int ColorPickerBase::ColorAt(CPoint pt, COLORREF* color) {
    const Image& face = GetFace();
    const ARGB c = face.GetPixel(pt.x - m_rect.left, pt.y - m_rect.top);
    if (ARGBAlpha(c) != 255) return 0;
    if (color) *color = PaletteColor::ToColorRef(c);
    return 1;
}

void ColorPickerBase::SetColor(COLORREF color) {
    // Drops the top byte. The marker is not moved and no message is sent, so subclasses place
    // m_marker first and then call this.
    m_color = color & 0x00FFFFFF;
    UpdateControl();
}

void ColorPickerBase::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    const Image& face = GetFace();
    // Save/Restore scope the clip, the opacity and the translation, so none of them leak into
    // later controls.
    g.Save();
    g.IntersectClip(m_rect);
    // A disabled picker picks nothing, so its colours are faded; only where
    // the face has colour (a veil over the whole rect showed the square
    // around a round wheel).
    if (!m_enabled) g.SetOpacity(kDisabledOpacity);
    if (!face.IsNull()) g.DrawImage(face, m_rect.left, m_rect.top);
    // After this translation DrawMarks works in control-local coordinates, the same ones m_marker
    // is stored in.
    g.TranslateTransform(m_rect.left, m_rect.top);
    DrawMarks(g);
    g.Restore();
}

void ColorPickerBase::DrawMarks(Graphics& g) {
    // A negative x hides the marker.
    if (m_marker.x >= 0) DrawMarker(g, m_marker);
}

void ColorPickerBase::DrawMarker(Graphics& g, CPoint at) {
    g.SetAntiAlias(true);
    // Two concentric rings, dark outside and light inside, keep the marker visible on both light
    // and dark colours.
    g.DrawEllipse(CRect(at.x - 6, at.y - 6, at.x + 7, at.y + 7), kMarkDark, 1);
    g.DrawEllipse(CRect(at.x - 5, at.y - 5, at.x + 6, at.y + 6), kMarkLight, 1.5f);
}

void ColorPickerBase::OnPick(CPoint local, COLORREF color) {
    // Stores the colour and the local marker point, then sends message 27 with the colour in both
    // parameters and repaints. Subclasses override this to add their own bookkeeping.
    m_color = color;
    m_marker = local;
    SendMessageW(27, color, static_cast<LPARAM>(color));
    UpdateControl();
}

int ColorPickerBase::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    // Dragging starts even when the pressed pixel is not pickable, so a drag that begins in a
    // transparent spot picks as soon as it reaches colour.
    m_dragging = 1;
    COLORREF c = 0;
    if (ColorAt(pt, &c)) OnPick(CPoint(pt.x - m_rect.left, pt.y - m_rect.top), c);
    return 1;
}

int ColorPickerBase::OnControlMouseMove(UINT, CPoint pt) {
    const bool inside = m_rect.PtInRect(pt);
    // Moves outside the rect are ignored but do not end the drag. Only the button release clears
    // m_dragging.
    if (!m_dragging || !inside) return inside ? 1 : 0;
    COLORREF c = 0;
    const CPoint local(pt.x - m_rect.left, pt.y - m_rect.top);
    if (ColorAt(pt, &c) && (c != m_color || local != m_marker)) {
        // A new colour goes through OnPick and its message. The same colour at a new point only
        // moves the marker and repaints, with no message.
        if (c != m_color) OnPick(local, c);
        else {
            m_marker = local;
            UpdateControl();
        }
    }
    return 1;
}

int ColorPickerBase::OnControlLButtonUp(UINT, CPoint pt) {
    // Any release ends the drag. The return value only says whether the release was inside the
    // control.
    m_dragging = 0;
    return m_rect.PtInRect(pt) ? 1 : 0;
}

// ---- CirclePalette ---------------------------------------------------------
CirclePalette::CirclePalette(MObject* parent, UINT id, CRect rect, int visible, int enabled)
    : ColorPickerBase(parent, id, rect, visible, enabled) {
    m_imageCount = 1;
}

int CirclePalette::SetImage(const wchar_t* file, int count) {
    const int ok = MControlFont::SetImage(file, count);
    // Only a successful load invalidates the face. A failed one keeps the previous wheel.
    if (ok) InvalidateFace();
    return ok;
}

CPoint CirclePalette::GetCenter() const {
    // Integer centre of the rect. For example, width 101 gives left + 50, and width 100 gives left
    // + 49.
    return CPoint(m_rect.left + (m_rect.Width() - 1) / 2, m_rect.top + (m_rect.Height() - 1) / 2);
}

// Half the shorter side less half a pixel. For example, 100x80 gives 39.5, so the rim's soft
// half-pixel still fits inside the face.
double CirclePalette::GetRadius() const { return std::min(m_rect.Width(), m_rect.Height()) / 2.0 - 0.5; }

void CirclePalette::RenderFace(Image& face) {
    const int w = face.Width(), h = face.Height();
    if (m_image && !m_image->IsNull()) {
        // A wheel picture is one picture whatever frame count it was set with.
        Graphics g(face);
        // The picture is stretched over the whole face.
        g.DrawImage(*m_image, CRect(0, 0, w, h), CRect(0, 0, m_image->Width(), m_image->Height()));
        return;
    }
    // A centre at (w - 1) / 2 is symmetric over pixel centres: w = 100 gives 49.5.
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    const double r = GetRadius();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const ARGB c = PaletteColor::WheelPixel(x - cx, y - cy, r);
            // Pixels outside the disc are left unwritten.
            if (c) face.SetPixel(x, y, c);
        }
}

void CirclePalette::SetColor(COLORREF color) {
    // This reverses WheelPixel. The angle comes from hue and the distance is radius times
    // saturation, with y subtracted because screen y grows downward. Value is ignored, so a dark
    // colour sits where its bright version does. For example, pure red on 101x101 with radius 50
    // goes to (lround(100), lround(50)) = (100, 50).
    double hue = 0, sat = 0;
    PaletteColor::ArgbToHsv(ColorRefToARGB(color), &hue, &sat, nullptr);
    const double r = GetRadius() * sat;
    const double a = hue * kPi / 180.0;
    m_marker = CPoint(static_cast<int>(std::lround((m_rect.Width() - 1) / 2.0 + std::cos(a) * r)),
                      static_cast<int>(std::lround((m_rect.Height() - 1) / 2.0 - std::sin(a) * r)));
    ColorPickerBase::SetColor(color);
}

void CirclePalette::DrawMarks(Graphics& g) {
    if (m_marker.x >= 0) DrawMarker(g, m_marker);
}

// ---- MPalette --------------------------------------------------------------
MPalette::MPalette(MObject* parent, UINT id, CRect rect, int visible)
    : ColorPickerBase(parent, id, rect, visible, 1),
      m_colors{RGB(0, 0, 0),     RGB(128, 128, 128), RGB(128, 0, 0),   RGB(128, 128, 0),
               RGB(0, 128, 0),   RGB(0, 128, 128),   RGB(0, 0, 128),   RGB(128, 0, 128),
               RGB(255, 255, 255), RGB(192, 192, 192), RGB(255, 0, 0), RGB(255, 255, 0),
               RGB(0, 255, 0),   RGB(0, 255, 255),   RGB(0, 0, 255),   RGB(255, 0, 255)} {}

void MPalette::SetColors(const std::vector<COLORREF>& colors, int columns) {
    m_colors = colors;
    // A non-positive column count becomes 1, so GetSwatchRect never divides by zero. The old
    // selection is cleared because indices may now name other colours.
    m_columns = columns > 0 ? columns : 1;
    m_selected = -1;
    InvalidateFace();
    UpdateControl();
}

CRect MPalette::GetSwatchRect(int index) const {
    if (index < 0 || index >= static_cast<int>(m_colors.size())) return CRect();
    // Rows round up, and cells use integer division, so leftover pixels at the right and bottom
    // stay unused. For example, 16 colours in 8 columns on 160x40 give 2 rows of 20x20 cells.
    // Index 9 is column 1, row 1, giving left+22, top+22 to left+38, top+38.
    const int rows = (static_cast<int>(m_colors.size()) + m_columns - 1) / m_columns;
    const int cw = m_rect.Width() / m_columns, ch = m_rect.Height() / std::max(rows, 1);
    const int col = index % m_columns, row = index / m_columns;
    // A gap of two pixels around each swatch holds the selection frame.
    CRect r(m_rect.left + col * cw + 2, m_rect.top + row * ch + 2, m_rect.left + (col + 1) * cw - 2,
            m_rect.top + (row + 1) * ch - 2);
    // Out-of-range indices and cells too small for the 2-pixel inset both give an empty rect,
    // which callers treat as "no swatch".
    return r.IsRectEmpty() ? CRect() : r;
}

int MPalette::SwatchAt(CPoint local) const {
    // Converts back to window coordinates because swatch rects are kept in window coordinates. The
    // scan is linear, and a point in a gap gives -1.
    const CPoint pt(local.x + m_rect.left, local.y + m_rect.top);
    for (int i = 0; i < static_cast<int>(m_colors.size()); ++i)
        if (GetSwatchRect(i).PtInRect(pt)) return i;
    return -1;
}

void MPalette::RenderFace(Image& face) {
    Graphics g(face);
    // Swatch rects are in window coordinates, so shifting by the rect's origin draws them at
    // face-local pixels.
    g.TranslateTransform(-m_rect.left, -m_rect.top);
    for (int i = 0; i < static_cast<int>(m_colors.size()); ++i) {
        const CRect r = GetSwatchRect(i);
        if (!r.IsRectEmpty()) g.FillRect(r, ColorRefToARGB(m_colors[static_cast<std::size_t>(i)]));
    }
}

void MPalette::DrawMarks(Graphics& g) {
    CRect r = GetSwatchRect(m_selected);
    if (r.IsRectEmpty()) return;
    r.OffsetRect(-m_rect.left, -m_rect.top);
    // The frame reaches two pixels left and above the swatch and one pixel right and below it,
    // inside the gap GetSwatchRect leaves.
    g.DrawRect(CRect(r.left - 2, r.top - 2, r.right + 1, r.bottom + 1), kSelectFrame, 1);
}

void MPalette::OnPick(CPoint local, COLORREF color) {
    // The selected swatch is found from the point, and the marker stays hidden because the
    // selection frame marks the choice instead.
    m_selected = SwatchAt(local);
    m_color = color;
    m_marker = CPoint(-1, -1);
    SendMessageW(27, color, static_cast<LPARAM>(color));
    UpdateControl();
}

void MPalette::SetColor(COLORREF color) {
    color &= 0x00FFFFFF;
    // With duplicate entries the first match is selected. A colour not in the list clears the
    // selection.
    auto it = std::find(m_colors.begin(), m_colors.end(), color);
    m_selected = it == m_colors.end() ? -1 : static_cast<int>(it - m_colors.begin());
    ColorPickerBase::SetColor(color);
}

// ---- CColorPalette ---------------------------------------------------------
namespace {
// Layout widths in pixels: the hue bar, the space between parts, and the preset strip's height.
constexpr int kHueBarWidth = 16;
constexpr int kPartGap = 6;
constexpr int kPresetHeight = 18;
}  // namespace

CColorPalette::CColorPalette(MObject* parent, UINT id, CRect rect, int visible)
    : ColorPickerBase(parent, id, rect, visible, 1),
      m_presets{RGB(255, 0, 0), RGB(255, 128, 0), RGB(255, 255, 0), RGB(0, 255, 0),
                RGB(0, 255, 255), RGB(0, 0, 255), RGB(255, 0, 255), RGB(255, 255, 255)} {}

void CColorPalette::SetPresets(const std::vector<COLORREF>& presets) {
    // An empty list also removes the strip, since GetFieldRect then uses the full height for the
    // field.
    m_presets = presets;
    InvalidateFace();
    UpdateControl();
}

CRect CColorPalette::GetFieldRect() const {
    // The field fills the left side. The hue bar of kHueBarWidth sits at the right after a
    // kPartGap gap, and the preset strip runs along the bottom when there are presets. For
    // example, a 200x150 control with presets gets a field 178 wide and 126 tall.
    const int bottom = m_presets.empty() ? m_rect.bottom : m_rect.bottom - kPresetHeight - kPartGap;
    return CRect(m_rect.left, m_rect.top, m_rect.right - kHueBarWidth - kPartGap, bottom);
}

CRect CColorPalette::GetHueRect() const {
    const CRect f = GetFieldRect();
    // The bar shares the field's top and bottom, so it stops above the preset strip.
    return CRect(m_rect.right - kHueBarWidth, f.top, m_rect.right, f.bottom);
}

CRect CColorPalette::GetPresetRect(int index) const {
    const int n = static_cast<int>(m_presets.size());
    if (index < 0 || index >= n) return CRect();
    // Every preset gets an equal integer share of the full width, inset one pixel on each side.
    // Remainder pixels at the right stay unused.
    const int cw = m_rect.Width() / n;
    return CRect(m_rect.left + index * cw + 1, m_rect.bottom - kPresetHeight, m_rect.left + (index + 1) * cw - 1,
                 m_rect.bottom);
}

void CColorPalette::RenderFace(Image& face) {
    const CPoint o = m_rect.TopLeft();
    CRect f = GetFieldRect();
    f.OffsetRect(-o.x, -o.y);
    for (int y = f.top; y < f.bottom; ++y)
        for (int x = f.left; x < f.right; ++x) {
            // Saturation runs 0 to 1 from left to right and value 1 to 0 from top to bottom, all
            // in the current hue. For example, in a 101-wide field, column 50 gets s = 0.5.
            const double s = f.Width() > 1 ? double(x - f.left) / (f.Width() - 1) : 1;
            const double v = f.Height() > 1 ? 1.0 - double(y - f.top) / (f.Height() - 1) : 1;
            face.SetPixel(x, y, PaletteColor::HsvToArgb(m_hue, s, v));
        }
    CRect hb = GetHueRect();
    hb.OffsetRect(-o.x, -o.y);
    for (int y = hb.top; y < hb.bottom; ++y) {
        // Hue runs 0 to 360 from top to bottom, so the bottom row wraps back to the same red as
        // the top row.
        const ARGB c = PaletteColor::HsvToArgb(hb.Height() > 1 ? 360.0 * (y - hb.top) / (hb.Height() - 1) : 0, 1, 1);
        for (int x = hb.left; x < hb.right; ++x) face.SetPixel(x, y, c);
    }
    Graphics g(face);
    g.TranslateTransform(-o.x, -o.y);
    for (int i = 0; i < static_cast<int>(m_presets.size()); ++i) {
        const CRect r = GetPresetRect(i);
        if (!r.IsRectEmpty()) g.FillRect(r, ColorRefToARGB(m_presets[static_cast<std::size_t>(i)]));
    }
}

void CColorPalette::DrawMarks(Graphics& g) {
    if (m_marker.x >= 0) DrawMarker(g, m_marker);
    // The hue bar's arrow sits beside the bar, never over its colours.
    const CRect hb = GetHueRect();
    if (hb.Height() > 1) {
        // The arrow's row is m_hue scaled over the bar's height, matching how OnPick turns a row
        // into a hue. x is two pixels left of the bar, in the gap.
        const int y = hb.top - m_rect.top + static_cast<int>(std::lround(m_hue / 360.0 * (hb.Height() - 1)));
        const int x = hb.left - m_rect.left - 2;
        g.DrawLine(x - 3, y, x, y, kMarkLight, 2);
    }
}

void CColorPalette::OnPick(CPoint local, COLORREF color) {
    const CPoint pt(local.x + m_rect.left, local.y + m_rect.top);
    const CRect f = GetFieldRect();
    const CRect hb = GetHueRect();
    if (hb.PtInRect(pt)) {
        // The bar's row gives the exact hue; the field then shows that hue at
        // full saturation and value where the marker goes.
        m_hue = hb.Height() > 1 ? 360.0 * (pt.y - hb.top) / (hb.Height() - 1) : 0;
        // The bottom row would give exactly 360, so it is folded to 0 to keep m_hue in [0, 360).
        if (m_hue >= 360.0) m_hue = 0;
        InvalidateFace();
        // The marker goes to the field's top-right corner, where s = 1 and v = 1.
        ColorPickerBase::OnPick(CPoint(f.right - 1 - m_rect.left, f.top - m_rect.top), color);
        return;
    }
    if (f.PtInRect(pt)) {
        ColorPickerBase::OnPick(local, color);
        return;
    }
    // A preset: the field takes its hue and the marker its place.
    SetColor(color);
    SendMessageW(27, color, static_cast<LPARAM>(color));
}

void CColorPalette::SetColor(COLORREF color) {
    double h = 0, s = 0, v = 0;
    PaletteColor::ArgbToHsv(ColorRefToARGB(color), &h, &s, &v);
    // Greys (s == 0) and an unchanged hue keep the field as it is, so choosing white or black does
    // not reset the field's hue.
    if (s > 0 && h != m_hue) {
        m_hue = h;
        InvalidateFace();
    }
    const CRect f = GetFieldRect();
    // The marker reverses RenderFace's mapping. For example, s = 1 and v = 0.5 in a 101x101 field
    // go to field-left + 100, field-top + 50.
    m_marker = CPoint(f.left - m_rect.left + static_cast<int>(std::lround(s * (f.Width() - 1))),
                      f.top - m_rect.top + static_cast<int>(std::lround((1 - v) * (f.Height() - 1))));
    ColorPickerBase::SetColor(color);
}

// ---- CColorSelect ----------------------------------------------------------
CColorSelect::CColorSelect(MObject* parent, UINT id, CRect rect, int visible)
    : ColorPickerBase(parent, id, rect, visible, 1) {}

ARGB CColorSelect::SpectrumPixel(int x, int y, int w, int h) {
    // Hue is x / w times 360, so the last column stays below 360. In the top half saturation rises
    // from 0 to 1 at full value. In the bottom half value falls from 1 to 0 at full saturation.
    // For example, with h = 101, row 25 gives s 0.5, v 1, and row 75 gives s 1, v 0.5.
    const double hue = w > 0 ? 360.0 * x / w : 0;
    const double t = h > 1 ? double(y) / (h - 1) : 0.5;
    if (t <= 0.5) return PaletteColor::HsvToArgb(hue, t * 2, 1);
    return PaletteColor::HsvToArgb(hue, 1, (1 - t) * 2);
}

void CColorSelect::RenderFace(Image& face) {
    const int w = face.Width(), h = face.Height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) face.SetPixel(x, y, SpectrumPixel(x, y, w, h));
}

void CColorSelect::SetColor(COLORREF color) {
    double hue = 0, s = 0, v = 0;
    PaletteColor::ArgbToHsv(ColorRefToARGB(color), &hue, &s, &v);
    const int w = m_rect.Width(), h = m_rect.Height();
    // A colour with s below 1 goes to the top half at s / 2, ignoring its value. A fully saturated
    // colour goes to the bottom half at 1 - v / 2.
    const double t = s < 1 ? s / 2 : 1 - v / 2;
    // The modulo wraps hues near 360 to column 0. For example, w = 200 and hue 359.5 give
    // lround(199.7) = 200, which becomes 0. std::max keeps a zero-width control from taking a
    // modulo by zero.
    m_marker = CPoint(static_cast<int>(std::lround(hue / 360.0 * w)) % std::max(w, 1),
                      static_cast<int>(std::lround(t * (h - 1))));
    ColorPickerBase::SetColor(color);
}

void CColorSelect::DrawMarks(Graphics& g) {
    if (m_marker.x >= 0) DrawMarker(g, m_marker);
}
