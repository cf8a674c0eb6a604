// The toolkit as assistive technology sees it, through Qt's accessibility
// objects (which Qt hands on to the desktop's accessibility bus), and the
// keyboard paths that let the whole program be used without a mouse.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QGuiApplication>
#include <QWindow>

#include <functional>
#include <string>
#include <vector>

#include "tavri/tavri.h"
#include "tavri/combo_box.h"
#include "tavri/edit.h"
#include "tavri/key_func_control.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/slider.h"
#include "tavri/tab_ctrl.h"
#include "toolkit_fixture.h"

using namespace tktest;

namespace {

QString Name(QAccessibleInterface* i) { return i ? i->text(QAccessible::Name) : QString(); }

// The window object a client finds under the application's.
QAccessibleInterface* WindowNamed(const QString& title) {
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    if (!app) return nullptr;
    for (int i = 0; i < app->childCount(); ++i)
        if (QAccessibleInterface* w = app->child(i); w && Name(w) == title) return w;
    return nullptr;
}

// Depth first: the first object below `root` with that name (and role).
QAccessibleInterface* FindByName(QAccessibleInterface* root, const QString& name,
                                 QAccessible::Role role = QAccessible::NoRole) {
    if (!root) return nullptr;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        if (!c) continue;
        if (Name(c) == name && (role == QAccessible::NoRole || c->role() == role)) return c;
        if (QAccessibleInterface* deeper = FindByName(c, name, role)) return deeper;
    }
    return nullptr;
}

void Walk(QAccessibleInterface* root, const std::function<void(QAccessibleInterface*)>& fn) {
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        if (!c) continue;
        fn(c);
        Walk(c, fn);
    }
}

bool DoAction(QAccessibleInterface* i, const QString& action) {
    auto* a = i ? i->actionInterface() : nullptr;
    if (!a || !a->actionNames().contains(action)) return false;
    a->doAction(action);
    return true;
}

// Every accessibility event the bridge hands to Qt.
struct Seen {
    QAccessible::Event type;
    QString name;
    QAccessible::Role role;
    QString value;
};
std::vector<Seen>* g_seen = nullptr;
void Record(void* event) {
    auto* e = static_cast<QAccessibleEvent*>(event);
    if (!g_seen) return;
    QAccessibleInterface* i = e->accessibleInterface();
    QString value;
    if (e->type() == QAccessible::ValueChanged) value = static_cast<QAccessibleValueChangeEvent*>(e)->value().toString();
    g_seen->push_back(Seen{e->type(), Name(i), i ? i->role() : QAccessible::NoRole, value});
}

// With `listening`, a client listens on the bus (the platform's bridge is active).
struct EventLog {
    std::vector<Seen> seen;
    explicit EventLog(bool listening) {
        g_seen = &seen;
        HostTestAccessibleEventSink(&Record);
        if (listening) QAccessible::setActive(true);
    }
    ~EventLog() {
        HostTestAccessibleEventSink(nullptr);
        QAccessible::setActive(false);
        g_seen = nullptr;
    }
    bool Has(QAccessible::Event type, const QString& name) const {
        for (const Seen& s : seen)
            if (s.type == type && s.name == name) return true;
        return false;
    }
};

constexpr UINT kApply = 101, kClose = 102, kLoop = 103, kRadioA = 104, kRadioB = 105, kSlider = 106, kEdit = 107,
               kLabel = 108, kTabs = 109, kPageA = 110, kPageB = 111, kList = 112, kOff = 113, kGone = 114,
               kBackdrop = 115, kInner = 116, kSwatch = 117;

// A dialog with one of each kind the program uses, a tab strip over two
// pages, and a list on the first page.
struct Gallery {
    TestDialog dlg;
    HWND h = nullptr;
    MTabCtrl* tabs = nullptr;
    DListBox* list = nullptr;
    MSlider* slider = nullptr;
    MButton* apply = nullptr;
    MButton* inner = nullptr;

