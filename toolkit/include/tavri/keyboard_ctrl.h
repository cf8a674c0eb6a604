// KeyboardCtrl: the keyboard as a picture with one rectangle per key. The
// user points at, clicks, right-clicks and rubber-band-selects keys; the
// control paints per-key state over the picture in one of five modes.
//
//   mode 100  plain key boxes with labels and icons, no picture
//   mode 101  picture; checked, hovered and selected keys outlined
//   mode 102  picture; every key outlined in cyan, alpha from the frame data
//   mode 103  picture; every key outlined in its colour, a click toggles it
//   mode 104  picture; every key outlined in its colour
//
// Notifications to the parent: 2 left release inside (select index, key
// value), 5 right release inside (hovered index, key value), 24 right release
// that ends a rubber band (0, 0).
//
// Threads: the per-key setters (SetKeyColor, SetKeyCheck, ResetAllItemsColor,
// SetLightModeColor, SetLightModeData, SetMusicBrightness, ...) may be called
// from any thread; they change the records under keyLock and ask for a
// repaint through UpdateControl() after releasing it. Everything else belongs
// to the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tavri/panel.h"

class CKeyboardTips;

struct TAVRI_EXPORT KEY_INFO {
    int index = 0;          // position in the key list
    DWORD keyValue = 0;     // the application's key identifier
    CString name;           // label in mode 100
    CString text;           // title line of the key tip
    CString tip1;           // second and third tip lines
    CString tip2;
    CRect rect;             // picture coordinates
    int check = 0;
    COLORREF color = 0x0000E1FF;
    std::shared_ptr<const Image> icon;  // from the skin folder, null when none; shared by copies
    int iconWidth = 0;
    int iconHeight = 0;
};

class TAVRI_EXPORT KeyboardCtrl : public MPanel {
public:
    void GetAccessibleFacts(tavri::AccFacts& facts) override;
    int GetAccessibleItemCount() override;
    bool GetAccessibleItem(int index, tavri::AccItem& item) override;
    bool DoAccessibleAction(int item) override;
    static constexpr int kModeBoxes = 100;
    static constexpr int kModeSelect = 101;
    static constexpr int kModeLighting = 102;
    static constexpr int kModeColors = 103;
    static constexpr int kModeMusic = 104;

    KeyboardCtrl(MObject* parent, UINT id, CRect rect, int visible);
    ~KeyboardCtrl() override;

    const wchar_t* GetClassNameW() override;  // "KeyboardCtrl"
    void InitControl(PaintManager* manager) override;
    void DrawControl(HDC& hdc, CRect clip) override;
    int OnControlTimer() override;
    int OnControlMouseMove(UINT flags, CPoint pt) override;
    int OnControlLButtonDown(UINT flags, CPoint pt) override;
    int OnControlLButtonUp(UINT flags, CPoint pt) override;
    int OnControlRButtonDown(UINT flags, CPoint pt) override;
    int OnControlRButtonUp(UINT flags, CPoint pt) override;
    // Focused: arrows move the selection to the nearest key that way; Space
    // and Enter click the selected key (code 2, as a click).
    int OnControlKeyDown(UINT key, UINT repeat, UINT modifier) override;
    // What a click on key `index` does: it becomes the selection, a colour
    // mode toggles it, and code 2 reports it.
    void ClickKey(int index);
    // In the picture modes a request after per-key changes repaints only the
    // outlines that changed.
    bool GetDirtyParts(std::vector<CRect>& parts) override;
    bool ReplacesArea(const CRect& clip) override;

    // ---- picture and geometry ----
    // Skin folder + file; a file that does not load leaves no picture.
    void SetKeyboardImage(CString file);
    void SetWidthAndHeight(int w, int h);
    // `r` moved by the picture origin (control-local coordinates).
    CRect GetRealRect(CRect r);

    // ---- keys ----
    // Appends a key; returns its index.
    int AddKeyItem(const wchar_t* name, const wchar_t* text, DWORD keyValue, CRect rect, CString iconFile);
    // Destroys every record.
    void ClearItem();
    // Copies of the records as they are now: a later ClearItem (the worker's
    // layout load, another keyboard) cannot pull them away from the caller.
    std::vector<KEY_INFO> GetKeyItems();
    int GetKeyCount();
    void SetSelectItem(int index);
    int GetSelectItem() const { return m_selectIndex; }
    int GetHoverItem() const { return m_hoverIndex; }
    // Setters by key value act on the first key with that value.
    void SetKeyCheck(DWORD keyValue, int check);
    void ResetAllItemCheck(int check);
    void ResetAllItemCheck() { ResetAllItemCheck(0); }
    int GetCheckItemCount();
    void SetKeyColor(DWORD keyValue, COLORREF color);
    COLORREF GetKeyColor(DWORD keyValue);  // 0 when no key has that value
    // Every key's value and colour in key order, read at one moment (safe
    // from any thread).
    std::vector<std::pair<DWORD, COLORREF>> GetKeyColors();
    void ResetAllItemsColor(COLORREF color);
    void SetAllSelectColor(COLORREF color);
    void SetCustomColor(COLORREF color) { m_customColor = color; }
    COLORREF GetCustomColor() const { return m_customColor; }
    void SetLightModeColor(int white, COLORREF color);
    void SetKeyDesc(DWORD keyValue, CString desc);
    void SetTipKey(DWORD keyValue, CString tip1, CString tip2);
    void ResetTipKey();

