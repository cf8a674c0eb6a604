// MObject and MControl: the tree, its dispatchers and repaint requests.
//
// Sections: MObject - construction and tree - public operations - drawing -
// dispatchers.
#include "tavri/control.h"

#include <algorithm>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "tavri/host.h"
#include "tavri/paint_manager.h"

// ---- calls from other threads ----------------------------------------------
namespace {

// Every control that exists, with a serial so that a posted call never
// reaches a new control that happens to sit at a destroyed one's address.
struct LiveControls {
    // Lookups from other threads take this lock shared; registering a new control and retiring
    // destroyed ones take it exclusively, so a control cannot leave the set while another thread
    // holds a shared lock on it.
    std::shared_mutex lock;
    // Maps each live control's address to the serial it was given at construction; a destroyed
    // control's entry is erased, and a new control at the same address gets a new serial.
    std::unordered_map<const MControl*, std::uint64_t> serials;
    // Serial counter; the constructor pre-increments it, so the first control gets 1 and no live
    // control has serial 0.
    std::uint64_t next = 0;
};

LiveControls& Live() {
    // Never destroyed: controls may still be torn down by other statics at exit.
    static LiveControls* live = new LiveControls;
    return *live;
}

// A thread already inside an AnyThreadCall must not take the shared lock
// again (a waiting writer could block the second acquisition).
thread_local int t_callDepth = 0;

// Both the address and the serial must match: a call posted for a control with serial 5 is dropped
// if that control died and a new one at the same address got serial 9.
bool IsLive(const MControl* control, std::uint64_t serial) {
    std::shared_lock<std::shared_mutex> lock(Live().lock);
    auto it = Live().serials.find(control);
    return it != Live().serials.end() && it->second == serial;
}

// Erasing an address that is not in the map does nothing, so a control retired by Destroy and
// again by its own destructor leaves the map consistent.
void Retire(const std::vector<MControl*>& controls) {
    std::unique_lock<std::shared_mutex> lock(Live().lock);
    for (MControl* c : controls) Live().serials.erase(c);
}

}  // namespace

// Before the host is initialized every thread counts as the owner, so calls run directly with no
// locking.
bool AnyThreadCall::OnOwnerThread() { return !HostIsInitialized() || HostIsUiThread(); }

AnyThreadCall::AnyThreadCall(const MControl* control) {
    if (OnOwnerThread()) {
        // On the owner thread nothing is locked and a non-null control counts as live without a
        // lookup.
        m_live = control != nullptr;
        return;
    }
    // Only the outermost call on this thread takes the shared lock; nested calls just raise the
    // depth so the lock is never acquired twice.
    if (t_callDepth++ == 0) Live().lock.lock_shared();
    m_locked = true;
    // Liveness here only checks that the address is registered; the serial is checked later, when
    // a posted call runs.
    m_live = control && Live().serials.count(control) != 0;
}

AnyThreadCall::~AnyThreadCall() {
    // The lock is released when the outermost call on this thread ends, matching the acquisition
    // in the constructor.
    if (m_locked && --t_callDepth == 0) Live().lock.unlock_shared();
}

// Retires the control and every descendant (as listed by CollectSubtree) in one exclusive lock, so
// calls posted to any of them are dropped even while their destructors are still running.
void MControl::RetireSubtree(MControl* control) {
    if (!control) return;
    std::vector<MControl*> subtree;
    control->CollectSubtree(subtree);
    Retire(subtree);
}

// Retiring comes before delete so no posted call can reach the subtree once its teardown starts.
void MControl::Destroy(MControl* control) {
    if (!control) return;
    RetireSubtree(control);
    delete control;
}

// Returns false for an empty function, for a control that is not live, or when the post fails; on
// the owner thread it runs the function at once and returns true.
bool MControl::CallOnUiThread(std::function<void(MControl*)> fn) {
    if (!fn) return false;
    if (AnyThreadCall::OnOwnerThread()) {
        fn(this);
        return true;
    }
    std::uint64_t serial = 0;
    {
        AnyThreadCall call(this);
        // A control that is no longer registered gets nothing posted.
        if (!call) return false;
        // The lookup cannot fail here: the shared lock held by call keeps the entry registered.
        serial = Live().serials.find(this)->second;
    }
    MControl* self = this;
    // Only the UI thread destroys controls, so one that is live when the
    // call starts stays live while it runs.
    return HostInvokeOnUiThread([self, serial, fn = std::move(fn)] {
        // Runs on the UI thread and skips the call if the control was destroyed, or its address
        // reused, after it was posted.
        if (IsLive(self, serial)) fn(self);
    });
}