    Gallery() {
        dlg.build = [this](TestDialog& d, CRect) {
            if (auto* a = d.CreateArea(L"CArea", kBackdrop, CRect(0, 0, 600, 400))) (void)a;
            apply = d.Make<MButton>(L"MButton", kApply, CRect(10, 10, 110, 40), L"Apply");
            d.Make<MButton>(L"CImageButton", kClose, CRect(120, 10, 150, 40))->SetTooltip(L"Close");
            d.Make<MCheckable>(L"CCheckButton", kLoop, CRect(160, 10, 260, 40), L"Loop")->SetCheck(1);
            for (UINT id : {kRadioA, kRadioB}) {
                auto* r = d.Make<MCheckable>(L"CRadioButton", id, CRect(270 + int(id - kRadioA) * 100, 10,
                                                                       360 + int(id - kRadioA) * 100, 40),
                                             id == kRadioA ? L"Red" : L"Blue");
                dynamic_cast<CRadioButton*>(r)->SetGroupName(L"colour");
            }
            dynamic_cast<MCheckable*>(d.GetControl(kRadioA))->SetCheck(1);
            slider = d.Make<MSlider>(L"MSlider", kSlider, CRect(10, 50, 210, 70));
            slider->SetRange(0, 10);
            slider->SetProgress(3);
            slider->SetTooltip(L"Speed");
            auto* edit = d.CreateControl(L"MEdit", kEdit, CRect(220, 50, 400, 74), L"abc");
            edit->SetTooltip(L"Macro name");
            d.CreateControl(L"MText", kLabel, CRect(410, 50, 590, 74), L"Hello");
            d.Make<MButton>(L"MButton", kOff, CRect(10, 80, 110, 110), L"Off")->SetEnabled(0);
            d.Make<MButton>(L"MButton", kGone, CRect(120, 80, 220, 110), L"Hidden")->SetVisible(0);
            d.Make<CColorButton>(L"CColorButton", kSwatch, CRect(230, 80, 254, 104))->SetColor(0x0020E010);
            // A nameless slider labelled by the text to its left.
            d.CreateControl(L"MText", 118, CRect(300, 80, 380, 104), L"Brightness");
            d.Make<MSlider>(L"MSlider", 119, CRect(390, 84, 590, 100));
            tabs = d.Make<MTabCtrl>(L"MTabCtrl", kTabs, CRect(10, 120, 410, 160));
            auto* pageA = tabs->CreatePanel(kPageA, CRect(10, 170, 590, 390), 1);
            auto* pageB = tabs->CreatePanel(kPageB, CRect(10, 170, 590, 390), 0);
            tabs->InsertItem(1, L"Custom key", L"", pageA, 3, 120);
            tabs->InsertItem(2, L"Lighting", L"", pageB, 3, 120);
            tabs->SetSelectItem(0);
            list = dynamic_cast<DListBox*>(pageA->CreateControl(L"MListBox", kList, CRect(20, 180, 220, 300), L""));
            for (const wchar_t* row : {L"Game", L"Work", L"Music"}) list->AddString(row, -1);
            inner = dynamic_cast<MButton*>(pageB->CreateControl(L"MButton", kInner, CRect(20, 180, 120, 210), L"Reset"));
        };
        h = Open(dlg, CRect(100, 100, 700, 500));
        dlg.notes.clear();
    }
    QAccessibleInterface* Window() const { return WindowNamed(QStringLiteral("Test Window")); }
};

}  // namespace

// Before a client asks, the toolkit makes no object and announces nothing;
// the first question turns the bridge on.
TEST(Accessibility, NothingIsMadeUntilAClientAsks) {
    Gallery g;
    EventLog log(false);
    Key(g.h, VK_TAB);
    g.slider->SetProgress(7);
    g.apply->SetTitle(L"Apply now");
    EXPECT_FALSE(HostAccessibilityListening());
    EXPECT_EQ(HostAccessibleObjectCount(), 0);
    EXPECT_TRUE(log.seen.empty());

    // Finding the window is not yet walking into it.
    QAccessibleInterface* win = g.Window();
    ASSERT_NE(win, nullptr);
    EXPECT_FALSE(HostAccessibilityListening());
    EXPECT_GT(win->childCount(), 0);
    EXPECT_TRUE(HostAccessibilityListening());
}

