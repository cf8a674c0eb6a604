// The accessibility bridge: toolkit windows and their control trees as Qt
// accessibility objects, which Qt hands on to the desktop's accessibility
// bus (AT-SPI on Linux).
//
// Nothing happens until a client asks: the factory is registered at start,
// and only the first window object it makes installs the core's observer
// (tavri/accessible.h). Objects for controls and for the items they draw are
// made when a client walks to them, registered with Qt's cache, and deleted
// when their control is destroyed; clients that kept one hold its id, which
// then resolves to nothing.
//
// Sections: helpers - control objects - window objects - the bridge -
// factory and test hooks.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <map>
#include <utility>

#include "host_internal.h"
#include "tavri/accessible.h"
#include "tavri/combo_box.h"
#include "tavri/control.h"
#include "tavri/edit.h"
#include "tavri/host_test.h"
#include "tavri/paint_manager.h"

namespace tavri::host {
namespace {

// Converts the toolkit's wide string to a Qt string through std::wstring; W below does the
// reverse, so text a client writes back reaches the control in the same form it was read.
QString Q(const CString& s) { return QString::fromStdWString(s); }
CString W(const QString& s) { return CString(s.toStdWString()); }

// CRect keeps four edges and QRect an origin and a size, so width and height come from Width() and
// Height(): left 10, right 30 gives a width of 20.
QRect ToQRect(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// Each toolkit role has one Qt role; a value outside the switch falls through to NoRole, which
// clients treat as nothing to announce.
QAccessible::Role QtRole(AccRole role) {
    switch (role) {
    case AccRole::None: return QAccessible::NoRole;
    case AccRole::Pane: return QAccessible::Pane;
    case AccRole::Button: return QAccessible::PushButton;
    case AccRole::CheckBox: return QAccessible::CheckBox;
    case AccRole::RadioButton: return QAccessible::RadioButton;
    case AccRole::PageTab: return QAccessible::PageTab;
    case AccRole::PageTabList: return QAccessible::PageTabList;
    case AccRole::List: return QAccessible::List;
    case AccRole::ListItem: return QAccessible::ListItem;
    case AccRole::Slider: return QAccessible::Slider;
    case AccRole::Edit: return QAccessible::EditableText;
    case AccRole::ComboBox: return QAccessible::ComboBox;
    case AccRole::Picture: return QAccessible::Graphic;
    case AccRole::Text: return QAccessible::StaticText;
    case AccRole::ProgressBar: return QAccessible::ProgressBar;
    case AccRole::SpinBox: return QAccessible::SpinBox;
    case AccRole::MenuItem: return QAccessible::MenuItem;
    }
    return QAccessible::NoRole;
}

// The name is built once in a static, so the string actionNames lists and the one doAction
// compares are the same text.
const QString& SelectAction() {
    static const QString name = QStringLiteral("Select");
    return name;
}

// None gives an empty string, but actionNames checks for None first, so an empty name never
// reaches a client.
QString ActionName(AccAction a) {
    switch (a) {
    case AccAction::Press: return QAccessibleActionInterface::pressAction();
    case AccAction::Toggle: return QAccessibleActionInterface::toggleAction();
    case AccAction::Select: return SelectAction();
    case AccAction::None: break;
    }
    return QString();
}

// A text beside a nameless value control labels it, as a user reads the
// page: the nearest text sibling that ends left of it on the same line, or
// sits just above it, within a short distance.
CString LabelOf(MControl* c) {
    // A parent that is not a control means the control sits at the top of its window, so its
    // siblings are then the manager's own areas and controls.
    auto* parent = dynamic_cast<MControl*>(c->GetParantObject());
    PaintManager* pm = c->GetManager();
    std::vector<MControl*> siblings;
    if (parent) {
        siblings = parent->GetControls();
        for (MControl* a : parent->GetAreas()) siblings.push_back(a);
    } else if (pm) {
        siblings = pm->GetControls();
        for (MControl* a : pm->GetAreas()) siblings.push_back(a);
    }
    const CRect r = c->GetRect();
    // Candidates farther than kReach, in the rects' own units, are ignored; bestDistance starts
    // one past it, so a text at exactly 220 still counts.
    constexpr int kReach = 220;
    CString best;
    int bestDistance = kReach + 1;
    for (MControl* s : siblings) {
        if (s == c || !s->IsVisible()) continue;
        AccFacts f;
        s->GetAccessibleFacts(f);
        if (f.role != AccRole::Text || f.name.empty()) continue;
        const CRect t = s->GetRect();
        // Same line means the two overlap vertically and the text ends no more than 8 units right
        // of the control's left edge; above means they overlap horizontally and the text ends no
        // more than 8 units below the control's top.
        const bool sameLine = t.top < r.bottom && t.bottom > r.top && t.right <= r.left + 8;
        const bool above = t.left < r.right && t.right > r.left && t.bottom <= r.top + 8;
        // A text on the same line is the better label when both are as near.
        const int distance = sameLine ? r.left - t.right : above ? r.top - t.bottom + 12 : kReach + 1;
        // Worked case: a text ending 10 left of the field scores 10, one ending 10 above scores
        // 22, so the same-line text wins; ties keep the sibling met first, because the comparison
        // is strict.
        if ((sameLine || above) && distance < bestDistance) {
            bestDistance = distance;
            best = f.name;
        }
    }
    return best;
}

// Reads the control's own facts first, then replaces only the name and description.
AccFacts FactsOf(MControl* c) {
    AccFacts f;
    c->GetAccessibleFacts(f);
    // A name the program gave comes first; controls without a caption are
    // named by their tooltip, value controls then by the text that labels
    // them on the page.
    if (!c->GetAccessibleName().empty()) f.name = c->GetAccessibleName();
    if (f.name.empty()) f.name = c->GetTooltip();
    // A drop-down's list is known by the box it opened from.
    if (auto* list = dynamic_cast<CComboBoxList*>(c); list && f.name.empty() && list->Owner())
        f.name = FactsOf(list->Owner()).name;
    // Only value-like roles look for a label; buttons and texts keep their own captions or stay
    // unnamed.
    if (f.name.empty() && (f.role == AccRole::Slider || f.role == AccRole::Edit || f.role == AccRole::ComboBox ||
                           f.role == AccRole::SpinBox || f.role == AccRole::List || f.role == AccRole::ProgressBar))
        f.name = LabelOf(c);
    // A description equal to the name is dropped so a client does not read the same words twice.
    if (f.description == f.name) f.description.clear();
    return f;
}

// The controls a client sees below `areas` and `controls`: those with a
// role; the children of those without one take their place.
void AccessibleChildren(const std::vector<MControl*>& areas, const std::vector<MControl*>& controls,
                        std::vector<MControl*>& out) {
    // Areas come before controls, and this order fixes the child indices that child() and
    // indexOfChild() hand out, so both must flatten the same way; a role-less container adds its
    // descendants in its own place, recursively.
    for (const std::vector<MControl*>* list : {&areas, &controls}) {
        for (MControl* c : *list) {
            AccFacts f;
            c->GetAccessibleFacts(f);
            if (f.role != AccRole::None) out.push_back(c);
            else AccessibleChildren(c->GetAreas(), c->GetControls(), out);
        }
    }
}

// The nearest ancestor a client sees, or null for the window.
MControl* AccessibleParent(MControl* c) {
    // Climbs past role-less controls; the first parent that is not a control is the window's root,
    // so null then means the window object is the parent.
    for (MObject* p = c->GetParantObject(); p;) {
        auto* pc = dynamic_cast<MControl*>(p);
        if (!pc) return nullptr;
        AccFacts f;
        pc->GetAccessibleFacts(f);
        if (f.role != AccRole::None) return pc;
        p = pc->GetParantObject();
    }
    return nullptr;
}

// Any hidden control up the chain hides this one; the walk stops at the first parent that is not a
// control.
bool ChainVisible(MControl* c) {
    for (MObject* p = c; p;) {
        auto* pc = dynamic_cast<MControl*>(p);
        if (!pc) break;
        if (!pc->IsVisible()) return false;
        p = pc->GetParantObject();
    }
    return true;
}

// Same walk as ChainVisible: one disabled ancestor control makes this control count as disabled.
bool ChainEnabled(MControl* c) {
    for (MObject* p = c; p;) {
        auto* pc = dynamic_cast<MControl*>(p);
        if (!pc) break;
        if (!pc->IsEnabled()) return false;
        p = pc->GetParantObject();
    }
    return true;
}

// A null control or one without a manager yields a null handle, which ToScreen treats as having no
// window offset.
HWND WindowOf(MControl* c) {
    PaintManager* pm = c ? c->GetManager() : nullptr;
    return pm ? pm->GetPaintWnd() : nullptr;
}

// Client rectangle of a window to screen coordinates.
QRect ToScreen(HWND hwnd, const CRect& r) {
    // An empty rect stays empty, so callers can tell an item with no box; without a window, or if
    // GetWindowRect fails, the rect is returned unshifted. Example: a window at (100, 50) and a
    // control at (10, 20) give (110, 70).
    if (r.IsRectEmpty()) return QRect();
    CRect win;
    if (!hwnd || !::GetWindowRect(hwnd, &win)) return ToQRect(r);
    CRect s = r;
    s.OffsetRect(win.left, win.top);
    return ToQRect(s);
}

}  // namespace

// Declared ahead because ControlIface's navigation methods, defined after Bridge, reach objects
// through it.
class Bridge;
Bridge& TheBridge();

// ---- control objects -------------------------------------------------------
// One control (item -1) or one item a control draws.
class ControlIface : public QAccessibleInterface,
                     public QAccessibleActionInterface,
                     public QAccessibleValueInterface,
                     public QAccessibleTextInterface,
                     public QAccessibleEditableTextInterface {
public:
    // Item -1 stands for the control itself; an item of 0 or more is the index of one thing the
    // control draws.
    ControlIface(MControl* control, int item) : m_control(control), m_item(item) {}
    // Called when the control is destroyed or the bridge shuts down; with the pointer cleared,
    // isValid turns false and every query returns empty.
    void Forget() { m_control = nullptr; }
    MControl* Control() const { return m_control; }
    int Item() const { return m_item; }

    // An item object stays valid only while its index is below the control's current item count,
    // so it turns invalid when the list shrinks and valid again if it grows back.
    bool isValid() const override {
        if (!m_control || !m_control->GetManager()) return false;
        return m_item < 0 || m_item < m_control->GetAccessibleItemCount();
    }
    // Controls have no QObject behind them; Qt reaches these objects only through their registered
    // ids.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return QString();
        // Items expose a Name and nothing else; a failed item lookup gives an empty string.
        if (m_item >= 0) {
            AccItem it;
            if (!m_control->GetAccessibleItem(m_item, it)) return QString();
            return t == QAccessible::Name ? Q(it.name) : QString();
        }
        const AccFacts f = FactsOf(m_control);
        switch (t) {
        case QAccessible::Name: return Q(f.name);
        case QAccessible::Description: return Q(f.description);
        // Text wins over a number; a numeric control reports its value as a decimal string, so
        // 42.5 becomes "42.5".
        case QAccessible::Value:
            if (f.hasText) return Q(f.text);
            if (f.numeric) return QString::number(f.value);
            return QString();
        default: return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    // Items use the rect they report, controls their own rect; both are moved to screen
    // coordinates, which childAt relies on when it tests points.
    QRect rect() const override {
        if (!isValid()) return QRect();
        const HWND hwnd = WindowOf(m_control);
        if (m_item >= 0) {
            AccItem it;
            return m_control->GetAccessibleItem(m_item, it) ? ToScreen(hwnd, it.rect) : QRect();
        }
        return ToScreen(hwnd, m_control->GetRect());
    }

    QAccessible::Role role() const override {
        if (!isValid()) return QAccessible::NoRole;
        if (m_item >= 0) {
            AccItem it;
            return m_control->GetAccessibleItem(m_item, it) ? QtRole(it.role) : QAccessible::NoRole;
        }
        return QtRole(FactsOf(m_control).role);
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const HWND hwnd = WindowOf(m_control);
        // Shown needs every control ancestor visible and the window itself visible; invisible and
        // offscreen are always set together.
        const bool shown = ChainVisible(m_control) && hwnd && ::IsWindowVisible(hwnd);
        s.invisible = !shown;
        s.offscreen = !shown;
        s.disabled = !ChainEnabled(m_control);
        unsigned bits = 0;
        if (m_item >= 0) {
            AccItem it;
            if (m_control->GetAccessibleItem(m_item, it)) {
                bits = it.states;
                // An item with an empty rect counts as hidden even when its control is shown.
                if (it.rect.IsRectEmpty()) s.invisible = s.offscreen = true;
            }
            s.focusable = m_control->IsTabStop() != 0;
            // An item is focused only if it carries the focused bit and its control holds focus,
            // so a list keeping a focused item while focus is elsewhere reports none.
            s.focused = (bits & accstate::kFocused) && m_control->IsFocusControl();
        } else {
            bits = FactsOf(m_control).states;
            s.focusable = m_control->IsTabStop() != 0;
            s.focused = m_control->IsFocusControl() != 0;
        }
        s.checkable = (bits & accstate::kCheckable) != 0;
        s.checked = (bits & accstate::kChecked) != 0;
        s.selectable = (bits & accstate::kSelectable) != 0;
        s.selected = (bits & accstate::kSelected) != 0;
        s.readOnly = (bits & accstate::kReadOnly) != 0;
        s.multiLine = (bits & accstate::kMultiLine) != 0;
        s.passwordEdit = (bits & accstate::kPassword) != 0;
        s.expanded = (bits & accstate::kExpanded) != 0;
        return s;
    }

    // The action interface is always offered; value only for a control itself with numeric facts;
    // text and editable text only where IsEdit holds.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
        if (type == QAccessible::ValueInterface && isValid() && m_item < 0 && FactsOf(m_control).numeric)
            return static_cast<QAccessibleValueInterface*>(this);
        if (type == QAccessible::TextInterface && IsEdit()) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface && IsEdit())
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return nullptr;
    }