// Bit 1 marks a request already queued, bit 2 asks for a redraw and bit 4 forces the update of an
// invisible control.
void MControl::CrossThreadUpdate(unsigned bits) {
    AnyThreadCall call(this);
    if (!call) return;
    // One request travels at a time; later ones add their bits to it.
    if (m_crossUpdate.fetch_or(bits | 1u) & 1u) return;
    // Example: a redraw request (2) and then a forced one (4) arriving before the UI thread runs
    // leave 1|2|4 = 7, which gives one UpdateControl(1, 1); the exchange clears the pending bit,
    // so the next request posts again.
    const bool posted = CallOnUiThread([](MControl* c) {
        const unsigned b = c->m_crossUpdate.exchange(0);
        c->UpdateControl((b & 2u) ? 1 : 0, (b & 4u) ? 1 : 0);
    });
    // If nothing was posted the bits are cleared, so a later request can post instead of waiting
    // for one that will never run.
    if (!posted) m_crossUpdate.store(0);
}

// ---- MObject ---------------------------------------------------------------
MObject::~MObject() = default;

// Compares with the name from GetClassNameW; 0 when either side is null, so a base object that
// returns null never matches.
int MObject::IsClass(const wchar_t* name) {
    const wchar_t* mine = GetClassNameW();
    if (!mine || !name) return 0;
    return std::wstring_view(mine) == std::wstring_view(name) ? 1 : 0;
}

const wchar_t* MObject::GetClassNameW() { return nullptr; }
const wchar_t* MObject::GetObjectClass() { return nullptr; }
const wchar_t* MObject::BaseObjectClassName() { return nullptr; }
LRESULT MObject::OnBaseMessage(UINT, UINT, UINT, LPARAM) { return 0; }
LRESULT MObject::OnControlUpdate(CRect, int, MControl*) { return 0; }

// Builds the modifier code that OnControlKeyDown compares against: Alt gives 18 and takes
// precedence over Shift (16), and Ctrl ORs in 17; Shift alone gives 16, Alt with Ctrl gives 18|17
// = 19.
UINT KeyModifierCode(bool shift, bool ctrl, bool alt) {
    UINT code = alt ? 18 : shift ? 16 : 0;
    if (ctrl) code |= 17;
    return code;
}

UINT CurrentKeyModifierCode() {
    // A negative GetKeyState value means the key is down at the time of the message being
    // processed.
    return KeyModifierCode(GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_MENU) < 0);
}

// ---- construction and tree -------------------------------------------------
MControl::MControl(MObject* parent, UINT id, CRect rect, int visible, int enabled, int response)
    : m_parent(parent), m_id(id), m_rect(rect), m_visible(visible), m_enabled(enabled), m_response(response) {
    // Registering under the exclusive lock gives every control a fresh serial for as long as it
    // exists.
    std::unique_lock<std::shared_mutex> lock(Live().lock);
    Live().serials[this] = ++Live().next;
}

MControl::~MControl() {
    // Controls deleted directly rather than through Destroy leave the live
    // set only here; the derived parts are gone already.
    Retire({this});
    // Tells the accessibility observer, if one is installed, that this control is going away.
    if (tavri::AccObserver* o = tavri::g_accObserver.load(std::memory_order_relaxed)) o->ControlGone(this);
    // Areas first, then controls, each destroying its own subtree.
    std::vector<MControl*> areas;
    std::vector<MControl*> controls;
    {
        std::lock_guard<std::recursive_mutex> lock(m_areasLock);
        areas.swap(m_areas);
    }
    for (MControl* a : areas) Destroy(a);
    {
        std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
        controls.swap(m_controls);
    }
    for (MControl* c : controls) Destroy(c);
    // The manager is told last, after every child has been destroyed.
    if (m_manager) m_manager->OnControlDestroyed(this);
}

const wchar_t* MControl::GetClassNameW() { return L"FSControl"; }

// Passes the manager down to every area and control recursively, so a subtree added later must be
// given the manager again by this call.
void MControl::SetManager(PaintManager* manager) {
    m_manager = manager;
    for (MControl* c : GetAreas()) c->SetManager(manager);
    for (MControl* c : GetControls()) c->SetManager(manager);
}

// Null controls are ignored; the list does not check for duplicates, so one control added twice is
// listed twice.
void MControl::AddControl(MControl* control) {
    if (!control) return;
    std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
    m_controls.push_back(control);
}

