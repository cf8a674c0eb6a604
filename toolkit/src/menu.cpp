// Popup menus (MenuWnd, MenuItem) and the drop-down popup MPopupWnd.
#include "tavri/menu.h"

#include <algorithm>

#include "tavri/factory.h"
#include "tavri/manager.h"

// The creator ignores the caller's enabled flag and always passes 1, so every MenuItem built
// through CreateControl starts enabled; MenuWnd disables items afterwards with SetItemEnable.
TAVRI_REGISTER_CONTROL(MenuItem, "MenuItem", kFactoryBoth, new MenuItem(parent, id, rect, text, visible, 1))

// ---- MenuItem --------------------------------------------------------------
namespace {
// Separators are drawn as a solid fill of this colour over their whole rect, which Layout makes
// one pixel tall.
constexpr ARGB kSeparatorColor = 0xFF3C3C3C;
constexpr ARGB kDisabledText = 0xFF808080;
// DrawControl never starts the icon or text closer than this to the item's left edge, even when
// the text indent is smaller.
constexpr int kMinTextIndent = 10;
}  // namespace

MenuItem::MenuItem(MObject* parent, UINT id, CRect rect, const wchar_t* title, int visible, int enabled)
    : MControlFont(parent, id, rect, title, visible, enabled, 1) {}

MenuItem::~MenuItem() = default;

const wchar_t* MenuItem::GetClassNameW() { return L"MenuItem"; }

// Returning early on an unchanged state keeps mouse moves over an already-hot item from asking for
// a repaint on every move.
void MenuItem::SetState(int state) {
    if (state == m_state) return;
    m_state = state;
    UpdateControl();
}

// States 1 and 6 are the two hot states, 6 being the checked one. A hot item swaps to the variant
// matching the new check, so a hovered unchecked item (state 1) given SetCheck(1) goes to state 6,
// while an item that is not hot drops to RestingState().
void MenuItem::SetCheck(int check) {
    m_check = check ? 1 : 0;
    tavri::AccNotify(this, tavri::AccEvent::State);
    SetState(m_state == 1 || m_state == 6 ? (m_check ? 6 : 1) : RestingState());
}

// The state is assigned directly rather than through SetState, so no UpdateControl is asked for
// here; MenuWnd's SetItemEnable follows with Layout, which invalidates the whole menu window.
void MenuItem::SetControlEnabled(int enabled) {
    MControlFont::SetControlEnabled(enabled);
    m_state = RestingState();
}

// Paints in layers: the hover background, then the check glyph at a fixed 4 px from the left, then
// the icon at the text indent, then the title after it; separators stop after their fill.
void MenuItem::DrawControl(HDC& hdc, CRect) {
    Graphics& g = *hdc;
    if (m_separator) {
        g.FillRect(m_rect, kSeparatorColor);
        return;
    }
    const bool hot = m_state == 1 || m_state == 6;
    // Disabled items never show a hover background, even when their state is hot.
    if (hot && m_enabled) {
        if (m_hoverImage) MRender::DrawImageFrame(g, m_hoverImage, m_rect, 0, 4);
        else g.FillRect(m_rect, m_hoverColor);
    }
    // With m_indent 24 the content starts 24 px in; with m_indent 0 it starts 10 px in.
    int x = m_rect.left + std::max(m_indent, kMinTextIndent);
    // The check glyph sits at left + 4 whatever the indent and uses only the first frame of its
    // image, so it overlaps the icon or text unless max(m_indent, 10) is at least frameWidth + 4.
    if (m_check && m_checkImage && m_checkImage->image) {
        const int w = m_checkImage->frameWidth;
        const int h = m_checkImage->height;
        const int cy = m_rect.top + (m_rect.Height() - h) / 2;
        g.DrawImage(*m_checkImage->image, CRect(m_rect.left + 4, cy, m_rect.left + 4 + w, cy + h), CRect(0, 0, w, h));
    }
    if (m_imageInfo && m_image) {
        // Frame choice: a disabled item takes frame 3, a hot one frame 1, state 2 frame 2,
        // anything else frame 0.
        const int frame = !m_enabled ? 3 : hot ? 1 : m_state == 2 ? 2 : 0;
        const int w = GetImageFrameWidth();
        const int h = m_imageHeight;
        const int cy = m_rect.top + (m_rect.Height() - h) / 2;
        // Clamped to the frames the image has: with m_imageCount 2 a disabled item (frame 3) uses
        // frame 1, and a count of 0 still yields frame 0.
        const int frameIndex = std::min(frame, std::max(m_imageCount - 1, 0));
        // Frames sit side by side in the strip, so with w 16 frame 2 is taken from source x 32 to
        // 48.
        g.DrawImage(*m_image, CRect(x, cy, x + w, cy + h), CRect(frameIndex * w, 0, frameIndex * w + w, h));
        // The title then starts 8 px past the icon's right edge.
        x += w + 8;
    }
    const CRect box(x, m_rect.top, m_rect.right - 4, m_rect.bottom);
    // Disabled items use the fixed gray, whatever m_textColor holds.
    g.DrawString(m_title, GetTextFontObject(), box, StringFormat(0, 4), m_enabled ? m_textColor : kDisabledText);
}

