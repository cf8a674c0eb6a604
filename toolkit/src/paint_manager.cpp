// PaintManager: the window's side of the control tree.
//
// Sections: binding and background - images and fonts - window timers -
// high-resolution tick - the tree - repaint requests - overlay - dispatch -
// painting - input routing - destruction.
#include "tavri/paint_manager.h"

#include <algorithm>
#include <cstdlib>

#include "host_bridge.h"
#include "platform/paths.h"
#include "tavri/factory.h"
#include "tavri/host.h"
#include "tavri/manager.h"
#include "tavri/resource.h"
#include "tavri/window.h"
#include "tooltip.h"

namespace tavri::detail {
// Links the window handle to this manager for accessibility; AccForgetManager undoes the link
// before the manager's data goes.
void AccRegisterManager(HWND hwnd, PaintManager* manager);
void AccForgetManager(PaintManager* manager);
}  // namespace tavri::detail

namespace {

bool Contains(const std::vector<MControl*>& v, const MControl* c) { return std::find(v.begin(), v.end(), c) != v.end(); }

// Covers the client mouse messages from move to middle double click; WM_MOUSELEAVE and
// WM_MOUSEWHEEL fall outside this range and are tested separately.
bool IsMouseMessage(UINT msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK; }

}  // namespace

PaintManager::PaintManager() : m_fontName(Manager::GetFontName()) {}

// DestroyData may park controls in the graveyard while a message is still being dispatched, so
// FlushGraveyard runs last to delete them.
PaintManager::~PaintManager() {
    tavri::detail::AccForgetManager(this);
    DestroyData();
    FlushGraveyard();
}

// File-based images are found relative to this folder: the program folder, then skins\, then the
// current theme name.
CString PaintManager::GetSkinFolder() {
    return CString::FromUtf8(platform::ProgramFolder()) + L"skins\\" + Manager::GetTheme();
}

// ---- binding and background ------------------------------------------------
void PaintManager::Init(HWND hwnd, MWindow* window) {
    m_hWnd = hwnd;
    m_window = window;
    // A root set beforehand, as MenuWnd does, is kept; otherwise the window itself becomes the
    // root.
    if (!m_root) m_root = dynamic_cast<MObject*>(window);
    tavri::detail::AccRegisterManager(hwnd, this);
    const CString arial = CString::FromUtf8(platform::ProgramFolder()) + L"font\\Arial.ttf";
    // A bundled Arial is registered under that name only when the file exists in the program's
    // font folder.
    if (platform::FileExists(platform::NativePath(arial))) AddTempFont(L"Arial", arial.c_str());
    // Until this flag is set, OnWindowMessage and PreTranslateMessage ignore every message;
    // DestroyData clears it again.
    m_initialized = 1;
    m_scrollResH = kResScrollHorizontal;
    m_scrollResV = kResScrollVertical;
    // The toolkit font is registered with the host only; the result is not kept.
    AddGDITempFont(kResToolkitFont);
}

MDialog* PaintManager::GetMDialog() const { return dynamic_cast<MDialog*>(m_window); }

// These colours are used by PaintInto only when no background image is loaded.
void PaintManager::SetBackColor(COLORREF body, COLORREF border) {
    m_bodyColor = body;
    m_borderColor = border;
    if (m_hWnd) Invalidate();
}

namespace {
// Every pixel fully opaque (with its pixels at one to one: a denser picture
// is drawn scaled).
bool IsOpaque(const Image* image) {
    if (!image || image->IsNull() || image->PixelRatio() != 1) return false;
    const std::uint32_t* bits = image->Bits();
    const int stride = image->Stride();
    for (int y = 0; y < image->Height(); ++y)
        for (int x = 0; x < image->Width(); ++x)
            if ((bits[static_cast<std::ptrdiff_t>(y) * stride + x] >> 24) != 0xFF) return false;
    return true;
}
}  // namespace

// The path is relative to the skin folder. A failed load leaves no image and zero sizes, so
// painting falls back to the border and body colours, and the call returns 0.
int PaintManager::LoadBKImage(const CString& file) {
    m_bkImage = MRender::LoadImageFromFile(GetSkinFolder() + file);
    m_bkWidth = m_bkImage ? m_bkImage->Width() : 0;
    m_bkHeight = m_bkImage ? m_bkImage->Height() : 0;
    m_bkOpaque = IsOpaque(m_bkImage.get());
    if (m_hWnd) Invalidate();
    return m_bkImage ? 1 : 0;
}

int PaintManager::LoadBKImage(UINT resourceId, const CString& type) {
    // Loaded from the application's own resources.
    m_bkImage = MRender::LoadImageFromIDResource(resourceId, type, Manager::GetInstance());
    m_bkWidth = m_bkImage ? m_bkImage->Width() : 0;
    m_bkHeight = m_bkImage ? m_bkImage->Height() : 0;
    m_bkOpaque = IsOpaque(m_bkImage.get());
    if (m_hWnd) Invalidate();
    return m_bkImage ? 1 : 0;
}

void PaintManager::SetBackMode(enumBackMode mode, int corner) {
    m_backMode = mode;
    m_corner = corner;
}

// Layered mode makes every invalidation cover the whole window, and makes PaintInto draw every
// control against the whole client and repair alpha.
void PaintManager::SetLayeredWindow(int layered) { m_layered = layered; }

// ---- images and fonts ------------------------------------------------------
ImgResInfo* PaintManager::AddImgResInfo(const wchar_t* file, int frames) {
    // Null or empty names return null without touching the cache.
    if (!file || !*file) return nullptr;
    std::lock_guard<std::mutex> lock(m_imageLock);
    const CString key(file);
    auto it = m_imagesByFile.find(key);
    // The first load decides the frame count for every later request.
    if (it != m_imagesByFile.end()) return it->second.get();
    auto image = MRender::LoadImageFromFile(GetSkinFolder() + key);
    // A failed load is not cached, so the next request tries the file again.
    if (!image) return nullptr;
    auto info = std::make_unique<ImgResInfo>();
    info->frames = std::max(frames, 1);
    // Integer division: a strip 100 px wide with 3 frames gives frames 33 px wide, and the last
    // pixel column is never used.
    info->frameWidth = image->Width() / info->frames;
    info->height = image->Height();
    info->fileName = key;
    info->image = std::move(image);
    // The info lives in a unique_ptr in the map, so this pointer stays valid as the map grows,
    // until ClearImgResInfo or DestroyData.
    ImgResInfo* out = info.get();
    m_imagesByFile[key] = std::move(info);
    return out;
}

// Application and toolkit-module resources have separate caches, so one id can name a different
// image in each; the key ignores type and frames, so the first request decides both.
ImgResInfo* PaintManager::AddImgResInfo(UINT resourceId, const CString& type, int frames, int fromApplication) {
    std::lock_guard<std::mutex> lock(m_imageLock);
    auto& cache = fromApplication ? m_imagesByAppRes : m_imagesByLibRes;
    auto it = cache.find(resourceId);
    if (it != cache.end()) return it->second.get();
    auto image = MRender::LoadImageFromIDResource(resourceId, type,
                                                  fromApplication ? Manager::GetInstance() : TavriModule());
    if (!image) return nullptr;
    auto info = std::make_unique<ImgResInfo>();
    info->frames = std::max(frames, 1);
    info->frameWidth = image->Width() / info->frames;
    info->height = image->Height();
    info->resourceId = resourceId;
    info->image = std::move(image);
    ImgResInfo* out = info.get();
    cache[resourceId] = std::move(info);
    return out;
}