    // ---- actions ----
    QStringList actionNames() const override {
        // At most one toolkit action, plus setFocus for a control itself when it is a tab stop;
        // items never get setFocus.
        QStringList names;
        if (!isValid()) return names;
        AccAction a = AccAction::None;
        if (m_item >= 0) {
            AccItem it;
            if (m_control->GetAccessibleItem(m_item, it)) a = it.action;
        } else {
            a = FactsOf(m_control).action;
        }
        if (a != AccAction::None) names << ActionName(a);
        if (m_item < 0 && m_control->IsTabStop()) names << setFocusAction();
        return names;
    }
    QString localizedActionDescription(const QString& name) const override { return name; }
    void doAction(const QString& name) override {
        // The name is checked against the current list, so a name a client kept after the control
        // changed is ignored; other actions go to the control with the item index, or -1 for the
        // control itself.
        if (!isValid() || !actionNames().contains(name)) return;
        if (name == setFocusAction()) {
            if (PaintManager* pm = m_control->GetManager()) pm->SetFocusControl(m_control);
            return;
        }
        m_control->DoAccessibleAction(m_item);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // ---- value ----
    QVariant currentValue() const override { return isValid() ? QVariant(FactsOf(m_control).value) : QVariant(); }
    // A variant that does not convert to a number, or a call on an item object, is ignored.
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (isValid() && m_item < 0 && ok) m_control->SetAccessibleValue(v);
    }
    QVariant maximumValue() const override { return isValid() ? QVariant(FactsOf(m_control).maximum) : QVariant(); }
    QVariant minimumValue() const override { return isValid() ? QVariant(FactsOf(m_control).minimum) : QVariant(); }
    QVariant minimumStepSize() const override { return isValid() ? QVariant(FactsOf(m_control).step) : QVariant(); }