// Returns 1 only while the pointer is over an enabled item; leaving the rect drops the item back
// to its resting state, which repaints it through SetState.
int MenuItem::OnControlMouseMove(UINT, CPoint pt) {
    if (m_separator) return 0;
    const bool inside = m_enabled && m_rect.PtInRect(pt);
    SetState(inside ? (m_check ? 6 : 1) : RestingState());
    return inside ? 1 : 0;
}

// m_pressed records that the press started on this item. For checkable items, code 7 carries the
// check value from before the toggle the release will make.
int MenuItem::OnControlLButtonDown(UINT, CPoint pt) {
    if (!m_enabled || m_separator || !m_rect.PtInRect(pt)) return 0;
    m_pressed = 1;
    if (m_checkable) SendMessageW(7, static_cast<WPARAM>(m_check), 1);
    return 1;
}

int MenuItem::OnControlLButtonUp(UINT, CPoint pt) {
    // m_pressed is read and cleared before the early returns, so a release outside the item still
    // ends the press.
    const int wasPressed = m_pressed;
    m_pressed = 0;
    if (!m_enabled || m_separator || !m_rect.PtInRect(pt)) return 0;
    // Checkable items toggle only when the press began on them, and return without sending code 2,
    // so ticking an item leaves the menu open.
    if (m_checkable) {
        // A grouped item stays checked (radio); a lone one toggles.
        if (wasPressed) SetCheck(!m_groupName.empty() ? 1 : !m_check);
        return 1;
    }
    // Any release inside an enabled plain item sends code 2, even without a matching press;
    // MenuWnd::OnMessage posts it to the owner and closes the menu on this code.
    SendMessageW(2, 0, 0);
    return 1;
}

// ---- MenuWnd ---------------------------------------------------------------
MenuWnd::MenuWnd(MObject* parent)
    : m_parentObject(parent), m_fontName(Manager::GetFontName()), m_fontSize(Manager::GetFontWidth()) {}

// A posted WM_CLOSE may already have destroyed the window, so IsWindow guards the destroy.
MenuWnd::~MenuWnd() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

const wchar_t* MenuWnd::GetClassNameW() { return L"MenuWnd"; }

// A positive width replaces the stored one and 0 keeps it; the window starts as a square of that
// width, and Layout later resizes it to the items' total height.
int MenuWnd::CreateMenuWindow(HWND owner, CPoint pt, UINT notifyMsg, int width) {
    m_owner = owner;
    m_notifyMsg = notifyMsg;
    if (width > 0) m_width = width;
    const HWND hwnd = MWindow::Create(owner, L"Menu Window", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                      WS_EX_TOOLWINDOW, CRect(pt.x, pt.y, pt.x + m_width, pt.y + m_width));
    return hwnd ? 1 : 0;
}

