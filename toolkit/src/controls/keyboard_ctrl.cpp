// KeyboardCtrl: keys over a keyboard picture, drawn into an off-screen cache.
//
// Sections: construction - picture and keys - per-key setters - lighting
// preview - painting - mouse - key tip.
//
// Locking: m_keyLock guards the key records, the picture and the frame data,
// which the program's worker and engine threads change while the UI thread
// paints. Repaint requests (UpdateControl) are made only after the lock is
// released, so the lock is never held while calling into the window.
#include "tavri/keyboard_ctrl.h"

#include "spatial_nav.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/menu.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(KeyboardCtrl, "KeyboardCtrl", kFactoryBoth, new KeyboardCtrl(parent, id, rect, visible))

namespace {

constexpr ARGB kBoxFill = 0xFF007ACC;
constexpr ARGB kLabelWhite = 0xFFFFFFFF;
constexpr ARGB kLabelShadow = 0xFF505050;
constexpr ARGB kSelectOutline = 0xFFFF7D00;
constexpr ARGB kBandPen = 0xFF4CFF29;
constexpr int kOutlineRadius = 12;
constexpr float kOutlineWidth = 2;  // rounded, not filled
// A band under this many pixels wide or high selects nothing.
constexpr int kMinBand = 6;
// Moves shorter than this in both directions do not move the band.
constexpr int kBandStep = 21;
constexpr COLORREF kMusicResetColor = 0x00FFFF00;
constexpr int kTextRenderingClearTypeGridFit = 5;

CString DefaultFamily() {
    const FontFamily* f = PaintManager::ToolkitFontFamily();
    return f ? f->family : CString(L"Open Sans Semibold");
}

}  // namespace

// ---- construction ----------------------------------------------------------
KeyboardCtrl::KeyboardCtrl(MObject* parent, UINT id, CRect rect, int visible) : MPanel(parent, id, rect, visible) {
    m_tabStop = 1;
}

KeyboardCtrl::~KeyboardCtrl() {
    // The tip window goes first: it must not outlive the control it explains.
    m_tips.reset();
    std::lock_guard<std::mutex> lock(m_keyLock);
    m_keys.clear();
    m_picture.reset();
    m_frameData.clear();
}

const wchar_t* KeyboardCtrl::GetClassNameW() { return L"KeyboardCtrl"; }

void KeyboardCtrl::InitControl(PaintManager* manager) {
    MPanel::InitControl(manager);
    InitScrollBar();
    AddMTimer();
    SetControlRect(m_rect);
}

// ---- picture and keys ------------------------------------------------------
void KeyboardCtrl::SetKeyboardImage(CString file) {
    // Decoded outside the lock; a painter never waits for a file.
    std::unique_ptr<Image> picture = MRender::LoadImageFromFile(PaintManager::GetSkinFolder() + file);
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        m_picture = std::move(picture);
        m_scaledPicture = Image();
        m_incremental = false;  // the outlines lie over another picture now
    }
    UpdateControl();
}

void KeyboardCtrl::SetWidthAndHeight(int w, int h) {
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        m_pictureWidth = w;
        m_pictureHeight = h;
        m_scaledPicture = Image();
        m_incremental = false;
        if (!m_rect.IsRectEmpty()) {
            m_scale = 1.0;
            m_originY = 0;
            m_originX = (m_rect.Width() - w) / 2;
        }
    }
    UpdateControl();
}

CRect KeyboardCtrl::GetRealRect(CRect r) {
    r.OffsetRect(m_originX, m_originY);
    return r;
}

CRect KeyboardCtrl::ClientRectOf(const CRect& keyRect) const {
    CRect r = keyRect;
    r.OffsetRect(m_originX + m_rect.left, m_originY + m_rect.top);
    return r;
}

int KeyboardCtrl::AddKeyItem(const wchar_t* name, const wchar_t* text, DWORD keyValue, CRect rect, CString iconFile) {
    auto key = std::make_unique<KEY_INFO>();
    key->keyValue = keyValue;
    key->name = name;
    key->text = text;
    key->rect = rect;
    if (!iconFile.empty()) {
        key->icon = MRender::LoadImageFromFile(PaintManager::GetSkinFolder() + iconFile);
        if (key->icon) {
            key->iconWidth = key->icon->Width();
            key->iconHeight = key->icon->Height();
        }
    }
    std::lock_guard<std::mutex> lock(m_keyLock);
    key->index = static_cast<int>(m_keys.size());
    m_keys.push_back(std::move(key));
    return m_keys.back()->index;
}

void KeyboardCtrl::ClearItem() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    m_keys.clear();
    // Indexes into the old list must not pick keys of the next one.
    m_hoverIndex = -1;
    m_selectIndex = -1;
}

std::vector<KEY_INFO> KeyboardCtrl::GetKeyItems() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    std::vector<KEY_INFO> out;
    out.reserve(m_keys.size());
    for (const auto& k : m_keys) out.push_back(*k);
    return out;
}

int KeyboardCtrl::GetKeyCount() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    return static_cast<int>(m_keys.size());
}