// Every ImgResInfo pointer handed out before this call, such as those MenuWnd gives its items,
// dangles afterwards.
void PaintManager::ClearImgResInfo() {
    std::lock_guard<std::mutex> lock(m_imageLock);
    m_imagesByFile.clear();
    m_imagesByAppRes.clear();
    m_imagesByLibRes.clear();
}

int PaintManager::ImageCacheSize() const {
    std::lock_guard<std::mutex> lock(m_imageLock);
    return static_cast<int>(m_imagesByFile.size() + m_imagesByAppRes.size() + m_imagesByLibRes.size());
}

// The host's family is copied and renamed to name; an earlier entry under the same name is
// replaced and its object destroyed.
FontFamily* PaintManager::AddTempFont(const wchar_t* name, const wchar_t* file) {
    if (!name || !file) return nullptr;
    auto family = tavri::host::AddFontFile(file);
    if (!family) return nullptr;
    family->name = name;
    std::lock_guard<std::mutex> lock(m_fontLock);
    auto& slot = m_fonts[CString(name)];
    slot = std::make_unique<FontFamily>(*family);
    return slot.get();
}

// The font data comes from the toolkit module's "ttf" resources.
FontFamily* PaintManager::AddTempFont(const wchar_t* name, UINT resourceId) {
    if (!name) return nullptr;
    ResourceData data;
    if (!FindResourceData(TavriModule(), resourceId, L"ttf", &data)) return nullptr;
    auto family = tavri::host::AddFontData(data.data, data.size);
    if (!family) return nullptr;
    family->name = name;
    std::lock_guard<std::mutex> lock(m_fontLock);
    auto& slot = m_fonts[CString(name)];
    slot = std::make_unique<FontFamily>(*family);
    return slot.get();
}

// Registers the font with the host without adding it to the name table, returning 1 on success.
int PaintManager::AddGDITempFont(UINT resourceId) {
    ResourceData data;
    if (!FindResourceData(TavriModule(), resourceId, L"ttf", &data)) return 0;
    return tavri::host::AddFontData(data.data, data.size) ? 1 : 0;
}

// The argument is not used: the lookup is always for Manager::GetFontName(), first in the table,
// then among installed families, whose copy is then cached under that name.
FontFamily* PaintManager::FindTempFont(const wchar_t*) {
    const CString name = Manager::GetFontName();
    std::lock_guard<std::mutex> lock(m_fontLock);
    auto it = m_fonts.find(name);
    if (it != m_fonts.end()) return it->second.get();
    auto family = tavri::host::FindInstalledFamily(name);
    if (!family) return nullptr;
    auto& slot = m_fonts[name];
    slot = std::make_unique<FontFamily>(*family);
    return slot.get();
}

// Looks only in the table; it never falls back to installed fonts.
FontFamily* PaintManager::GetPrivateFont(const CString& name) {
    std::lock_guard<std::mutex> lock(m_fontLock);
    auto it = m_fonts.find(name);
    return it == m_fonts.end() ? nullptr : it->second.get();
}

void PaintManager::ClearTempFont() {
    std::lock_guard<std::mutex> lock(m_fontLock);
    m_fonts.clear();
}

// Loaded once per process into a function-local static; after a failed load every later call tries
// again, and after a success the same pointer is returned from then on.
const FontFamily* PaintManager::ToolkitFontFamily() {
    static std::optional<FontFamily> family;
    static bool loaded = false;
    if (!loaded || !family) {
        ResourceData data;
        if (FindResourceData(TavriModule(), kResToolkitFont, L"ttf", &data)) {
            family = tavri::host::AddFontData(data.data, data.size);
            loaded = family.has_value();
        }
    }
    return family ? &*family : nullptr;
}

// ---- window timers ---------------------------------------------------------
int PaintManager::SetTimer(MControl* control, UINT key, UINT elapseMs) {
    // Both a control and a window are needed; entries are keyed by control and key together.
    if (!control || !m_hWnd) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_timerLock);
    // An existing entry for the same control and key is reused: a running one is left alone and
    // the call returns 0 without changing its period, while a stopped one restarts under its old
    // platform id with the new period.
    for (TimerEntry& e : m_timers) {
        if (e.control != control || e.key != key) continue;
        if (!e.stopped) return 0;
        if (!::SetTimer(m_hWnd, e.platformId, elapseMs, nullptr)) return 0;
        e.stopped = false;
        return 1;
    }
    // Ids run 17, 18, ... 239, 0, 1, ...; an id still held by an entry is
    // skipped, so two controls never share one platform timer.
    for (int tries = 0; tries < 240; ++tries) {
        // Wraps modulo 240, trying each id at most once per call.
        m_nextTimerId = (m_nextTimerId + 1) % 240;
        const UINT id = m_nextTimerId;
        const bool used =
            std::any_of(m_timers.begin(), m_timers.end(), [id](const TimerEntry& e) { return e.platformId == id; });
        if (used) continue;
        // If the platform refuses the timer, no entry is added.
        if (!::SetTimer(m_hWnd, id, elapseMs, nullptr)) return 0;
        m_timers.push_back(TimerEntry{key, id, false, control});
        return 1;
    }
    // All 240 ids are held by entries, running or stopped.
    return 0;
}

// The entry stays, marked stopped, so its platform id remains reserved and SetTimer can restart
// it; returns 0 when no running entry matches.
int PaintManager::KillTimer(MControl* control, UINT key) {
    std::lock_guard<std::recursive_mutex> lock(m_timerLock);
    for (TimerEntry& e : m_timers) {
        if (e.control != control || e.key != key || e.stopped) continue;
        // The window may already be destroyed; the entry is marked stopped either way.
        if (::IsWindow(m_hWnd)) ::KillTimer(m_hWnd, e.platformId);
        e.stopped = true;
        return 1;
    }
    return 0;
}

// Stops every running key of the control, keeping the entries.
void PaintManager::KillTimer(MControl* control) {
    std::lock_guard<std::recursive_mutex> lock(m_timerLock);
    for (TimerEntry& e : m_timers) {
        if (e.control != control || e.stopped) continue;
        if (::IsWindow(m_hWnd)) ::KillTimer(m_hWnd, e.platformId);
        e.stopped = true;
    }
}

// Unlike KillTimer, the entries are removed and their platform ids freed for reuse.
void PaintManager::ClearTimers() {
    std::lock_guard<std::recursive_mutex> lock(m_timerLock);
    for (const TimerEntry& e : m_timers)
        if (!e.stopped && ::IsWindow(m_hWnd)) ::KillTimer(m_hWnd, e.platformId);
    m_timers.clear();
}