    // ---- text ----
    // Offsets count the characters of the text as the client gets it; the
    // caret and selection are the open field's (an edit that is not being
    // edited has its caret at the end and nothing selected).
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        int a = 0, b = 0;
        // Only selection 0 exists; a caret with nothing selected, where a equals b, reports no
        // selection.
        if (index == 0 && Selection(&a, &b) && a != b) {
            *start = a;
            *end = b;
        }
    }
    int selectionCount() const override {
        int a = 0, b = 0;
        // Returns 0 or 1, matching the single selection that selection() serves.
        return Selection(&a, &b) && a != b ? 1 : 0;
    }
    // With only one selection, adding one replaces whatever was selected.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        // Collapses the selection onto the caret; with no open field nothing happens.
        if (MTextField* f = OpenField()) f->SetSel(f->GetCaret(), f->GetCaret());
    }
    void setSelection(int, int start, int end) override {
        // Offsets are clamped to 0 through characterCount, so a client asking past the end selects
        // up to the last character.
        if (MTextField* f = OpenField()) f->SetSel(Clamp(start), Clamp(end));
    }
    int cursorPosition() const override {
        MTextField* f = OpenField();
        // Without an open field the caret is reported at the end of the text.
        return f ? f->GetCaret() : characterCount();
    }
    void setCursorPosition(int position) override {
        if (MTextField* f = OpenField()) f->SetSel(Clamp(position), Clamp(position));
    }
    QString text(int start, int end) const override {
        const QString all = Text();
        start = std::clamp(start, 0, int(all.size()));
        // An end below zero means to the end, and an end before start is raised to start: for
        // "hello", (1, -1) gives "ello" and (3, 1) gives an empty string.
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(Text().size()); }
    // The field draws its own glyphs and keeps their positions to itself.
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // No attributes are kept; the run is reported as empty at the offset asked for.
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return QString();
    }

    // ---- editable text ----
    // Every change goes through the control as the user's typing would.
    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Rebuilds the whole text and hands it to the control in one call: "hello" with (1, 3, "E")
    // becomes "hElo". Offsets are clamped like text(), so a range past the end only appends.
    void replaceText(int start, int end, const QString& text) override {
        if (!IsEdit()) return;
        QString all = Text();
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end, start, int(all.size()));
        all.replace(start, end - start, text);
        m_control->SetAccessibleText(W(all));
    }