KEY_INFO* KeyboardCtrl::FindKeyLocked(DWORD keyValue) {
    for (const auto& k : m_keys)
        if (k->keyValue == keyValue) return k.get();
    return nullptr;
}

void KeyboardCtrl::SetSelectItem(int index) { m_selectIndex = index; }

// ---- per-key setters -------------------------------------------------------
void KeyboardCtrl::SetKeyCheck(DWORD keyValue, int check) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    if (KEY_INFO* k = FindKeyLocked(keyValue)) k->check = check;
}

void KeyboardCtrl::ResetAllItemCheck(int check) {
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        for (const auto& k : m_keys) k->check = check;
        m_selectIndex = -1;
    }
    UpdateControl();
}

int KeyboardCtrl::GetCheckItemCount() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    return static_cast<int>(std::count_if(m_keys.begin(), m_keys.end(), [](const auto& k) { return k->check != 0; }));
}

void KeyboardCtrl::SetKeyColor(DWORD keyValue, COLORREF color) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    if (KEY_INFO* k = FindKeyLocked(keyValue)) k->color = color;
}

std::vector<std::pair<DWORD, COLORREF>> KeyboardCtrl::GetKeyColors() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    std::vector<std::pair<DWORD, COLORREF>> out;
    out.reserve(m_keys.size());
    for (const auto& k : m_keys) out.emplace_back(k->keyValue, k->color);
    return out;
}

COLORREF KeyboardCtrl::GetKeyColor(DWORD keyValue) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    const KEY_INFO* k = FindKeyLocked(keyValue);
    return k ? k->color : 0;
}

void KeyboardCtrl::ResetAllItemsColor(COLORREF color) {
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        for (const auto& k : m_keys) k->color = color;
    }
    UpdateControl();
}

void KeyboardCtrl::SetAllSelectColor(COLORREF color) {
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        const int selected = m_selectIndex;
        for (const auto& k : m_keys)
            if (k->check || k->index == selected) k->color = color;
    }
    UpdateControl();
}

void KeyboardCtrl::SetLightModeColor(int white, COLORREF color) {
    ResetAllItemsColor(white ? 0x00FFFFFF : color);
}

void KeyboardCtrl::SetKeyDesc(DWORD keyValue, CString desc) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    if (KEY_INFO* k = FindKeyLocked(keyValue)) {
        k->name = desc;
        k->text = desc;
    }
}

void KeyboardCtrl::SetTipKey(DWORD keyValue, CString tip1, CString tip2) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    if (KEY_INFO* k = FindKeyLocked(keyValue)) {
        k->tip1 = tip1;
        k->tip2 = tip2;
    }
}

void KeyboardCtrl::ResetTipKey() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    for (const auto& k : m_keys) {
        k->tip1.clear();
        k->tip2.clear();
    }
}

// ---- modes and lighting preview --------------------------------------------
void KeyboardCtrl::SetKeyboardCtrlMode(int mode) {
    m_mode = mode;
    UpdateControl();
    WakeTick();
}

void KeyboardCtrl::SetLightModeData(const BYTE* data, int len) {
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (!data || len <= 0) {
            m_frameData.clear();
            m_frameCount = 0;
        } else {
            m_frameData.assign(data, data + len);
            // No keys, no frames: the key count divides.
            m_frameCount = m_keys.empty() ? 0 : len / static_cast<int>(m_keys.size());
        }
        m_frameIndex = 0;
    }
    UpdateControl();
    WakeTick();
}

int KeyboardCtrl::GetFrameCount() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    return m_frameCount;
}

int KeyboardCtrl::GetFrameIndex() {
    std::lock_guard<std::mutex> lock(m_keyLock);
    return m_frameIndex;
}

void KeyboardCtrl::SetLightSpeed(int speed) {
    static constexpr int kTicks[] = {5, 4, 3, 2};
    m_ticksPerFrame = speed >= 0 && speed < 4 ? kTicks[speed] : 1;
}

void KeyboardCtrl::SetMusicBrightness(int brightness) {
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (brightness == m_musicBrightness) return;
        for (const auto& k : m_keys) k->color = kMusicResetColor;
        m_musicBrightness = brightness;
    }
    UpdateControl();
}

int KeyboardCtrl::OnControlTimer() {
    m_ticked = 1;
    if (!m_visible) return 0;
    if (m_mode != kModeLighting) return 1;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (m_frameData.empty() || m_frameCount <= 0) return 0;
        if (++m_tickCount < m_ticksPerFrame) return 1;
        m_tickCount = 0;
        const int next = (m_frameIndex + 1) % m_frameCount;
        // A frame that shows the same alphas as the one on screen needs no
        // repaint (one-frame data, or a steady effect).
        const std::size_t n = m_keys.size();
        const std::size_t from = n * static_cast<std::size_t>(m_frameIndex);
        const std::size_t to = n * static_cast<std::size_t>(next);
        changed = next != m_frameIndex &&
                  (to + n > m_frameData.size() || from + n > m_frameData.size() ||
                   std::memcmp(m_frameData.data() + from, m_frameData.data() + to, n) != 0);
        m_frameIndex = next;
    }
    if (changed) UpdateControl();
    return 1;
}