// A client that listens on the bus turns the bridge on before it asks.
TEST(Accessibility, AListeningClientTurnsTheBridgeOn) {
    Gallery g;
    EventLog log(true);
    EXPECT_TRUE(HostAccessibilityListening());
    Key(g.h, VK_TAB);
    EXPECT_TRUE(log.Has(QAccessible::Focus, "Apply"));
}

TEST(Accessibility, EachControlShowsItsRoleNameStatesAndValue) {
    Gallery g;
    QAccessibleInterface* win = g.Window();
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->role(), QAccessible::Window);

    struct Want {
        const char* name;
        QAccessible::Role role;
        bool checked;
        bool disabled;
        bool invisible;
        const char* value;
    };
    const Want wants[] = {
        {"Apply", QAccessible::PushButton, false, false, false, ""},
        {"Close", QAccessible::PushButton, false, false, false, ""},  // named by its tooltip
        {"Loop", QAccessible::CheckBox, true, false, false, ""},
        {"Red", QAccessible::RadioButton, true, false, false, ""},
        {"Blue", QAccessible::RadioButton, false, false, false, ""},
        {"Speed", QAccessible::Slider, false, false, false, "3"},
        {"Macro name", QAccessible::EditableText, false, false, false, "abc"},
        {"Hello", QAccessible::StaticText, false, false, false, ""},
        {"Off", QAccessible::PushButton, false, true, false, ""},
        {"Hidden", QAccessible::PushButton, false, false, true, ""},
        {"Green", QAccessible::RadioButton, false, false, false, ""},  // a swatch by its colour
        {"Brightness", QAccessible::StaticText, false, false, false, ""},
        {"Custom key", QAccessible::PageTab, false, false, false, ""},
        {"Work", QAccessible::ListItem, false, false, false, ""},
        {"Reset", QAccessible::PushButton, false, false, true, ""},  // on the page not shown
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        QAccessibleInterface* i = FindByName(win, QString::fromUtf8(w.name));
        ASSERT_NE(i, nullptr);
        EXPECT_EQ(i->role(), w.role);
        EXPECT_EQ(bool(i->state().checked), w.checked);
        EXPECT_EQ(bool(i->state().disabled), w.disabled);
        EXPECT_EQ(bool(i->state().invisible), w.invisible);
        EXPECT_EQ(i->text(QAccessible::Value), QString::fromUtf8(w.value));
        // Every object knows its way back up to the window.
        QAccessibleInterface* up = i;
        while (up && up != win) up = up->parent();
        EXPECT_EQ(up, win);
        EXPECT_GE(up ? up->indexOfChild(i) : 0, -1);
    }

    // Bounds are on the screen: the window's origin plus the control's rect.
    EXPECT_EQ(FindByName(win, "Apply")->rect(), QRect(110, 110, 100, 30));
    EXPECT_EQ(FindByName(win, "Green")->text(QAccessible::Description), "#10E020");
    EXPECT_NE(FindByName(win, "Brightness", QAccessible::Slider), nullptr);
    // The slider's range, the tab strip's items, the selected tab and row.
    QAccessibleValueInterface* v = FindByName(win, "Speed")->valueInterface();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->maximumValue().toDouble(), 10.0);
    QAccessibleInterface* strip = FindByName(win, "Custom key")->parent();
    EXPECT_EQ(strip->role(), QAccessible::PageTabList);
    EXPECT_EQ(strip->childCount(), 2);
    EXPECT_TRUE(strip->child(0)->state().selected);
    EXPECT_FALSE(strip->child(1)->state().selected);
    // Decoration is not shown: no object without a role anywhere.
    QStringList unnamed;
    Walk(win, [&](QAccessibleInterface* i) {
        EXPECT_NE(i->role(), QAccessible::NoRole);
        if (Name(i).isEmpty() && i->role() != QAccessible::Pane && i->role() != QAccessible::List &&
            i->role() != QAccessible::PageTabList)
            unnamed << QString::number(i->role());
    });
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(",").toStdString();
    // A point on the window finds the control under it.
    EXPECT_EQ(Name(win->childAt(115, 115)), "Apply");
}

