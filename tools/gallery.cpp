// keyloom_gallery OUTDIR [--scale 2]
//
// Draws every toolkit control the program uses, with the product skin and the
// picture names the pages give them, in each of its states, and saves one PNG
// per family of controls plus a contact sheet of all of them. It is the tool
// for looking at the skin as the user will see it; the build's test only
// checks that every file was written and is not blank.
//
// Each shot is a small window holding one control; the state is reached the
// way a user reaches it (pointer moves, presses, keys), then the window's
// painted surface is cut out around the control.
#include <pugixml.hpp>
#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavri/battery_ctrl.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/device_ctrl.h"
#include "tavri/dpi_control.h"
#include "tavri/edit.h"
#include "tavri/gif_picture.h"
#include "tavri/host.h"
#include "tavri/host_test.h"
#include "tavri/key_func_control.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/menu.h"
#include "tavri/palette.h"
#include "tavri/paint_manager.h"
#include "tavri/progress.h"
#include "tavri/record_list.h"
#include "tavri/slider.h"
#include "tavri/spin_button.h"
#include "tavri/static_controls.h"
#include "tavri/tab_ctrl.h"
#include "tavri/tavri.h"

#ifndef KEYLOOM_GALLERY_PROGRAM_DIR
// Build-time defaults. The program directory is exported as KEYLOOM_PROGRAM_DIR only when the
// environment lacks it, and at run time KEYLOOM_GALLERY_LAYOUT takes the place of the layout file
// name.
#define KEYLOOM_GALLERY_PROGRAM_DIR "."
#endif
#ifndef KEYLOOM_GALLERY_LAYOUT
#define KEYLOOM_GALLERY_LAYOUT "keyloom_k7.xml"
#endif