void MControl::AddArea(MControl* area) {
    if (!area) return;
    std::lock_guard<std::recursive_mutex> lock(m_areasLock);
    m_areas.push_back(area);
}

// Returns a copy taken under the lock; callers that iterate it are not affected when children are
// added or removed during the loop.
std::vector<MControl*> MControl::GetControls() const {
    std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
    return m_controls;
}

std::vector<MControl*> MControl::GetAreas() const {
    std::lock_guard<std::recursive_mutex> lock(m_areasLock);
    return m_areas;
}

// Looks in the controls first, then in the areas, and only unlinks the child without deleting it;
// on success the hot child is cleared if it was this one and the manager forgets the whole
// subtree.
bool MControl::DetachChild(MControl* child) {
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
        auto it = std::find(m_controls.begin(), m_controls.end(), child);
        if (it != m_controls.end()) {
            m_controls.erase(it);
            found = true;
        }
    }
    if (!found) {
        std::lock_guard<std::recursive_mutex> lock(m_areasLock);
        auto it = std::find(m_areas.begin(), m_areas.end(), child);
        if (it != m_areas.end()) {
            m_areas.erase(it);
            found = true;
        }
    }
    if (!found) return false;
    if (m_hotChild == child) m_hotChild = nullptr;
    if (m_manager) m_manager->ForgetSubtree(child);
    return true;
}

// Preorder: the control itself, then its areas, then its controls, each with their own subtrees.
void MControl::CollectSubtree(std::vector<MControl*>& out) {
    out.push_back(this);
    for (MControl* c : GetAreas()) c->CollectSubtree(out);
    for (MControl* c : GetControls()) c->CollectSubtree(out);
}

// Clears any hot child in this subtree that points into the gone list, so no dispatcher later
// follows a pointer to a removed control.
void MControl::ForgetDescendants(const std::vector<MControl*>& gone) {
    if (m_hotChild && std::find(gone.begin(), gone.end(), m_hotChild) != gone.end()) m_hotChild = nullptr;
    for (MControl* c : GetAreas()) c->ForgetDescendants(gone);
    for (MControl* c : GetControls()) c->ForgetDescendants(gone);
}

// ---- virtual defaults ------------------------------------------------------
void MControl::InitControl(PaintManager*) {}
// An invisible control is never hit, whatever its rect.
int MControl::PtInRect(CPoint pt) { return m_visible && m_rect.PtInRect(pt) ? 1 : 0; }

// Indexes the live list under its recursive lock, so a child that draws and reaches back into this
// parent on the same thread does not deadlock.
int MControl::DrawSubControls(HDC& hdc, CRect clip) {
    std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        MControl* c = m_controls[i];
        if (c->IsVisible()) c->Draw(hdc, clip);
    }
    return 1;
}

int MControl::IsDraw(CPoint) { return 0; }

// The flag goes only to children whose rect intersects this control's rect; a child lying wholly
// outside keeps its old state.
void MControl::SetUpdate(int update, COLORREF background) {
    m_update = update;
    for (MControl* c : GetAreas())
        if (c->GetRect().Intersects(m_rect)) c->SetUpdate(update, background);
    for (MControl* c : GetControls())
        if (c->GetRect().Intersects(m_rect)) c->SetUpdate(update, background);
}

// Losing the focus clears it on every child control through their own overrides, and so down the
// tree; gaining it leaves the children alone.
int MControl::SetControlFocus(int focus) {
    m_focused = focus;
    if (!focus)
        for (MControl* c : GetControls()) c->SetControlFocus(0);
    return 0;
}

void MControl::InitUI(CRect) {}
int MControl::OnMousePointChange(CPoint&) { return 0; }
int MControl::OnCheckMouseResponse(UINT, CPoint) { return 1; }
LRESULT MControl::OnWindowMessage(UINT, WPARAM, LPARAM) { return 0; }
LRESULT MControl::OnMessage(UINT, UINT, UINT, LPARAM) { return 0; }
void MControl::SetControlRect(CRect rect) { m_rect = rect; }
void MControl::SetControlVisible(int visible) { m_visible = visible; }
void MControl::SetControlWndVisible(int) {}
void MControl::SetControlEnabled(int enabled) { m_enabled = enabled; }
int MControl::OnControlTimer() { return 0; }
HBITMAP MControl::GetControlDropBitmap() { return nullptr; }
int MControl::OnControlMouseMove(UINT, CPoint) { return 0; }