// ---- painting --------------------------------------------------------------
const Image* KeyboardCtrl::ScaledPicture() {
    if (!m_picture) return nullptr;
    const int w = m_pictureWidth > 0 ? m_pictureWidth : m_picture->Width();
    const int h = m_pictureHeight > 0 ? m_pictureHeight : m_picture->Height();
    // Stretched once per picture and size, so a redraw only copies it.
    if (m_scaledPicture.IsNull() || m_scaledPicture.Width() != w || m_scaledPicture.Height() != h) {
        m_opaqueBands.clear();
        m_scaledPicture = Image(w, h);
        if (m_scaledPicture.IsNull()) return nullptr;
        {
            Graphics g(m_scaledPicture);
            g.DrawImage(*m_picture, CRect(0, 0, w, h));
        }
        if (m_scaledPicture.PixelRatio() == 1) {
            const std::uint32_t* bits = m_scaledPicture.Bits();
            const int stride = m_scaledPicture.Stride();
            for (int y = 0; y < h; ++y) {
                const std::uint32_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
                int left = 0, right = 0;
                for (int x = 0; x < w;) {
                    if ((row[x] >> 24) != 0xFF) {
                        ++x;
                        continue;
                    }
                    const int start = x;
                    while (x < w && (row[x] >> 24) == 0xFF) ++x;
                    if (x - start > right - left) left = start, right = x;
                }
                OpaqueBand* last = m_opaqueBands.empty() ? nullptr : &m_opaqueBands.back();
                if (last && last->bottom == y && last->left == left && last->right == right) ++last->bottom;
                else m_opaqueBands.push_back(OpaqueBand{y, y + 1, left, right});
            }
        }
    }
    return &m_scaledPicture;
}

KeyboardCtrl::OutlineShape& KeyboardCtrl::OutlineMask(int w, int h) {
    const auto key = std::make_pair(w, h);
    auto it = m_outlineMasks.find(key);
    if (it != m_outlineMasks.end()) return it->second;
    // A layout has a handful of key sizes; a runaway one must not grow this.
    if (m_outlineMasks.size() >= 256) m_outlineMasks.clear();
    OutlineShape& shape = m_outlineMasks[key];
    if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return shape;
    Image img(w, h);
    {
        Graphics g(img);
        g.SetAntiAlias(true);
        g.DrawRoundRect(CRect(0, 0, w, h), kOutlineRadius, 0xFFFFFFFF, kOutlineWidth);
    }
    const std::uint32_t* bits = img.Bits();
    const int stride = img.Stride();
    const int ratio = img.PixelRatio();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (const std::uint32_t a = bits[static_cast<std::ptrdiff_t>(y) * ratio * stride + x * ratio] >> 24) {
                shape.pixels.push_back(OutlinePixel{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                                                    static_cast<std::uint8_t>(a)});
                shape.inset = std::max(shape.inset, std::min({x, y, w - 1 - x, h - 1 - y}) + 1);
            }
    return shape;
}

namespace {
// x / 255, rounded, for x in 0..255 * 255.
inline std::uint32_t Div255(std::uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}
// The same for two values in bits 0-15 and 16-31.
inline std::uint32_t Div255Pair(std::uint32_t x) {
    x += 0x00800080u;
    return ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}
}  // namespace

namespace {

// One outline pixel over `below`: source over on premultiplied pixels,
// (solid * a + below * (255 - a)) / 255 per channel, two channels to a word
// (neither sum passes 16 bits).
inline std::uint32_t Over(std::uint32_t solid, std::uint32_t a, std::uint32_t below) {
    if (a == 255) return solid;
    if (a == 0) return below;
    const std::uint32_t keep = 255 - a;
    const std::uint32_t rb = Div255Pair((solid & 0x00FF00FFu) * a + (below & 0x00FF00FFu) * keep);
    const std::uint32_t ag = Div255Pair(((solid >> 8) & 0x00FF00FFu) * a + ((below >> 8) & 0x00FF00FFu) * keep);
    return rb | (ag << 8);
}

}  // namespace