private:
    // Password edits fail this test, so Text() and every text-interface call see an empty string
    // for them.
    bool IsEdit() const {
        if (!isValid() || m_item >= 0) return false;
        const AccFacts f = FactsOf(m_control);
        return f.role == AccRole::Edit && f.hasText && !(f.states & accstate::kPassword);
    }
    QString Text() const { return IsEdit() ? Q(FactsOf(m_control).text) : QString(); }
    // Clamps against the visible text length, so positions map to the characters the client was
    // given.
    int Clamp(int offset) const { return std::clamp(offset, 0, characterCount()); }
    // The text field that is editing now, if any: the control itself or the
    // field an edit opened over its face.
    MTextField* OpenField() const {
        if (!IsEdit()) return nullptr;
        // A text field counts only while editing; an edit counts through the field it opened, and
        // anything else has no open field.
        if (auto* f = dynamic_cast<MTextField*>(m_control)) return f->IsEditing() ? f : nullptr;
        if (auto* e = dynamic_cast<MEdit*>(m_control)) return e->IsEditing() ? e->GetTextField() : nullptr;
        return nullptr;
    }
    bool Selection(int* start, int* end) const {
        MTextField* f = OpenField();
        if (!f) return false;
        f->GetSel(start, end);
        return true;
    }

    // Items never have child controls; only a control itself lists its flattened children.
    std::vector<MControl*> ChildControls() const {
        std::vector<MControl*> out;
        if (m_control && m_item < 0) AccessibleChildren(m_control->GetAreas(), m_control->GetControls(), out);
        return out;
    }

    // Not owned; cleared by Forget when the control goes away, after which every query returns
    // empty.
    MControl* m_control;
    int m_item;
};

