// KeyFuncControl: the built-in item table, painting into the control's cache,
// hover with tooltips for the function buttons, and the pick by a press.
#include "tavri/key_func_control.h"

#include "spatial_nav.h"

#include <algorithm>
#include <cwctype>

#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/paint_manager.h"

TAVRI_REGISTER_CONTROL(KeyFuncControl, "KeyFuncControl", kFactoryPanel, new KeyFuncControl(parent, id, rect, visible))

namespace {

constexpr int kRowHeight = 28;
constexpr int kKeyWidth = 36;
constexpr int kWideItem = 60;   // wider items get the skin as a nine-grid
constexpr int kSkinCorner = 8;
constexpr int kIconSize = 20;
// Every entry of the function-button table uses a code from here up, while each keyboard cap uses
// a lower one. OnControlMouseMove relies on this split to show tooltips for function buttons only.
constexpr int kFirstFunctionCode = 232;
constexpr int kTextRenderingClearTypeGridFit = 5;
// Flat boxes for a control without a skin: normal, hover, checked.
constexpr ARGB kPlainFrames[3] = {0xFF2B2F36, 0xFF3D4450, 0xFF0078D7};

}  // namespace

KeyFuncControl::KeyFuncControl(MObject* parent, UINT id, CRect rect, int visible) : MPanel(parent, id, rect, visible) {
    // Marked as a tab stop; OnControlKeyDown acts only while the control holds the focus.
    m_tabStop = 1;
}

KeyFuncControl::~KeyFuncControl() { ClearItems(); }

const wchar_t* KeyFuncControl::GetClassNameW() { return L"KeyFuncControl"; }

void KeyFuncControl::InitControl(PaintManager* manager) {
    MPanel::InitControl(manager);
    InitScrollBar();
    SetControlRect(m_rect);
}

// ---- items -----------------------------------------------------------------
void KeyFuncControl::AddItem(const wchar_t* desc, int itemData, CRect rect, const wchar_t* iconFile) {
    // Item rects are relative to the control's top-left and ignore scrolling; ClientRectOf maps
    // them to window coordinates.
    auto item = std::make_unique<KeyFuncItem>();
    item->desc = desc;
    item->itemData = itemData;
    item->rect = rect;
    // A missing icon leaves the button without one; it still works.
    if (iconFile) item->icon = MRender::LoadImageFromFile(PaintManager::GetSkinFolder() + iconFile);
    // The icon loads before the lock is taken, so file access does not hold up painting or hit
    // tests that need the item list.
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    m_items.push_back(std::move(item));
}