// Default actions do what the user's click or key does, notifications included.
TEST(Accessibility, ActionsPressToggleAndSelectAsTheUserWould) {
    Gallery g;
    QAccessibleInterface* win = g.Window();
    ASSERT_NE(win, nullptr);
    const QString press = QAccessibleActionInterface::pressAction();
    const QString toggle = QAccessibleActionInterface::toggleAction();

    ASSERT_TRUE(DoAction(FindByName(win, "Apply"), press));
    ASSERT_EQ(g.dlg.notes.size(), 2u);
    EXPECT_EQ(g.dlg.notes[1].id, kApply);
    EXPECT_EQ(g.dlg.notes[1].code, 2u);

    ASSERT_TRUE(DoAction(FindByName(win, "Loop"), toggle));
    EXPECT_EQ(dynamic_cast<MCheckable*>(g.dlg.GetControl(kLoop))->GetCheck(), 0);
    EXPECT_FALSE(FindByName(win, "Loop")->state().checked);

    // A disabled button offers its action but does nothing.
    g.dlg.notes.clear();
    DoAction(FindByName(win, "Off"), press);
    EXPECT_TRUE(g.dlg.notes.empty());

    // Selecting a tab shows its page; selecting a row reports it as a click.
    ASSERT_TRUE(DoAction(FindByName(win, "Lighting"), "Select"));
    EXPECT_EQ(g.tabs->GetSelectItem(), 1);
    EXPECT_FALSE(FindByName(win, "Reset")->state().invisible);
    EXPECT_TRUE(FindByName(win, "Work")->state().invisible);
    ASSERT_TRUE(DoAction(FindByName(win, "Custom key"), "Select"));
    g.dlg.notes.clear();
    ASSERT_TRUE(DoAction(FindByName(win, "Music"), "Select"));
    EXPECT_EQ(g.list->GetCurSel(), 2);
    ASSERT_EQ(g.dlg.notes.size(), 1u);  // a plain list box reports the press only
    EXPECT_EQ(g.dlg.notes[0].code, 1u);
    EXPECT_EQ(g.dlg.notes[0].wParam, 2u);
    EXPECT_TRUE(FindByName(win, "Music")->state().selected);

    // Focus by a client: the control becomes the window's focus.
    ASSERT_TRUE(DoAction(FindByName(win, "Speed"), QAccessibleActionInterface::setFocusAction()));
    EXPECT_EQ(g.dlg.pm().GetFocusControl(), g.slider);
    EXPECT_TRUE(FindByName(win, "Speed")->state().focused);
}

// A drop-down's list opens in a window of its own: it is known by the box's
// name, and a client chooses an item by its action as a click would.
TEST(Accessibility, ADropDownsListIsNamedByItsBoxAndItsItemsCanBeChosen) {
    TestDialog dlg;
    MComboBox* box = nullptr;
    dlg.build = [&box](TestDialog& d, CRect) {
        d.CreateControl(L"MText", 201, CRect(10, 10, 100, 34), L"Language");
        box = d.Make<MComboBox>(L"MComboBox", 202, CRect(110, 10, 300, 34));
        for (const wchar_t* t : {L"English", L"Portugues", L"Chinese"}) box->AddItem(t, 0);
        box->SetCurSel(0);
    };
    ASSERT_NE(Open(dlg, CRect(100, 100, 500, 400)), nullptr);
    QAccessibleInterface* win = WindowNamed(QStringLiteral("Test Window"));
    ASSERT_NE(win, nullptr);
    QAccessibleInterface* combo = FindByName(win, "Language", QAccessible::ComboBox);
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(DoAction(combo, QAccessibleActionInterface::pressAction()));
    QAccessibleInterface* popup = WindowNamed(QStringLiteral("ComboWnd"));
    ASSERT_NE(popup, nullptr);
    QAccessibleInterface* list = FindByName(popup, "Language", QAccessible::List);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 3);
    EXPECT_TRUE(list->child(0)->state().selected);
    QAccessibleInterface* item = FindByName(list, "Portugues");
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->state().selectable);
    ASSERT_TRUE(DoAction(item, QStringLiteral("Select")));
    EXPECT_EQ(box->GetCurSel(), 1);
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("Portugues"));
}