// Stopped entries still report their id; 0xFFFFFFFF means no entry.
UINT PaintManager::GetTimerPlatformId(MControl* control, UINT key) const {
    std::lock_guard<std::recursive_mutex> lock(m_timerLock);
    for (const TimerEntry& e : m_timers)
        if (e.control == control && e.key == key) return e.platformId;
    return 0xFFFFFFFF;
}

// ---- high-resolution tick --------------------------------------------------
UINT PaintManager::SetMTimer(UINT periodMs) {
    // One tick per window: a new period replaces the running one.
    if (m_tickTimerId) RKTimer::KillTimer(m_tickTimerId);
    m_tickTimerId = RKTimer::SetTimer(periodMs);
    // A newly started tick runs awake with its idle count reset.
    m_tickSleeping = false;
    m_idleTicks = 0;
    return m_tickTimerId;
}

void PaintManager::KillMTimer(UINT id) {
    RKTimer::KillTimer(id);
    // Only a matching id clears the stored tick id, so killing some other RKTimer leaves this
    // window's tick recorded.
    if (id == m_tickTimerId) m_tickTimerId = 0;
}

// Clears the stored tick id whatever RKTimer::KillTimer() stopped.
void PaintManager::KillMTimer() {
    RKTimer::KillTimer();
    m_tickTimerId = 0;
}

void PaintManager::AddMTimer(MControl* control) {
    if (!control) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tickLock);
        // A control appears in the tick list at most once.
        if (!Contains(m_tickList, control)) m_tickList.push_back(control);
    }
    // Adding a control resumes a sleeping tick, so the control gets ticks at once.
    WakeMTimer();
}

void PaintManager::WakeMTimer() {
    const UINT id = m_tickTimerId;
    // The exchange lets only one caller resume the timer; nothing happens without a tick timer or
    // when it is already awake.
    if (!id || !m_tickSleeping.exchange(false)) return;
    RKTimer::PauseTimer(id, false);
}

void PaintManager::DeleteFSTimer(MControl* control) {
    std::lock_guard<std::recursive_mutex> lock(m_tickLock);
    // Only the tick list changes; the control's window timers keep running.
    m_tickList.erase(std::remove(m_tickList.begin(), m_tickList.end(), control), m_tickList.end());
}

void PaintManager::OnMTimer(UINT id) {
    // Ticks from a timer that has since been replaced or killed are ignored.
    if (id != m_tickTimerId || !m_tickTimerId) return;
    // Raising the depth makes controls disposed by an OnTimer handler wait in the graveyard until
    // the loop is done.
    ++m_dispatchDepth;
    bool wanted = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tickLock);
        // The size is read on every pass, so a handler on this thread that appends to the list
        // (the lock is recursive) does not break the loop.
        for (std::size_t i = 0; i < m_tickList.size(); ++i) {
            MControl* c = m_tickList[i];
            // A control counts as wanting ticks only if it runs a timer, it and its parent are
            // visible, and its OnTimer returns nonzero.
            if (c->IsRunTimer() && c->IsVisible() && c->IsParentVisible() && c->OnTimer()) wanted = true;
        }
    }
    // Ticks nobody wants cost a wake-up of two threads each; after a few the
    // tick sleeps until a control may want it again.
    if (wanted) {
        m_idleTicks = 0;
    } else if (++m_idleTicks >= kIdleTicksBeforeSleep && !m_tickSleeping.exchange(true)) {
        RKTimer::PauseTimer(m_tickTimerId, true);
    }
    if (--m_dispatchDepth == 0) FlushGraveyard();
}

// ---- the tree --------------------------------------------------------------
void PaintManager::SetFocusControl(MControl* control) {
    // Setting the current focus again does nothing, so no focus events repeat.
    if (control == m_focus) return;
    MControl* old = m_focus;
    m_focus = control;
    // The old control loses focus before the new one gains it.
    if (old) old->SetControlFocus(0);
    if (control) control->SetControlFocus(1);
    // A SetControlFocus handler may move the focus again, so the accessibility event is raised
    // only if control still holds it.
    if (control && m_focus == control) tavri::AccNotify(control, tavri::AccEvent::Focus);
}

namespace {
// Tab order: the tab stops of the whole tree, depth first in list order, so
// that Tab walks into the page shown and skips hidden pages and everything
// inside a disabled container.
void CollectTabStops(MControl* c, std::vector<MControl*>& out) {
    // A hidden control hides its whole subtree from Tab.
    if (!c->IsVisible()) return;
    if (c->IsEnabled() && c->IsTabStop()) out.push_back(c);
    // A disabled container keeps its children out as well.
    if (!c->IsEnabled()) return;
    for (MControl* child : c->GetControls()) CollectTabStops(child, out);
}
}  // namespace

// Only the control list is walked; areas never take part in the tab order.
std::vector<MControl*> PaintManager::GetTabOrder() const {
    std::vector<MControl*> order;
    for (MControl* c : GetControls()) CollectTabStops(c, order);
    return order;
}

namespace {
// Every visible control, tab stop or not, in the same depth-first order as CollectTabStops.
void CollectShown(MControl* c, std::vector<MControl*>& out) {
    if (!c->IsVisible()) return;
    out.push_back(c);
    for (MControl* child : c->GetControls()) CollectShown(child, out);
}
}  // namespace

MControl* PaintManager::StepFocus(bool backwards) {
    const std::vector<MControl*> list = GetTabOrder();
    if (list.empty()) return nullptr;
    auto at = std::find(list.begin(), list.end(), m_focus);
    if (at != list.end()) {
        const std::size_t i = static_cast<std::size_t>(at - list.begin());
        // Wraps at both ends: with 4 stops, backwards from index 0 gives index 3, and forward from
        // index 3 gives index 0.
        return list[(i + (backwards ? list.size() - 1 : 1)) % list.size()];
    }
    // A control that took the focus by a click without being a tab stop:
    // Tab goes on from where it sits in the tree.
    std::vector<MControl*> shown;
    for (MControl* c : GetControls()) CollectShown(c, shown);
    auto pos = std::find(shown.begin(), shown.end(), m_focus);
    // With no focus, or a focus that is hidden, Tab starts at the first tab stop.
    if (pos == shown.end()) return list.front();
    const std::size_t n = shown.size();
    const std::size_t p = static_cast<std::size_t>(pos - shown.begin());
    // Walks the shown controls round from the focus and takes the first one that is also a tab
    // stop.
    for (std::size_t k = 1; k < n; ++k) {
        MControl* c = shown[backwards ? (p + n - k) % n : (p + k) % n];
        if (std::find(list.begin(), list.end(), c) != list.end()) return c;
    }
    return list.front();
}

MControl* PaintManager::GetNextFocusableControl() { return StepFocus(false); }
MControl* PaintManager::GetPrevFocusableControl() { return StepFocus(true); }

bool PaintManager::MoveFocusByTab(bool backwards) {
    MControl* next = backwards ? GetPrevFocusableControl() : GetNextFocusableControl();
    // False when there is no tab stop, or the only candidate is the control that already has
    // focus.
    if (!next || next == m_focus) return false;
    SetFocusControl(next);
    return true;
}