// ---- window objects ----------------------------------------------------------
class WindowIface : public QAccessibleInterface {
public:
    // Made by the factory for each HostWindow with a handle; Qt owns and caches it.
    explicit WindowIface(HostWindow* window) : m_window(window) {}

    HWND Handle() const { return m_window ? m_window->handle() : nullptr; }
    // The paint manager is found from the window's handle on every call, so it follows the handle
    // rather than being stored.
    PaintManager* Manager() const { return AccManagerOf(Handle()); }

    // Valid only while the handle still names a live window.
    bool isValid() const override { return Handle() && ::IsWindow(Handle()); }
    QObject* object() const override { return m_window; }
    QWindow* window() const override { return m_window; }
    // The window's parent is the application's object, which is where the client's walk begins.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    QAccessibleInterface* child(int index) const override;
    // Counting goes through Children, so merely counting turns the bridge on.
    int childCount() const override { return static_cast<int>(Children().size()); }
    // A client walking into the window: from now on the toolkit announces
    // its changes. (Qt itself asks for window objects when windows show.)
    static void ClientAsks();
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return QString();
        return Q(::GetWindowTextW(Handle()));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        CRect r;
        return isValid() && ::GetWindowRect(Handle(), &r) ? ToQRect(r) : QRect();
    }
    // A no-activate window is reported as a tooltip, an owned window as a dialog, and any other as
    // a plain window.
    QAccessible::Role role() const override {
        const LONG_PTR ex = isValid() ? ::GetWindowLongPtrW(Handle(), GWL_EXSTYLE) : 0;
        if (ex & WS_EX_NOACTIVATE) return QAccessible::ToolTip;
        return isValid() && ::GetWindow(Handle(), GW_OWNER) ? QAccessible::Dialog : QAccessible::Window;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.invisible = !::IsWindowVisible(Handle());
        // Active only when this handle is the current active window.
        s.active = ::GetActiveWindow() == Handle();
        s.disabled = !::IsWindowEnabled(Handle());
        return s;
    }

    std::vector<MControl*> Children() const {
        // Asking for children is the sign a client walks the tree, so the bridge is activated
        // before the list is built.
        ClientAsks();
        std::vector<MControl*> out;
        if (PaintManager* pm = Manager()) AccessibleChildren(pm->GetAreas(), pm->GetControls(), out);
        return out;
    }