// Rebuilds the whole table, which drops hover, selection and check, then lays out seven rows in
// control coordinates. The rows start at y 0, 38, 76, 109, 142, 175 and 208.
void KeyFuncControl::InitItemInfo() {
    ClearItems();
    struct Cap {
        const wchar_t* desc;
        int code;
    };
    // A run of 36 px keys on one row, `pitch` apart.
    auto run = [this](std::initializer_list<Cap> caps, int x, int pitch, int top) {
        // For example, F1–F4 from x 78 with pitch 39 occupy 78–114, 117–153, 156–192 and 195–231,
        // leaving 3 px between caps.
        for (const Cap& c : caps) {
            AddItem(c.desc, c.code, CRect(x, top, x + kKeyWidth, top + kRowHeight), nullptr);
            x += pitch;
        }
    };
    // An explicit bottom is passed only for keys spanning two rows; otherwise the item is
    // kRowHeight tall.
    auto key = [this](const wchar_t* desc, int code, int left, int right, int top, int bottom = -1) {
        AddItem(desc, code, CRect(left, top, right, bottom < 0 ? top + kRowHeight : bottom), nullptr);
    };

    // Row 1: function buttons.
    static const struct {
        const wchar_t* icon;
        int code;
    } kFunctions[] = {
        {L"icon//icon_pc.png", 249},          {L"icon//icon_cal.png", 242},
        {L"icon//icon_email.png", 240},       {L"icon//icon_multimedia.png", 232},
        {L"icon//icon_playpause.png", 238},   {L"icon//icon_stop.png", 236},
        {L"icon//icon_pre.png", 237},         {L"icon//icon_next.png", 239},
        {L"icon//icon_vol_down.png", 233},    {L"icon//icon_vol_up.png", 234},
        {L"icon//icon_vol_mute.png", 235},    {L"icon//icon_home.png", 241},
        {L"icon//icon_web_refresh.png", 246}, {L"icon//icon_web_stop.png", 245},
        {L"icon//icon_web_backward.png", 243}, {L"icon//icon_web_foreward.png", 244},
        {L"icon//icon_favorites.png", 248},   {L"icon//icon_web_search.png", 247},
    };
    // Eighteen buttons 43 px wide are placed every 50 px, so the row ends at x 893. Their captions
    // stay empty until SetItemDesc fills them.
    int x = 0;
    for (const auto& f : kFunctions) {
        AddItem(L"", f.code, CRect(x, 0, x + 43, kRowHeight), f.icon);
        x += 50;
    }

    // Row 2.
    key(L"Esc", 41, 0, 36, 38);
    run({{L"F1", 58}, {L"F2", 59}, {L"F3", 60}, {L"F4", 61}}, 78, 39, 38);
    run({{L"F5", 62}, {L"F6", 63}, {L"F7", 64}, {L"F8", 65}}, 260, 39, 38);
    run({{L"F9", 66}, {L"F10", 67}, {L"F11", 68}, {L"F12", 69}}, 442, 39, 38);
    run({{L"Print", 70}, {L"Scroll Lock", 71}, {L"Pause", 72}}, 616, 39, 38);

    // Row 3.
    run({{L"~", 53}, {L"1", 30}, {L"2", 31}, {L"3", 32}, {L"4", 33}, {L"5", 34}, {L"6", 35}, {L"7", 36}, {L"8", 37},
         {L"9", 38}, {L"0", 39}, {L"-", 45}, {L"=", 46}},
        0, 39, 76);
    key(L"Back", 42, 507, 595, 76);
    run({{L"Ins", 73}, {L"Home", 74}, {L"PgUp", 75}}, 616, 39, 76);
    run({{L"NumLock", 83}, {L"/", 84}, {L"*", 85}, {L"-", 86}}, 750, 39, 76);

    // Row 4.
    key(L"Tab", 43, 0, 75, 109);
    run({{L"Q", 20}, {L"W", 26}, {L"E", 8}, {L"R", 21}, {L"T", 23}, {L"Y", 28}, {L"U", 24}, {L"I", 12}, {L"O", 18},
         {L"P", 19}},
        78, 39, 109);
    key(L"[", 47, 468, 503, 109);
    key(L"]", 48, 507, 542, 109);
    key(L"\\", 49, 546, 595, 109);
    run({{L"Del", 76}, {L"End", 77}, {L"PgDn", 78}}, 616, 39, 109);
    run({{L"7", 95}, {L"8", 96}, {L"9", 97}}, 750, 39, 109);
    // The keypad + spans rows 4 and 5 (109–170), as the keypad Enter later spans rows 6 and 7
    // (175–236).
    key(L"+", 87, 867, 903, 109, 170);

    // Row 5.
    key(L"Caps", 57, 0, 85, 142);
    run({{L"A", 4}, {L"S", 22}, {L"D", 7}, {L"F", 9}, {L"G", 10}, {L"H", 11}, {L"J", 13}, {L"K", 14}, {L"L", 15},
         {L";", 51}, {L"'", 52}},
        88, 39, 142);
    key(L"Enter", 40, 517, 595, 142);
    run({{L"4", 92}, {L"5", 93}, {L"6", 94}}, 750, 39, 142);

    // Row 6.
    key(L"Shift", 225, 0, 101, 175);
    run({{L"Z", 29}, {L"X", 27}, {L"C", 6}, {L"V", 25}, {L"B", 5}, {L"N", 17}, {L"M", 16}, {L",<", 54}, {L".>", 55},
         {L"/?", 56}},
        104, 39, 175);
    key(L"Shift", 229, 494, 595, 175);
    key(L"Up", 82, 655, 691, 175);
    run({{L"1", 89}, {L"2", 90}, {L"3", 91}}, 750, 39, 175);
    key(L"Enter", 88, 867, 903, 175, 236);

    // Row 7.
    key(L"Ctrl", 224, 0, 50, 208);
    key(L"Win", 227, 53, 103, 208);
    key(L"Alt", 226, 106, 156, 208);
    key(L"Space", 44, 159, 383, 208);
    key(L"Alt", 230, 386, 436, 208);
    key(L"Win", 231, 439, 489, 208);
    key(L"App", 101, 492, 542, 208);
    key(L"Ctrl", 228, 545, 595, 208);
    run({{L"Left", 80}, {L"Down", 81}, {L"Right", 79}}, 616, 39, 208);
    key(L"0", 98, 750, 786, 208);
    key(L".", 99, 789, 864, 208);

    UpdateControl();
}