// The file and resource variants each clear the other source, so OnInitDialog, which prefers a
// file name, loads the one chosen last.
int MenuWnd::Create(HWND owner, CPoint pt, UINT notifyMsg, const CString& backImage, int corner, int width,
                    enumBackMode mode) {
    m_backImage = backImage;
    m_backResource = 0;
    m_backCorner = corner;
    m_backMode = mode;
    return CreateMenuWindow(owner, pt, notifyMsg, width);
}

int MenuWnd::Create(HWND owner, CPoint pt, UINT notifyMsg, UINT resourceId, int corner, int width,
                    enumBackMode mode) {
    m_backImage.clear();
    m_backResource = resourceId;
    m_backCorner = corner;
    m_backMode = mode;
    return CreateMenuWindow(owner, pt, notifyMsg, width);
}

// The background fields stay as earlier calls left them.
int MenuWnd::Create(HWND owner, CPoint pt, UINT notifyMsg) { return CreateMenuWindow(owner, pt, notifyMsg, 0); }

// The extended style is overwritten to exactly WS_EX_TOOLWINDOW, dropping any other extended style
// set during creation.
LRESULT MenuWnd::OnCreate(CREATESTRUCT* cs) {
    MDialog::OnCreate(cs);
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
    return 0;
}

// The paint manager is bound first, since LoadBKImage only invalidates once it has a window;
// window drag is off, so a press on empty menu space does nothing.
int MenuWnd::OnInitDialog() {
    m_paintManager.SetRootObject(this);
    m_paintManager.Init(m_hWnd, this);
    m_paintManager.EnableWndDrag(0);
    if (!m_backImage.empty()) m_paintManager.LoadBKImage(m_backImage);
    else if (m_backResource) m_paintManager.LoadBKImage(m_backResource, L"PNG");
    m_paintManager.SetBackMode(m_backMode, m_backCorner);
    ::GetClientRect(m_hWnd, &m_clientRect);
    // InitUI replays the item changes queued before the window existed.
    InitUI(m_clientRect);
    return 1;
}

// Queued changes run in the order they were requested, so of two changes to one item the later
// wins; Layout then runs once for all of them.
void MenuWnd::InitUI(CRect) {
    for (const Deferred& change : m_deferred) ApplyDeferred(change);
    m_deferred.clear();
    Layout();
}

LRESULT MenuWnd::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // A click elsewhere activates another window: the menu goes away.
    if (msg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE && !m_closing) {
        // The flag makes deactivation post WM_CLOSE only once, however many WM_ACTIVATE messages
        // arrive before the close is handled.
        m_closing = 1;
        CloseWindow();
    }
    return MDialog::OnWindowMessage(msg, wParam, lParam);
}

// Every item notification is posted to the owner with the item's wParam and the control id as
// lParam, so the owner handles it after the menu's own handler returns; code 2 also closes the
// menu.
LRESULT MenuWnd::OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM) {
    if (m_owner) ::PostMessageW(m_owner, m_notifyMsg, wParam, static_cast<LPARAM>(controlId));
    if (code == 2) CloseWindow();
    return 1;
}

LRESULT MenuWnd::OnWindowPosChanged(WINDOWPOS* pos) { return MDialog::OnWindowPosChanged(pos); }