// Sets the cursor only when SetCursorEx gave one and the point is inside the rect; 1 tells the
// caller the cursor was applied.
int MControl::OnControlSetCursor(UINT, CPoint pt) {
    if (!m_cursor || !m_rect.PtInRect(pt)) return 0;
    ::SetCursor(m_cursor);
    return 1;
}

int MControl::OnControlLButtonDown(UINT, CPoint) { return 0; }
int MControl::OnControlLButtonUp(UINT, CPoint) { return 0; }
int MControl::OnControlLButtonDblClk(UINT, CPoint) { return 0; }
int MControl::OnControlScroll(int, UINT, CPoint) { return 0; }
int MControl::OnControlRButtonDown(UINT, CPoint) { return 0; }
int MControl::OnControlRButtonUp(UINT, CPoint) { return 0; }
int MControl::OnControlRButtonDblClk(UINT, CPoint) { return 0; }

// A hot key of 0 means none; otherwise both the key and the modifier code from KeyModifierCode
// must match exactly, so Ctrl+K does not fire a hot key set for K alone.
int MControl::OnControlKeyDown(UINT key, UINT, UINT modifier) {
    return m_hotKey != 0 && static_cast<UINT>(m_hotKey) == key && static_cast<UINT>(m_hotKeyModifier) == modifier
               ? 1
               : 0;
}

void MControl::OnPositionChange() {}

// ---- accessibility ---------------------------------------------------------
void MControl::GetAccessibleFacts(tavri::AccFacts& facts) {
    // A control with child controls reports itself as a pane; areas do not count.
    std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
    facts.role = m_controls.empty() ? tavri::AccRole::None : tavri::AccRole::Pane;
}

int MControl::GetAccessibleItemCount() { return 0; }
bool MControl::GetAccessibleItem(int, tavri::AccItem&) { return false; }
bool MControl::DoAccessibleAction(int) { return false; }
bool MControl::SetAccessibleValue(double) { return false; }
bool MControl::SetAccessibleText(const CString&) { return false; }

void MControl::SetAccessibleName(const CString& name) {
    // Setting the same name again announces nothing.
    if (name == m_accName) return;
    m_accName = name;
    tavri::AccNotify(this, tavri::AccEvent::Name);
}

void MControl::InvalidateRect(const RECT* rect, int erase) {
    // A null rect means this control's whole rect; without a manager nothing is invalidated.
    if (m_manager) m_manager->InvalidateRect(rect ? *rect : m_rect, erase);
}

// ---- public operations -----------------------------------------------------
void MControl::SetRect(CRect rect) {
    // The repaint covers the union of the old and new rects so the vacated area is redrawn: moving
    // (0,0,10,10) to (20,0,30,10) repaints (0,0,30,10).
    const CRect old = m_rect;
    // The union uses m_rect as SetControlRect left it, since an override may adjust the rect it
    // was given.
    SetControlRect(rect);
    if (m_visible && m_parent) {
        CRect u;
        u.UnionRect(old, m_rect);
        m_parent->OnControlUpdate(u, 1, this);
    }
}

void MControl::SetRect(int x, int y, int cx, int cy) { SetRect(CRect(x, y, x + cx, y + cy)); }

void MControl::SetVisible(int visible) { SetVisible(visible, 1); }

// Can be called from any thread: the wake runs on the UI thread through CallOnUiThread.
void MControl::WakeTick() {
    CallOnUiThread([](MControl* c) {
        if (c->m_manager) c->m_manager->WakeMTimer();
    });
}

void MControl::SetRunTimer(int on) {
    // Only turning ticks on wakes the manager's timer; turning them off just stops this control
    // from being ticked by its parent.
    m_runTimer = on;
    if (on && m_manager) m_manager->WakeMTimer();
}

void MControl::SetVisible(int visible, int repaint) {
    // Off the UI thread the call reposts itself and returns before anything changes.
    if (!AnyThreadCall::OnOwnerThread()) {
        CallOnUiThread([visible, repaint](MControl* c) { c->SetVisible(visible, repaint); });
        return;
    }
    // Compares truth values, so 1 and 2 count as the same state and nothing is announced or
    // repainted.
    if ((visible != 0) == (m_visible != 0)) return;
    SetControlVisible(visible);
    tavri::AccNotify(this, tavri::AccEvent::State);
    // A control shown (or a page with running controls in it) may want ticks.
    if (visible && m_manager) m_manager->WakeMTimer();
    // Also when hiding: the area the control covered must be drawn again.
    if (repaint && m_parent) m_parent->OnControlUpdate(m_rect, 1, this);
}