// Every index is reset because each one points into the list being emptied.
void KeyFuncControl::ClearItems() {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    m_items.clear();
    m_hoverIndex = -1;
    m_tooltipIndex = -1;
    m_selectedIndex = -1;
    m_checkedIndex = -1;
}

// Only the first item with a matching itemData changes. No repaint is requested here.
void KeyFuncControl::SetItemDesc(int itemData, CString desc) {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    for (const auto& item : m_items) {
        if (item->itemData == itemData) {
            item->desc = desc;
            return;
        }
    }
}

// Clears the selection and checks the first item whose three values all match; itemData 0 only
// clears. The repaint runs after the lock is released.
void KeyFuncControl::SetItemCheckByItemData(int itemData, int data2, int data3) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        m_selectedIndex = -1;
        m_checkedIndex = -1;
        if (itemData != 0) {
            for (std::size_t i = 0; i < m_items.size(); ++i) {
                const KeyFuncItem& item = *m_items[i];
                if (item.itemData == itemData && item.data2 == data2 && item.data3 == data3) {
                    m_checkedIndex = static_cast<int>(i);
                    break;
                }
            }
        }
    }
    UpdateControl();
}

// Reports the selected item, not the checked one, and returns false when nothing is selected. The
// first argument is never written.
bool KeyFuncControl::GetCurItemData(int&, int& itemData, int& data2, int& data3, CString& desc) {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (m_selectedIndex < 0 || m_selectedIndex >= static_cast<int>(m_items.size())) return false;
    const KeyFuncItem& item = *m_items[m_selectedIndex];
    itemData = item.itemData;
    data2 = item.data2;
    data3 = item.data3;
    desc = item.desc;
    return true;
}

int KeyFuncControl::GetItemCount() {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    return static_cast<int>(m_items.size());
}

// hasIcon reports whether an icon was actually loaded for the item, since a failed load leaves it
// empty.
bool KeyFuncControl::GetItem(int index, int& itemData, CString& desc, CRect& rect, bool& hasIcon) {
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    if (index < 0 || index >= static_cast<int>(m_items.size())) return false;
    const KeyFuncItem& item = *m_items[index];
    itemData = item.itemData;
    desc = item.desc;
    rect = item.rect;
    hasIcon = item.icon != nullptr;
    return true;
}

// ---- painting --------------------------------------------------------------
namespace {
// A caption inside its item with a little room at the sides: a caption of
// several words that is too wide goes on two lines, and one that still does
// not fit gets a smaller type (never below 7 px) before it is cut.
void DrawCaption(Graphics& g, CString text, Font font, const CRect& item, ARGB color) {
    CRect box = item;
    box.DeflateRect(3, 1);
    // After the 3 px side and 1 px top and bottom inset, an item with no room left draws no
    // caption.
    if (box.IsRectEmpty()) return;
    StringFormat format(1, 4);
    // One word in two ("NumLock") may break where its second part starts.
    if (text.find(L' ') == CString::npos && MRender::GetTextBounds(font, text).cx > box.Width()) {
        // Only a caption without spaces that is too wide gets split, at its first lower-to-upper
        // change. "NumLock" becomes "Num Lock" and "PgUp" becomes "Pg Up"; "Scroll Lock" already
        // has a space.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (std::iswupper(text[i]) && std::iswlower(text[i - 1])) {
                text = CString(text.substr(0, i)) + L" " + CString(text.substr(i));
                break;
            }
        }
    }
    // When wrapping, the width that matters is that of the widest word, because each word may take
    // its own line.
    auto widest = [&](const Font& f) {
        if (!format.wrap) return MRender::GetTextBounds(f, text).cx;
        int w = 0;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(L' ', start);
            if (end == CString::npos) end = text.size();
            w = std::max(w, MRender::GetTextBounds(f, CString(text.substr(start, end - start))).cx);
            start = end + 1;
        }
        return w;
    };
    // Wrapping needs a space and room for two lines. In a 28 px row the box is 26 px tall, so the
    // type may be at most 26 / 2.4 ≈ 10.8 px.
    if (widest(font) > box.Width() && text.find(L' ') != CString::npos &&
        font.pixelSize * 2.4f <= static_cast<float>(box.Height()))
        format.wrap = true;
    while (widest(font) > box.Width() && font.pixelSize > 7.0f) font.pixelSize -= 0.5f;
    // By here the type has shrunk in 0.5 px steps until the widest line fits or 7 px is reached. A
    // one-line caption that still overflows ends in an ellipsis, while a wrapped one is only
    // clipped.
    format.ellipsis = !format.wrap;
    g.Save();
    g.IntersectClip(box);
    g.DrawString(text, font, box, format, color);
    g.Restore();
}
}  // namespace