void KeyboardCtrl::BlendOutline(const CRect& r, ARGB color, const std::uint32_t* base, std::uint32_t* save) {
    const std::uint32_t alpha = static_cast<std::uint32_t>(ARGBAlpha(color));
    if (alpha == 0 && !base && !save) return;
    OutlineShape& shape = OutlineMask(r.Width(), r.Height());
    const std::vector<OutlinePixel>& mask = shape.pixels;
    std::uint32_t* bits = m_memBitmap.Bits();
    if (!bits) return;
    const int stride = m_memBitmap.Stride();
    const int w = m_memBitmap.Width();
    const int h = m_memBitmap.Height();
    const std::uint32_t solid = 0xFF000000u | (color & 0x00FFFFFFu);
    const std::size_t n = mask.size();
    if (r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h) {
        // Keys inside the cache (all of them, normally): offsets into the
        // cache's rows, kept with the mask, and no bounds test.
        if (shape.offsetStride != stride) {
            shape.offsets.resize(n);
            shape.coverage.resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                shape.offsets[i] = mask[i].dy * stride + mask[i].dx;
                shape.coverage[i] = mask[i].coverage;
            }
            shape.offsetStride = stride;
        }
        std::uint32_t* origin = bits + static_cast<std::ptrdiff_t>(r.top) * stride + r.left;
        const std::int32_t* off = shape.offsets.data();
        const std::uint8_t* cov = shape.coverage.data();
        std::size_t i = 0;
#ifdef __SSE2__
        {
            // Four pixels at a time in 16-bit lanes, with the same rounding
            // as Over(), so both give the same pixels. Animations blend over
            // the pixels kept below each outline (`base`); a full redraw
            // blends over the cache and keeps what it finds (`save`).
            const __m128i zero = _mm_setzero_si128();
            const __m128i lanes255 = _mm_set1_epi16(255);
            const __m128i half = _mm_set1_epi16(128);
            const __m128i alphaLanes = _mm_set1_epi16(static_cast<short>(alpha));
            const __m128i solidLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(solid)), zero);
            auto div255 = [&](__m128i x) {
                x = _mm_add_epi16(x, half);
                return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
            };
            // Two pixels' channels over their coverage `a` (one value per pixel, in all four lanes of it).
            auto blend = [&](__m128i below, __m128i a) {
                const __m128i keep = _mm_sub_epi16(lanes255, a);
                return div255(_mm_add_epi16(_mm_mullo_epi16(solidLanes, a), _mm_mullo_epi16(below, keep)));
            };
            for (; i + 4 <= n; i += 4) {
                std::uint32_t c4;
                std::memcpy(&c4, cov + i, 4);
                __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c4)), zero);  // 4 x 16 bits
                if (alpha != 255) a = div255(_mm_mullo_epi16(a, alphaLanes));
                a = _mm_unpacklo_epi16(a, a);                                                  // a0 a0 a1 a1 a2 a2 a3 a3
                const __m128i aLo = _mm_unpacklo_epi32(a, a);                                  // a0 x4, a1 x4
                const __m128i aHi = _mm_unpackhi_epi32(a, a);                                  // a2 x4, a3 x4
                __m128i below;
                if (base) {
                    below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
                } else {
                    alignas(16) const std::uint32_t found[4] = {origin[off[i]], origin[off[i + 1]], origin[off[i + 2]],
                                                                origin[off[i + 3]]};
                    below = _mm_load_si128(reinterpret_cast<const __m128i*>(found));
                }
                if (save) _mm_storeu_si128(reinterpret_cast<__m128i*>(save + i), below);
                const __m128i lo = blend(_mm_unpacklo_epi8(below, zero), aLo);
                const __m128i hi = blend(_mm_unpackhi_epi8(below, zero), aHi);
                alignas(16) std::uint32_t out[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
                origin[off[i]] = out[0];
                origin[off[i + 1]] = out[1];
                origin[off[i + 2]] = out[2];
                origin[off[i + 3]] = out[3];
            }
        }
#endif
        for (; i < n; ++i) {
            std::uint32_t& d = origin[off[i]];
            if (save) save[i] = d;
            const std::uint32_t a = alpha == 255 ? cov[i] : Div255(alpha * cov[i]);
            d = Over(solid, a, base ? base[i] : d);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const OutlinePixel& p = mask[i];
        const int x = r.left + p.dx;
        const int y = r.top + p.dy;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        std::uint32_t& d = bits[static_cast<std::ptrdiff_t>(y) * stride + x];
        if (save) save[i] = d;
        const std::uint32_t a = alpha == 255 ? p.coverage : Div255(alpha * p.coverage);
        d = Over(solid, a, base ? base[i] : d);
    }
}

namespace {

// A colour the outline of a key never has: the window may not show the key
// as the cache does.
constexpr ARGB kStale = 0x00000001;

bool Inside(const CRect& p, const CRect& a) {
    return p.left >= a.left && p.top >= a.top && p.right <= a.right && p.bottom <= a.bottom;
}

// A paint's area, sorted by top and left so that the rectangle holding a
// strip is found without looking at all of them.
class PaintArea {
public:
    explicit PaintArea(const std::vector<CRect>& rects) : m_rects(rects) {
        std::sort(m_rects.begin(), m_rects.end(), [](const CRect& a, const CRect& b) {
            return a.top != b.top ? a.top < b.top : a.left < b.left;
        });
    }
    bool Holds(const CRect& p) const {
        // Most often a rectangle starts on the strip's own line.
        auto it = std::upper_bound(m_rects.begin(), m_rects.end(), p, [](const CRect& v, const CRect& e) {
            return v.top != e.top ? v.top < e.top : v.left < e.left;
        });
        if (it != m_rects.begin() && Inside(p, *std::prev(it))) return true;
        for (auto a = m_rects.begin(); a != it; ++a)
            if (Inside(p, *a)) return true;
        return false;
    }
    bool Holds(const std::vector<CRect>& parts) const {
        return std::all_of(parts.begin(), parts.end(), [&](const CRect& p) { return Holds(p); });
    }

private:
    std::vector<CRect> m_rects;
};

// Strips of neighbouring keys on one line become one rectangle; painting
// the gap between them costs less than another rectangle.
void MergeParts(std::vector<CRect>& parts) {
    // Up to the inside of a small key: a key row then needs a few rectangles.
    constexpr int kGap = 6;
    std::sort(parts.begin(), parts.end(), [](const CRect& a, const CRect& b) {
        if (a.top != b.top) return a.top < b.top;
        if (a.bottom != b.bottom) return a.bottom < b.bottom;
        return a.left < b.left;
    });
    std::vector<CRect> out;
    for (const CRect& p : parts) {
        if (!out.empty() && out.back().top == p.top && out.back().bottom == p.bottom && p.left <= out.back().right + kGap) {
            out.back().right = std::max(out.back().right, p.right);
            continue;
        }
        out.push_back(p);
    }
    parts.swap(out);
}

}  // namespace