void PaintManager::SetTooltip(const CString& text, CRect rect) {
    m_tooltipText = text;
    // The tooltip window is made only when there is text to show and a window to own it; a failed
    // creation is retried on the next call.
    if (!m_tooltipWnd && m_hWnd && !text.empty()) {
        // Created at first use, as one tool covering the client area.
        auto tip = std::make_unique<ToolTipWnd>();
        if (tip->Create(m_hWnd)) m_tooltipWnd = std::move(tip);
    }
    if (m_tooltipWnd) m_tooltipWnd->SetText(text, rect);
}

void PaintManager::ClearTooltip() {
    m_tooltipText.clear();
    // 0xFFFFFFFF marks that no control owns the tooltip.
    m_tooltipOwner = 0xFFFFFFFF;
    if (m_tooltipWnd) m_tooltipWnd->SetText(CString(), CRect());
}

// Each top-level control is checked before its descendants, controls before areas, and the first
// match wins.
MControl* PaintManager::GetControl(UINT id) {
    for (MControl* c : GetControls()) {
        if (c->GetControlID() == id) return c;
        if (MControl* found = c->GetControl(id)) return found;
    }
    for (MControl* c : GetAreas()) {
        if (c->GetControlID() == id) return c;
        if (MControl* found = c->GetControl(id)) return found;
    }
    return nullptr;
}

// Only top-level controls are hit-tested; the last match in list order wins, which is the one
// drawn on top.
MControl* PaintManager::FindControlAt(CPoint pt) {
    MControl* hit = nullptr;
    for (MControl* c : GetControls())
        if (c->PtInRect(pt) && c->GetRresponse()) hit = c;
    return hit;
}

// A copy is returned, so callers can loop while handlers add or remove controls.
std::vector<MControl*> PaintManager::GetControls() const {
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    return m_controlList;
}

std::vector<MControl*> PaintManager::GetAreas() const {
    std::lock_guard<std::recursive_mutex> lock(m_areaLock);
    return m_areaList;
}

MControl* PaintManager::CreateControl(UINT kind, MObject* parent, const wchar_t* className, UINT id, CRect rect,
                                      const wchar_t* text, int visible, int enabled) {
    // The creator is looked up for window use; null text becomes an empty string.
    ControlCreator creator = FindControlClass(className, kFactoryWindow);
    if (!creator) return nullptr;
    MControl* control = creator(parent, id, rect, text ? text : L"", visible, enabled);
    if (!control) return nullptr;
    // The manager is set before InitControl, so the control can use it while initialising.
    control->SetManager(this);
    control->InitControl(this);
    // Kind 1 adds the control to the control list and kind 0 to the areas; any other kind leaves
    // it in no list.
    if (kind == 1) AddControl(control);
    else if (kind == 0) AddArea(control);
    return control;
}

void PaintManager::AddControl(MControl* control) {
    if (!control) return;
    // A control that already has a manager keeps it.
    if (!control->GetManager()) control->SetManager(this);
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    m_controlList.push_back(control);
}

void PaintManager::AddArea(MControl* area) {
    if (!area) return;
    if (!area->GetManager()) area->SetManager(this);
    std::lock_guard<std::recursive_mutex> lock(m_areaLock);
    m_areaList.push_back(area);
}

// Drops every reference this manager holds into the subtree before disposal, without taking it out
// of the lists.
void PaintManager::ForgetSubtree(MControl* control) {
    if (!control) return;
    std::vector<MControl*> gone;
    control->CollectSubtree(gone);
    if (Contains(gone, m_hover)) m_hover = nullptr;
    if (Contains(gone, m_pressed)) m_pressed = nullptr;
    // m_focus is cleared before SetControlFocus(0) runs, so a handler that reads the focus no
    // longer sees the dying control.
    if (Contains(gone, m_focus)) {
        MControl* f = m_focus;
        m_focus = nullptr;
        f->SetControlFocus(0);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_tickLock);
        m_tickList.erase(std::remove_if(m_tickList.begin(), m_tickList.end(),
                                        [&](MControl* c) { return Contains(gone, c); }),
                         m_tickList.end());
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_timerLock);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (Contains(gone, it->control)) {
                // Running platform timers are killed and the entries removed, freeing their ids.
                if (!it->stopped && ::IsWindow(m_hWnd)) ::KillTimer(m_hWnd, it->platformId);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Every remaining top-level area and control is told which controls are going.
    for (MControl* c : GetAreas()) c->ForgetDescendants(gone);
    for (MControl* c : GetControls()) c->ForgetDescendants(gone);
}

// Covers one control only; unlike ForgetSubtree it clears the focus without calling
// SetControlFocus.
void PaintManager::OnControlDestroyed(MControl* control) {
    if (m_hover == control) m_hover = nullptr;
    if (m_pressed == control) m_pressed = nullptr;
    if (m_focus == control) m_focus = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_tickLock);
        m_tickList.erase(std::remove(m_tickList.begin(), m_tickList.end(), control), m_tickList.end());
    }
    std::lock_guard<std::recursive_mutex> lock(m_timerLock);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->control == control) {
            if (!it->stopped && ::IsWindow(m_hWnd)) ::KillTimer(m_hWnd, it->platformId);
            it = m_timers.erase(it);
        } else {
            ++it;
        }
    }
}

void PaintManager::DisposeControl(MControl* control) {
    if (!control) return;
    // Inside a window message the control may be the one whose handler runs.
    if (m_dispatchDepth > 0) {
        // Other threads' calls stop reaching it now, not when it is deleted.
        MControl::RetireSubtree(control);
        // Queued until the outermost dispatch returns and FlushGraveyard runs.
        m_graveyard.push_back(control);
    } else {
        // Outside any dispatch the control is destroyed at once.
        MControl::Destroy(control);
    }
}

void PaintManager::FlushGraveyard() {
    // Destroying a control can dispose more; swapping the list out lets those land in a fresh
    // graveyard, and the loop runs until none are left.
    while (!m_graveyard.empty()) {
        std::vector<MControl*> dead;
        dead.swap(m_graveyard);
        for (MControl* c : dead) MControl::Destroy(c);
    }
}

// The control list is searched first, then the areas.
void PaintManager::RemoveControl(MControl* control) {
    if (!control) return;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_controlLock);
        auto it = std::find(m_controlList.begin(), m_controlList.end(), control);
        if (it != m_controlList.end()) {
            m_controlList.erase(it);
            found = true;
        }
    }
    if (!found) {
        std::lock_guard<std::recursive_mutex> lock(m_areaLock);
        auto it = std::find(m_areaList.begin(), m_areaList.end(), control);
        if (it != m_areaList.end()) {
            m_areaList.erase(it);
            found = true;
        }
    }
    // A control in neither list is left untouched: not forgotten and not disposed.
    if (!found) return;
    ForgetSubtree(control);
    DisposeControl(control);
}

void PaintManager::DisposeList(std::recursive_mutex& listLock, std::vector<MControl*>& controls) {
    // Taken out under the lock and disposed outside it, so no list lock is
    // held while controls are destroyed.
    std::vector<MControl*> list;
    {
        std::lock_guard<std::recursive_mutex> lock(listLock);
        list.swap(controls);
    }
    for (MControl* c : list) {
        ForgetSubtree(c);
        DisposeControl(c);
    }
}