// Posting rather than destroying lets the current message handler finish before the window goes.
void MenuWnd::CloseWindow() {
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

// Items already added keep their font; AddMenu and WidenFor read these fields, so they take effect
// for items added afterwards.
void MenuWnd::SetMenuFont(const CString& name, int size, int style) {
    m_fontName = name;
    m_fontSize = size;
    m_fontStyle = style;
}

// Only names are stored; Layout fetches them through the paint manager's image cache, as one-frame
// images, on every pass.
void MenuWnd::SetItemImages(const CString& hoverImage, const CString& checkImage) {
    m_hoverImageFile = hoverImage;
    m_checkImageFile = checkImage;
}

// The width only grows: text 120 px wide with m_indent 24 needs 148, so a menu 140 wide becomes
// 148 and one 200 wide stays.
void MenuWnd::WidenFor(const CString& title) {
    const int text = MRender::GetTextBounds(Font(m_fontName, static_cast<float>(m_fontSize), m_fontStyle), title).cx;
    if (text + m_indent + 4 > m_width) m_width = text + m_indent + 4;
}

// Each added item is laid out at once, so the window grows with every call; the return value is -1
// whether or not the item was created.
int MenuWnd::AddMenu(const CString& title, UINT id, const CString& iconFile, int, int) {
    auto* item = dynamic_cast<MenuItem*>(CreateControl(L"MenuItem", id, CRect(), title.c_str(), 1, 1));
    if (!item) return -1;
    item->SetFont(m_fontName, m_fontSize, m_fontStyle);
    // The icon is loaded with 4 frames, matching the four frame indices DrawControl chooses from.
    if (!iconFile.empty()) item->SetImage(iconFile.c_str(), 4);
    WidenFor(title);
    Layout();
    return -1;
}

int MenuWnd::AddMenu(const CString& title, UINT id, int resourceId, int, int) {
    auto* item = dynamic_cast<MenuItem*>(CreateControl(L"MenuItem", id, CRect(), title.c_str(), 1, 1));
    if (!item) return -1;
    item->SetFont(m_fontName, m_fontSize, m_fontStyle);
    // A resourceId of -1 means no icon.
    if (resourceId != -1) item->SetImage(static_cast<UINT>(resourceId), L"PNG", 4);
    WidenFor(title);
    Layout();
    return -1;
}

// Separators carry an empty title and do not widen the menu.
int MenuWnd::AddSeparator(UINT id, const CString&) {
    auto* item = dynamic_cast<MenuItem*>(CreateControl(L"MenuItem", id, CRect(), L"", 1, 1));
    if (!item) return -1;
    item->SetSeparator(1);
    Layout();
    return -1;
}

// Only the manager's top-level controls are searched, and the first item with a matching id wins.
MenuItem* MenuWnd::FindItem(UINT id) {
    for (MControl* c : m_paintManager.GetControls())
        if (c->GetControlID() == id)
            if (auto* item = dynamic_cast<MenuItem*>(c)) return item;
    return nullptr;
}

// An id with no item is dropped silently; a title change can widen the menu but never narrows it.
void MenuWnd::ApplyDeferred(const Deferred& change) {
    MenuItem* item = FindItem(change.id);
    if (!item) return;
    switch (change.what) {
    case 0: item->SetControlTitle(change.title.c_str()); WidenFor(change.title); break;
    case 1: item->SetControlVisible(change.value); break;
    case 2: item->SetControlEnabled(change.value); break;
    case 3: item->SetCheck(change.value); break;
    default: break;
    }
}

void MenuWnd::SetItemTitle(UINT id, const CString& title) {
    const Deferred change{id, 0, title, 0};
    // Before the window exists the change is queued for InitUI; afterwards it is applied and the
    // menu laid out at once. The other item setters follow the same rule.
    if (!m_hWnd) return m_deferred.push_back(change);
    ApplyDeferred(change);
    Layout();
}

void MenuWnd::SetItemVisible(UINT id, int visible) {
    const Deferred change{id, 1, CString(), visible};
    if (!m_hWnd) return m_deferred.push_back(change);
    ApplyDeferred(change);
    Layout();
}

void MenuWnd::SetItemEnable(UINT id, int enabled) {
    const Deferred change{id, 2, CString(), enabled};
    if (!m_hWnd) return m_deferred.push_back(change);
    ApplyDeferred(change);
    Layout();
}

void MenuWnd::SetItemCheck(UINT id, int check) {
    const Deferred change{id, 3, CString(), check};
    if (!m_hWnd) return m_deferred.push_back(change);
    ApplyDeferred(change);
    Layout();
}

// Stacks visible items from the top: with no padding set, three items of height 24 sit at y 2, 26
// and 50, y ends at 74, and the window is 76 tall.
void MenuWnd::Layout() {
    const ImgResInfo* hover =
        m_hoverImageFile.empty() ? nullptr : m_paintManager.AddImgResInfo(m_hoverImageFile.c_str(), 1);
    const ImgResInfo* check =
        m_checkImageFile.empty() ? nullptr : m_paintManager.AddImgResInfo(m_checkImageFile.c_str(), 1);
    int y = m_topPadding ? m_topPadding : 2;
    for (MControl* c : m_paintManager.GetControls()) {
        auto* item = dynamic_cast<MenuItem*>(c);
        if (!item) continue;
        // Hidden items get an empty rect, so they take no space and no hits.
        if (!item->IsVisible()) {
            item->SetControlRect(CRect());
            continue;
        }
        if (item->IsSeparator()) {
            // A separator is a one-pixel line from just past the indent to 1 px short of the right
            // edge, 1 px down in a slot m_separatorSpacing tall.
            item->SetControlRect(CRect(m_indent + 1, y + 1, m_width - 1, y + 2));
            y += m_separatorSpacing;
            continue;
        }
        // Hover colour and the hover and check images are pushed to every item on each pass, so
        // changes to them reach existing items at the next Layout.
        item->SetControlRect(CRect(2, y, m_width - 2, y + m_itemHeight));
        item->SetTextIndent(m_indent);
        item->SetHoverColor(m_hoverColor);
        item->SetHoverImage(hover);
        item->SetCheckImage(check);
        y += m_itemHeight;
    }
    const int height = y + (m_bottomPadding ? m_bottomPadding : 2);
    // Before the window exists only the item rects are computed.
    if (m_hWnd) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, m_width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::InvalidateRect(m_hWnd, nullptr, 0);
    }
}