void MControl::SetEnabled(int enabled) {
    if (!AnyThreadCall::OnOwnerThread()) {
        CallOnUiThread([enabled](MControl* c) { c->SetEnabled(enabled); });
        return;
    }
    // Compares truth values; a hidden control changes state without a repaint.
    if ((enabled != 0) == (m_enabled != 0)) return;
    SetControlEnabled(enabled);
    tavri::AccNotify(this, tavri::AccEvent::State);
    if (m_visible && m_parent) m_parent->OnControlUpdate(m_rect, 1, this);
}

bool MControl::GetDirtyParts(std::vector<CRect>&) { return false; }
bool MControl::ReplacesArea(const CRect&) { return false; }

void MControl::UpdateControl(int redraw, int force) {
    // From another thread the request is merged into CrossThreadUpdate's bits (2 redraw, 4 force).
    if (!AnyThreadCall::OnOwnerThread()) return CrossThreadUpdate((redraw ? 2u : 0u) | (force ? 4u : 0u));
    // force lets an invisible control ask its parent for an update; a control without a parent
    // never updates.
    if (!(m_visible || force) || !m_parent) return;
    // Only visible controls directly under the root object may repaint in parts; with the default
    // GetDirtyParts, which reports none, the whole rect is sent.
    if (redraw && m_visible && m_manager && m_parent == m_manager->GetRootObject()) {
        std::vector<CRect> parts;
        if (GetDirtyParts(parts) && m_manager->OnControlUpdateParts(parts, this)) return;
    }
    m_parent->OnControlUpdate(m_rect, redraw, this);
}

// The second argument is force and the third redraw, the opposite order to the other overload.
void MControl::UpdateControl(CRect rect, int force, int redraw) {
    // From another thread the whole control is repainted: merged requests
    // cannot keep each rectangle.
    if (!AnyThreadCall::OnOwnerThread()) return CrossThreadUpdate((redraw ? 2u : 0u) | (force ? 4u : 0u));
    if ((m_visible || force) && m_parent) m_parent->OnControlUpdate(rect, redraw, this);
}

// full 1 clears the animation-dirty flag and 0 sets it; the parent always gets redraw 0 for this
// control's rect.
void MControl::UpdateAControl(int full, int force) {
    if (!AnyThreadCall::OnOwnerThread()) {
        CallOnUiThread([full, force](MControl* c) { c->UpdateAControl(full, force); });
        return;
    }
    if (!(m_visible || force) || !m_parent) return;
    m_animateDirty = full ? 0 : 1;
    m_parent->OnControlUpdate(m_rect, 0, this);
}

// Reaches the parent's OnBaseMessage with this control's id as the sender; wParam is narrowed to
// UINT, and without a parent the result is 0.
LRESULT MControl::SendMessageW(UINT msg, WPARAM wParam, LPARAM lParam) {
    return m_parent ? m_parent->OnBaseMessage(m_id, msg, static_cast<UINT>(wParam), lParam) : 0;
}

void MControl::SetTooltip(const wchar_t* text) {
    // A null text clears the tooltip.
    m_tooltip = text ? text : L"";
    // The tooltip names controls without a caption.
    tavri::AccNotify(this, tavri::AccEvent::Name);
}

void MControl::ClearTooltip() {
    if (m_manager) m_manager->ClearTooltip();
}

// Matches the name exactly against the table and loads a system cursor; an unknown or null name
// leaves the current cursor and returns 0.
int MControl::SetCursorEx(const wchar_t* name) {
    static const struct {
        const wchar_t* name;
        UINT id;
    } kCursors[] = {{L"arrow", IDC_ARROW}, {L"wait", IDC_WAIT},     {L"cross", IDC_CROSS}, {L"sizewe", IDC_SIZEWE},
                    {L"sizens", IDC_SIZENS}, {L"hand", IDC_HAND}, {L"help", IDC_HELP}};
    if (!name) return 0;
    for (const auto& c : kCursors) {
        if (std::wstring_view(name) == c.name) {
            m_cursor = LoadCursorW(nullptr, c.id);
            return 1;
        }
    }
    return 0;
}

// Returns 0 and registers nothing when the control has no manager yet.
int MControl::AddMTimer() {
    if (!m_manager) return 0;
    m_manager->AddMTimer(this);
    return 1;
}

int MControl::SetTimer(UINT key, UINT elapseMs) { return m_manager ? m_manager->SetTimer(this, key, elapseMs) : 0; }
int MControl::KillTimer(UINT key) { return m_manager ? m_manager->KillTimer(this, key) : 0; }