// A client sets values and texts through the same paths as the user's keys:
// clamped, filtered, committed, and reported to the program with the codes
// the control sends for the user.
TEST(Accessibility, AClientSetsValuesAndTextsAsTheUserWould) {
    Gallery g;
    auto* count = dynamic_cast<MEdit*>(g.dlg.CreateControl(L"MEdit", 130, CRect(10, 300, 90, 324), L"5"));
    ASSERT_NE(count, nullptr);
    count->SetNumberOnly(1);
    count->SetLimitText(3);
    count->SetAccessibleName(L"Repeat count");
    QAccessibleInterface* win = g.Window();
    ASSERT_NE(win, nullptr);

    QAccessibleValueInterface* speed = FindByName(win, "Speed")->valueInterface();
    ASSERT_NE(speed, nullptr);
    g.dlg.notes.clear();
    speed->setCurrentValue(7);
    EXPECT_EQ(g.slider->GetProgress(), 7);
    ASSERT_EQ(g.dlg.notes.size(), 1u);
    EXPECT_EQ(g.dlg.notes[0].code, 2u);
    EXPECT_EQ(g.dlg.notes[0].wParam, 7u);
    speed->setCurrentValue(99);  // clamped to the range
    EXPECT_EQ(g.slider->GetProgress(), 10);
    g.slider->SetEnabled(0);
    speed->setCurrentValue(1);
    EXPECT_EQ(g.slider->GetProgress(), 10);

    QAccessibleInterface* name = FindByName(win, "Macro name");
    ASSERT_NE(name, nullptr);
    QAccessibleTextInterface* text = name->textInterface();
    QAccessibleEditableTextInterface* edit = name->editableTextInterface();
    ASSERT_TRUE(text && edit);
    EXPECT_EQ(text->characterCount(), 3);
    EXPECT_EQ(text->text(1, 3), "bc");
    EXPECT_EQ(text->cursorPosition(), 3);
    EXPECT_EQ(text->selectionCount(), 0);
    g.dlg.notes.clear();
    edit->replaceText(0, 3, "Racing");
    EXPECT_EQ(dynamic_cast<MEdit*>(g.dlg.GetControl(kEdit))->GetEditText(), L"Racing");
    bool committed = false;
    for (const Note& n : g.dlg.notes) committed |= n.id == kEdit && n.code == 29 && n.lParam == 1;
    EXPECT_TRUE(committed);
    edit->insertText(6, " 2");
    edit->deleteText(0, 1);
    EXPECT_EQ(text->text(0, -1), "acing 2");
    EXPECT_EQ(name->text(QAccessible::Value), "acing 2");

    // The digits-only rule and the length limit hold for a client too.
    QAccessibleInterface* repeat = FindByName(win, "Repeat count", QAccessible::EditableText);
    ASSERT_NE(repeat, nullptr);
    repeat->editableTextInterface()->replaceText(0, 1, "12a34");
    EXPECT_EQ(count->GetEditText(), L"123");
    count->SetReadOnly(1);
    repeat->editableTextInterface()->replaceText(0, 3, "9");
    EXPECT_EQ(count->GetEditText(), L"123");
    // Controls without a text offer no text interface.
    EXPECT_EQ(FindByName(win, "Apply")->textInterface(), nullptr);
}