void PaintManager::ClearAreaControls() { DisposeList(m_areaLock, m_areaList); }

void PaintManager::ClearControls() { DisposeList(m_controlLock, m_controlList); }

void PaintManager::ClearAllControls() {
    // Areas go before controls.
    ClearAreaControls();
    ClearControls();
}

// ---- repaint requests ------------------------------------------------------
LRESULT PaintManager::OnControlUpdate(CRect rect, int redraw, MControl* control) {
    CRect u = rect;
    // With redraw set, the control is marked to repaint over the body colour.
    if (redraw && control) control->SetUpdate(0, m_bodyColor);
    // Areas then controls is the painting order, so everything after the control in this sequence
    // is drawn above it.
    std::vector<MControl*> seq = GetAreas();
    const std::vector<MControl*> controls = GetControls();
    seq.insert(seq.end(), controls.begin(), controls.end());
    auto it = std::find(seq.begin(), seq.end(), control);
    if (it != seq.end()) {
        // Later siblings over the rect paint on top of it: they are drawn again
        // in full, so their area joins the repaint.
        for (++it; it != seq.end(); ++it) {
            MControl* s = *it;
            if (!s->IsVisible() || !s->GetRect().Intersects(u)) continue;
            s->SetUpdate(0, m_bodyColor);
            // The rect grows with each overlapping sibling, and later siblings are tested against
            // the grown rect: a control at (0,0,100,20) and a sibling at (50,10,150,40) give
            // (0,0,150,40).
            u.UnionRect(u, s->GetRect());
        }
    }
    // A control outside the top-level lists gets just its own rect repainted.
    InvalidateRect(u, 0);
    return 1;
}

// Returns false so the caller repaints the usual way: without a window, on a layered window, for a
// control outside the top-level lists, or when any later visible sibling overlaps the control.
bool PaintManager::OnControlUpdateParts(const std::vector<CRect>& parts, MControl* control) {
    if (!m_hWnd || m_layered || !control) return false;
    std::vector<MControl*> seq = GetAreas();
    const std::vector<MControl*> controls = GetControls();
    seq.insert(seq.end(), controls.begin(), controls.end());
    auto it = std::find(seq.begin(), seq.end(), control);
    if (it == seq.end()) return false;
    const CRect r = control->GetRect();
    for (++it; it != seq.end(); ++it)
        if ((*it)->IsVisible() && (*it)->GetRect().Intersects(r)) return false;
    std::vector<CRect> inside;
    inside.reserve(parts.size());
    for (const CRect& part : parts) {
        CRect p;
        // Each part is clipped to the control's rect; parts wholly outside are dropped, and an
        // empty result still returns true.
        if (p.IntersectRect(part, r)) inside.push_back(p);
    }
    if (!inside.empty()) ::InvalidateRects(m_hWnd, inside);
    return true;
}

void PaintManager::Invalidate() {
    // A layered window also asks for erasing.
    if (m_hWnd) ::InvalidateRect(m_hWnd, nullptr, m_layered ? 1 : 0);
}

// An empty rect asks for nothing on a normal window.
void PaintManager::InvalidateRect(CRect rect, int erase) {
    if (!m_hWnd) return;
    // A per-pixel-alpha window is always composed whole.
    if (m_layered) ::InvalidateRect(m_hWnd, nullptr, 1);
    else if (!rect.IsRectEmpty()) ::InvalidateRect(m_hWnd, &rect, erase);
}

void PaintManager::SetCapture() {
    if (!m_hWnd) return;
    ::SetCapture(m_hWnd);
    // The flag lets ReleaseCapture release only a capture this manager took.
    m_captured = 1;
}

void PaintManager::ReleaseCapture() {
    if (m_captured) ::ReleaseCapture();
    m_captured = 0;
}

CRect PaintManager::GetClientRect() const {
    CRect r;
    ::GetClientRect(m_hWnd, &r);
    return r;
}

CRect PaintManager::GetWindowRect() const {
    CRect r;
    ::GetWindowRect(m_hWnd, &r);
    return r;
}

CSize PaintManager::GetClientSize() const { return GetClientRect().Size(); }

LRESULT PaintManager::SendMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
}

BOOL PaintManager::PostMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, msg, wParam, lParam);
}

// ---- overlay ---------------------------------------------------------------
void PaintManager::StartOverlayTimer(UINT id, UINT elapse) {
    // Overlay timers use raw platform ids and are not recorded in m_timers.
    if (m_hWnd) ::SetTimer(m_hWnd, id, elapse, nullptr);
}

void PaintManager::StopOverlayTimer(UINT id) {
    if (m_hWnd) ::KillTimer(m_hWnd, id);
}

// A message cancels any running fade or progress animation, shows at full alpha and fades after a
// 3000 ms hold; progress and target at 0 select the plain message layout in DrawOverlay.
void PaintManager::SetMessage(const CString& text, CRect rect) {
    StopOverlayTimer(kTimerMessageFade);
    StopOverlayTimer(kTimerProgress);
    m_msgText = text;
    m_msgAlpha = 255;
    m_msgProgress = 0;
    m_msgTarget = 0;
    m_msgRect = rect;
    InvalidateRect(rect, 0);
    StartOverlayTimer(kTimerMessageHold, 3000);
}

void PaintManager::SetProgress(int percent, const CString& text, CRect rect) {
    // Repeating the current target changes nothing.
    if (percent == m_msgTarget) return;
    // A value below 5 is taken as the start of a new run, so a running fade is stopped.
    if (percent < 5) StopOverlayTimer(kTimerMessageFade);
    m_msgAlpha = 255;
    m_msgText = text;
    m_msgTarget = percent;
    if (rect.IsRectEmpty()) {
        const CRect client = GetClientRect();
        // With no rect given, the bar is a strip 58 px tall ending 2 px above the client bottom.
        rect = CRect(client.left, client.bottom - 60, client.right, client.bottom - 2);
    }
    // The old rect is invalidated before it is replaced, so both the old and the new area repaint.
    InvalidateRect(m_msgRect, 0);
    m_msgRect = rect;
    // Small steps jump: from 40 a target of 44 shows at once, while a target of 60 animates by 2
    // every 10 ms, ten ticks; reaching 100 starts the fade.
    if (m_msgTarget - m_msgProgress < 6) {
        m_msgProgress = m_msgTarget;
        StopOverlayTimer(kTimerProgress);
        if (m_msgProgress >= 100) StartOverlayTimer(kTimerMessageFade, 50);
    } else {
        StartOverlayTimer(kTimerProgress, 10);
    }
    InvalidateRect(m_msgRect, 0);
}