// Depth first, controls before areas, returning the first match; the control's own id is not
// compared.
MControl* MControl::GetControl(UINT id) {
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

// The focus is cleared before the control is unlinked; a control that is not a direct child is
// neither detached nor destroyed.
void MControl::RemoveControl(MControl* control) {
    if (!control) return;
    if (m_manager && m_manager->GetFocusControl() == control) m_manager->SetFocusControl(nullptr);
    if (!DetachChild(control)) return;
    // With a manager, disposal is handed to it; otherwise the control and its subtree are
    // destroyed at once.
    if (m_manager) m_manager->DisposeControl(control);
    else Destroy(control);
}

// Works on snapshots from GetAreas and GetControls, so the lists can shrink while the loop runs.
void MControl::RemoveAllControl() {
    for (MControl* c : GetAreas()) RemoveControl(c);
    for (MControl* c : GetControls()) RemoveControl(c);
}

// Walks up the parents: reaching an object of class MDialog gives 1, while a hidden control, a
// parent that is not a control, or the top of the chain gives 0.
int MControl::IsParentVisible() {
    MObject* p = m_parent;
    while (p) {
        if (p->IsClass(L"MDialog")) return 1;
        auto* c = dynamic_cast<MControl*>(p);
        if (!c || !c->IsVisible()) return 0;
        p = c->GetParantObject();
    }
    return 0;
}

int MControl::IsFocusControl() { return m_manager && m_manager->GetFocusControl() == this ? 1 : 0; }
MControl* MControl::GetNextFocusableControl() { return m_manager ? m_manager->GetNextFocusableControl() : nullptr; }
MControl* MControl::GetPrevFocusableControl() { return m_manager ? m_manager->GetPrevFocusableControl() : nullptr; }
MControl* MControl::GetFocusControl() { return m_manager ? m_manager->GetFocusControl() : nullptr; }

// ---- drawing ---------------------------------------------------------------
void MControl::Draw(HDC& hdc, CRect clip) {
    // Nothing is drawn when the control is hidden or its rect does not overlap the clip.
    if (!m_visible) return;
    CRect visible;
    if (!visible.IntersectRect(m_rect, clip)) return;
    {
        std::lock_guard<std::recursive_mutex> lock(m_areasLock);
        for (std::size_t i = 0; i < m_areas.size(); ++i) {
            MControl* a = m_areas[i];
            // Areas are drawn before the control itself, so they lie behind it; only those that
            // overlap this control's rect are drawn.
            if (a->GetRect().Intersects(m_rect)) a->Draw(hdc, clip);
        }
    }
    DrawControl(hdc, clip);
    DrawSubControls(hdc, clip);
}

void MControl::UpdateMemDC(HDC&, int cx, int cy) {
    m_update = 1;
    // The bitmap is reallocated only when missing or when the size changes; m_update is set in
    // either case.
    if (m_memBitmap.IsNull() || m_memSize != CSize(cx, cy)) {
        m_memBitmap = Image(cx, cy);
        m_memSize = CSize(cx, cy);
    }
}

void MControl::UpdateAnimateDC(HDC&, int cx, int cy) {
    m_animateDirty = 1;
    // Unlike the memory bitmap, the animation bitmap is reallocated on every call.
    m_animBitmap = Image(cx, cy);
    m_animSize = CSize(cx, cy);
}

void MControl::CopyWindowToMem(HDC& hdc) {
    if (!hdc || m_memBitmap.IsNull()) return;
    // Adding the device offset turns the control's rect into pixel positions on the target, and
    // m_memSize pixels are copied from its top-left corner.
    const CPoint o = hdc->DeviceOffset();
    Graphics g(m_memBitmap);
    g.CopyImage(hdc->Target(), 0, 0,
                CRect(m_rect.left + o.x, m_rect.top + o.y, m_rect.left + o.x + m_memSize.cx,
                      m_rect.top + o.y + m_memSize.cy));
}

void MControl::DrawMemToWindow(HDC& hdc) {
    if (!hdc || m_memBitmap.IsNull()) return;
    hdc->DrawImage(m_memBitmap, m_rect.left, m_rect.top);
}

// ---- dispatchers -----------------------------------------------------------
CPoint MControl::ChildPoint(const MControl* child, CPoint raw, CPoint translated) {
    // Children with id 1 or 2 get the untranslated point; every other child gets the point as
    // changed by OnMousePointChange.
    return child->m_id == 1 || child->m_id == 2 ? raw : translated;
}

int MControl::OnMouseMove(UINT flags, CPoint pt) {
    if (!m_visible || !m_response) return 0;
    CPoint inner = pt;
    OnMousePointChange(inner);
    if (m_hotChild) {
        const CPoint cp = ChildPoint(m_hotChild, pt, inner);
        // The hot child keeps getting moves while the point stays on it and it accepts the mouse,
        // or while a press that began inside this control is held, even when the point leaves.
        if ((m_hotChild->PtInRect(cp) && m_hotChild->OnCheckMouseResponse(flags, cp)) || m_pressedInside)
            return m_hotChild->OnMouseMove(flags, cp);
    }
    const bool hadHot = m_hotChild != nullptr;
    m_hotChild = nullptr;
    const bool inside = PtInRect(pt) && OnCheckMouseResponse(flags, pt);
    // The tooltip is handed to the manager once per owner id, not on every move inside.
    if (!m_tooltip.empty() && inside && m_manager && m_manager->GetTooltipOwner() != m_id) {
        m_manager->SetTooltip(m_tooltip, m_rect);
        m_manager->SetTooltipOwner(m_id);
    }
    OnControlSetCursor(flags, pt);
    int result = OnControlMouseMove(flags, pt);
    if (m_trackLeave) m_mouseOutside = inside ? 0 : 1;
    if (!m_pressedInside) {
        std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
        for (std::size_t i = 0; i < m_controls.size(); ++i) {
            MControl* c = m_controls[i];
            const CPoint cp = ChildPoint(c, pt, inner);
            // While a press is held children are not offered the move; otherwise every child sees
            // it, and the last one that handles it and contains the point becomes hot.
            if (c->OnMouseMove(flags, cp) && c->PtInRect(cp)) m_hotChild = c;
        }
    }
    // Reports 1 whenever a child was or is now hot, so the parent also repaints when the hover
    // leaves a child.
    return m_hotChild || hadHot ? 1 : result;
}

int MControl::ButtonDown(bool left, UINT flags, CPoint pt) {
    if (!m_visible || !m_response) return 0;
    CPoint inner = pt;
    OnMousePointChange(inner);
    // Remembers whether the press began inside, which OnMouseMove uses to keep routing moves to
    // the hot child.
    m_pressedInside = m_rect.PtInRect(pt) ? 1 : 0;
    MControl* target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
        for (MControl* c : m_controls) {
            const CPoint cp = ChildPoint(c, pt, inner);
            // The last eligible child in the list wins, so a later child lying over an earlier one
            // takes the press.
            if (c->IsVisible() && c->IsEnabled() && c->GetRresponse() && c->PtInRect(cp)) target = c;
        }
    }
    if (target) {
        m_hotChild = target;
        const CPoint cp = ChildPoint(target, pt, inner);
        return left ? target->OnLButtonDown(flags, cp) : target->OnRButtonDown(flags, cp);
    }
    // The release goes where the press went: a hovered child that could not
    // take the press (disabled) must not see the release as a click.
    m_hotChild = nullptr;
    // The focus goes to the deepest control that takes the press itself, since each level passes
    // the press down first.
    if (m_manager) m_manager->SetFocusControl(this);
    return left ? OnControlLButtonDown(flags, pt) : OnControlRButtonDown(flags, pt);
}