private:
    // Not owned; the factory passes in the window Qt asked about.
    HostWindow* m_window;
};

// ---- the bridge --------------------------------------------------------------
void (*g_sink)(void*) = nullptr;

// When a test sink is set, events go to it instead of Qt; the pointer it receives points at a
// stack event that is valid only during the call.
void Emit(QAccessibleEvent& e) {
    if (g_sink) g_sink(&e);
    else QAccessible::updateAccessibility(&e);
}

// Keeps one Qt id for each control or item a client reached, and, once active, receives the
// toolkit's changes as its observer.
class Bridge : public AccObserver {
public:
    // The object of a control (item -1) or of one of its items, made on first use.
    QAccessibleInterface* For(MControl* control, int item) {
        // A known pair resolves through Qt's cache; otherwise a new object is made and registered,
        // and Qt's cache owns it from then on.
        if (!control) return nullptr;
        const auto key = std::make_pair(control, item);
        auto it = m_ids.find(key);
        if (it != m_ids.end()) return QAccessible::accessibleInterface(it->second);
        auto* iface = new ControlIface(control, item);
        m_ids[key] = QAccessible::registerAccessibleInterface(iface);
        return iface;
    }
    // Never creates an object: most events are sent only for objects a client has already seen.
    QAccessibleInterface* Existing(MControl* control, int item) const {
        auto it = m_ids.find(std::make_pair(control, item));
        return it == m_ids.end() ? nullptr : QAccessible::accessibleInterface(it->second);
    }
    // Goes through the window record to its QWindow; Qt's query then either returns the cached
    // window object or calls the factory.
    QAccessibleInterface* ForWindow(HWND hwnd) {
        WindowRecord* rec = Find(hwnd);
        return rec && rec->qwin ? QAccessible::queryAccessibleInterface(rec->qwin) : nullptr;
    }
    // Idempotent: the observer is installed once, however many windows or activation signals ask.
    void Activate() {
        if (!m_active) {
            m_active = true;
            SetAccObserver(this);
        }
    }
    void Deactivate() {
        SetAccObserver(nullptr);
        m_active = false;
        // Each object is cleared first and then removed from Qt's cache, and the map is emptied,
        // so a later For makes fresh objects.
        for (auto& [key, id] : m_ids) {
            if (auto* iface = static_cast<ControlIface*>(QAccessible::accessibleInterface(id))) iface->Forget();
            QAccessible::deleteAccessibleInterface(id);
        }
        m_ids.clear();
    }
    std::size_t Count() const { return m_ids.size(); }
    bool Active() const { return m_active; }

    void ControlGone(MControl* control) override {
        // The map orders by control and then item, and items are -1 or above, so all of a
        // control's entries sit together starting at (control, -1): (c, -1), (c, 0), (c, 3) are
        // erased and the loop stops at the next control.
        auto it = m_ids.lower_bound(std::make_pair(control, -1));
        while (it != m_ids.end() && it->first.first == control) {
            if (auto* iface = static_cast<ControlIface*>(QAccessible::accessibleInterface(it->second))) iface->Forget();
            QAccessible::deleteAccessibleInterface(it->second);
            it = m_ids.erase(it);
        }
    }