void PaintManager::DrawOverlay(Graphics& g) {
    const CRect r = m_msgRect;
    if (r.IsRectEmpty()) return;
    // Alpha fades the whole box, border, face and text alike.
    const int a = std::clamp(m_msgAlpha, 0, 255);
    g.FillRect(r, MakeARGB(a, 0xE6, 0xE6, 0xE6));
    CRect inner = r;
    inner.DeflateRect(2, 2);
    g.FillRect(inner, MakeARGB(a, 0xFE, 0xFE, 0xFE));
    // A private font registered under the manager's font name is used when present; otherwise the
    // name goes to the font directly.
    FontFamily* family = GetPrivateFont(m_fontName);
    const Font font(family ? family->family : m_fontName, 12);
    const ARGB textColor = MakeARGB(a, 0x05, 0x05, 0x05);
    // Plain message mode: the text wraps in a 190 by 50 box near the top left.
    if (m_msgTarget == 0 && m_msgProgress == 0) {
        g.DrawString(m_msgText, font, CRect(r.left + 5, r.top + 5, r.left + 5 + 190, r.top + 5 + 50),
                     StringFormat(0, 0, true), textColor);
        return;
    }
    g.DrawString(m_msgText, font, CRect(r.left + 5, r.top + 5, r.left + 5 + (r.Width() - 10), r.top + 5 + 30),
                 StringFormat(1, 4), textColor);
    g.DrawLine(r.left + 10, r.bottom - 15, r.right - 20, r.bottom - 15, 0xC8C8C8C8, 1);
    // A progress of 50 in a box 420 wide gives a bar of 200 px.
    const int length = std::clamp(m_msgProgress, 0, 100) * (r.Width() - 20) / 100;
    g.FillRect(CRect(r.left + 10, r.bottom - 16, r.left + 10 + length, r.bottom - 13), 0xFEFFE100);
}

// ---- dispatch --------------------------------------------------------------
void PaintManager::OnTimerMessage(UINT id) {
    switch (id) {
    case kTimerCaret:
        // Only rich edits draw a caret; none of this toolkit's controls does.
        return;
    // The hold fires once and hands over to the fade, every 50 ms.
    case kTimerMessageHold:
        StopOverlayTimer(kTimerMessageHold);
        StartOverlayTimer(kTimerMessageFade, 50);
        return;
    case kTimerMessageFade:
        // Alpha falls by 10 per tick; from 255 it takes 23 ticks to reach 25, and the next tick,
        // which would go below 20, ends the overlay and repaints the window.
        if (m_msgAlpha - 10 < 20) {
            m_msgAlpha = 0;
            m_msgProgress = 0;
            m_msgTarget = 0;
            StopOverlayTimer(kTimerMessageFade);
            Invalidate();
        } else {
            m_msgAlpha -= 10;
            InvalidateRect(m_msgRect, 0);
        }
        return;
    case kTimerProgress:
        // Progress rises by 2 per tick and stops at the target.
        m_msgProgress += 2;
        if (m_msgProgress >= m_msgTarget) {
            m_msgProgress = m_msgTarget;
            StopOverlayTimer(kTimerProgress);
            if (m_msgProgress >= 100) StartOverlayTimer(kTimerMessageFade, 50);
        }
        InvalidateRect(m_msgRect, 0);
        return;
    default:
        break;
    }
    // Control timers: the controls due are collected under the lock, then called outside it.
    std::vector<MControl*> due;
    {
        std::lock_guard<std::recursive_mutex> lock(m_timerLock);
        for (const TimerEntry& e : m_timers)
            if (e.platformId == id && !e.stopped) due.push_back(e.control);
    }
    for (MControl* c : due) {
        // A handler may stop or destroy the others.
        bool running = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_timerLock);
            running = std::any_of(m_timers.begin(), m_timers.end(), [&](const TimerEntry& e) {
                return e.control == c && e.platformId == id && !e.stopped;
            });
        }
        // OnTimer runs without the timer lock held.
        if (running) c->OnTimer();
    }
}

LRESULT PaintManager::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Before Init or after DestroyData every message is ignored.
    if (!m_initialized) return 0;
    // The guard makes controls disposed during any handler wait until the outermost message
    // returns, then flushes the graveyard on every return path.
    struct Depth {
        PaintManager* pm;
        explicit Depth(PaintManager* p) : pm(p) { ++pm->m_dispatchDepth; }
        ~Depth() {
            if (--pm->m_dispatchDepth == 0) pm->FlushGraveyard();
        }
    } depth(this);

    // Showing the window resumes a sleeping tick.
    if (msg == WM_SHOWWINDOW && wParam) WakeMTimer();

    // The focus control sees raw messages first, wherever it sits in the
    // tree: a text field takes its own clicks, keys and characters as a
    // native child window would.
    MControl* focus = m_focus;
    // A control that returns nonzero consumes the message, and the manager returns 0 without its
    // own handling; the others are asked in list order.
    if (focus && focus->OnWindowMessage(msg, wParam, lParam)) return 0;
    for (MControl* c : GetControls())
        if (c != focus && c->OnWindowMessage(msg, wParam, lParam)) return 0;

    switch (msg) {
    case WM_PAINT:
        OnPaint();
        return 1;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        if (!info) return 1;
        // A limit applies only when both of its sides are positive.
        if (m_minSize.cx > 0 && m_minSize.cy > 0) info->ptMinTrackSize = CPoint(m_minSize.cx, m_minSize.cy);
        if (m_maxSize.cx > 0 && m_maxSize.cy > 0) {
            info->ptMaxTrackSize = CPoint(m_maxSize.cx, m_maxSize.cy);
            info->ptMaxSize = CPoint(m_maxSize.cx, m_maxSize.cy);
        }
        return 1;
    }
    // These are claimed with 1 and nothing else is done.
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_CHAR:
    case WM_MOUSEHOVER:
        return 1;
    case WM_NCDESTROY:
        // The window is going, so the manager tears down all its data here.
        DestroyData();
        return 0;
    case WM_NCACTIVATE:
        // A FALSE wParam means the frame is turning inactive.
        if (!wParam) OnDeactivate();
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        if (RouteKey(static_cast<UINT>(wParam))) return 1;
        // Windows whose loop does not pre-translate (modeless ones) still
        // move the focus with Tab when no control took the key.
        if (wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0)
            return MoveFocusByTab(GetKeyState(VK_SHIFT) < 0) ? 1 : 0;
        return 0;
    }
    case WM_KEYUP:
        return 0;
    case WM_TIMER:
        OnTimerMessage(static_cast<UINT>(wParam));
        return 1;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MOUSELEAVE:
        RouteMouse(msg, wParam, lParam);
        return 1;
    case WM_MOUSEWHEEL:
        return RouteWheel(wParam, lParam);
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
        // Native child windows get their own notifications back.
        const HWND child = reinterpret_cast<HWND>(lParam);
        // 0x2000 is the reflected-message base of the OCM_ messages, so a native child receives
        // its own command and colour notifications back.
        if (child && child != m_hWnd && ::IsWindow(child)) return ::SendMessageW(child, msg + 0x2000, wParam, lParam);
        return 0;
    }
    default:
        return 0;
    }
}

int PaintManager::PreTranslateMessage(MSG* msg) {
    // Only messages for this window are looked at.
    if (!m_initialized || !msg || msg->hwnd != m_hWnd) return 0;
    if ((msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) && msg->wParam == VK_TAB &&
        GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
        // A Tab that moves the focus is swallowed; one that moves nothing is dispatched normally
        // and reaches the controls.
        if (MoveFocusByTab(GetKeyState(VK_SHIFT) < 0)) return 1;
    }
    // Mouse messages, including leave and wheel, are passed on to the tooltip window.
    if (m_tooltipWnd && (IsMouseMessage(msg->message) || msg->message == WM_MOUSELEAVE ||
                         msg->message == WM_MOUSEWHEEL))
        m_tooltipWnd->RelayEvent(*msg);
    return 0;
}