int MControl::ButtonUp(bool left, UINT flags, CPoint pt) {
    if (!m_visible || !m_response) return 0;
    CPoint inner = pt;
    OnMousePointChange(inner);
    // Cleared before routing, so moves after the release are again offered to every child.
    m_pressedInside = 0;
    if (MControl* hot = m_hotChild) {
        const CPoint cp = ChildPoint(hot, pt, inner);
        return left ? hot->OnLButtonUp(flags, cp) : hot->OnRButtonUp(flags, cp);
    }
    return left ? OnControlLButtonUp(flags, pt) : OnControlRButtonUp(flags, pt);
}

int MControl::ButtonDblClk(bool left, UINT flags, CPoint pt) {
    if (!m_visible || !m_response) return 0;
    CPoint inner = pt;
    OnMousePointChange(inner);
    if (MControl* hot = m_hotChild) {
        const CPoint cp = ChildPoint(hot, pt, inner);
        // A child that does not tell double clicks apart sees a second press.
        if (!hot->GetDblClk()) return left ? hot->OnLButtonDown(flags, cp) : hot->OnRButtonDown(flags, cp);
        return left ? hot->OnLButtonDblClk(flags, cp) : hot->OnRButtonDblClk(flags, cp);
    }
    // A control that does not take double clicks sees a second press instead.
    if (!m_dblClk) return ButtonDown(left, flags, pt);
    if (left && m_notifyDblClk && m_rect.PtInRect(pt)) {
        CPoint where = pt;
        // Message 3 carries a pointer to a local copy of the point, valid only during the call.
        SendMessageW(3, flags, reinterpret_cast<LPARAM>(&where));
    }
    return left ? OnControlLButtonDblClk(flags, pt) : OnControlRButtonDblClk(flags, pt);
}