    // ---- modes and lighting preview ----
    void SetKeyboardCtrlMode(int mode);
    int GetKeyboardCtrlMode() const { return m_mode; }
    // Frames of one alpha byte per key; len / key count frames.
    void SetLightModeData(const BYTE* data, int len);
    int GetFrameCount();
    int GetFrameIndex();
    // Speed 0..3: a frame lasts 5, 4, 3, 2 ticks; any other speed one tick.
    void SetLightSpeed(int speed);
    int GetTicksPerFrame() const { return m_ticksPerFrame; }
    void SetMusicBrightness(int brightness);

    // ---- interaction ----
    void EnableKBTips(bool enable) { m_tipsEnabled = enable; }
    void EnableFrameSelect(int enable) { m_frameSelectEnabled = enable; }
    int GetCurrentKeyValue() const { return static_cast<int>(m_currentKeyValue); }
    int IsBanding() const { return m_banding; }
    // Shows (or hides) the tip of `key`, whose rectangle is in the window's
    // client coordinates.
    void SetTips(KEY_INFO* key, CRect keyRect, bool show);
    CKeyboardTips* GetTipWindow() const { return m_tips.get(); }

private:
    // Under keyLock: the first key with the value, or null.
    KEY_INFO* FindKeyLocked(DWORD keyValue);
    // A key's rectangle in the window's client coordinates.
    CRect ClientRectOf(const CRect& keyRect) const;
    int HitTest(CPoint pt);
    // The release half of a click on the selected key.
    void ReportClick();
    // Moves the selection without reporting it.
    void MoveSelection(int index);
    void ClearBand();
    void UpdateBandSelection();
    bool Repaintable() const { return !m_ticked; }
    // The whole drawing into the cache, under keyLock: what lies below the
    // control (except where an opaque picture covers it), then the mode.
    void DrawKeys(HDC& hdc);
    void DrawBoxes(Graphics& g);
    void DrawTextAndIcon(Graphics& g, const KEY_INFO& key, const CRect& box, const Font& font);
    // A key outline blended straight into the cache from a coverage mask
    // kept per key size: a hundred anti-aliased outlines per frame would
    // otherwise cost the painter about a millisecond.
    struct OutlinePixel {
        std::int16_t dx;
        std::int16_t dy;
        std::uint8_t coverage;
    };
    struct OutlineShape {
        std::vector<OutlinePixel> pixels;
        int inset = 0;  // every pixel lies within this many pixels of the edge
        // The pixels as offsets into rows of offsetStride pixels, with their coverage.
        std::vector<std::int32_t> offsets;
        std::vector<std::uint8_t> coverage;
        int offsetStride = -1;
    };
    OutlineShape& OutlineMask(int w, int h);
    // Blends over what the cache holds, or over `base` (the pixels under the
    // outline before any was drawn) when given; `save` receives those pixels.
    void BlendOutline(const CRect& r, ARGB color, const std::uint32_t* base = nullptr, std::uint32_t* save = nullptr);
    const Image* ScaledPicture();

    // Outline refresh key by key: the cache keeps, per key, the colour its
    // outline shows and the pixels below it. Under keyLock, UI thread.
    ARGB OutlineColorLocked(std::size_t i, int mode) const;
    bool IncrementalLocked() const;
    // The window rectangles an outline covers: four strips along the edges.
    std::vector<CRect> RingParts(const CRect& keyRect);
    void RefreshOutlines();

    std::vector<std::unique_ptr<KEY_INFO>> m_keys;
    std::mutex m_keyLock;  // keys, their records and the frame data

    // Written by ClearItem, which the program may call from its worker.
    std::atomic<int> m_hoverIndex{-1};
    std::atomic<int> m_selectIndex{-1};
    std::unique_ptr<Image> m_picture;
    Image m_scaledPicture;  // the picture at its drawn size, made on first use
    // Rows of the picture by their opaque part: in rows [top, bottom) the
    // pixels [left, right) are opaque (the longest such run of each row),
    // so a redraw copies them and blends, over the window, only the rest.
    // Empty where the picture's pixels are denser than the window's.
    struct OpaqueBand {
        int top, bottom, left, right;
    };
    std::vector<OpaqueBand> m_opaqueBands;
    std::map<std::pair<int, int>, OutlineShape> m_outlineMasks;
    std::vector<ARGB> m_drawnColor;
    std::vector<CRect> m_drawnRects;
    std::vector<std::vector<std::uint32_t>> m_ringBase;
    bool m_incremental = false;
    int m_cacheMode = 0;
    unsigned m_refreshSerial = 0;
    bool m_bandDrawn = false;
    std::atomic<int> m_mode{kModeBoxes};
    int m_originX = 6;
    int m_originY = 6;
    int m_pictureWidth = 0;
    int m_pictureHeight = 0;
    double m_scale = 1.0;
    DWORD m_currentKeyValue = 0;
    std::atomic<COLORREF> m_customColor{255};
    bool m_tipsEnabled = false;

    std::vector<BYTE> m_frameData;
    int m_frameCount = 0;
    int m_frameIndex = 0;
    int m_musicBrightness = 255;
    int m_tickCount = 0;
    std::atomic<int> m_ticksPerFrame{1};

    int m_frameSelectEnabled = 0;
    int m_banding = 0;
    CPoint m_anchor;
    CPoint m_current;
    int m_ticked = 0;

    std::unique_ptr<CKeyboardTips> m_tips;
};