namespace {

constexpr DWORD kPopup = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// Colour of the state captions in the sheets, in the painter's 0xAARRGGBB order.
constexpr ARGB kLabel = 0xFF9AA8B8;
constexpr ARGB kSheetBack = 0xFF05080C;
constexpr int kMargin = 10;  // around a control in its shot

// The window a shot is taken in: the product's page colour behind one control.
class ShotDialog : public MDialog {
public:
    // Called once from InitUI while Create runs. What it returns becomes control; control stays
    // null when build is unset or fails, and Take then reports the row as not made.
    std::function<MControl*(ShotDialog&)> build;
    MControl* control = nullptr;
    void InitUI(CRect) override {
        m_paintManager.SetBackColor(0x00201610, 0x00201610);  // bg_raised, the pages' panel colour
        if (build) control = build(*this);
    }
    // Every message is answered with 1 and otherwise ignored, so nothing a control reports changes
    // what the gallery does next.
    LRESULT OnMessage(UINT, UINT, UINT, LPARAM) override { return 1; }
    // Gives the builders and the state actions the dialog's paint manager.
    PaintManager& pm() { return m_paintManager; }
};

void Pump(int ms) { HostTestPump(ms); }

// Waits up to 2 s for a first complete paint, then lets 20 ms of timers run so that animations and
// hover effects can ask for another paint, then waits up to 0.5 s for that repaint. A timeout is
// not an error: the shot is taken as things stand.
void Settle(HWND h) {
    HostTestPumpUntil([h] { return HostTestPaintCount(h) > 0 && !HostTestPaintPending(h); }, 2000);
    Pump(20);
    HostTestPumpUntil([h] { return !HostTestPaintPending(h); }, 500);
}

// The pump after each move gives the window time to handle it, so hover looks are painted before
// anything else happens.
void MoveTo(HWND h, CPoint p) {
    HostTestMouse(h, TestMouse::Move, p.x, p.y);
    Pump(10);
}

// Down and up are sent with no pump between them; the 20 ms afterwards lets the control act on the
// click before the caller goes on.
void Click(HWND h, CPoint p) {
    HostTestForgetClicks();
    MoveTo(h, p);
    HostTestMouse(h, TestMouse::LeftDown, p.x, p.y);
    HostTestMouse(h, TestMouse::LeftUp, p.x, p.y);
    Pump(20);
}

// What a shot does to its control once the window has painted.
struct Ctx {
    ShotDialog& dlg;
    // Null while a State's before action runs, because the window is still being created then;
    // only act may use it.
    HWND h;
    MControl* c;
    CRect rect;  // the control's rectangle in the window
    std::vector<Image> extra;  // further windows the state opened (a list)
    // Centre of the control in window coordinates, where the common states point.
    CPoint Mid() const { return rect.CenterPoint(); }
};
using Act = std::function<void(Ctx&)>;

// One column of a row. before runs inside InitUI right after the control is made, so the first
// paint already shows its effect; act runs after that paint has settled.
struct State {
    std::string name;
    Act before;  // on the control before the window paints (may be empty)
    Act act;     // after the first paint (may be empty)
};

// A control of a family: how to make it, the states it is shown in.
struct Row {
    // Heading of the row in its family sheet, and the first half of each shot's label.
    std::string label;
    // Logical size of the control; Take places it at (20,20) and sizes the window around it.
    CSize size;
    // Receives the dialog and the rectangle Take computed, and returns the control or null.
    std::function<MControl*(ShotDialog&, CRect)> make;
    std::vector<State> states;
};

struct Family {
    std::string file;  // without extension
    std::vector<Row> rows;
};

// ---- common states -----------------------------------------------------------
const Act kNone;
State Normal() { return {"normal", kNone, kNone}; }
State Hover() {
    return {"hover", kNone, [](Ctx& x) { MoveTo(x.h, x.Mid()); }};
}
// The button is left held down for the shot; Take releases it with a LeftUp at (1,1) before
// destroying the window.
State Pressed() {
    return {"pressed", kNone, [](Ctx& x) {
                HostTestForgetClicks();
                MoveTo(x.h, x.Mid());
                HostTestMouse(x.h, TestMouse::LeftDown, x.Mid().x, x.Mid().y);
                Pump(10);
            }};
}
// Applied in before, so the control never paints as enabled in this shot.
State Disabled() {
    return {"disabled", [](Ctx& x) { x.c->SetEnabled(0); }, kNone};
}
State Focused() {
    // UpdateControl after the focus moves makes the control repaint with its focus look.
    return {"focused", kNone, [](Ctx& x) { x.dlg.pm().SetFocusControl(x.c); x.c->UpdateControl(); }};
}
State Checked() {
    // Only for controls derived from MCheckable, because the cast's result is dereferenced
    // directly.
    return {"checked", [](Ctx& x) { dynamic_cast<MCheckable*>(x.c)->SetCheck(1); }, kNone};
}
State CheckedHover() {
    return {"checked_hover", [](Ctx& x) { dynamic_cast<MCheckable*>(x.c)->SetCheck(1); },
            [](Ctx& x) { MoveTo(x.h, x.Mid()); }};
}
State CheckedDisabled() {
    return {"checked_disabled",
            [](Ctx& x) {
                dynamic_cast<MCheckable*>(x.c)->SetCheck(1);
                x.c->SetEnabled(0);
            },
            kNone};
}

// The state list fixes a row's columns: five for push buttons and seven for check-like controls.
std::vector<State> ButtonStates() { return {Normal(), Hover(), Pressed(), Disabled(), Focused()}; }
std::vector<State> CheckStates() {
    return {Normal(), Hover(), Pressed(), Checked(), CheckedHover(), Disabled(), CheckedDisabled()};
}

// Classes the factory makes only inside panels: built here and handed to the window.
template <class T>
T* Adopt(ShotDialog& d, T* c) {
    // Gives a control built outside the window's factory the manager, initialisation and
    // registration that a factory-made control gets, so it paints and takes input the same way.
    // The pointer is returned unchanged.
    c->SetManager(&d.pm());
    c->InitControl(&d.pm());
    d.pm().AddControl(c);
    return c;
}

template <class T>
T* Make(ShotDialog& d, const wchar_t* cls, CRect r, const wchar_t* text = L"") {
    // The window factory is tried first, with id 10; a class that only panels can make is then
    // looked up and adopted. Null comes back when neither knows the class or the object is not a
    // T. The builders use the result unchecked, so each class named below must be registered.
    if (MControl* c = d.CreateControl(cls, 10, r, text, 1, 1)) return dynamic_cast<T*>(c);
    const ControlCreator panelOnly = FindControlClass(cls, kFactoryPanel);
    if (!panelOnly) return nullptr;
    return dynamic_cast<T*>(Adopt(d, panelOnly(&d, 10, r, text, 1, 1)));
}

// ---- the K7 layout -----------------------------------------------------------
struct LayoutKey {
    // One key from the layout file; rect is in the keyboard picture's coordinates.
    CString name, desc;
    DWORD code = 0;
    CRect rect;
};
struct Layout {
    CString image;
    int width = 0, height = 0;
    std::vector<LayoutKey> keys;
};

// An unreadable file gives an empty layout (no picture, size 0 by 0, no keys) after a message, and
// it is not counted as a failure.
Layout LoadLayout(const std::string& path) {
    Layout out;
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str())) {
        std::fprintf(stderr, "gallery: cannot read the layout %s\n", path.c_str());
        return out;
    }
    // In pugixml, missing nodes or attributes read as empty strings and zeros instead of failing.
    const pugi::xml_node board = doc.child("device.info").child("Keyboard");
    out.image = CString::FromUtf8(board.attribute("image").as_string());
    out.width = board.attribute("width").as_int();
    out.height = board.attribute("height").as_int();
    for (pugi::xml_node k : board.child("KeyItems").children("key")) {
        LayoutKey key;
        key.name = CString::FromUtf8(k.attribute("name").as_string());
        key.desc = CString::FromUtf8(k.attribute("desc").as_string());
        // Base 0 accepts decimal, 0x hexadecimal or leading-0 octal codes; text that is not a
        // number gives 0.
        key.code = static_cast<DWORD>(std::strtoul(k.attribute("code").as_string(), nullptr, 0));
        int x = 0, y = 0, w = 0, h = 0;
        // The file gives x, y, width and height: 10,20,30,40 becomes CRect(10, 20, 40, 60). A rect
        // that does not parse stays all zeros, but the key is still added.
        if (std::sscanf(k.attribute("rect").as_string(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4)
            key.rect = CRect(x, y, x + w, y + h);
        out.keys.push_back(key);
    }
    return out;
}

// ---- the families ------------------------------------------------------------
std::vector<Family> Families(const Layout& k7) {
    std::vector<Family> all;
    // Used by rows that show how a control treats text wider than itself.
    const CString longText = L"A caption far too long for the control it sits in";

    // Push buttons: the product's one text button picture.
    {
        Family f{"buttons", {}};
        // title points at a string literal, so a pointer captured by value stays valid after the
        // loop.
        for (const wchar_t* title : {L"Apply", L"Restore defaults and more"}) {
            f.rows.push_back({CString(title).ToUtf8(), CSize(100, 30),
                              [title](ShotDialog& d, CRect r) {
                                  auto* b = Make<MButton>(d, L"MButton", r, title);
                                  b->SetImage(L"btn_apply.png", 4);
                                  b->SetFontWidth(14);
                                  return b;
                              },
                              ButtonStates()});
        }
        f.rows.push_back({"UpgradeButton", CSize(100, 30),
                          [](ShotDialog& d, CRect r) {
                              // UpgradeButton is constructed directly and adopted, not made
                              // through the factory.
                              auto* b = Adopt(d, new UpgradeButton(&d, 10, r, L"Update", 1, 1));
                              b->SetImage(L"btn_apply.png", 4);
                              b->SetUpgradeStatus(1);
                              return b;
                          },
                          ButtonStates()});
        all.push_back(f);
    }
    // Picture buttons of the pages and the caption bar.
    {
        Family f{"image_buttons", {}};
        struct Pic {
            const wchar_t* file;
            int w, h;
        };
        const Pic pics[] = {{L"imgbtn_add.png", 28, 28},         {L"imgbtn_del.png", 28, 28},
                            {L"imgbtn_edit.png", 28, 28},        {L"imgbtn_import.png", 28, 28},
                            {L"imgbtn_export.png", 28, 28},      {L"btn_record_time.png", 28, 28},
                            {L"btn_record_up.png", 28, 28},      {L"btn_record_down.png", 28, 28},
                            {L"btn_record_del.png", 28, 28},     {L"main_sysbtn_close.png", 32, 32},
                            {L"main_sysbtn_min.png", 32, 32},    {L"main_sysbtn_website.png", 32, 32}};
        for (const Pic& p : pics) {
            // The pointer is copied out of the array element so that the lambda does not refer
            // into pics, which ends with this block.
            const wchar_t* file = p.file;
            f.rows.push_back({CString(file).ToUtf8(), CSize(p.w, p.h),
                              [file](ShotDialog& d, CRect r) {
                                  auto* b = Make<CImageButton>(d, L"CImageButton", r);
                                  b->SetImage(file, 4);
                                  return b;
                              },
                              {Normal(), Hover(), Pressed(), Disabled()}});
        }
        all.push_back(f);
    }
    // Check boxes and radio buttons with captions.
    {
        Family f{"check_radio", {}};
        struct Kind {
            const char* label;
            const wchar_t* cls;
            const wchar_t* file;
            const wchar_t* text;
        };
        const Kind kinds[] = {
            {"CCheckButton", L"CCheckButton", L"btn_checkbox.png", L"Colourful"},
            {"CCheckButton long", L"CCheckButton", L"btn_checkbox.png", longText.c_str()},
            {"CRadioButton", L"CRadioButton", L"btn_radiobox.png", L"Key"},
            {"CRadioButton long", L"CRadioButton", L"btn_radiobox.png", longText.c_str()},
        };
        for (const Kind& k : kinds) {
            // kind and text are copies for the lambda, because kinds points into longText, which
            // no longer exists when the rows are shot.
            const Kind kind = k;
            const CString text = k.text;
            f.rows.push_back({k.label, CSize(160, 24),
                              [kind, text](ShotDialog& d, CRect r) {
                                  auto* b = Make<MCheckable>(d, kind.cls, r, text.c_str());
                                  b->SetImage(kind.file, 4);
                                  return b;
                              },
                              CheckStates()});
        }
        all.push_back(f);
    }
    // Direction choices of the lighting page: picture-only radio buttons.
    {
        Family f{"direction", {}};
        for (const wchar_t* file : {L"btn_direction_left.png", L"btn_direction_right.png", L"btn_direction_top.png",
                                    L"btn_direction_bottom.png"}) {
            f.rows.push_back({CString(file).ToUtf8(), CSize(36, 28),
                              [file](ShotDialog& d, CRect r) {
                                  auto* b = Make<CRadioButton>(d, L"CRadioButton", r);
                                  b->SetImage(file, 4);
                                  return b;
                              },
                              CheckStates()});
        }
        all.push_back(f);
    }
    // Colour choices.
    {
        Family f{"color_buttons", {}};
        f.rows.push_back({"btn_colorful.png", CSize(24, 24),
                          [](ShotDialog& d, CRect r) {
                              auto* b = Make<CColorButton>(d, L"CColorButton", r);
                              b->SetImage(L"btn_colorful.png", 4);
                              return b;
                          },
                          CheckStates()});
        // COLORREF keeps red in the lowest byte, so these are pure red, pure green and white. The
        // label prints the raw value, so red reads colour 0000FF.
        for (COLORREF color : {0xFFu, 0xFF00u, 0xFFFFFFu}) {
            char label[32];
            std::snprintf(label, sizeof label, "colour %06X", color);
            f.rows.push_back({label, CSize(24, 24),
                              [color](ShotDialog& d, CRect r) {
                                  auto* b = Make<CColorButton>(d, L"CColorButton", r);
                                  b->SetColor(color);
                                  return b;
                              },
                              CheckStates()});
        }
        all.push_back(f);
    }
    // The combo box and its open list.
    {
        Family f{"combo_box", {}};
        // The open state is added to the button states, so these rows get six columns.
        auto states = ButtonStates();
        states.push_back({"open", kNone, [](Ctx& x) {
                              Click(x.h, x.Mid());
                              auto* combo = dynamic_cast<MComboBox*>(x.c);
                              // Without a popup, the state shows only the clicked control.
                              if (!combo->GetPopup()) return;
                              const HWND p = combo->GetPopup()->GetSafeHwnd();
                              // Waits up to 1 s for the list's first paint, moves the pointer to a
                              // point inside the list window, and waits for the hover repaint. The
                              // list's surface is then copied into extra, and Take places it
                              // beside the control.
                              HostTestPumpUntil([p] { return HostTestPaintCount(p) > 0; }, 1000);
                              HostTestMouse(p, TestMouse::Move, 40, 45);
                              Pump(20);
                              HostTestPumpUntil([p] { return !HostTestPaintPending(p); }, 500);
                              x.extra.push_back(HostTestSurface(p));
                          }});
        // The first and selected entry is either a name with non-ASCII letters or one that is far
        // too long.
        for (const wchar_t* first : {L"Português brasileiro", L"An option whose name is much too long"}) {
            const CString text = first;
            f.rows.push_back({text.ToUtf8(), CSize(160, 30),
                              [text](ShotDialog& d, CRect r) {
                                  auto* combo = Make<MComboBox>(d, L"MComboBox", r);
                                  combo->SetImage(L"img_combobox.png", 4);
                                  combo->AddItem(text.c_str(), 1046);
                                  combo->AddItem(L"Repeat until the key is released", 2);
                                  combo->AddItem(L"Repeat until any key is pressed", 3);
                                  combo->SetCurSel(0);
                                  return combo;
                              },
                              states});
        }
        all.push_back(f);
    }
    // Edits: the skinned face, the open field with caret and selection.
    {
        Family f{"edits", {}};
        // Edits get no pressed or focused column; the editing and selection states open the text
        // field instead.
        std::vector<State> states = {Normal(), Hover(), Disabled()};
        states.push_back({"editing", kNone, [](Ctx& x) {
                              dynamic_cast<MEdit*>(x.c)->ShowEdit();
                              Pump(30);
                              // When GetTextField gives null, no selection is set and the open
                              // field is shot as it is.
                              if (MTextField* t = dynamic_cast<MEdit*>(x.c)->GetTextField()) t->SetSel(-1, -1);
                              Pump(10);
                          }});
        states.push_back({"selection", kNone, [](Ctx& x) {
                              dynamic_cast<MEdit*>(x.c)->ShowEdit();
                              Pump(30);
                              // Selects the first four characters; on the empty row there is
                              // nothing to select.
                              if (MTextField* t = dynamic_cast<MEdit*>(x.c)->GetTextField()) t->SetSel(0, 4);
                              Pump(10);
                          }});
        for (const wchar_t* text : {L"Gaming profile", L"", L"A profile name long enough to scroll away"}) {
            const CString t = text;
            // The empty row gets its own label, because its text would add nothing to the heading.
            f.rows.push_back({t.IsEmpty() ? std::string("MEdit empty") : "MEdit " + t.ToUtf8(), CSize(160, 30),
                              [t](ShotDialog& d, CRect r) {
                                  auto* e = Make<MEdit>(d, L"MEdit", r, t.c_str());
                                  e->SetImage(L"img_edit.png", 4);
                                  e->SetLimitText(60);
                                  return e;
                              },
                              states});
        }
        all.push_back(f);
    }
    // The brightness slider.
    {
        Family f{"slider", {}};
        // Positions 0, 2 and 4 in the range 0 to 4 show the slider empty, half-way and full.
        for (int pos : {0, 2, 4}) {
            f.rows.push_back({"MSlider at " + std::to_string(pos) + " of 4", CSize(200, 20),
                              [pos](ShotDialog& d, CRect r) {
                                  auto* s = Make<MSlider>(d, L"MSlider", r);
                                  s->SetImage(L"img_slider_back.png", 2);
                                  s->SetThumbImage(L"img_thumb.png", 1);
                                  s->SetRange(0, 4);
                                  s->SetProgress(pos);
                                  return s;
                              },
                              ButtonStates()});
        }
        all.push_back(f);
    }
    // The page tabs.
    {
        Family f{"tabs", {}};
        struct T {
            const wchar_t* title;
            const wchar_t* file;
        };
        const T tabs[] = {{L"Home", L"icon\\tab_home.png"},
                          {L"Custom key", L"icon\\tab_customkey.png"},
                          {L"Macro", L"icon\\tab_macro.png"},
                          {L"Lighting", L"icon\\tab_light.png"},
                          {L"Settings and a long name", L"icon\\tab_config.png"}};
        // The lambda holds a copy of the whole tabs array, since it outlives this block.
        auto make = [tabs](ShotDialog& d, CRect r) {
            auto* t = Make<MTabCtrl>(d, L"MTabCtrl", r);
            t->SetFontWidth(12);
            // All five entries are inserted and the second is selected, so the normal shot shows a
            // selected tab beside unselected ones.
            for (UINT i = 0; i < 5; ++i) t->InsertItem(i, tabs[i].title, tabs[i].file, nullptr, 3, 80);
            t->SetSelectItem(1);
            return t;
        };
        f.rows.push_back({"MTabCtrl", CSize(400, 80), make,
                          {Normal(),
                           {"hover_macro", kNone, [](Ctx& x) { MoveTo(x.h, CPoint(x.rect.left + 200, x.Mid().y)); }},
                           Focused(), Disabled()}});
        all.push_back(f);
    }
    // Lists: profiles, macro records, mode list.
    {
        Family f{"lists", {}};
        auto profiles = [](ShotDialog& d, CRect r) {
            auto* l = Make<DListBox>(d, L"DListBox", r);
            l->SetEditImage(L"img_edit.png", 4);
            l->EnableShowEdit(1);
            l->SetImage(L"icon\\icon_circle.png", 2);
            l->SetItemHeight(30);
            l->SetTextIndent(30);
            l->AddString(L"Default", 1, 0);
            l->AddString(L"Gaming", 2, 0);
            l->AddString(L"Office work with a name that does not fit", 3, 0);
            l->AddString(L"Photo editing", 4, 0);
            l->SetCurSel(1);
            return l;
        };
        f.rows.push_back({"DListBox profiles", CSize(180, 130), profiles,
                          {Normal(),
                           {"hover_row", kNone, [](Ctx& x) { MoveTo(x.h, CPoint(x.Mid().x, x.rect.top + 75)); }},
                           Disabled(),
                           {"renaming", kNone, [](Ctx& x) {
                                // Opens the rename field, which EnableShowEdit(1) allowed for this
                                // DListBox.
                                dynamic_cast<DListBox*>(x.c)->ShowEdit();
                                Pump(30);
                            }}}});
        f.rows.push_back({"MListBox modes", CSize(180, 130),
                          [](ShotDialog& d, CRect r) {
                              auto* l = Make<MListBox>(d, L"MListBox", r);
                              l->SetImage(L"icon\\icon_circle.png", 2);
                              l->SetItemHeight(30);
                              l->SetTextIndent(30);
                              for (const wchar_t* m : {L"Static", L"Breathing", L"Wave", L"Reactive"}) l->AddString(m, 0);
                              l->SetCurSel(0);
                              return l;
                          },
                          {Normal(),
                           {"hover_row", kNone, [](Ctx& x) { MoveTo(x.h, CPoint(x.Mid().x, x.rect.top + 45)); }},
                           Disabled()}});
        f.rows.push_back({"CRecordList", CSize(420, 130),
                          [](ShotDialog& d, CRect r) {
                              auto* l = Make<CRecordList>(d, L"CRecordList", r);
                              l->AddString(L"A", 2, 4, 10);
                              l->AddString(L"A", 3, 4, 25);
                              l->AddString(L"Left Ctrl", 2, 224, 100);
                              l->AddString(L"Left Ctrl", 3, 224, 65535);
                              l->SetCurSel(1);
                              return l;
                          },
                          {Normal(),
                           {"hover_row", kNone, [](Ctx& x) { MoveTo(x.h, CPoint(x.rect.left + 60, x.rect.top + 70)); }},
                           {"editing_delay", kNone, [](Ctx& x) {
                                Click(x.h, CPoint(x.rect.left + 360, x.rect.top + 10));
                                Pump(30);
                            }}}});
        all.push_back(f);
    }
    // The keyboard picture in each of its modes, with the K7's keys.
    {
        Family f{"keyboard", {}};
        // A copy of the layout, captured by value in each row's lambdas.
        const Layout layout = k7;
        // Five rows, one for each mode number from 100 to 104.
        for (int mode = 100; mode <= 104; ++mode) {
            f.rows.push_back(
                {"KeyboardCtrl mode " + std::to_string(mode), CSize(layout.width, layout.height),
                 [layout, mode](ShotDialog& d, CRect r) {
                     auto* kb = Make<KeyboardCtrl>(d, L"KeyboardCtrl", r);
                     CString picture = L"keyboard\\";
                     picture += layout.image;
                     kb->SetKeyboardImage(picture);
                     kb->SetWidthAndHeight(layout.width, layout.height);
                     for (const LayoutKey& k : layout.keys) kb->AddKeyItem(k.name, k.desc, k.code, k.rect, L"");
                     kb->SetKeyboardCtrlMode(mode);
                     int i = 0;
                     for (const LayoutKey& k : layout.keys) {
                         const COLORREF rainbow[] = {0x0000FF, 0x00A5FF, 0x00FFFF, 0x00FF00, 0xFFFF00, 0xFF0000, 0xFF00FF};
                         // From mode 103 on, each run of three keys shares a colour and the seven
                         // colours repeat: keys 0 to 2 take the first colour, keys 3 to 5 the
                         // second, and key 21 starts over.
                         if (mode >= 103) kb->SetKeyColor(k.code, rainbow[(i / 3) % 7]);
                         // Mode 101 checks every ninth key: 0, 9, 18 and so on.
                         if (mode == 101 && i % 9 == 0) kb->SetKeyCheck(k.code, 1);
                         ++i;
                     }
                     if (mode == 102) {
                         // Mode 102 gets a made-up frame of four bytes per key, where byte j is (j
                         // * 37) & 0xFF. Byte 7 is 259 & 0xFF = 3, so neighbouring keys differ.
                         std::vector<BYTE> frame(layout.keys.size() * 4, 0);
                         for (std::size_t j = 0; j < frame.size(); ++j) frame[j] = static_cast<BYTE>((j * 37) & 0xFF);
                         kb->SetLightModeData(frame.data(), static_cast<int>(frame.size()));
                     }
                     return kb;
                 },
                 {Normal(), {"hover_key", kNone, [layout](Ctx& x) {
                                 // Layouts with fewer than 40 keys get no hover, and the column
                                 // then repeats the normal look. Key rects are relative to the
                                 // picture, so key 30's centre is offset by the control's origin.
                                 if (layout.keys.size() < 40) return;
                                 const CRect k = layout.keys[30].rect;
                                 MoveTo(x.h, CPoint(x.rect.left + k.CenterPoint().x, x.rect.top + k.CenterPoint().y));
                                 Pump(30);
                             }}}});
        }
        all.push_back(f);
    }
    // The key-function picker.
    {
        Family f{"key_picker", {}};
        f.rows.push_back({"KeyFuncControl", CSize(1000, 330),
                          [](ShotDialog& d, CRect r) {
                              auto* k = Make<KeyFuncControl>(d, L"KeyFuncControl", r);
                              k->SetImage(L"img_customkey.png", 4);
                              k->SetTextColor(0xFFFFFFFF);
                              k->SetFontWidth(10);
                              k->InitItemInfo();
                              k->SetItemCheckByItemData(4, 0, 0);  // A
                              return k;
                          },
                          {Normal(), {"hover_checked", kNone, [](Ctx& x) {
                                          auto* k = dynamic_cast<KeyFuncControl*>(x.c);
                                          // When GetItem fails, the pointer stays where Take left
                                          // it, at (2,1), and the state looks like the normal one.
                                          int data = 0;
                                          CString desc;
                                          CRect item;
                                          bool icon = false;
                                          // Point at the first function button, then click a key.
                                          if (k->GetItem(3, data, desc, item, icon))
                                              MoveTo(x.h, CPoint(x.rect.left + item.CenterPoint().x,
                                                                 x.rect.top + item.CenterPoint().y));
                                          Pump(30);
                                      }}}});
        all.push_back(f);
    }
    // Status: device strip, battery, busy picture.
    {
        Family f{"status", {}};
        f.rows.push_back({"CDeviceCtrl", CSize(220, 100),
                          [](ShotDialog& d, CRect r) {
                              auto* s = Make<CDeviceCtrl>(d, L"CDeviceCtrl", r);
                              s->SetImage(L"img_device_state.png", 2);
                              s->SetTextColor(0xFFFFFFFF);
                              s->SetFontWidth(12);
                              s->SetFontStyle(FontStyleBold);
                              s->AddDevice(L"Keyloom K7", 0, 0, 1, true);
                              s->AddDevice(L"Keyloom K7 wireless with a long name", 0, 0, 2, true);
                              s->SetDeviceState(1, 1);
                              return s;
                          },
                          {Normal(), {"hover_other", kNone, [](Ctx& x) {
                                          MoveTo(x.h, CPoint(x.Mid().x, x.rect.top + 65));
                                      }}}});
        // Eight states, each level with and without charging. They are set in before so the first
        // paint already shows them, and they are labelled like 15% or 15% charging.
        std::vector<State> levels;
        for (int level : {0, 15, 60, 100}) {
            for (int charging : {0, 1}) {
                levels.push_back({std::to_string(level) + (charging ? "% charging" : "%"),
                                  [level, charging](Ctx& x) { dynamic_cast<BatteryCtrl*>(x.c)->SetBatteryInfo(level, charging); },
                                  kNone});
            }
        }
        f.rows.push_back({"BatteryCtrl", CSize(80, 20),
                          [](ShotDialog& d, CRect r) {
                              auto* b = Make<BatteryCtrl>(d, L"BatteryCtrl", r);
                              b->SetImage(L"icon\\icon_battery_bkg.png", 1);
                              b->SetBatteryIcon(L"icon\\icon_batteryvalue.png", L"icon\\icon_charge.png");
                              b->SetFontWidth(10);  // as the main window sets it
                              b->SetTextColor(0xFFFFFFFF);
                              return b;
                          },
                          levels});
        f.rows.push_back({"CGifPicture loading.gif", CSize(100, 100),
                          [](ShotDialog& d, CRect r) {
                              auto* g = Make<CGifPicture>(d, L"CGifPicture", r);
                              g->SetImage(L"loading.gif", 4);
                              g->SetRunState(0, 0);
                              return g;
                          },
                          {Normal(),
                           {"frame_6", [](Ctx& x) { dynamic_cast<CGifPicture*>(x.c)->SetRunState(0, 6); }, kNone}}});
        // The key tip bubble the keyboard picture shows over a customised key.
        f.rows.push_back({"CKeyboardTips img_tip_bk.png", CSize(60, 30),
                          [](ShotDialog& d, CRect r) { return Make<MText>(d, L"MText", r, L"under"); },
                          {{"shown", kNone, [](Ctx& x) {
                                // The row's MText is only an anchor. The bubble is a window of its
                                // own: it is copied into extra and destroyed before the state
                                // returns, and the shared pointer frees the object when the lambda
                                // ends.
                                auto tips = std::make_shared<CKeyboardTips>();
                                if (!tips->Create(x.h)) return;
                                CPoint at = x.Mid();
                                // The bubble is positioned in screen coordinates, so the control's
                                // centre is converted from the window's client coordinates.
                                ClientToScreen(x.h, &at);
                                tips->SetAirBladderMsg(L"Custom key", L"Macro: copy and paste",
                                                       L"A third line that is far too long for the bubble", at.x, at.y);
                                tips->ShowWindow(SW_SHOW);
                                const HWND t = tips->GetSafeHwnd();
                                // Waits up to 1 s for a complete paint of the bubble.
                                HostTestPumpUntil([t] { return HostTestPaintCount(t) > 0 && !HostTestPaintPending(t); }, 1000);
                                x.extra.push_back(HostTestSurface(t));
                                DestroyWindow(t);
                                Pump(10);
                            }}}});
        f.rows.push_back({"MPicture mode_usb + logo", CSize(32, 32),
                          [](ShotDialog& d, CRect r) {
                              auto* p = Make<MPicture>(d, L"MPicture", r);
                              p->SetImage(L"logo\\logo.png", 1);
                              return p;
                          },
                          {Normal()}});
        all.push_back(f);
    }
    // Colour pickers and value controls.
    {
        Family f{"pickers", {}};
        f.rows.push_back({"CirclePalette", CSize(200, 200),
                          [](ShotDialog& d, CRect r) {
                              auto* p = Make<CirclePalette>(d, L"CirclePalette", r);
                              p->SetImage(L"img_circlepalette.png", 1);
                              p->SetColor(RGB(255, 80, 0));
                              return p;
                          },
                          {Normal(), Hover(), Disabled()}});
        f.rows.push_back({"MProgress", CSize(200, 12),
                          [](ShotDialog& d, CRect r) {
                              auto* p = Make<MProgress>(d, L"MProgress", r);
                              p->SetRange(0, 100);
                              p->SetPos(40);
                              return p;
                          },
                          {Normal(), Disabled()}});
        f.rows.push_back({"MLevelCtrl", CSize(200, 20),
                          [](ShotDialog& d, CRect r) {
                              auto* l = Make<MLevelCtrl>(d, L"MLevelCtrl", r);
                              l->SetLevelCount(5);
                              l->SetLevel(3);
                              return l;
                          },
                          {Normal(), Hover(), Disabled()}});
        f.rows.push_back({"CSpinButton", CSize(90, 28),
                          [](ShotDialog& d, CRect r) {
                              auto* s = Make<CSpinButton>(d, L"CSpinButton", r);
                              s->SetRange(0, 255);
                              s->SetValue(100);
                              return s;
                          },
                          {Normal(), Hover(), Focused(), Disabled()}});
        f.rows.push_back({"DPIControl", CSize(160, 40),
                          [](ShotDialog& d, CRect r) {
                              auto* p = Adopt(d, new DPIControl(&d, 10, r, 1));
                              p->SetRange(400, 16000, 100);
                              p->SetValue(1600);
                              p->SetColor(RGB(43, 176, 232));
                              return p;
                          },
                          {Normal(), Hover(), {"checked", [](Ctx& x) { dynamic_cast<DPIControl*>(x.c)->SetCheck(1); }, kNone},
                           Disabled()}});
        f.rows.push_back({"MText", CSize(200, 24),
                          [longText](ShotDialog& d, CRect r) {
                              auto* t = Make<MText>(d, L"MText", r, longText.c_str());
                              t->SetFontWidth(12);
                              return t;
                          },
                          {Normal(), Disabled()}});
        all.push_back(f);
    }
    return all;
}

// ---- shooting and composing ----------------------------------------------------
struct Shot {
    std::string label;
    Image image;
};

Shot Take(const Row& row, const State& state) {
    ShotDialog dlg;
    // The control sits at (20,20): a 100 by 30 button gets (20,20,120,50).
    const CRect where(kMargin + 10, kMargin + 10, kMargin + 10 + row.size.cx, kMargin + 10 + row.size.cy);
    // Capturing by reference works because Create calls build before this function returns; the
    // before action gets a Ctx with no window.
    dlg.build = [&](ShotDialog& d) {
        MControl* c = row.make(d, where);
        if (c && state.before) {
            Ctx x{d, nullptr, c, where, {}};
            state.before(x);
        }
        return c;
    };
    // The window at screen position (40,40) leaves 20 px past the control on the right and bottom,
    // matching the 20 px before it; for that button it is 140 by 70.
    const CRect win(40, 40, 40 + where.right + kMargin + 10, 40 + where.bottom + kMargin + 10);
    const HWND h = dlg.Create(nullptr, L"Gallery", kPopup, 0, win);
    Shot out{row.label + " / " + state.name, {}};
    // A missing window or control gives a shot with a null image; main counts it as a failure and
    // Compose leaves its cell blank.
    if (!h || !dlg.control) {
        std::fprintf(stderr, "gallery: %s could not be made\n", out.label.c_str());
        if (h) DestroyWindow(h);
        return out;
    }
    Settle(h);
    // Start away from the control: moves to where the pointer already is are dropped.
    HostTestMouse(h, TestMouse::Move, 1, 1);
    // The second move goes to a different point, so at least one of the two moves is a real one.
    HostTestMouse(h, TestMouse::Move, 2, 1);
    Pump(10);
    Ctx x{dlg, h, dlg.control, where, {}};
    if (state.act) state.act(x);
    Settle(h);
    CRect area = where;
    // The cut reaches kMargin past the control on every side; for the button it is (10,10,130,60),
    // 120 by 50.
    area.InflateRect(kMargin, kMargin);
    Image shot = HostTestSurface(h).Copy(area);
    // A list that opened in its own window goes beside the control.
    for (const Image& more : x.extra) {
        if (more.IsNull()) continue;
        // Side by side: the list starts at the shot's right edge, kMargin down, and the joined
        // image is tall enough for the list plus kMargin above and below it.
        Image joined(shot.Width() + more.Width() + kMargin, std::max(shot.Height(), more.Height() + 2 * kMargin));
        Graphics g(joined);
        g.Clear(0xFF101620);
        g.DrawImage(shot, 0, 0);
        g.DrawImage(more, shot.Width(), kMargin);
        shot = joined;
    }
    out.image = shot;
    // Releases a button that Pressed left down, so the next window does not start with the mouse
    // held.
    HostTestMouse(h, TestMouse::LeftUp, 1, 1);
    Pump(5);
    // The window is destroyed before dlg, a local, goes away on return; the pump lets the
    // destruction be handled.
    DestroyWindow(h);
    Pump(10);
    return out;
}

const Font& LabelFont() {
    // Built once and shared by every state caption.
    static const Font font(L"Arial", 11);
    return font;
}

// One family: a row per control under its name, a column per state, each
// shot under the state's name.
Image Compose(const std::string& title, const std::vector<Row>& rows, const std::vector<std::vector<Shot>>& shots) {
    // For example, a row of five states whose widest shot is 120 px gets 132 px per column and
    // needs 5 * 132 + 12 = 672 px. The sheet takes the width of its widest row, never less than
    // 300.
    constexpr int kLabelH = 16, kGap = 12, kTitleH = 26, kMinCell = 96;
    std::vector<int> cellW(rows.size(), kMinCell), cellH(rows.size(), 0);
    int w = 300, h = kTitleH;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        for (const Shot& s : shots[i]) {
            cellW[i] = std::max(cellW[i], s.image.Width());
            cellH[i] = std::max(cellH[i], s.image.Height());
        }
        w = std::max(w, static_cast<int>(shots[i].size()) * (cellW[i] + kGap) + kGap);
        // Each row adds its name line, the state-name line, its tallest shot and a gap; one more
        // gap closes the sheet.
        h += kLabelH * 2 + cellH[i] + kGap;
    }
    Image sheet(w, h + kGap);
    Graphics g(sheet);
    g.Clear(kSheetBack);
    g.DrawString(CString::FromUtf8(title), Font(L"Arial", 14, FontStyleBold), CRect(kGap, 4, w - kGap, kTitleH),
                 StringFormat(0, 4), 0xFFE8EDF2);
    int y = kTitleH;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        g.DrawString(CString::FromUtf8(rows[i].label), Font(L"Arial", 12, FontStyleBold),
                     CRect(kGap, y, w - kGap, y + kLabelH), StringFormat(0, 4), 0xFFC4CFDB);
        y += kLabelH;
        int x = kGap;
        for (std::size_t j = 0; j < shots[i].size(); ++j) {
            // rows[i].states[j] lines up with shots[i][j] because main takes the shots in state
            // order.
            g.DrawString(CString::FromUtf8(rows[i].states[j].name), LabelFont(), CRect(x, y, x + cellW[i], y + kLabelH),
                         StringFormat(0, 4), kLabel);
            // A failed shot leaves its cell empty under its caption.
            if (!shots[i][j].image.IsNull()) g.DrawImage(shots[i][j].image, x, y + kLabelH);
            x += cellW[i] + kGap;
        }
        y += kLabelH + cellH[i] + kGap;
    }
    return sheet;
}