ARGB KeyboardCtrl::OutlineColorLocked(std::size_t i, int mode) const {
    const KEY_INFO& k = *m_keys[i];
    ARGB c = 0;
    switch (mode) {
    case kModeSelect:
        c = k.check || k.index == m_hoverIndex || k.index == m_selectIndex ? kSelectOutline : 0;
        break;
    case kModeLighting: {
        const std::size_t at = m_keys.size() * static_cast<std::size_t>(m_frameIndex) + i;
        const int alpha = m_frameCount > 0 && at < m_frameData.size() ? m_frameData[at] : 255;
        c = MakeARGB(alpha, 0x00, 0xFF, 0xFF);
        break;
    }
    default:
        c = ColorRefToARGB(k.color);
        break;
    }
    return ARGBAlpha(c) == 0 ? 0 : c;
}

bool KeyboardCtrl::IncrementalLocked() const {
    if (!m_incremental || m_cacheMode != m_mode || m_memBitmap.IsNull() || m_memSize != m_rect.Size()) return false;
    if (m_keys.size() != m_drawnRects.size()) return false;
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i]->rect != m_drawnRects[i]) return false;
    return true;
}

std::vector<CRect> KeyboardCtrl::RingParts(const CRect& keyRect) {
    CRect r = ClientRectOf(keyRect);
    const int t = OutlineMask(keyRect.Width(), keyRect.Height()).inset;
    if (r.Width() <= 2 * t || r.Height() <= 2 * t) return {r};
    return {CRect(r.left, r.top, r.right, r.top + t), CRect(r.left, r.bottom - t, r.right, r.bottom),
            CRect(r.left, r.top + t, r.left + t, r.bottom - t), CRect(r.right - t, r.top + t, r.right, r.bottom - t)};
}

bool KeyboardCtrl::GetDirtyParts(std::vector<CRect>& parts) {
    if (!m_update || m_banding || m_bandDrawn) return false;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (!IncrementalLocked()) return false;
        const int mode = m_mode;
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            if (OutlineColorLocked(i, mode) == m_drawnColor[i]) continue;
            for (const CRect& p : RingParts(m_keys[i]->rect)) parts.push_back(p);
        }
    }
    // Nothing changed: the cache and the window already show every outline,
    // so nothing is repainted (an engine may ask 65 times a second while the
    // music is silent).
    MergeParts(parts);
    return true;
}

bool KeyboardCtrl::ReplacesArea(const CRect& clip) {
    // Only a valid cache is copied without looking below; one that must be
    // redrawn takes in the window's pixels first.
    if (!m_update || m_memBitmap.IsNull() || m_memSize != m_rect.Size()) return false;
    if (clip.left < m_rect.left || clip.top < m_rect.top || clip.right > m_rect.right || clip.bottom > m_rect.bottom)
        return false;
    // Children (the scroll bars) may draw with transparency over the cache,
    // which is fine; areas of the control are drawn below it and hidden.
    return true;
}

void KeyboardCtrl::RefreshOutlines() {
    if (!m_manager) return;
    const unsigned serial = m_manager->GetPaintSerial();
    if (serial == m_refreshSerial) return;
    m_refreshSerial = serial;
    const PaintArea area(m_manager->GetPaintRects());
    std::lock_guard<std::mutex> lock(m_keyLock);
    if (!IncrementalLocked()) return;
    const int mode = m_mode;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        const ARGB c = OutlineColorLocked(i, mode);
        if (c == m_drawnColor[i]) continue;
        // A key this paint does not show stays as it is: the next request
        // lists it.
        if (!area.Holds(RingParts(m_keys[i]->rect))) continue;
        BlendOutline(GetRealRect(m_keys[i]->rect), c, m_ringBase[i].data());
        m_drawnColor[i] = c;
    }
}