TEST(Accessibility, ChangesAreAnnounced) {
    Gallery g;
    QAccessibleInterface* win = g.Window();
    ASSERT_NE(win, nullptr);
    // A client that has seen the controls.
    Walk(win, [](QAccessibleInterface*) {});
    EventLog log(true);

    Key(g.h, VK_TAB);  // to the first tab stop
    EXPECT_TRUE(log.Has(QAccessible::Focus, "Apply"));

    g.slider->SetProgress(8);
    bool value = false;
    for (const Seen& s : log.seen) value |= s.type == QAccessible::ValueChanged && s.name == "Speed" && s.value == "8";
    EXPECT_TRUE(value);

    g.apply->SetTitle(L"Anwenden");  // a language refresh re-titles controls
    EXPECT_TRUE(log.Has(QAccessible::NameChanged, "Anwenden"));

    g.tabs->SetSelectItem(1);
    EXPECT_TRUE(log.Has(QAccessible::Selection, "Lighting"));
    g.tabs->SetItemTitle(1, L"Beleuchtung");
    EXPECT_TRUE(log.Has(QAccessible::NameChanged, "Beleuchtung"));

    dynamic_cast<MCheckable*>(g.dlg.GetControl(kRadioB))->SetCheck(1);
    EXPECT_TRUE(log.Has(QAccessible::StateChanged, "Blue"));
    EXPECT_TRUE(log.Has(QAccessible::StateChanged, "Red"));  // the group let go of it

    g.list->AddString(L"Racing", -1);
    bool reordered = false;
    for (const Seen& s : log.seen) reordered |= s.type == QAccessible::ObjectReorder && s.role == QAccessible::List;
    EXPECT_TRUE(reordered);

    // Changes of controls no client has seen cost no objects.
    const int before = HostAccessibleObjectCount();
    auto* fresh = g.dlg.Make<MSlider>(L"MSlider", 200, CRect(300, 80, 500, 100));
    fresh->SetProgress(5);
    fresh->SetTooltip(L"Fresh");
    EXPECT_EQ(HostAccessibleObjectCount(), before);
}

// Objects go with their controls and windows: a client holding one keeps
// an id that resolves to nothing, never a dangling object.
TEST(Accessibility, ObjectsGoWithTheirControlsAndWindows) {
    auto g = std::make_unique<Gallery>();
    QAccessibleInterface* win = g->Window();
    ASSERT_NE(win, nullptr);
    const int before = win->childCount();
    const QAccessible::Id apply = QAccessible::uniqueId(FindByName(win, "Apply"));
    QAccessibleInterface* row = FindByName(win, "Music");
    const QAccessible::Id rowId = QAccessible::uniqueId(row);
    const QAccessible::Id listId = QAccessible::uniqueId(row->parent());

    g->dlg.pm().RemoveControl(g->apply);
    Pump(20);
    EXPECT_EQ(QAccessible::accessibleInterface(apply), nullptr);
    EXPECT_EQ(win->childCount(), before - 1);
    EXPECT_EQ(FindByName(win, "Apply"), nullptr);

    // An item that is no longer there is invalid while its list lives.
    g->list->DeleteAllItems();
    ASSERT_NE(QAccessible::accessibleInterface(rowId), nullptr);
    EXPECT_FALSE(QAccessible::accessibleInterface(rowId)->isValid());
    EXPECT_EQ(QAccessible::accessibleInterface(listId)->childCount(), 0);

    // Controls made and destroyed quickly while a client listens.
    for (int n = 0; n < 200; ++n) {
        auto* b = g->dlg.Make<MButton>(L"MButton", 300 + n, CRect(0, 0, 10, 10), L"Quick");
        b->SetTabStop(1);
        g->dlg.pm().SetFocusControl(b);
        QAccessibleInterface* i = FindByName(win, "Quick");
        ASSERT_NE(i, nullptr);
        EXPECT_TRUE(i->state().focused);
        g->dlg.pm().RemoveControl(b);
    }
    Pump(20);
    EXPECT_EQ(FindByName(win, "Quick"), nullptr);

    // The window goes while the client holds objects of it.
    const QAccessible::Id winId = QAccessible::uniqueId(win);
    const int held = HostAccessibleObjectCount();
    EXPECT_GT(held, 0);
    g.reset();
    Pump(50);
    EXPECT_EQ(QAccessible::accessibleInterface(rowId), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(listId), nullptr);
    QAccessibleInterface* stale = QAccessible::accessibleInterface(winId);
    EXPECT_TRUE(stale == nullptr || !stale->isValid());
    EXPECT_EQ(WindowNamed(QStringLiteral("Test Window")), nullptr);
    EXPECT_EQ(HostAccessibleObjectCount(), 0);
}

// ---- keyboard use ------------------------------------------------------------