    void Changed(MControl* control, AccEvent event, int item) override {
        // Without a listener on the bus Qt drops events: build none.
        if (!g_sink && !QAccessible::isActive()) return;
        switch (event) {
        case AccEvent::Focus: {
            // Focus is announced even for objects no client has seen yet.
            if (QAccessibleInterface* iface = For(control, item >= 0 ? item : -1)) {
                QAccessibleEvent e(iface, QAccessible::Focus);
                Emit(e);
            }
            return;
        }
        case AccEvent::Selection: {
            // Selection is announced only for items; a selection on a control itself is dropped.
            if (item < 0) return;
            if (QAccessibleInterface* iface = For(control, item)) {
                QAccessibleEvent e(iface, QAccessible::Selection);
                Emit(e);
            }
            return;
        }
        case AccEvent::Value: {
            if (QAccessibleInterface* iface = Existing(control, -1)) {
                // The event carries the current Value text, as text() builds it, at the moment of
                // the change.
                QAccessibleValueChangeEvent e(iface, iface->text(QAccessible::Value));
                Emit(e);
            }
            return;
        }
        case AccEvent::Name: {
            if (QAccessibleInterface* iface = Existing(control, item)) {
                QAccessibleEvent e(iface, QAccessible::NameChanged);
                Emit(e);
            }
            return;
        }
        case AccEvent::State: {
            if (QAccessibleInterface* iface = Existing(control, -1)) {
                QAccessible::State changed;
                // Old states are not kept, so the event marks checked, disabled and invisible as
                // possibly changed and clients reread them.
                changed.checked = changed.disabled = changed.invisible = true;
                QAccessibleStateChangeEvent e(iface, changed);
                Emit(e);
            }
            return;
        }
        case AccEvent::Items: {
            if (QAccessibleInterface* iface = Existing(control, -1)) {
                // A change in a control's items is sent as a reorder, telling clients to read its
                // children again.
                QAccessibleEvent e(iface, QAccessible::ObjectReorder);
                Emit(e);
            }
            return;
        }
        }
    }

private:
    // Key is (control, item); Qt ids are stored, not pointers, so a deleted object is found as
    // null through Qt's cache.
    std::map<std::pair<MControl*, int>, QAccessible::Id> m_ids;
    bool m_active = false;
};

// One bridge for the process, built on first use.
Bridge& TheBridge() {
    static Bridge bridge;
    return bridge;
}

// ---- tree navigation (needs the bridge) ----------------------------------------
QWindow* ControlIface::window() const {
    // An invalid object has no window; otherwise the QWindow comes from the record for the
    // control's handle.
    WindowRecord* rec = isValid() ? Find(WindowOf(m_control)) : nullptr;
    return rec ? rec->qwin : nullptr;
}

QAccessibleInterface* ControlIface::parent() const {
    if (!isValid()) return nullptr;
    // An item's parent is its control; a control's parent is its nearest ancestor with a role, or
    // the window object when none has one.
    if (m_item >= 0) return TheBridge().For(m_control, -1);
    if (MControl* p = AccessibleParent(m_control)) return TheBridge().For(p, -1);
    return TheBridge().ForWindow(WindowOf(m_control));
}

int ControlIface::childCount() const {
    if (!isValid() || m_item >= 0) return 0;
    // Items come first, then child controls: 3 items and 2 children give 5, and index 3 is the
    // first child control.
    return m_control->GetAccessibleItemCount() + static_cast<int>(ChildControls().size());
}

QAccessibleInterface* ControlIface::child(int index) const {
    if (!isValid() || m_item >= 0 || index < 0) return nullptr;
    const int items = m_control->GetAccessibleItemCount();
    if (index < items) return TheBridge().For(m_control, index);
    const std::vector<MControl*> kids = ChildControls();
    const auto k = static_cast<std::size_t>(index - items);
    return k < kids.size() ? TheBridge().For(kids[k], -1) : nullptr;
}

int ControlIface::indexOfChild(const QAccessibleInterface* child) const {
    if (!isValid() || !child || m_item >= 0) return -1;
    const auto* c = dynamic_cast<const ControlIface*>(child);
    if (!c || !c->Control()) return -1;
    // An item of this control answers with its own item index; a child control must be the control
    // itself, item -1, to be found.
    if (c->Control() == m_control) return c->Item();
    const std::vector<MControl*> kids = ChildControls();
    for (std::size_t i = 0; i < kids.size(); ++i)
        if (kids[i] == c->Control() && c->Item() < 0) return m_control->GetAccessibleItemCount() + static_cast<int>(i);
    return -1;
}

QAccessibleInterface* ControlIface::childAt(int x, int y) const {
    QAccessibleInterface* hit = nullptr;
    for (int i = 0, n = childCount(); i < n; ++i) {
        QAccessibleInterface* c = child(i);
        // Points are in screen coordinates, as rect() reports; when several children contain the
        // point, the last in child order is returned.
        if (c && !c->state().invisible && c->rect().contains(x, y)) hit = c;
    }
    return hit;
}