void KeyFuncControl::DrawItems(Graphics& g) {
    // The lock is held for the whole pass, so the list cannot change while it is painted.
    std::lock_guard<std::recursive_mutex> lock(m_itemLock);
    Font font = GetTextFontObject();
    font.style = FontStyleRegular;
    // A skin counts only if it has an image and a positive frame width; otherwise flat rounded
    // boxes are drawn.
    const ImgResInfo* skin = m_imageInfo && m_imageInfo->image && m_imageInfo->frameWidth > 0 ? m_imageInfo : nullptr;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const KeyFuncItem& item = *m_items[i];
        const int index = static_cast<int>(i);
        // Checked and selected items share frame 2 and look alike; hover gets frame 1.
        const int frame = index == m_checkedIndex || index == m_selectedIndex ? 2 : index == m_hoverIndex ? 1 : 0;
        CRect r = item.rect;
        // The bitmap's origin is the control's top-left, so only the scroll offset is applied
        // here.
        r.OffsetRect(0, -m_scrollY);
        // Items no wider than 60 px and no taller than the skin stretch one frame slice over the
        // item. Wider ones such as Back (88 px) or Space go through the nine-grid.
        if (skin) {
            // A strip with fewer frames shows its last one for the later states.
            const int f = std::min(frame, skin->frames - 1);
            // Tall items (keypad + and Enter) as a nine-grid too: stretched,
            // their outline and top light would double in thickness.
            if (r.Width() <= kWideItem && r.Height() <= skin->height)
                g.DrawImage(*skin->image, r, CRect(f * skin->frameWidth, 0, (f + 1) * skin->frameWidth, skin->height));
            else
                MRender::DrawImageFrame(g, skin, r, f, kSkinCorner);
        } else {
            g.FillRoundRect(r, 3, kPlainFrames[frame]);
        }
        // An icon takes precedence over a caption and is drawn at 20×20, centred on the item.
        if (item.icon) {
            const CPoint c = r.CenterPoint();
            g.DrawImage(*item.icon, CRect(c.x - kIconSize / 2, c.y - kIconSize / 2, c.x + kIconSize / 2, c.y + kIconSize / 2));
        } else if (!item.desc.empty()) {
            DrawCaption(g, item.desc, font, r, m_textColor);
        }
    }
}

// Items paint into a cached bitmap that is then copied to the control's place. The bitmap is
// rebuilt, seeded by CopyWindowToMem, when m_update is zero or no bitmap exists yet.
void KeyFuncControl::DrawControl(HDC& hdc, CRect) {
    const int w = m_rect.Width();
    const int h = m_rect.Height();
    // A missing target or an empty control draws nothing.
    if (!hdc || w <= 0 || h <= 0) return;
    if (!m_update || m_memBitmap.IsNull()) {
        UpdateMemDC(hdc, w, h);
        CopyWindowToMem(hdc);
        Graphics g(m_memBitmap);
        g.SetTextRenderingHint(kTextRenderingClearTypeGridFit);
        g.SetAntiAlias(true);
        DrawItems(g);
    }
    hdc->CopyImage(m_memBitmap, m_rect.left, m_rect.top, CRect(0, 0, w, h));
}

// ---- mouse -----------------------------------------------------------------
CRect KeyFuncControl::ClientRectOf(const CRect& itemRect) const {
    CRect r = itemRect;
    r.OffsetRect(m_rect.left, m_rect.top - m_scrollY);
    return r;
}

// Returns the first item in list order that contains the point, or -1. The caller must hold
// m_itemLock.
int KeyFuncControl::HitTestLocked(CPoint pt) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (ClientRectOf(m_items[i]->rect).PtInRect(pt)) return static_cast<int>(i);
    return -1;
}

// Returning 0 leaves the cursor to OnControlMouseMove, which sets the hand or the arrow itself.
int KeyFuncControl::OnControlSetCursor(UINT, CPoint) {
    // The cursor follows the hovered item, set by the move handler.
    return 0;
}