// Tab walks through the controls of the page shown, skipping hidden pages
// and disabled controls, and Shift+Tab walks back.
TEST(Keyboard, TabWalksIntoThePageShownAndBack) {
    Gallery g;
    std::vector<UINT> forward;
    for (int n = 0; n < 9; ++n) {
        Key(g.h, VK_TAB);
        MControl* f = g.dlg.pm().GetFocusControl();
        forward.push_back(f ? f->GetControlID() : 0);
    }
    const std::vector<UINT> expected = {kApply, kClose, kLoop, kRadioA, kRadioB, kSlider, kSwatch, 119, kTabs};
    EXPECT_EQ(forward, expected);
    Key(g.h, VK_TAB);
    EXPECT_EQ(g.dlg.pm().GetFocusControl()->GetControlID(), kList);
    Key(g.h, VK_TAB);  // round to the first
    EXPECT_EQ(g.dlg.pm().GetFocusControl()->GetControlID(), kApply);
    Key(g.h, VK_TAB, kTestShift);
    EXPECT_EQ(g.dlg.pm().GetFocusControl()->GetControlID(), kList);

    // On the other page its button takes the list's place.
    g.tabs->SetSelectItem(1);
    g.dlg.pm().SetFocusControl(g.tabs);
    Key(g.h, VK_TAB);
    EXPECT_EQ(g.dlg.pm().GetFocusControl(), g.inner);

    // From a control focused by a click that is not a tab stop, Tab goes on
    // from where it sits.
    g.dlg.pm().SetFocusControl(g.dlg.GetControl(kLabel));
    Key(g.h, VK_TAB);
    EXPECT_EQ(g.dlg.pm().GetFocusControl()->GetControlID(), kSwatch);
}

TEST(Keyboard, ArrowsMoveTheSelectionOfAListAsClicksWould) {
    Gallery g;
    g.dlg.pm().SetFocusControl(g.list);
    struct Step {
        UINT key;
        int row;
    };
    const Step steps[] = {{VK_DOWN, 0}, {VK_DOWN, 1}, {VK_END, 2}, {VK_DOWN, 2}, {VK_HOME, 0}, {VK_UP, 0}, {VK_NEXT, 2}};
    for (const Step& s : steps) {
        Key(g.h, s.key);
        EXPECT_EQ(g.list->GetCurSel(), s.row) << "key " << s.key;
    }
    // Each move was reported as a press on the row; keys that did not move
    // reported nothing.
    std::vector<UINT> rows;
    for (const Note& n : g.dlg.notes)
        if (n.id == kList && n.code == 1) rows.push_back(n.wParam);
    EXPECT_EQ(rows, (std::vector<UINT>{0, 1, 2, 0, 2}));

    // The keyboard's focus shows as a ring around the selected row, and a
    // click's focus does not.
    auto ringed = [&](int row) {
        Painted(g.h);
        const CRect r = g.list->GetItemRect(row);
        const CRect lr = g.list->GetRect();
        const int y = lr.top + r.top + 1;
        int hits = 0;
        for (int x = lr.left + r.left + 6; x < lr.left + r.right - 6; ++x)
            hits += Near(PixelAt(g.h, x, y), 0xFF2BB0E8, 60) ? 1 : 0;
        return hits > (r.Width() - 12) / 2;
    };
    EXPECT_TRUE(ringed(2));
    g.dlg.pm().SetFocusControl(nullptr);
    const CRect lr = g.list->GetRect();
    Click(g.h, lr.left + 30, lr.top + g.list->GetItemRect(1).top + 5);
    EXPECT_EQ(g.list->GetCurSel(), 1);
    EXPECT_FALSE(ringed(1));
}