QAccessibleInterface* ControlIface::focusChild() const {
    if (!isValid() || m_item >= 0) return nullptr;
    // Only items are searched, and the first one with the focused bit is returned; child controls
    // are not.
    for (int i = 0, n = m_control->GetAccessibleItemCount(); i < n; ++i) {
        AccItem it;
        if (m_control->GetAccessibleItem(i, it) && (it.states & accstate::kFocused)) return TheBridge().For(m_control, i);
    }
    return nullptr;
}

// Uses the same flattened list as childCount, so indices agree between the two calls.
QAccessibleInterface* WindowIface::child(int index) const {
    const std::vector<MControl*> kids = Children();
    return index >= 0 && static_cast<std::size_t>(index) < kids.size() ? TheBridge().For(kids[static_cast<std::size_t>(index)], -1)
                                                                       : nullptr;
}

int WindowIface::indexOfChild(const QAccessibleInterface* child) const {
    const auto* c = dynamic_cast<const ControlIface*>(child);
    // Item objects are never direct children of a window; only a control's own object can be.
    if (!c || c->Item() >= 0) return -1;
    const std::vector<MControl*> kids = Children();
    for (std::size_t i = 0; i < kids.size(); ++i)
        if (kids[i] == c->Control()) return static_cast<int>(i);
    return -1;
}

QAccessibleInterface* WindowIface::childAt(int x, int y) const {
    QAccessibleInterface* hit = nullptr;
    // Same rule as ControlIface::childAt: the last visible child in order whose rect holds the
    // point wins.
    for (int i = 0, n = childCount(); i < n; ++i) {
        QAccessibleInterface* c = child(i);
        if (c && !c->state().invisible && c->rect().contains(x, y)) hit = c;
    }
    return hit;
}

// Kept static so Children and focusChild can call it from const methods.
void WindowIface::ClientAsks() { TheBridge().Activate(); }

QAccessibleInterface* WindowIface::focusChild() const {
    // Returns the focused control's object directly, even when it sits below role-less containers
    // or deeper in the tree.
    ClientAsks();
    PaintManager* pm = Manager();
    MControl* f = pm ? pm->GetFocusControl() : nullptr;
    return f ? TheBridge().For(f, -1) : nullptr;
}

// ---- factory and test hooks ---------------------------------------------------
namespace {
// The class name Qt passes is not used; only a HostWindow with a native handle gets an object, and
// every other object is left to other factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
    auto* window = dynamic_cast<HostWindow*>(object);
    if (!window || !window->handle()) return nullptr;
    return new WindowIface(window);
}

// The platform's bridge turns on when a client listens on the bus.
class Activation : public QAccessible::ActivationObserver {
public:
    // Only turning on matters; once active, the bridge stays on until RemoveAccessibility.
    void accessibilityActiveChanged(bool active) override {
        if (active) TheBridge().Activate();
    }
};

Activation& TheActivation() {
    static Activation activation;
    return activation;
}

}  // namespace

// Qt's query returns the cached window object or makes one through the factory.
QAccessibleInterface* HostWindow::accessibleRoot() const {
    return QAccessible::queryAccessibleInterface(const_cast<HostWindow*>(this));
}

void InstallAccessibility() {
    // The observer fires only when the active state changes, so a bus already listening at install
    // time is handled by the check below.
    QAccessible::installFactory(&Factory);
    QAccessible::installActivationObserver(&TheActivation());
    if (QAccessible::isActive()) TheBridge().Activate();
}

void RemoveAccessibility() {
    // Undoes InstallAccessibility in reverse order, then frees every control object the bridge
    // still holds.
    QAccessible::removeActivationObserver(&TheActivation());
    QAccessible::removeFactory(&Factory);
    TheBridge().Deactivate();
}

}  // namespace tavri::host

// Reports whether the observer is installed, that is, whether any client or activation has turned
// the bridge on.
bool HostAccessibilityListening() { return tavri::host::TheBridge().Active(); }
int HostAccessibleObjectCount() { return static_cast<int>(tavri::host::TheBridge().Count()); }
// A null sink sends events back to Qt.
void HostTestAccessibleEventSink(void (*sink)(void* event)) { tavri::host::g_sink = sink; }