int MControl::OnLButtonDown(UINT flags, CPoint pt) { return ButtonDown(true, flags, pt); }
int MControl::OnLButtonUp(UINT flags, CPoint pt) { return ButtonUp(true, flags, pt); }
int MControl::OnLButtonDblClk(UINT flags, CPoint pt) { return ButtonDblClk(true, flags, pt); }
int MControl::OnRButtonDown(UINT flags, CPoint pt) { return ButtonDown(false, flags, pt); }
int MControl::OnRButtonUp(UINT flags, CPoint pt) { return ButtonUp(false, flags, pt); }
int MControl::OnRButtonDblClk(UINT flags, CPoint pt) { return ButtonDblClk(false, flags, pt); }

int MControl::OnScroll(int kind, UINT direction, CPoint pt) {
    // Disabled controls take no wheel; the hot child is asked first, then this control when the
    // point is inside, then the other children, and the first nonzero result ends the search.
    if (!m_visible || !m_response || !m_enabled) return 0;
    CPoint inner = pt;
    OnMousePointChange(inner);
    MControl* hot = m_hotChild;
    if (hot) {
        const CPoint cp = ChildPoint(hot, pt, inner);
        if (hot->PtInRect(cp) && hot->OnCheckMouseResponse(0, cp)) {
            if (const int r = hot->OnScroll(kind, direction, cp)) return r;
        }
    }
    if (PtInRect(pt)) {
        if (const int r = OnControlScroll(kind, direction, pt)) return r;
    }
    std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        MControl* c = m_controls[i];
        if (c == hot) continue;
        const CPoint cp = ChildPoint(c, pt, inner);
        if (c->PtInRect(cp)) {
            if (const int r = c->OnScroll(kind, direction, cp)) return r;
        }
    }
    return 0;
}

int MControl::OnKeyDown(UINT key, UINT repeat, UINT modifier) {
    if (!m_visible || !m_response) return 0;
    MControl* focused = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
        for (MControl* c : m_controls) {
            if (c->IsFocused() && c->IsVisible()) {
                focused = c;
                break;
            }
        }
    }
    // Down the chain of focused children; the end of the chain decides.
    if (focused) return focused->OnKeyDown(key, repeat, modifier);
    MControl* hot = m_hotChild;
    if (hot && hot->OnKeyDown(key, repeat, modifier)) return 1;
    int handled = OnControlKeyDown(key, repeat, modifier) ? 1 : 0;
    if (!handled) {
        std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
        for (std::size_t i = 0; i < m_controls.size(); ++i) {
            MControl* c = m_controls[i];
            if (c != hot && c->OnKeyDown(key, repeat, modifier)) {
                handled = 1;
                break;
            }
        }
    }
    // When the key was handled and m_notifyKey is set, message 14 passes the key and modifier code
    // up to the parent.
    if (handled && m_notifyKey) SendMessageW(14, key, modifier);
    return handled;
}

int MControl::OnKeyUp(UINT key, UINT repeat, UINT modifier) {
    if (!m_visible || !m_response) return 0;
    // Key releases go only down the chain of focused children; with no focused child the release
    // is dropped.
    for (MControl* c : GetControls())
        if (c->IsFocused() && c->IsVisible()) return c->OnKeyUp(key, repeat, modifier);
    return 0;
}

// This control ticks first, then its areas and controls that run ticks and are visible; every such
// child is ticked even after one reports work, and the result is 1 when any did.
int MControl::OnTimer() {
    int result = OnControlTimer() ? 1 : 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_areasLock);
        for (std::size_t i = 0; i < m_areas.size(); ++i) {
            MControl* a = m_areas[i];
            if (a->IsRunTimer() && a->IsVisible() && a->OnTimer()) result = 1;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_controlsLock);
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        MControl* c = m_controls[i];
        if (c->IsRunTimer() && c->IsVisible() && c->OnTimer()) result = 1;
    }
    return result;
}