void KeyboardCtrl::DrawTextAndIcon(Graphics& g, const KEY_INFO& key, const CRect& box, const Font& font) {
    const StringFormat centred(1, 4);
    auto label = [&](const CRect& r) {
        if (key.name.empty()) return;
        CRect shadow = r;
        shadow.OffsetRect(1, 1);
        g.DrawString(key.name, font, shadow, centred, kLabelShadow);
        g.DrawString(key.name, font, r, centred, kLabelWhite);
    };
    // A long label is cut at the key's edge, never drawn over its neighbours.
    g.Save();
    g.IntersectClip(box);
    if (key.icon && !key.name.empty()) {
        CRect text = box;
        text.bottom -= 20;
        label(text);
        const int x = box.left + (box.Width() - key.iconWidth) / 2;
        g.DrawImage(*key.icon, x, box.bottom - 20);
    } else if (key.icon) {
        g.DrawImage(*key.icon, box.left + (box.Width() - key.iconWidth) / 2,
                    box.top + (box.Height() - key.iconHeight) / 2);
    } else {
        label(box);
    }
    g.Restore();
}

void KeyboardCtrl::DrawBoxes(Graphics& g) {
    FontFamily* family = GetFontFamily(m_fontName);
    const Font font(family ? family->family : DefaultFamily(), static_cast<float>(10.0 * m_scale), m_fontStyle);
    for (const auto& k : m_keys) {
        const CRect r = GetRealRect(k->rect);
        CRect fill = r;
        fill.DeflateRect(1, 1);
        g.FillRect(fill, kBoxFill);
        DrawTextAndIcon(g, *k, r, font);
    }
}

void KeyboardCtrl::DrawKeys(HDC& hdc) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    m_incremental = false;
    const int mode = m_mode;
    const bool pictureMode = mode >= kModeSelect && mode <= kModeMusic;
    const Image* picture = pictureMode ? ScaledPicture() : nullptr;
    const CRect cache(0, 0, m_memBitmap.Width(), m_memBitmap.Height());
    if (!picture || m_opaqueBands.empty()) CopyWindowToMem(hdc);
    if (mode == kModeBoxes) {
        Graphics g(m_memBitmap);
        g.SetTextRenderingHint(kTextRenderingClearTypeGridFit);
        g.SetAntiAlias(true);
        DrawBoxes(g);
        return;
    }
    if (!picture) return;
    {
        // The painter is done before the outlines go straight into the pixels.
        Graphics g(m_memBitmap);
        if (m_opaqueBands.empty()) {
            g.DrawImage(*picture, m_originX, m_originY);
        } else {
            // The window shows only where the picture is not opaque: those
            // strips are copied from it and the picture blended over them;
            // the opaque part of each row is copied alone.
            const CPoint o = hdc->DeviceOffset();
            auto fromWindow = [&](const CRect& strip) {
                CRect r;
                if (!r.IntersectRect(strip, cache)) return;
                CRect from = r;
                from.OffsetRect(m_rect.left + o.x, m_rect.top + o.y);
                g.CopyImage(hdc->Target(), r.left, r.top, from);
            };
            const int x0 = m_originX, y0 = m_originY, pw = picture->Width();
            fromWindow(CRect(0, 0, cache.right, y0));
            fromWindow(CRect(0, y0 + picture->Height(), cache.right, cache.bottom));
            for (const OpaqueBand& b : m_opaqueBands) {
                const int top = y0 + b.top, bottom = y0 + b.bottom;
                if (b.right <= b.left) {
                    fromWindow(CRect(0, top, cache.right, bottom));
                    g.DrawImage(*picture, CRect(x0, top, x0 + pw, bottom), CRect(0, b.top, pw, b.bottom));
                    continue;
                }
                fromWindow(CRect(0, top, x0 + b.left, bottom));
                fromWindow(CRect(x0 + b.right, top, cache.right, bottom));
                if (b.left > 0) g.DrawImage(*picture, CRect(x0, top, x0 + b.left, bottom), CRect(0, b.top, b.left, b.bottom));
                if (b.right < pw)
                    g.DrawImage(*picture, CRect(x0 + b.right, top, x0 + pw, bottom), CRect(b.right, b.top, pw, b.bottom));
                g.CopyImage(*picture, x0 + b.left, top, CRect(b.left, b.top, b.right, b.bottom));
            }
        }
    }
    // The pixels below each outline are kept, so that a later change of
    // colours redraws only outlines (on one-to-one surfaces, with keys that
    // do not overlap).
    const std::size_t n = m_keys.size();
    bool track = m_memBitmap.PixelRatio() == 1;
    for (std::size_t i = 0; track && i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (m_keys[i]->rect.Intersects(m_keys[j]->rect)) {
                track = false;
                break;
            }
    const PaintArea area(m_manager ? m_manager->GetPaintRects() : std::vector<CRect>());
    m_drawnColor.assign(track ? n : 0, kStale);
    m_drawnRects.clear();
    m_ringBase.resize(track ? n : 0);
    // The coverage masks are in logical pixels: a denser cache gets its
    // outlines from the painter, at its own resolution.
    std::optional<Graphics> painter;
    if (m_memBitmap.PixelRatio() != 1) {
        painter.emplace(m_memBitmap);
        painter->SetAntiAlias(true);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const KEY_INFO& k = *m_keys[i];
        const ARGB c = OutlineColorLocked(i, mode);
        const CRect r = GetRealRect(k.rect);
        if (painter) {
            if (ARGBAlpha(c) != 0) painter->DrawRoundRect(r, kOutlineRadius, c, kOutlineWidth);
            continue;
        }
        if (!track) {
            BlendOutline(r, c);
            continue;
        }
        m_ringBase[i].resize(OutlineMask(r.Width(), r.Height()).pixels.size());
        BlendOutline(r, c, nullptr, m_ringBase[i].data());
        m_drawnRects.push_back(k.rect);
        // Shown only where this paint reaches: elsewhere the window keeps
        // what it had until the key is asked for again.
        if (area.Holds(RingParts(k.rect))) m_drawnColor[i] = c;
    }
    m_incremental = track;
    m_cacheMode = mode;
}