// The keyboard picture and the key picker can be used without a mouse:
// arrows move over the keys, Space or Enter does what a click does.
TEST(Keyboard, KeysOfThePictureAndThePickerAnswerArrowsAndEnter) {
    TestDialog dlg;
    KeyboardCtrl* kbd = nullptr;
    KeyFuncControl* picker = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        kbd = d.Make<KeyboardCtrl>(L"KeyboardCtrl", 10, CRect(0, 0, 300, 100));
        kbd->SetKeyboardCtrlMode(KeyboardCtrl::kModeBoxes);
        // Two rows: Q W E over A S D.
        const wchar_t* names[] = {L"Q", L"W", L"E", L"A", L"S", L"D"};
        for (int i = 0; i < 6; ++i)
            kbd->AddKeyItem(names[i], names[i], 0x100 + i, CRect(10 + (i % 3) * 40 + (i / 3) * 10, 10 + (i / 3) * 40,
                                                                  46 + (i % 3) * 40 + (i / 3) * 10, 46 + (i / 3) * 40),
                            CString());
        auto* panel = d.CreateControl(L"MTabLayout", 20, CRect(0, 110, 900, 500));
        picker = dynamic_cast<KeyFuncControl*>(dynamic_cast<MPanel*>(panel)->CreateControl(L"KeyFuncControl", 21,
                                                                                          CRect(0, 110, 900, 500), L""));
        picker->InitItemInfo();
    };
    const HWND h = Open(dlg, CRect(0, 0, 900, 500));
    dlg.notes.clear();

    Key(h, VK_TAB);
    ASSERT_EQ(dlg.pm().GetFocusControl(), kbd);
    Key(h, VK_RIGHT);  // nothing selected yet: the first key
    EXPECT_EQ(kbd->GetSelectItem(), 0);
    Key(h, VK_RIGHT);
    Key(h, VK_DOWN);  // from W down to S, not to A
    EXPECT_EQ(kbd->GetSelectItem(), 4);
    Key(h, VK_RIGHT);
    Key(h, VK_RIGHT);  // D is the last of its row: it stays
    EXPECT_EQ(kbd->GetSelectItem(), 5);
    EXPECT_TRUE(dlg.notes.empty());  // moving reports nothing
    Key(h, VK_RETURN);
    ASSERT_EQ(dlg.notes.size(), 1u);
    EXPECT_EQ(dlg.notes[0].code, 2u);
    EXPECT_EQ(dlg.notes[0].wParam, 5u);
    EXPECT_EQ(dlg.notes[0].lParam, 0x105);

    // On to the picker: the first arrow marks its first item, Enter picks.
    Key(h, VK_TAB);
    ASSERT_EQ(dlg.pm().GetFocusControl(), picker);
    dlg.notes.clear();
    Key(h, VK_RIGHT);
    Key(h, VK_RIGHT);
    EXPECT_EQ(picker->GetHoverIndex(), 1);
    Key(h, VK_SPACE);
    EXPECT_EQ(picker->GetSelectedIndex(), 1);
    ASSERT_EQ(dlg.notes.size(), 1u);
    EXPECT_EQ(dlg.notes[0].code, 1u);
    EXPECT_EQ(dlg.notes[0].wParam, 1u);

    // Assistive clients see the keys by name and pick them the same way.
    QAccessibleInterface* win = WindowNamed(QStringLiteral("Test Window"));
    QAccessibleInterface* s = FindByName(win, "S", QAccessible::ListItem);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->parent()->role(), QAccessible::Graphic);
    // Its bounds are where the key is drawn: a click at their middle hits it.
    dlg.notes.clear();
    Click(h, s->rect().center().x(), s->rect().center().y());
    EXPECT_EQ(kbd->GetSelectItem(), 4);
    kbd->SetSelectItem(-1);
    dlg.notes.clear();
    ASSERT_TRUE(DoAction(s, "Select"));
    EXPECT_EQ(kbd->GetSelectItem(), 4);
    ASSERT_EQ(dlg.notes.size(), 1u);
    EXPECT_EQ(dlg.notes[0].lParam, 0x104);
    EXPECT_EQ(s->parent()->childCount(), 6);
    // The picker's items carry their function's name.
    QAccessibleInterface* pickerObj = nullptr;
    int data = 0;
    CString desc;
    CRect rect;
    bool icon = false;
    Walk(win, [&](QAccessibleInterface* i) {
        if (i->role() == QAccessible::List && i->childCount() == KeyFuncControl::kItemCount) pickerObj = i;
    });
    ASSERT_NE(pickerObj, nullptr);
    EXPECT_TRUE(pickerObj->child(1)->state().selected);
    EXPECT_FALSE(Name(pickerObj->child(1)).isEmpty());  // an icon-only function button
    picker->SetItemDesc(picker->GetItem(1, data, desc, rect, icon) ? data : 0, L"Rechner");
    EXPECT_EQ(Name(pickerObj->child(1)), "Rechner");
}