// The contact sheet: the family sheets in two columns, each going to the
// shorter column, so that the sheet stays within what image tools open.
Image Stack(const std::vector<Image>& parts) {
    constexpr int kGap = 8;
    int colW[2] = {0, 0}, colH[2] = {0, 0};
    std::vector<std::pair<int, int>> at;  // column, y
    for (const Image& p : parts) {
        // Ties go to the left column, so the first sheet lands on the left and the second on the
        // right.
        const int c = colH[1] < colH[0] ? 1 : 0;
        at.emplace_back(c, colH[c]);
        colH[c] += p.Height() + kGap;
        colW[c] = std::max(colW[c], p.Width());
    }
    // Never smaller than 1 by 1, so an empty list still gives an image.
    Image sheet(std::max(colW[0] + kGap + colW[1], 1), std::max({colH[0], colH[1], 1}));
    Graphics g(sheet);
    g.Clear(0xFF000000);
    for (std::size_t i = 0; i < parts.size(); ++i)
        g.DrawImage(parts[i], at[i].first ? colW[0] + kGap : 0, at[i].second);
    return sheet;
}

int Usage() {
    // Exit code 2 marks a usage error, distinct from 1 for run failures.
    std::fprintf(stderr, "usage: keyloom_gallery OUTDIR [--scale 1|2]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string outDir;
    std::string scale = "1";
    for (int i = 1; i < argc; ++i) {
        // --scale as the last argument has no value, so it falls through to the next test, which
        // rejects it as an option.
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) scale = argv[++i];
        else if (argv[i][0] == '-') return Usage();
        else outDir = argv[i];
    }
    // Only scales 1 and 2 are accepted, matching the one or two device pixels per pixel that the
    // check below expects.
    if (outDir.empty() || (scale != "1" && scale != "2")) return Usage();
    std::error_code ec;
    // A creation error is not reported here; it shows up later, when the first sheet cannot be
    // saved.
    std::filesystem::create_directories(outDir, ec);
    // Overwrite 0 keeps a platform or program directory the caller has already set; the scale is
    // always overwritten so that it matches the argument.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KEYLOOM_PROGRAM_DIR", KEYLOOM_GALLERY_PROGRAM_DIR, 0);
    setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
    if (!HostInitialize(argc, argv)) {
        std::fprintf(stderr, "gallery: no display (set QT_QPA_PLATFORM=offscreen)\n");
        return 1;
    }
    // Pictures and windows must really be at the asked density (name@2x.png
    // pictures, surfaces with two device pixels per logical one).
    if (Image(1, 1).PixelRatio() != std::stoi(scale)) {
        std::fprintf(stderr, "gallery: the host paints at %d device pixels per pixel, not %s\n", Image(1, 1).PixelRatio(),
                     scale.c_str());
        HostShutdown();
        return 1;
    }
    // When the environment variable is set, it names the layout file in place of the build-time
    // default.
    const std::string layoutPath = std::getenv("KEYLOOM_GALLERY_LAYOUT") ? std::getenv("KEYLOOM_GALLERY_LAYOUT")
                                                                         : KEYLOOM_GALLERY_LAYOUT;
    const Layout k7 = LoadLayout(layoutPath);
    // Counts shots with null images and files that could not be written; any count above zero
    // makes the exit status 1.
    int failures = 0;
    std::vector<Image> sheets;
    for (const Family& f : Families(k7)) {
        std::vector<std::vector<Shot>> rows;
        for (const Row& row : f.rows) {
            std::vector<Shot> shots;
            for (const State& s : row.states) {
                shots.push_back(Take(row, s));
                if (shots.back().image.IsNull()) ++failures;
            }
            rows.push_back(std::move(shots));
        }
        Image sheet = Compose(f.file, f.rows, rows);
        const std::string path = outDir + "/" + f.file + ".png";
        if (!sheet.Save(CString::FromUtf8(path))) {
            std::fprintf(stderr, "gallery: cannot write %s\n", path.c_str());
            ++failures;
        }
        // The path is printed even when saving failed; the exit status tells the two cases apart.
        std::printf("%s\n", path.c_str());
        sheets.push_back(sheet);
    }
    const std::string contact = outDir + "/contact_sheet.png";
    if (!Stack(sheets).Save(CString::FromUtf8(contact))) ++failures;
    std::printf("%s\n", contact.c_str());
    HostShutdown();
    return failures ? 1 : 0;
}