void KeyboardCtrl::DrawControl(HDC& hdc, CRect) {
    const int w = m_rect.Width();
    const int h = m_rect.Height();
    if (!hdc || w <= 0 || h <= 0) return;
    if (!m_update || m_memBitmap.IsNull()) {
        // The design's 1 ms wait before a redraw only paced painting; the
        // window already merges paint requests, so nothing sleeps here.
        UpdateMemDC(hdc, w, h);
        if (m_manager) m_refreshSerial = m_manager->GetPaintSerial();
        DrawKeys(hdc);
    } else {
        RefreshOutlines();
    }
    // The cache already holds what lies below: copied, not blended again.
    hdc->CopyImage(m_memBitmap, m_rect.left, m_rect.top, CRect(0, 0, w, h));
    m_bandDrawn = m_banding && m_mode == kModeSelect;
    if (m_bandDrawn) {
        const CRect band(std::min(m_anchor.x, m_current.x), std::min(m_anchor.y, m_current.y),
                         std::max(m_anchor.x, m_current.x), std::max(m_anchor.y, m_current.y));
        hdc->DrawRect(band, kBandPen, 2, DashStyle::Dot);
    }
}

// ---- mouse -----------------------------------------------------------------
int KeyboardCtrl::HitTest(CPoint pt) {
    std::lock_guard<std::mutex> lock(m_keyLock);
    for (const auto& k : m_keys)
        if (ClientRectOf(k->rect).PtInRect(pt)) return k->index;
    return -1;
}

void KeyboardCtrl::ClearBand() {
    m_banding = 0;
    m_anchor = CPoint();
    m_current = CPoint();
}

void KeyboardCtrl::UpdateBandSelection() {
    const CRect band(std::min(m_anchor.x, m_current.x), std::min(m_anchor.y, m_current.y),
                     std::max(m_anchor.x, m_current.x), std::max(m_anchor.y, m_current.y));
    const bool empty = band.Width() < kMinBand || band.Height() < kMinBand;
    std::lock_guard<std::mutex> lock(m_keyLock);
    for (const auto& k : m_keys) k->check = !empty && ClientRectOf(k->rect).Intersects(band) ? 1 : 0;
}

int KeyboardCtrl::OnControlMouseMove(UINT flags, CPoint pt) {
    if (!m_enabled) return 0;
    const bool inside = m_rect.PtInRect(pt) != 0;
    if (m_frameSelectEnabled && (flags & (MK_LBUTTON | MK_RBUTTON))) {
        if (!inside) return 0;
        if (std::abs(pt.x - m_current.x) < kBandStep && std::abs(pt.y - m_current.y) < kBandStep) return 1;
        m_current = pt;
        m_banding = 1;
        UpdateBandSelection();
        UpdateControl();
        return 1;
    }
    const int old = m_hoverIndex;
    if (inside) {
        KEY_INFO* key = nullptr;
        CRect keyRect;
        {
            std::lock_guard<std::mutex> lock(m_keyLock);
            if (old >= 0 && old < static_cast<int>(m_keys.size())) {
                keyRect = ClientRectOf(m_keys[old]->rect);
                if (keyRect.PtInRect(pt)) key = m_keys[old].get();
            }
        }
        if (key) {
            if (m_tipsEnabled) SetTips(key, keyRect, true);
            return 1;
        }
        m_hoverIndex = -1;
        SetTips(nullptr, CRect(), false);
        m_hoverIndex = HitTest(pt);
    } else {
        m_hoverIndex = -1;
        SetTips(nullptr, CRect(), false);
    }
    if (m_hoverIndex != old && Repaintable()) UpdateControl();
    return inside ? 1 : 0;
}

int KeyboardCtrl::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    if (m_banding) {
        ClearBand();
        UpdateControl();
    }
    const int old = m_selectIndex;
    if (m_rect.PtInRect(pt)) {
        m_anchor = pt;
        m_current = pt;
        m_selectIndex = m_hoverIndex.load();
    } else {
        ClearBand();
    }
    if (m_selectIndex != old) tavri::AccNotify(this, tavri::AccEvent::Selection, m_selectIndex);
    if (m_selectIndex != old && Repaintable()) UpdateControl();
    return 1;
}