// ---- painting --------------------------------------------------------------
LRESULT PaintManager::OnPaint() {
    if (!m_hWnd) return 0;
    // A minimized window has its update region validated, so WM_PAINT does not repeat.
    if (::IsIconic(m_hWnd)) {
        ::ValidateRect(m_hWnd, nullptr);
        return 0;
    }
    CRect update;
    // Without an update region there is nothing to paint.
    if (!::GetUpdateRect(m_hWnd, &update, 0)) return 0;
    PAINTSTRUCT ps;
    Image* surface = ::BeginPaint(m_hWnd, &ps);
    // BeginPaint is matched with EndPaint even when no surface came back.
    if (!surface) {
        ::EndPaint(m_hWnd, &ps);
        return 0;
    }
    if (m_layered) {
        // A layered window is always repainted whole, and it gets WS_EX_LAYERED the first time it
        // paints.
        ps.rcPaint = CRect(0, 0, surface->Width(), surface->Height());
        ps.rects.assign(1, ps.rcPaint);
        const DWORD ex = static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE));
        if (!(ex & WS_EX_LAYERED)) ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(ex | WS_EX_LAYERED));
    }
    // With no rect list from BeginPaint, the single paint rect is used.
    if (ps.rects.empty()) ps.rects.assign(1, ps.rcPaint);
    PaintInto(*surface, ps.rects);
    ::EndPaint(m_hWnd, &ps);
    return 1;
}

void PaintManager::PaintInto(Image& surface, CRect clip) { PaintInto(surface, std::vector<CRect>{clip}); }

void PaintManager::PaintInto(Image& surface, const std::vector<CRect>& rects) {
    if (surface.IsNull()) return;
    const CRect client(0, 0, surface.Width(), surface.Height());
    m_paintRects.clear();
    // Each rect is clipped to the surface; rects wholly outside are dropped, and with none left
    // nothing is drawn.
    for (const CRect& r : rects) {
        CRect c;
        if (c.IntersectRect(r, client)) m_paintRects.push_back(c);
    }
    if (m_paintRects.empty()) return;
    // Counts paint passes.
    ++m_paintSerial;
    Graphics g(surface);
    HDC hdc = &g;
    CRect body = client;
    // The body lies 1 px inside the client on every side; the ring around it takes the border
    // colour.
    body.DeflateRect(1, 1);
    for (std::size_t n = 0; n < m_paintRects.size(); ++n) {
        const CRect clip = m_paintRects[n];
        g.SetClip(clip);
        // On a layered window controls draw against the whole client, since every pass repaints it
        // all.
        const CRect drawClip = m_layered ? client : clip;
        // A control that covers the rectangle with its own pixels makes the
        // background and everything below it invisible there.
        std::size_t firstControl = 0;
        bool covered = false;
        if (!m_layered) {
            std::lock_guard<std::recursive_mutex> lock(m_controlLock);
            // Scans from the topmost control down; only the first visible control meeting the clip
            // is asked. If it replaces the area, drawing starts at it; otherwise the scan stops
            // uncovered. With [A, B, C], C missing the clip and B replacing it, firstControl is 1,
            // and background, areas and A are skipped.
            for (std::size_t i = m_controlList.size(); i-- > 0 && !covered;) {
                MControl* c = m_controlList[i];
                if (!c->IsVisible() || !c->GetRect().Intersects(clip)) continue;
                if (!c->ReplacesArea(clip)) break;
                covered = true;
                firstControl = i;
            }
        }
        // A covered clip gets no background at all.
        if (covered) {
        } else if (m_bkImage && m_backMode != BackModeNineGrid && m_bkOpaque && m_bkWidth >= client.right &&
                   m_bkHeight >= client.bottom) {
            // An opaque picture over the whole window replaces every pixel:
            // copied, with nothing to clear or blend.
            g.CopyImage(*m_bkImage, 0, 0, client);
        } else if (m_bkImage) {
            // Every paint starts from a clear surface, as a fresh one would be.
            g.ClearRect(clip, 0);
            // Nine-grid stretches the image over the client with corners of m_corner; any other
            // mode draws it once at the origin.
            if (m_backMode == BackModeNineGrid)
                MRender::DrawImageFrame(g, m_bkImage.get(), client, 0, 0, m_bkWidth, m_bkHeight, m_corner);
            else
                g.DrawImage(*m_bkImage, 0, 0);
        } else {
            // The border and body colours replace every pixel: nothing to clear first.
            CRect inner;
            // A clip not wholly inside the body is first filled with the border colour, then its
            // part inside the body with the body colour.
            if (!inner.IntersectRect(clip, body) || inner != clip) g.ClearRect(clip, ColorRefToARGB(m_borderColor, 254));
            g.ClearRect(inner, ColorRefToARGB(m_bodyColor, 254));
        }
        if (!covered) {
            std::lock_guard<std::recursive_mutex> lock(m_areaLock);
            // Areas are drawn beneath every control.
            for (std::size_t i = 0; i < m_areaList.size(); ++i) m_areaList[i]->Draw(hdc, drawClip);
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_controlLock);
            for (std::size_t i = std::min(firstControl, m_controlList.size()); i < m_controlList.size(); ++i)
                m_controlList[i]->Draw(hdc, drawClip);
        }
        if (m_layered) {
            // Pixels with colour but no alpha (left by text drawn without alpha)
            // would vanish on a per-pixel-alpha window.
            std::uint32_t* bits = surface.Bits();
            const int stride = surface.Stride();
            // Clip rects are in logical pixels and the bits in device pixels, so rows and columns
            // are scaled by the ratio.
            const int ratio = surface.PixelRatio();
            for (int y = clip.top * ratio; y < clip.bottom * ratio; ++y) {
                std::uint32_t* row = bits + static_cast<std::ptrdiff_t>(y) * stride;
                for (int x = clip.left * ratio; x < clip.right * ratio; ++x)
                    if ((row[x] >> 24) == 0 && (row[x] & 0x00FFFFFF) != 0) row[x] |= 0xFF000000;
            }
        }
        // The overlay is drawn over everything, only while its alpha is above 10 and it has text.
        if (m_msgAlpha > 10 && !m_msgText.empty() && m_msgRect.Intersects(clip)) DrawOverlay(g);
    }
}