void MenuWnd::SetupRegion(int radius) {
    if (m_hWnd) ::SetWindowRoundRegion(m_hWnd, radius);
}

// ---- MPopupWnd -------------------------------------------------------------
MPopupWnd::MPopupWnd(MObject* parent) : m_parentObject(parent) {}

MPopupWnd::~MPopupWnd() {
    if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

const wchar_t* MPopupWnd::GetClassNameW() { return L"MPopupWnd"; }

// Unlike MenuWnd, the caller gives the full rect, and nothing here resizes the window afterwards.
int MPopupWnd::Create(HWND owner, CRect rect, const wchar_t* title) {
    return MWindow::Create(owner, title, WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW,
                           rect)
               ? 1
               : 0;
}

LRESULT MPopupWnd::OnCreate(CREATESTRUCT* cs) {
    MDialog::OnCreate(cs);
    ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
    return 0;
}

// No background image is loaded; painting uses the paint manager's colours unless a caller sets
// one.
int MPopupWnd::OnInitDialog() {
    m_paintManager.SetRootObject(this);
    m_paintManager.Init(m_hWnd, this);
    m_paintManager.EnableWndDrag(0);
    ::GetClientRect(m_hWnd, &m_clientRect);
    InitUI(m_clientRect);
    return 1;
}

// With m_hideOnDeactivate the window is only hidden and can be shown again; otherwise it closes.
// There is no guard flag as in MenuWnd, so each deactivation posts another WM_CLOSE.
LRESULT MPopupWnd::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) {
        if (m_hideOnDeactivate) ::ShowWindow(m_hWnd, SW_HIDE);
        else CloseWindow();
    }
    return MDialog::OnWindowMessage(msg, wParam, lParam);
}

// Control notifications go synchronously to the parent object and its result is returned; without
// a parent they are dropped with 0.
LRESULT MPopupWnd::OnMessage(UINT controlId, UINT code, UINT wParam, LPARAM lParam) {
    return m_parentObject ? m_parentObject->OnBaseMessage(controlId, code, wParam, lParam) : 0;
}

void MPopupWnd::CloseWindow() {
    if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}