int KeyboardCtrl::OnControlLButtonUp(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    if (m_banding) {
        ClearBand();
        UpdateControl();
    }
    if (!m_rect.PtInRect(pt)) return 1;
    ReportClick();
    return 1;
}

void KeyboardCtrl::ReportClick() {
    m_currentKeyValue = 0;
    const int selected = m_selectIndex;
    DWORD value = 0;
    bool toggled = false;
    if (selected != -1) {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (selected >= 0 && selected < static_cast<int>(m_keys.size())) {
            KEY_INFO& k = *m_keys[selected];
            if (m_mode == kModeColors) {
                k.color = k.color ? 0 : m_customColor.load();
                toggled = true;
            }
            value = k.keyValue;
        }
    }
    if (toggled) UpdateControl();
    m_currentKeyValue = value;
    SendMessageW(2, static_cast<WPARAM>(static_cast<UINT>(selected)), static_cast<LPARAM>(value));
}

void KeyboardCtrl::MoveSelection(int index) {
    if (index == m_selectIndex) return;
    m_selectIndex = index;
    tavri::AccNotify(this, tavri::AccEvent::Selection, index);
    if (Repaintable()) UpdateControl();
}

void KeyboardCtrl::ClickKey(int index) {
    if (!m_enabled || index < 0 || index >= GetKeyCount()) return;
    if (m_banding) {
        ClearBand();
        UpdateControl();
    }
    MoveSelection(index);
    ReportClick();
}

int KeyboardCtrl::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_enabled || !m_visible || !m_focused || modifier != 0) return MPanel::OnControlKeyDown(key, repeat, modifier);
    if (key == VK_SPACE || key == VK_RETURN) {
        if (m_selectIndex >= 0) ClickKey(m_selectIndex);
        return 1;
    }
    if (key != VK_LEFT && key != VK_RIGHT && key != VK_UP && key != VK_DOWN)
        return MPanel::OnControlKeyDown(key, repeat, modifier);
    std::vector<CRect> rects;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        for (const auto& k : m_keys) rects.push_back(k->rect);
    }
    const int next = tavri::nav::Nearest(rects, m_selectIndex, key);
    if (next >= 0) MoveSelection(next);
    return 1;
}

int KeyboardCtrl::OnControlRButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_frameSelectEnabled) return 0;
    if (m_rect.PtInRect(pt)) {
        // The band measures its first step from the press; a stale point
        // would turn a right click with a small wobble into a band.
        m_anchor = pt;
        m_current = pt;
    } else {
        ClearBand();
    }
    return 1;
}

int KeyboardCtrl::OnControlRButtonUp(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    if (m_banding) {
        ClearBand();
        UpdateControl();
        SendMessageW(24, 0, 0);
        return 1;
    }
    if (!m_rect.PtInRect(pt)) return 1;
    const int old = m_selectIndex;
    const int selected = m_hoverIndex;
    m_selectIndex = selected;
    DWORD value = 0;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        if (selected >= 0 && selected < static_cast<int>(m_keys.size())) value = m_keys[selected]->keyValue;
    }
    m_currentKeyValue = value;
    if (selected != old) UpdateControl();
    SendMessageW(5, static_cast<WPARAM>(static_cast<UINT>(selected)), static_cast<LPARAM>(value));
    return 1;
}

// ---- key tip ---------------------------------------------------------------
void KeyboardCtrl::SetTips(KEY_INFO* key, CRect keyRect, bool show) {
    if (!show || !key) {
        if (m_tips) m_tips->ShowWindow(SW_HIDE);
        return;
    }
    if (!m_tipsEnabled || !m_manager || !m_manager->GetPaintWnd()) return;
    CString title, line2, line3;
    {
        std::lock_guard<std::mutex> lock(m_keyLock);
        // The key may have been cleared by another thread since it was found.
        if (std::none_of(m_keys.begin(), m_keys.end(), [key](const auto& k) { return k.get() == key; })) return;
        title = key->text;
        if (!key->tip1.empty() || !key->tip2.empty()) {
            line2 = key->tip1;
            line3 = key->tip2;
        } else {
            line2 = m_title;
            line3 = key->text;
        }
    }
    if (!m_tips) {
        auto tips = std::make_unique<CKeyboardTips>();
        if (!tips->Create(m_manager->GetPaintWnd())) return;
        m_tips = std::move(tips);
    }
    // A key without text has nothing to say; an empty bubble is not shown.
    if (title.empty()) {
        m_tips->ShowWindow(SW_HIDE);
        return;
    }
    CPoint anchor((keyRect.left + keyRect.right) / 2, keyRect.top);
    ::ClientToScreen(m_manager->GetPaintWnd(), &anchor);
    m_tips->SetAirBladderMsg(title.c_str(), line2.c_str(), line3.c_str(), anchor.x, anchor.y);
    if (!::IsWindowVisible(m_tips->GetSafeHwnd())) m_tips->ShowWindow(SW_SHOW);
}