// While the point stays inside the hovered item, hover is kept and the method returns early
// without a repaint. Otherwise hover and tooltip are dropped and the point is hit-tested again.
// Leaving the control clears the tooltip only if this control owns it.
int KeyFuncControl::OnControlMouseMove(UINT, CPoint pt) {
    if (!m_enabled) return 0;
    const int old = m_hoverIndex;
    if (m_rect.PtInRect(pt)) {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (m_hoverIndex >= 0 && m_hoverIndex < static_cast<int>(m_items.size()) &&
            ClientRectOf(m_items[m_hoverIndex]->rect).PtInRect(pt)) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            // A tooltip needs a non-empty description, which for function buttons only SetItemDesc
            // supplies. m_tooltipIndex stops the same tooltip being set again on every move over
            // that item.
            const KeyFuncItem& item = *m_items[m_hoverIndex];
            // Only the function buttons explain themselves; the caps say it all.
            if (item.itemData >= kFirstFunctionCode && !item.desc.empty() && m_tooltipIndex != m_hoverIndex &&
                m_manager) {
                m_tooltipIndex = m_hoverIndex;
                m_manager->SetTooltip(item.desc, ClientRectOf(item.rect));
                m_manager->SetTooltipOwner(m_id);
            }
            return 1;
        }
        m_hoverIndex = -1;
        m_tooltipIndex = -1;
        if (m_manager) m_manager->ClearTooltip();
        // A move onto a gap leaves the hover at -1 and the arrow cursor.
        m_hoverIndex = HitTestLocked(pt);
        ::SetCursor(::LoadCursorW(nullptr, m_hoverIndex >= 0 ? IDC_HAND : IDC_ARROW));
    } else {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        if (m_manager && m_manager->GetTooltipOwner() == m_id) m_manager->ClearTooltip();
        m_hoverIndex = -1;
        m_tooltipIndex = -1;
    }
    // A repaint happens only when the hovered item changed.
    if (m_hoverIndex != old) UpdateControl();
    return m_rect.PtInRect(pt) ? 1 : 0;
}

// A press on a gap between items picks -1, which clears the selection.
int KeyFuncControl::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || !m_rect.PtInRect(pt)) return 0;
    int index = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        index = HitTestLocked(pt);
    }
    PickItem(index);
    return 1;
}

// An out-of-range index becomes -1. The repaint and accessibility event fire only on a change, but
// code 1 is sent on every pick; -1 is cast to UINT and so arrives as its maximum value.
void KeyFuncControl::PickItem(int index) {
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        if (index < -1 || index >= static_cast<int>(m_items.size())) index = -1;
        changed = index != m_selectedIndex;
        m_selectedIndex = index;
    }
    if (changed) {
        UpdateControl();
        tavri::AccNotify(this, tavri::AccEvent::Selection, index);
    }
    SendMessageW(1, static_cast<WPARAM>(static_cast<UINT>(index)), 0);
}

int KeyFuncControl::OnControlKeyDown(UINT key, UINT repeat, UINT modifier) {
    // Keys with any modifier, or pressed while the control is disabled, hidden or unfocused, go to
    // MPanel.
    if (!m_enabled || !m_visible || !m_focused || modifier != 0) return MPanel::OnControlKeyDown(key, repeat, modifier);
    if (key == VK_SPACE || key == VK_RETURN) {
        // Space and Return pick the hovered item, else the selected one. With neither, the key is
        // still treated as handled.
        const int at = m_hoverIndex >= 0 ? m_hoverIndex : m_selectedIndex;
        if (at < 0) return 1;
        PickItem(at);
        return 1;
    }
    std::vector<CRect> rects;
    {
        std::lock_guard<std::recursive_mutex> lock(m_itemLock);
        for (const auto& item : m_items) rects.push_back(item->rect);
    }
    const int from = m_hoverIndex >= 0 ? m_hoverIndex : m_selectedIndex;
    // The search starts from the hovered item, else the selected one, over the unscrolled item
    // rects.
    const int next = tavri::nav::Nearest(rects, from, key);
    if (key != VK_LEFT && key != VK_RIGHT && key != VK_UP && key != VK_DOWN)
        return MPanel::OnControlKeyDown(key, repeat, modifier);
    // Arrow keys move only the hover, never the selection. A -1 result, or the same item, changes
    // nothing, yet the key still counts as handled.
    if (next != m_hoverIndex && next >= 0) {
        m_hoverIndex = next;
        UpdateControl();
        tavri::AccNotify(this, tavri::AccEvent::Focus, next);
    }
    return 1;
}