// ---- input routing ---------------------------------------------------------
void PaintManager::RouteMouse(UINT msg, WPARAM wParam, LPARAM lParam) {
    const UINT flags = static_cast<UINT>(wParam);
    const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (msg) {
    case WM_MOUSEMOVE: {
        // Tracking is asked for once; WM_MOUSELEAVE clears the flag so the next move asks again.
        // The hover time is 400 ms.
        if (!m_mouseTracking) {
            TRACKMOUSEEVENT tme;
            tme.dwFlags = TME_LEAVE | TME_HOVER;
            tme.hwndTrack = m_hWnd;
            tme.dwHoverTime = 400;
            ::TrackMouseEvent(&tme);
            m_mouseTracking = 1;
        }
        // The hovered control keeps getting moves directly while the pointer stays inside it and
        // it accepts them, without walking the list.
        if (m_hover && m_hover->PtInRect(pt) && m_hover->OnCheckMouseResponse(flags, pt)) {
            m_hover->OnMouseMove(flags, pt);
            return;
        }
        ClearTooltip();
        // During a press the hover control does not change.
        if (m_pressed) return;
        MControl* hover = nullptr;
        // Every top-level control sees the move, so one the pointer left can drop its hot state;
        // the last responsive control under the pointer becomes the hover.
        for (MControl* c : GetControls()) {
            c->OnMouseMove(flags, pt);
            if (c->PtInRect(pt) && c->GetRresponse()) hover = c;
        }
        // A handler may have taken the control out of the tree meanwhile.
        m_hover = hover && Contains(GetControls(), hover) ? hover : nullptr;
        return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        const bool left = msg == WM_LBUTTONDOWN;
        // A press without a move before it (the pointer arrived while the
        // window was covered) first finds its control.
        if (!m_pressed && (!m_hover || !m_hover->PtInRect(pt))) RouteMouse(WM_MOUSEMOVE, wParam & ~(MK_LBUTTON | MK_RBUTTON), lParam);
        // Pressing elsewhere takes the focus away from the focused control first.
        if (m_focus && m_focus != m_hover) {
            MControl* f = m_focus;
            m_focus = nullptr;
            f->SetControlFocus(0);
        }
        MControl* h = m_hover;
        // The press goes only to a visible, responsive hover control under the pointer that
        // accepts it; that control becomes pressed and focused.
        if (h && h->IsVisible() && h->GetRresponse() && h->PtInRect(pt) && h->OnCheckMouseResponse(flags, pt)) {
            if (left && h->IsDragDrop() && h->IsEnabled()) m_dragArmed = 1;
            m_pressed = h;
            SetFocusControl(h);
            if (left) h->OnLButtonDown(flags, pt);
            else h->OnRButtonDown(flags, pt);
            // Capture is taken only if the control is still hovered and accepting after its
            // handler ran.
            if (!m_captured && m_hover == h && h->OnCheckMouseResponse(flags, pt)) SetCapture();
            return;
        }
        // A left press on no control drags the window by faking a caption press when window drag
        // is on; MenuWnd turns it off.
        if (left && m_wndDrag) {
            ReleaseCapture();
            CPoint screen = pt;
            ::ClientToScreen(m_hWnd, &screen);
            ::SendMessageW(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(screen.x, screen.y));
        }
        return;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        // Capture and the press are cleared before the handler runs, and the release goes to the
        // hover control, which need not be the pressed one.
        ReleaseCapture();
        m_pressed = nullptr;
        m_dragArmed = 0;
        MControl* h = m_hover;
        if (h && h->IsVisible() && h->GetRresponse()) {
            if (msg == WM_LBUTTONUP) h->OnLButtonUp(flags, pt);
            else h->OnRButtonUp(flags, pt);
            // A hover control the pointer is no longer over is dropped after its handler.
            if (m_hover == h && !h->PtInRect(pt)) m_hover = nullptr;
        }
        return;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: {
        // The flag stays set until OnDeactivate clears it.
        m_dblClkFlag = 1;
        MControl* h = m_hover;
        if (h && h->IsVisible() && h->GetRresponse()) {
            if (msg == WM_LBUTTONDBLCLK) h->OnLButtonDblClk(flags, pt);
            else h->OnRButtonDblClk(flags, pt);
            if (m_hover == h && !h->PtInRect(pt)) m_hover = nullptr;
        }
        return;
    }
    case WM_MOUSELEAVE: {
        m_mouseTracking = 0;
        ClearTooltip();
        // The hover control is told with a point of (-1, -1), outside every rect; during a press
        // it stays hovered.
        if (!m_pressed && m_hover) {
            MControl* h = m_hover;
            m_hover = nullptr;
            h->OnMouseMove(0, CPoint(-1, -1));
        }
        return;
    }
    default:
        return;
    }
}

LRESULT PaintManager::RouteWheel(WPARAM wParam, LPARAM lParam) {
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    // Deltas count in whole notches of 120: -240 gives 2 notches in direction 1, and a delta
    // smaller than 120 either way gives none and is dropped.
    const int notches = std::abs(delta / WHEEL_DELTA);
    const UINT direction = delta <= 0 ? 1 : 0;
    CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    ::ScreenToClient(m_hWnd, &pt);
    LRESULT handled = 0;
    for (int n = 0; n < notches; ++n) {
        // Each notch goes to the hover control first, then to the first top-level control that
        // takes it.
        int r = m_hover ? m_hover->OnScroll(1, direction, pt) : 0;
        if (!r) {
            for (MControl* c : GetControls()) {
                if (c->OnScroll(1, direction, pt)) {
                    r = 1;
                    break;
                }
            }
        }
        if (r) handled = 1;
    }
    return handled;
}

LRESULT PaintManager::RouteKey(UINT key) {
    const UINT modifier = CurrentKeyModifierCode();
    // Keys go to the hover control first, not the focus control, then to the first top-level
    // control that takes them.
    if (m_hover && m_hover->OnKeyDown(key, 1, modifier)) return 1;
    for (MControl* c : GetControls())
        if (c->OnKeyDown(key, 1, modifier)) return 1;
    return 0;
}

void PaintManager::OnDeactivate() {
    m_mouseTracking = 0;
    ReleaseCapture();
    m_dblClkFlag = 0;
    // A pressed control gets a synthetic left release at (-1, -1); otherwise the hover control
    // gets a move there, so neither stays pressed or hot.
    if (MControl* p = m_pressed) {
        m_pressed = nullptr;
        p->OnLButtonUp(0, CPoint(-1, -1));
    } else if (MControl* h = m_hover) {
        h->OnMouseMove(0, CPoint(-1, -1));
    }
    m_hover = nullptr;
    Invalidate();
}

// ---- destruction -----------------------------------------------------------
void PaintManager::OnDestroyMessage(HWND hwnd) {
    // Only this manager's own window tears its data down.
    if (hwnd == m_hWnd) DestroyData();
}

void PaintManager::DestroyData() {
    // Timers stop before the controls go, so none fires into a destroyed control; the image and
    // font caches are cleared after the controls that may point into them; m_hWnd is cleared last
    // because the timer kills need it. A second call finds everything empty.
    tavri::detail::AccForgetManager(this);
    m_bkImage.reset();
    KillMTimer();
    ClearTimers();
    {
        std::lock_guard<std::recursive_mutex> lock(m_tickLock);
        m_tickList.clear();
    }
    m_hover = nullptr;
    m_pressed = nullptr;
    m_focus = nullptr;
    ClearAllControls();
    m_tooltipWnd.reset();
    ClearImgResInfo();
    ClearTempFont();
    m_captured = 0;
    m_mouseTracking = 0;
    m_initialized = 0;
    m_hWnd = nullptr;
}
