// The macro page.
//
// Sections: helpers and adapters - building - notifications and messages -
// the macro list - macro settings - recording - the record list - files.
#include "app/pages/macro_page.h"

#include <algorithm>
#include <chrono>

#include "app/dialogs.h"
#include "app/keyboard_dlg.h"
#include "app/pages/custom_key_page.h"
#include "app/program_messages.h"
#include "app/soft_actions.h"
#include "app/texts.h"
#include "core/window_state.h"
#include "link/softkeys/linux_backends.h"
#include "platform/input_codes.h"
#include "app/profile_exchange.h"
#include "app/profile_rules.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "tavri/edit.h"
#include "tavri/list_box.h"
#include "tavri/menu.h"
#include "tavri/record_list.h"
#include "tavri/services.h"
#include "tavri/static_controls.h"

// ---- helpers and adapters ------------------------------------------------------
namespace {

constexpr ARGB kTextColour = 0xFFE6E6E6;
constexpr ARGB kNoteColour = 0xFFFFB040;
// Bounds for the repeat count. ApplyMacroSettings clamps the typed value into them: with three
// digits allowed, "150" is stored and shown as 99, and an empty or non-numeric field becomes 1.
constexpr int kMinRepeat = 1;
constexpr int kMaxRepeat = 99;
// "The macro could not be saved": a write of the store failed.
constexpr int kTextMacroNotSaved = 390;

// Controls that only make sense with a macro shown.
constexpr UINT kEditingIds[] = {
    MacroPage::kPosition,  MacroPage::kEventKey,   MacroPage::kEventMouse,   MacroPage::kEventDelay,
    MacroPage::kKeyField,  MacroPage::kDelayField, MacroPage::kMouseButton, MacroPage::kInsert,
    MacroPage::kDelete,    MacroPage::kCopy,       MacroPage::kExport,       MacroPage::kRename,
    MacroPage::kRepeat,    MacroPage::kModeMeasured, MacroPage::kModeNone,   MacroPage::kModeFixed,
    MacroPage::kFixedDelay, MacroPage::kStart,     MacroPage::kUp,
    MacroPage::kDown,      MacroPage::kDeleteRecord, MacroPage::kRecordList, MacroPage::kSave,
};
// And those that work without one.
constexpr UINT kListIds[] = {MacroPage::kMacroList, MacroPage::kNew, MacroPage::kImport};

// dynamic_cast gives nullptr for a missing control or one of another class. Every caller tests the
// result, so such a control is skipped rather than used.
template <class T>
T* As(MControl* c) {
    return dynamic_cast<T*>(c);
}

// Accepts only plain decimal digits. Empty text, a sign, a space or any other character returns
// `fallback`, so both "-5" and " 12" give the fallback rather than a number.
int ParseInt(const CString& text, int fallback) {
    const std::string s = text.ToUtf8();
    if (s.empty()) return fallback;
    long v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return fallback;
        // Capping at every digit keeps `v` from overflowing on long input. For example, "12345678"
        // reaches 1234567, is cut to 1000000, and stays 1000000 after the last digit.
        v = std::min<long>(v * 10 + (ch - '0'), 1000000);
    }
    return static_cast<int>(v);
}

CString IntText(int v) {
    CString s;
    s.Format(L"%d", v);
    return s;
}

// Stored names pass through RenameDefaultName with the current language's MacroWordsReplacedBy and
// Text(331), the same base NewMacro hands to NewEntryName. OnTextsReloaded relies on this to show
// default-named macros in the newly loaded language.
CString DisplayName(const CString& stored) {
    return RenameDefaultName(stored, MacroWordsReplacedBy(CurrentLanguageId.load()), Text(331));
}

// Steady-clock milliseconds truncated to 32 bits, the width of a hook record's time, so the count
// wraps after about 49.7 days. The steady clock's epoch is unspecified, so the value only stamps
// the records OnWindowKey builds for the recorder.
std::uint32_t NowMs() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The keys a window's key message names with the E0 prefix as a hook would.
bool ExtendedVirtualKey(unsigned vk) {
    // OnWindowKey sets kHookFlagExtended from this test, so a key taken from a window message
    // carries the same flag a hook-captured record of that key would.
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 91 || vk == 92 || vk == 93 || vk == 111 ||
           vk == 163 || vk == 165;
}

}  // namespace

// The macro list as the exchange operations see it.
class MacroPage::ListEntries : public EntryList {
public:
    // Adapts the macro list for NewEntryName and ::ExportMacro. Item data is the macro id. With a
    // null list every call does nothing or answers empty: count 0, empty text, selection -1,
    // AddEntry -1.
    explicit ListEntries(DListBox* list) : list_(list) {}
    int GetCount() const override { return list_ ? list_->GetItemCount() : 0; }
    CString GetText(int i) const override { return list_ ? list_->GetItemText(i) : CString(); }
    int GetItemData(int i) const override { return list_ ? static_cast<int>(list_->GetItemData(i)) : 0; }
    int GetCurSel() const override { return list_ ? list_->GetCurSel() : -1; }
    void SetCurSel(int i) override {
        if (list_) list_->SetCurSel(i);
    }
    int AddEntry(const CString& text, int data) override { return list_ ? list_->AddString(text.c_str(), data, 0) : -1; }
    void SetText(int i, const CString& text) override {
        if (list_) list_->ModifyItemString(i, text.c_str());
    }
    void DeleteEntry(int i) override {
        if (list_) list_->DeleteItem(i);
    }
    void ResetContent() override {
        if (list_) list_->DeleteAllItems();
    }

private:
    DListBox* list_;
};

// Sends the exchange operations' questions and errors to ShowMessageBox, owned by the page's
// window.
class MacroPage::Prompt : public MessagePrompt {
public:
    explicit Prompt(HWND owner) : owner_(owner) {}
    int ShowMessage(const CString& title, const CString& text, int style) override {
        return ::ShowMessageBox(owner_, title, text, style);
    }
    void ShowSystemMessage(const CString& caption, const CString& text) override { ShowSystemMessageBox(caption, text); }

private:
    HWND owner_;
};

class MacroPage::Files : public FileChooser {
public:
    explicit Files(HWND owner) : owner_(owner) {}
    // Any kind other than FileDialogKind::Save opens an Open dialog. The qualified ::ChooseFile
    // call reaches the free function, not this method, and its answer is returned as is.
    bool ChooseFile(FileDialogKind kind, const CString& filterText, const CString& pattern, CString& path) override {
        FileChoiceRequest request;
        request.kind = kind == FileDialogKind::Save ? FileChoiceKind::Save : FileChoiceKind::Open;
        request.owner = owner_;
        request.filterText = filterText;
        request.pattern = pattern;
        return ::ChooseFile(request, path);
    }

private:
    HWND owner_;
};

// The software keys' capture of the keyboard's event nodes.
class MacroPage::SoftKeyCapture : public KeyCapture {
public:
    explicit SoftKeyCapture(KeyboardDlg& dlg) : dlg_(dlg) {}
    // False when there are no software keys or their monitor's control is not open. An evdev
    // filter also needs at least one keyboard node open, and any other filter counts as available.
    bool Available() override {
        softkeys::SoftwareKeys* keys = dlg_.SoftKeys();
        if (!keys || !keys->Monitor().ControlOpen()) return false;
        // The evdev filter runs even when it could open none of the
        // keyboard's nodes (no permission, or unplugged): nothing to capture.
        if (auto* evdev = dynamic_cast<softkeys::EvdevFilterBackend*>(&keys->Monitor().Filter()))
            return evdev->Filter().KeyboardCount() > 0;
        return true;
    }
    // The sink is moved into StartKeyCapture. StartRecording keeps its own shared_ptr in m_sink,
    // so the sink can still be deactivated after the capture stops.
    bool Start(std::shared_ptr<platform::KeyCaptureSink> sink) override {
        softkeys::SoftwareKeys* keys = dlg_.SoftKeys();
        return keys && keys->StartKeyCapture(std::move(sink));
    }
    // With no software keys there is nothing to stop, and the call does nothing.
    void Stop() override {
        if (softkeys::SoftwareKeys* keys = dlg_.SoftKeys()) keys->StopKeyCapture();
    }

private:
    KeyboardDlg& dlg_;
};

// The default capture reads the software keys; SetKeyCapture can swap in another.
MacroPage::MacroPage(KeyboardDlg& dlg) : KeyboardPage(dlg), m_capture(std::make_unique<SoftKeyCapture>(dlg)) {}

MacroPage::~MacroPage() = default;

void MacroPage::SetKeyCapture(std::unique_ptr<KeyCapture> capture) {
    // A null capture is ignored, so m_capture stays non-null. StartRecording, StopRecording,
    // OnResumed and OnDestroy dereference it without checking.
    if (capture) m_capture = std::move(capture);
}

// Before Build, or when the page control is not an MPanel, this returns nullptr. Every helper
// built on it then does nothing.
MControl* MacroPage::Control(UINT id) const {
    auto* panel = As<MPanel>(m_page);
    return panel ? panel->GetControl(id) : nullptr;
}

// ---- building ----------------------------------------------------------------------
void MacroPage::Build(MControl* page) {
    // m_page is stored before the panel check, so a page that is not a panel leaves Control
    // answering nullptr instead of touching a stale panel.
    m_page = page;
    auto* panel = As<MPanel>(page);
    if (!panel) return;
    // Rectangles use absolute x positions; only y is offset by the panel's top, so the layout
    // moves down with the panel but not across.
    const CRect r = panel->GetRect();
    const int top = r.top;
    // Every caption shares this colour and font width; the horizontal alignment is the caller's,
    // and the vertical one is fixed.
    auto text = [&](UINT id, CRect rc, int key, int hAlign = 0) {
        auto* t = As<MText>(panel->CreateControl(L"MText", id, rc, Text(key).c_str()));
        if (t) {
            t->SetTextColor(kTextColour);
            t->SetFontWidth(13);
            t->SetAlignment(hAlign, 4);
        }
        return t;
    };
    auto area = [&](UINT id, CRect rc, int alpha) {
        if (auto* a = As<CArea>(panel->CreateArea(L"CArea", id, rc, L"", 1, 1))) {
            a->SetTransparent(alpha, alpha, 0x00FFFFFF);
            a->SetFrame(1, 0x26FFFFFF, 8);
        }
    };
    auto button = [&](UINT id, CRect rc, int key, int visible = 1) {
        auto* b = As<MButton>(panel->CreateControl(L"MButton", id, rc, Text(key).c_str(), visible));
        if (b) {
            b->SetImage(L"btn_apply.png", 4);
            b->SetFontWidth(13);
            b->SetTextColor(kTextColour);
            b->SetTabStop(1);
        }
        return b;
    };
    auto radio = [&](UINT id, CRect rc, int key, const wchar_t* group) {
        auto* b = As<CRadioButton>(panel->CreateControl(L"CRadioButton", id, rc, Text(key).c_str()));
        if (b) {
            b->SetImage(L"btn_radiobox.png", 4);
            b->SetGroupName(group);
            b->SetTextColor(kTextColour);
            b->SetFontWidth(13);
            b->SetTabStop(1);
        }
        return b;
    };
    // A positive `digits` makes the edit numeric-only and limits it to that many characters. Zero
    // leaves free text, as for the key field, which gets its own limit of 60 below.
    auto edit = [&](UINT id, CRect rc, const wchar_t* initial, int digits, int visible = 1) {
        auto* e = As<MEdit>(panel->CreateControl(L"MEdit", id, rc, initial, visible));
        if (e) {
            e->SetImage(L"img_edit.png", 4);
            e->SetTextColor(kTextColour);
            e->SetFontWidth(13);
            if (digits > 0) {
                e->SetNumberOnly(1);
                e->SetLimitText(digits);
            }
        }
        return e;
    };
    auto imageButton = [&](UINT id, CRect rc, const wchar_t* image, int tip) {
        if (auto* b = As<CImageButton>(panel->CreateControl(L"CImageButton", id, rc))) {
            b->SetImage(image, 4);
            b->SetTooltip(Text(tip));
            b->SetTabStop(1);
        }
    };

    // Left: the macro list and its buttons.
    area(kFrame, CRect(30, top + 16, 330, top + 564), 8);
    text(kListHeading, CRect(46, top + 24, 314, top + 52), 300);
    m_macros = As<DListBox>(panel->CreateControl(L"DListBox", kMacroList, CRect(46, top + 58, 314, top + 448)));
    if (m_macros) {
        m_macros->SetEditImage(L"img_edit.png", 4);
        m_macros->SetImage(L"icon\\icon_circle.png", 2);
        m_macros->SetTextColor(kTextColour);
        m_macros->SetFontWidth(13);
        m_macros->SetTextIndent(36);
        m_macros->EnableShowEdit(1);
    }
    const UINT listButtons[6] = {kNew, kCopy, kDelete, kRename, kImport, kExport};
    const int listCaptions[6] = {311, 31, 312, 33, 26, 27};
    for (int i = 0; i < 6; ++i) {
        // Six list buttons in two rows of three, columns 92 px apart and rows 48 px apart. For
        // example, i = 4 (kImport) lands at x = 46 + 92 = 138, y = top + 462 + 48 = top + 510.
        const int x = 46 + (i % 3) * 92;
        const int y = top + 462 + (i / 3) * 48;
        button(listButtons[i], CRect(x, y, x + 84, y + 36), listCaptions[i]);
    }

    // Middle: the record list.
    area(kRecordFrame, CRect(350, top + 16, 830, top + 564), 8);
    text(kRecordHeading, CRect(366, top + 24, 640, top + 52), 323);
    const struct {
        UINT id;
        const wchar_t* image;
        int tip;
    } tools[4] = {{kRecordTime, L"btn_record_time.png", 325},
                  {kUp, L"btn_record_up.png", 326},
                  {kDown, L"btn_record_down.png", 327},
                  {kDeleteRecord, L"btn_record_del.png", 312}};
    for (int i = 0; i < 4; ++i) {
        // The four record tools sit 36 px apart from x = 670, each 28 px wide.
        const int x = 670 + i * 36;
        imageButton(tools[i].id, CRect(x, top + 24, x + 28, top + 52), tools[i].image, tools[i].tip);
    }
    // kRecordTime is created disabled, and OnNotify swallows its clicks without acting.
    if (MControl* c = Control(kRecordTime)) c->SetEnabled(0);
    area(kButtonFrame, CRect(366, top + 58, 814, top + 90), 14);
    // The headings use CRecordList's column offsets from this same left edge, so they line up with
    // the list's columns only while both use listLeft.
    const int listLeft = 372;
    text(kColumnKey, CRect(listLeft + CRecordList::kTextLeft, top + 58, listLeft + CRecordList::kTextRight, top + 90),
         335, 1);
    text(kColumnAction,
         CRect(listLeft + CRecordList::kActionLeft, top + 58, listLeft + CRecordList::kActionRight, top + 90), 336, 1);
    text(kColumnDelay,
         CRect(listLeft + CRecordList::kDelayLeft, top + 58, listLeft + CRecordList::kDelayRight, top + 90), 337, 1);
    m_records = As<CRecordList>(panel->CreateControl(L"CRecordList", kRecordList,
                                                     CRect(listLeft, top + 94, 808, top + 500)));
    if (m_records) {
        m_records->SetTextColor(kTextColour);
        m_records->SetFontWidth(13);
    }
    button(kSave, CRect(714, top + 510, 814, top + 546), 329);

    // Right: inserting an event (kept inert, see OnNotify), the macro's
    // playback settings and recording.
    area(kSettingsFrame, CRect(850, top + 16, 1250, top + 564), 8);
    text(kPositionLabel, CRect(866, top + 24, 1000, top + 56), 301);
    // InsertStep reads selection 1 of this combo as inserting after the selected step, and any
    // other selection as inserting before it.
    if (auto* c = As<MComboBox>(panel->CreateControl(L"MComboBox", kPosition, CRect(1010, top + 24, 1234, top + 56)))) {
        c->SetImage(L"img_combobox.png", 4);
        c->SetTextColor(kTextColour);
        c->SetFontWidth(13);
        c->AddItem(Text(302).c_str(), 0);
        c->AddItem(Text(303).c_str(), 1);
        c->SetCurSel(0);
    }
    const UINT eventRadios[3] = {kEventKey, kEventMouse, kEventDelay};
    for (int i = 0; i < 3; ++i) {
        const int x = 866 + i * 124;
        // The three event radios share the group MACRO_EVENT, so checking one clears the others.
        // Their captions are 304 to 306 in the order of eventRadios.
        radio(eventRadios[i], CRect(x, top + 66, x + 120, top + 94), 304 + i, L"MACRO_EVENT");
    }
    if (auto* r0 = As<CRadioButton>(Control(kEventKey))) r0->SetCheck(1);
    // The key field is free text (digits 0) limited to 60 characters. Between its edit
    // notifications, OnWindowKey and OnCaptureMouse write a key or button name into it instead of
    // typed text.
    m_keyField = edit(kKeyField, CRect(866, top + 104, 1120, top + 136), L"", 0);
    if (m_keyField) m_keyField->SetLimitText(60);
    // The mouse combo, the key field and the delay field share one rectangle, and ShowEventKind
    // shows only one of them. Item data 1 to 3 is the button number StepsToInsert accepts.
    if (auto* c = As<MComboBox>(panel->CreateControl(L"MComboBox", kMouseButton, CRect(866, top + 104, 1120, top + 136),
                                                    L"", 0))) {
        c->SetImage(L"img_combobox.png", 4);
        c->SetTextColor(kTextColour);
        c->SetFontWidth(13);
        for (int i = 0; i < 3; ++i) c->AddItem(Text(307 + i).c_str(), i + 1);
        c->SetCurSel(0);
    }
    edit(kDelayField, CRect(866, top + 104, 1120, top + 136), L"", 4, 0);
    button(kInsert, CRect(1134, top + 102, 1234, top + 138), 310);

    text(kRepeatLabel, CRect(866, top + 170, 1040, top + 202), 316);
    // Three digits, so that a count too large can be typed and is shown clamped.
    m_repeat = edit(kRepeat, CRect(1050, top + 170, 1120, top + 202), L"1", 3);
    const UINT modeRadios[3] = {kModeMeasured, kModeNone, kModeFixed};
    for (int i = 0; i < 3; ++i)
        radio(modeRadios[i], CRect(866, top + 214 + i * 36, 1060, top + 242 + i * 36), 317 + i, L"DELAY_TIME");
    if (auto* r0 = As<CRadioButton>(Control(kModeMeasured))) r0->SetCheck(1);
    m_fixedDelay = edit(kFixedDelay, CRect(1070, top + 286, 1150, top + 318), L"10", 4);
    text(kUnit, CRect(1160, top + 286, 1234, top + 318), 320);
    if (m_fixedDelay) m_fixedDelay->SetEnabled(0);

    // Start and Stop share a rectangle with Stop hidden. StartRecording and StopRecording swap
    // their visibility, so only one is ever shown.
    button(kStart, CRect(866, top + 350, 1234, top + 394), 321);
    button(kStop, CRect(866, top + 350, 1234, top + 394), 322, 0);
    // The note starts hidden and empty; StartRecording shows it only for a recording that takes
    // the window's own keys.
    m_note = As<MText>(panel->CreateControl(L"MText", kCaptureNote, CRect(866, top + 404, 1234, top + 548), L"", 0));
    if (m_note) {
        m_note->SetTextColor(kNoteColour);
        m_note->SetFontWidth(12);
        m_note->SetWordWrap(1);
        m_note->SetAlignment(0, 0);
    }
    // Nothing that needs a macro works until one is chosen from the list.
    SetEditingEnabled(false);
    NameControls();
}

// Names for assistive technology where the nearest text on the page would
// name the control wrongly or there is none.
void MacroPage::NameControls() {
    const std::pair<UINT, int> names[] = {{kKeyField, 304},   {kDelayField, 306}, {kMouseButton, 305},
                                          {kFixedDelay, 319}, {kRecordList, 323}};
    for (const auto& [id, key] : names)
        if (MControl* c = Control(id)) c->SetAccessibleName(Text(key));
}

// The combo items are re-captioned by index from the same bases Build used (302 and 307), so their
// order must match Build's. The note is re-captioned only while visible, since it has text only
// during a window-key recording.
void MacroPage::ApplyTexts() {
    const std::pair<UINT, int> captions[] = {
        {kListHeading, 300}, {kPositionLabel, 301}, {kEventKey, 304}, {kEventMouse, 305}, {kEventDelay, 306},
        {kInsert, 310},      {kNew, 311},           {kDelete, 312},   {kCopy, 31},        {kImport, 26},
        {kExport, 27},       {kRename, 33},         {kRepeatLabel, 316}, {kModeMeasured, 317}, {kModeNone, 318},
        {kModeFixed, 319},   {kUnit, 320},          {kStart, 321},    {kStop, 322},       {kRecordHeading, 323},
        {kColumnKey, 335},   {kColumnAction, 336},  {kColumnDelay, 337}};
    for (const auto& [id, key] : captions)
        if (auto* c = As<MControlFont>(Control(id))) c->SetTitle(Text(key));
    const std::pair<UINT, int> tips[] = {{kRecordTime, 325}, {kUp, 326}, {kDown, 327}, {kDeleteRecord, 312}};
    for (const auto& [id, key] : tips)
        if (MControl* c = Control(id)) c->SetTooltip(Text(key));
    for (UINT id : {kPosition, kMouseButton})
        if (auto* c = As<MComboBox>(Control(id)))
            for (int i = 0; i < c->GetItemCount(); ++i) c->SetItemText(i, Text((id == kPosition ? 302 : 307) + i));
    if (m_note && m_note->IsVisible()) m_note->SetTitle(Text(339));
    NameControls();
}

void MacroPage::OnTextsReloaded() {
    ApplyTexts();
    // Default names made in another language take this language's word.
    if (!m_macros) return;
    // Each entry is re-read from the store by its item data; an entry whose macro cannot be read
    // keeps its current text.
    for (int i = 0; i < m_macros->GetItemCount(); ++i) {
        MacroRow row;
        if (ProfileStore::Instance().GetMacro(static_cast<int>(m_macros->GetItemData(i)), row))
            m_macros->ModifyItemString(i, DisplayName(row.name).c_str());
    }
}

void MacroPage::SetEditingEnabled(bool enabled) {
    // The fixed-delay edit is in kEditingIds, so enabling turns it on too. It is then narrowed to
    // the fixed mode.
    for (UINT id : kEditingIds)
        if (MControl* c = Control(id)) c->SetEnabled(enabled ? 1 : 0);
    // The fixed delay only counts in mode 3.
    if (enabled && m_fixedDelay) m_fixedDelay->SetEnabled(CheckedDelayMode() == macrorec::kDelayFixed ? 1 : 0);
}

void MacroPage::SetAllEnabled(bool enabled) {
    // StartRecording uses this to lock the whole page, list included; StopRecording unlocks it.
    for (UINT id : kListIds)
        if (MControl* c = Control(id)) c->SetEnabled(enabled ? 1 : 0);
    SetEditingEnabled(enabled);
}

// ---- notifications and messages ----------------------------------------------------
bool MacroPage::OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) {
    (void)wParam;
    // Preset so every handled branch returns 1; a false return leaves the notification to others.
    result = 1;
    switch (id) {
    case kMacroList:
        if (code == 1) ShowSelectedMacro();
        else if (code == 5) ShowRenameMenu();
        else if (code == 29) FinishRename(static_cast<int>(lParam));
        else return false;
        return true;
    case kEventKey:
    case kEventMouse:
    case kEventDelay:
        // The radios act on codes 2 and 7 alike, so either notification updates the visible input
        // field.
        if (code != 2 && code != 7) return false;
        ShowEventKind(id);
        return true;
    case kKeyField:
        // Between code 30 and code 29, window keys and mouse presses on the field name a key
        // instead of typing; see OnWindowKey and OnCaptureMouse.
        if (code == 30) m_capturingField = true;
        else if (code == 29) m_capturingField = false;
        else return false;
        return true;
    case kRepeat:
        // The repeat count and the checked delay mode reach the store together here. The mode
        // radios below only enable the fixed-delay edit.
        if (code != 29) return false;
        ApplyMacroSettings();
        return true;
    case kModeMeasured:
    case kModeNone:
    case kModeFixed:
        if (code != 2 && code != 7) return false;
        if (m_fixedDelay) m_fixedDelay->SetEnabled(id == kModeFixed ? 1 : 0);
        return true;
    case kRecordList:
        // Code 29 saves only with a step selected, but it counts as handled either way.
        if (code == 29 && m_records && m_records->GetCurSel() >= 0) SaveRecords();
        return code == 29;
    default:
        break;
    }
    // Everything below is a button click, code 2; other codes on these ids are left unhandled.
    if (code != 2) return false;
    switch (id) {
    case kNew: NewMacro(); return true;
    case kDelete: DeleteMacro(); return true;
    case kCopy: CopyMacro(); return true;
    case kImport: ImportMacro(); return true;
    case kExport: ExportMacro(); return true;
    case kRename: BeginRename(); return true;
    case kStart: StartRecording(); return true;
    case kStop: StopRecording(); return true;
    case kUp: MoveRecord(-1); return true;
    case kDown: MoveRecord(1); return true;
    case kDeleteRecord: DeleteRecord(); return true;
    case kSave: SaveRecords(); return true;
    case kInsert: InsertStep(); return true;
    // Swallowed: this button has no action.
    case kRecordTime: return true;
    default: return false;
    }
}

bool MacroPage::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
    case UM_HOOK_KEY:
        // lParam 0: no record, the key is passed on.
        result = lParam == 0 ? 0 : OnHookKey(static_cast<unsigned>(wParam), macrorec::UnpackHookRecord(lParam));
        return true;
    case UM_MACRO_RENAME:
        // The rename menu posts its choice with the item id in lParam; only kMenuRename starts a
        // rename.
        if (static_cast<UINT>(lParam) == kMenuRename) BeginRename();
        result = 1;
        return true;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        // Keys are taken only while recording or while the key field captures a key. Otherwise
        // false leaves them to normal handling.
        if (!OnWindowKey(msg, wParam)) return false;
        result = 1;
        return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // Mouse presses are taken only while the key field captures; otherwise they reach the
        // window as usual.
        if (!OnCaptureMouse(msg, lParam)) return false;
        result = 1;
        return true;
    default:
        return false;
    }
}

bool MacroPage::OnWindowKey(UINT msg, WPARAM wParam) {
    const unsigned vk = static_cast<unsigned>(wParam);
    if (m_recorder.Recording()) {
        // The window's own keys: those of keyboards the capture does not
        // take (the captured ones never reach the window), or all of them
        // where there is no capture.
        platform::KeyHookRecord record;
        record.vkCode = vk;
        // The record is filled as a hook would fill it: a scan code derived from the virtual key,
        // the extended and up flags, and a time stamp. The recorder then treats window keys like
        // captured ones.
        record.scanCode = platform::ScanCodeForVirtualKey(vk);
        const bool up = msg == WM_KEYUP || msg == WM_SYSKEYUP;
        record.flags = (ExtendedVirtualKey(vk) ? platform::kHookFlagExtended : 0) | (up ? platform::kHookFlagUp : 0);
        record.time = NowMs();
        // The window message itself is passed as the hook message, so the recorder sees
        // WM_KEYDOWN, WM_SYSKEYUP and so on.
        OnHookKey(msg, record);
        return true;
    }
    if (m_capturingField && m_keyField && m_keyField->IsEditing()) {
        // Edit 213 shows the key's name instead of typing it.
        if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) {
            // m_fieldKey is the key StepsToInsert later inserts as a press and release. Key-up
            // messages are also swallowed below, so the edit never receives the key.
            m_fieldKey = macrorec::SidedVirtualKey(static_cast<int>(vk));
            const CString name = macrorec::RecordingKeyName(m_fieldKey);
            if (MTextField* field = m_keyField->GetTextField()) field->SetTitle(name);
        }
        return true;
    }
    return false;
}

bool MacroPage::OnCaptureMouse(UINT msg, LPARAM lParam) {
    if (!m_capturingField || !m_keyField || !m_keyField->IsEditing()) return false;
    const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    // A left press elsewhere ends the editing as usual; on the field it names the button.
    if (msg == WM_LBUTTONDOWN && !m_keyField->GetRect().PtInRect(pt)) return false;
    const int button = msg == WM_LBUTTONDOWN ? 1 : msg == WM_MBUTTONDOWN ? 2 : 3;
    m_fieldKey = macrorec::MouseButtonVirtualKey(button);
    if (MTextField* field = m_keyField->GetTextField()) field->SetTitle(macrorec::MouseButtonName(button));
    return true;
}

void MacroPage::OnConnectionChanged(bool connected, bool) {
    // The keyboard went: the window goes back to another tab (which ends a
    // recording, keeping what was recorded). A scan that finds it still
    // there (after resume) leaves a recording running.
    if (m_recorder.Recording() && connected) return;
    StopRecording();
    if (connected) FillMacroList();
}

void MacroPage::OnHidden() { StopRecording(); }

void MacroPage::OnKeyboardChanged() {
    // Another database: its macros.
    StopRecording();
    FillMacroList();
}

void MacroPage::OnResumed() {
    // Sleep closed the filter and with it the capture of a recording in
    // progress: it records on, or ends as if stopped when the keyboard's keys
    // can no longer be had.
    if (!m_recorder.Recording() || !m_systemWide || !m_sink) return;
    if (!m_capture->Available() || !m_capture->Start(m_sink)) StopRecording();
}

void MacroPage::OnDestroy() {
    // Unlike StopRecording, this saves no steps and changes no controls. It only deactivates the
    // sink, stops the capture and ends the recorder.
    if (m_recorder.Recording()) {
        if (m_sink) m_sink->Deactivate();
        m_capture->Stop();
        m_sink.reset();
        m_recorder.Stop();
    }
}

// ---- the macro list ------------------------------------------------------------------
int MacroPage::SelectedMacroId() const { return m_macros ? static_cast<int>(m_macros->GetCurData()) : 0; }

void MacroPage::FillMacroList() {
    // Refilling is refused during a recording so the listed steps are not cleared under it.
    // Editing is disabled because the refilled list has no selection.
    if (!m_macros || m_recorder.Recording()) return;
    m_macros->DeleteAllItems();
    if (m_records) m_records->DeleteAllItems();
    SetEditingEnabled(false);
    std::vector<MacroRow> rows;
    ProfileStore::Instance().ListMacros(rows);
    // Each entry's item data is the macro id, which every later lookup through SelectedMacroId
    // uses.
    for (const MacroRow& row : rows) m_macros->AddString(DisplayName(row.name).c_str(), row.macroId, 0);
}

void MacroPage::ResetMacroControls() {
    if (m_records) m_records->DeleteAllItems();
    if (auto* c = As<MComboBox>(Control(kPosition))) c->SetCurSel(0);
    if (auto* r = As<CRadioButton>(Control(kEventKey))) r->SetCheck(1);
    ShowEventKind(kEventKey);
    if (m_repeat) m_repeat->SetTitle(L"1");
    if (auto* r = As<CRadioButton>(Control(kModeMeasured))) r->SetCheck(1);
    if (m_fixedDelay) {
        m_fixedDelay->SetTitle(IntText(macrorec::kDefaultFixedDelay));
        m_fixedDelay->SetEnabled(0);
    }
}

void MacroPage::ShowSelectedMacro() {
    if (!m_macros || m_macros->GetCurSel() < 0) {
        SetEditingEnabled(false);
        if (m_records) m_records->DeleteAllItems();
        return;
    }
    SetEditingEnabled(true);
    // Defaults are set first so parts the row does not set keep them. For example, a
    // measured-delay macro still shows kDefaultFixedDelay in the disabled fixed-delay edit.
    ResetMacroControls();
    const int id = SelectedMacroId();
    MacroRow row;
    // A macro whose row cannot be read keeps the default settings, but its steps are still listed.
    if (ProfileStore::Instance().GetMacro(id, row)) {
        if (m_repeat) m_repeat->SetTitle(IntText(row.playTimes));
        // Any delay type other than none or fixed is shown as measured.
        const UINT radio = row.delayType == macrorec::kDelayNone    ? kModeNone
                           : row.delayType == macrorec::kDelayFixed ? kModeFixed
                                                                    : kModeMeasured;
        if (auto* r = As<CRadioButton>(Control(radio))) r->SetCheck(1);
        if (row.delayType == macrorec::kDelayFixed && m_fixedDelay) {
            m_fixedDelay->SetEnabled(1);
            m_fixedDelay->SetTitle(IntText(row.delayTime));
        }
    }
    std::vector<MacroRecordRow> records;
    ProfileStore::Instance().ListMacroRecords(id, records);
    if (m_records)
        for (const MacroRecordRow& rec : records) m_records->AddString(rec.desc, rec.type, rec.value, rec.delayTime);
}

void MacroPage::NewMacro() {
    if (!m_macros) return;
    ListEntries entries(m_macros);
    // NewEntryName picks a name from Text(331) that the list's entries do not already use. A
    // non-positive id from CreateMacro means nothing was created, and the list is left as it was.
    const CString name = NewEntryName(entries, Text(331));
    const int id = ProfileStore::Instance().CreateMacro(name);
    if (id <= 0) return;
    const int index = m_macros->AddString(name.c_str(), id, 0);
    m_macros->SetCurSel(index);
    ShowSelectedMacro();
}

void MacroPage::CopyMacro() {
    if (!m_macros || m_macros->GetCurSel() < 0) return;
    ProfileStore& store = ProfileStore::Instance();
    MacroRow row;
    if (!store.GetMacro(SelectedMacroId(), row)) return;
    ListEntries entries(m_macros);
    // The copy is named after the shown text plus " -", made unique by NewEntryName against the
    // current entries.
    const CString name = NewEntryName(entries, m_macros->GetItemText(m_macros->GetCurSel()) + L" -");
    std::vector<MacroRecordRow> records;
    store.ListMacroRecords(row.macroId, records);
    MacroRow copy = row;
    copy.name = name;
    // The copy starts with linkCount 0 rather than the source's count.
    copy.linkCount = 0;
    int id = 0;
    {
        // The header and its records together, or nothing.
        ProfileStore::Transaction t(store);
        id = store.AddMacro(copy);
        if (id <= 0) return;
        // The copied steps are re-pointed at the new header's id before they are added.
        for (MacroRecordRow& rec : records) rec.macroId = id;
        // On failure a message is shown and the list stays as it was. On success the copy is
        // appended but not selected.
        if (!store.AddMacroRecords(records) || !t.Commit()) {
            ShowMessage(52, kTextMacroNotSaved);
            return;
        }
    }
    m_macros->AddString(name.c_str(), id, 0);
}

void MacroPage::DeleteMacro() {
    if (!m_macros) return;
    const int sel = m_macros->GetCurSel();
    const int id = SelectedMacroId();
    // A selection with a non-positive id is ignored, as is a store delete that fails; the list
    // changes only after the store does.
    if (sel < 0 || id <= 0) return;
    if (!ProfileStore::Instance().DeleteMacro(id)) return;
    m_macros->DeleteItem(sel);
    // The previous entry is selected, or the new first one when index 0 was deleted. For example,
    // deleting entry 0 of 3 selects the new entry 0. ShowSelectedMacro then shows it, or disables
    // editing when the list is empty.
    if (m_macros->GetItemCount() > 0) m_macros->SetCurSel(std::max(0, sel - 1));
    if (m_records) m_records->DeleteAllItems();
    // Keys that ran the macro lost their assignment with it.
    if (auto* keys = static_cast<KeyboardPage*>(m_dlg.CustomKeys()))
        keys->ShowProfileKeys(m_dlg.State().currentProfile.load());
    RebuildSoftwareKeys();
    ShowSelectedMacro();
}

void MacroPage::BeginRename() {
    // Renaming is refused during a recording, which also keeps the list's edit box closed.
    if (m_macros && !m_recorder.Recording()) m_macros->ShowEdit();
}

void MacroPage::ShowRenameMenu() {
    if (!m_macros || m_macros->GetCurSel() < 0 || m_recorder.Recording()) return;
    const HWND owner = m_dlg.GetSafeHwnd();
    // A one-item menu whose choice comes back as UM_MACRO_RENAME to OnWindowMessage, which calls
    // BeginRename.
    auto* menu = new MenuWnd(nullptr);
    menu->AddMenu(Text(32), kMenuRename, CString());
    CPoint pt;
    ::GetCursorPos(&pt);
    // The menu window does not delete itself: the page keeps the last one.
    m_menu.reset(menu);
    menu->Create(owner, pt, UM_MACRO_RENAME);
}

void MacroPage::FinishRename(int row) {
    if (!m_macros) return;
    // `row` is the list row whose in-place edit just ended, taken from the notification's lParam.
    const int id = static_cast<int>(m_macros->GetItemData(row));
    MacroRow stored;
    if (id <= 0 || !ProfileStore::Instance().GetMacro(id, stored)) return;
    CString name = m_macros->GetItemText(row);
    name.Trim();
    int problem = 0;
    if (name.IsEmpty()) problem = 330;
    else if (ContainsBlockedWord(name)) problem = 621;
    // Only a non-empty, allowed name reaches the store. For example, "  " trims to empty, gets
    // problem 330, and the entry shows its stored display name again. A failed store rename also
    // reverts the text, but shows no message.
    if (problem == 0 && ProfileStore::Instance().RenameMacro(id, name)) {
        m_macros->ModifyItemString(row, name.c_str());
        return;
    }
    m_macros->ModifyItemString(row, DisplayName(stored.name).c_str());
    if (problem) ShowMessage(33, problem);
}

void MacroPage::ShowMessage(int title, int text) {
    ::ShowMessageBox(m_dlg.GetSafeHwnd(), Text(title), Text(text), kBoxOneButton);
}

// Keys that run a macro read its steps from the key table the software keys
// hold; the profile's upload to the keyboard is not needed for that.
void MacroPage::RebuildSoftwareKeys() {
    // Run after every change to a macro's settings or steps, and after deleting one.
    if (softkeys::SoftwareKeys* keys = m_dlg.SoftKeys()) keys->LoadSoftwareKeyTable();
}

// ---- macro settings ------------------------------------------------------------------
int MacroPage::CheckedDelayMode() const {
    // With no radio checked, the mode is measured.
    if (auto* r = As<CRadioButton>(Control(kModeNone)); r && r->GetCheck()) return macrorec::kDelayNone;
    if (auto* r = As<CRadioButton>(Control(kModeFixed)); r && r->GetCheck()) return macrorec::kDelayFixed;
    return macrorec::kDelayMeasured;
}

int MacroPage::FixedDelay() const {
    // An empty or non-digit field gives kDefaultFixedDelay. The value is not range-checked here,
    // so "0" gives 0.
    return m_fixedDelay ? ParseInt(m_fixedDelay->GetTitle(), macrorec::kDefaultFixedDelay) : macrorec::kDefaultFixedDelay;
}

void MacroPage::ApplyMacroSettings() {
    const int id = SelectedMacroId();
    if (id <= 0 || !m_repeat) return;
    // The clamped value is written back, so the field shows what is stored. For example, "150"
    // becomes 99, and "" or "0" becomes 1.
    const int times = std::clamp(ParseInt(m_repeat->GetTitle(), kMinRepeat), kMinRepeat, kMaxRepeat);
    m_repeat->SetTitle(IntText(times));
    MacroRow row;
    if (!ProfileStore::Instance().GetMacro(id, row)) return;
    row.playTimes = times;
    row.delayType = CheckedDelayMode();
    // Outside the fixed mode, the stored delayTime is kept unchanged.
    if (row.delayType == macrorec::kDelayFixed) row.delayTime = FixedDelay();
    // A failed store update skips the rebuild, so the software keys keep the old settings.
    if (!ProfileStore::Instance().UpdateMacroPlayback(row)) return;
    RebuildSoftwareKeys();
}

// Only the field of the chosen kind stays visible, reset for new input. Choosing the key kind also
// forgets m_fieldKey, so an older key is not inserted with an empty caption.
void MacroPage::ShowEventKind(UINT radio) {
    if (auto* c = As<MControlFont>(Control(kKeyField))) {
        if (radio == kEventKey) {
            c->SetTitle(L"");
            m_fieldKey = 0;
        }
        c->SetVisible(radio == kEventKey ? 1 : 0);
    }
    if (auto* c = As<MComboBox>(Control(kMouseButton))) {
        if (radio == kEventMouse) c->SetCurSel(0);
        c->SetVisible(radio == kEventMouse ? 1 : 0);
    }
    if (auto* c = As<MControlFont>(Control(kDelayField))) {
        if (radio == kEventDelay) c->SetTitle(L"");
        c->SetVisible(radio == kEventDelay ? 1 : 0);
    }
}

// ---- steps by hand ---------------------------------------------------------------------
std::vector<RecordItem> MacroPage::StepsToInsert() const {
    const auto checked = [this](UINT id) {
        auto* r = As<CRadioButton>(Control(id));
        return r && r->GetCheck();
    };
    // A key or a button goes in as a press and its release, as recorded.
    const auto tap = [](const CString& name, int vk) {
        // Both halves carry the same caption and a delay of 0.
        return std::vector<RecordItem>{{name, macrorec::kRecordKeyDown, vk, 0, CRect()},
                                       {name, macrorec::kRecordKeyUp, vk, 0, CRect()}};
    };
    if (checked(kEventKey)) {
        // The key kind needs a key named through field capture; typed text alone leaves m_fieldKey
        // at 0 and inserts nothing. The field's text becomes the steps' caption.
        if (m_fieldKey <= 0 || !m_keyField) return {};
        return tap(m_keyField->GetTitle(), m_fieldKey);
    }
    if (checked(kEventMouse)) {
        auto* list = As<MComboBox>(Control(kMouseButton));
        // The item data is the button number 1 to 3 set in Build; anything else inserts nothing.
        const int button = list ? static_cast<int>(list->GetCurData()) : 0;
        if (button < 1 || button > 3) return {};
        return tap(macrorec::MouseButtonName(button), macrorec::MouseButtonVirtualKey(button));
    }
    if (checked(kEventDelay)) {
        auto* field = As<MEdit>(Control(kDelayField));
        // ParseInt's fallback of 0 makes empty or non-digit text fall into the range check below
        // and insert nothing.
        const int ms = field ? ParseInt(field->GetTitle(), 0) : 0;
        // The field takes four digits; an empty or zero delay adds nothing.
        if (ms < 1 || ms > macrorec::kMaxInsertedDelay) return {};
        return {{Text(306), macrorec::kRecordPause, 0, ms, CRect()}};
    }
    return {};
}

void MacroPage::InsertStep() {
    // Steps are inserted only into a chosen macro and never during a recording.
    if (!m_records || SelectedMacroId() <= 0 || m_recorder.Recording()) return;
    const std::vector<RecordItem> added = StepsToInsert();
    if (added.empty()) return;
    std::vector<RecordItem> steps;
    // The items are copied out because the list is cleared and rebuilt below.
    for (const RecordItem* item : m_records->GetRecordItems()) steps.push_back(*item);
    // Before or after the selected step; at the end without a selection.
    const int sel = m_records->GetCurSel();
    auto* position = As<MComboBox>(Control(kPosition));
    const bool after = position && position->GetCurSel() == 1;
    // For example, with 5 steps and step 2 selected, "after" gives at = 3 and "before" gives at =
    // 2; with no selection, at = 5 appends.
    std::size_t at = steps.size();
    if (sel >= 0 && static_cast<std::size_t>(sel) < steps.size()) at = static_cast<std::size_t>(after ? sel + 1 : sel);
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    m_records->DeleteAllItems();
    for (const RecordItem& s : steps) m_records->AddString(s.text, s.type, s.keyCode, s.delay);
    // The last inserted step is selected. For example, a key tap inserted at 3 adds two items and
    // selects index 4.
    m_records->SetCurSel(static_cast<int>(at + added.size() - 1));
    // The whole rebuilt list is written to the store at once.
    SaveRecords();
}

// ---- recording -------------------------------------------------------------------------
bool MacroPage::StartRecording() {
    const int id = SelectedMacroId();
    if (id <= 0 || m_recorder.Recording() || !m_macros || m_macros->GetCurSel() < 0) return false;
    const int mode = CheckedDelayMode();
    // The fixed delay is passed only in the fixed mode; other modes get kDefaultFixedDelay.
    m_recorder.Start(mode, mode == macrorec::kDelayFixed ? FixedDelay() : macrorec::kDefaultFixedDelay);

    // System-wide where the keyboard's nodes can be read; the window's own
    // keys otherwise, and the page says so.
    m_systemWide = false;
    if (m_capture->Available()) {
        m_sink = std::make_shared<macrorec::HookSink>(m_dlg.GetSafeHwnd());
        // A failed start undoes the recorder start and clears the sink, so the page is left as
        // before and returns false.
        if (!m_capture->Start(m_sink)) {
            m_sink->Deactivate();
            m_sink.reset();
            m_recorder.Stop();
            ShowMessage(321, 338);
            return false;
        }
        m_systemWide = true;
    }
    if (m_note) {
        // The note's text and visibility follow m_systemWide: it appears only for a window-key
        // recording.
        m_note->SetTitle(m_systemWide ? CString() : Text(339));
        m_note->SetVisible(m_systemWide ? 0 : 1);
    }
    if (MControl* c = Control(kStart)) c->SetVisible(0);
    if (MControl* c = Control(kStop)) c->SetVisible(1);
    // The list, editing controls and tabs are locked so the selected macro cannot change during a
    // recording. StopRecording unlocks them.
    SetAllEnabled(false);
    if (MControl* tabs = m_dlg.GetControl(kbd::kTabs)) tabs->SetEnabled(0);
    // The window's keys go to the page, not to a focused control.
    if (!m_systemWide) ::SetFocus(m_dlg.GetSafeHwnd());
    return true;
}

void MacroPage::StopRecording() {
    if (!m_recorder.Recording()) return;
    // The sink is deactivated before the capture stops. The capture is stopped only if this
    // recording started it.
    if (m_sink) m_sink->Deactivate();
    if (m_systemWide) m_capture->Stop();
    m_sink.reset();
    m_recorder.Stop();
    m_systemWide = false;
    if (MControl* c = Control(kStart)) c->SetVisible(1);
    if (MControl* c = Control(kStop)) c->SetVisible(0);
    if (m_note) m_note->SetVisible(0);
    // The recorded steps are saved before the page unlocks. A failed save reloads the stored steps
    // through ShowSelectedMacro.
    SaveRecords();
    SetAllEnabled(true);
    if (MControl* tabs = m_dlg.GetControl(kbd::kTabs)) tabs->SetEnabled(1);
}

LRESULT MacroPage::OnHookKey(unsigned message, const platform::KeyHookRecord& record) {
    macrorec::RecordedKey key;
    bool add = false;
    // The recorder decides both whether the key becomes a step (`add`) and the LRESULT returned to
    // the sender.
    const LRESULT result = m_recorder.OnHookKey(message, record, key, add);
    if (add) AppendRecord(key);
    return result;
}

void MacroPage::AppendRecord(const macrorec::RecordedKey& key) {
    if (!m_records) return;
    // A recorded delay belongs to the step before: previousDelay is set on the last listed step,
    // then the new step is appended with delay 0.
    if (key.previousDelay != 0) m_records->UpdateDelayTime(key.previousDelay);
    m_records->AddString(key.name, key.type, key.code, 0);
}

// ---- the record list -----------------------------------------------------------------
void MacroPage::SaveRecords() {
    const int id = SelectedMacroId();
    if (id <= 0 || !m_records) return;
    ProfileStore& store = ProfileStore::Instance();
    std::vector<MacroRecordRow> rows;
    const std::vector<RecordItem*> items = m_records->GetRecordItems();
    rows.reserve(items.size());
    int index = 0;
    for (const RecordItem* item : items) {
        MacroRecordRow row;
        row.macroId = id;
        // recordIndex follows the list's order, 0 to n-1, so the stored order is the shown one.
        row.recordIndex = index++;
        row.desc = item->text;
        row.type = item->type;
        row.value = item->keyCode;
        row.delayTime = item->delay;
        rows.push_back(row);
    }
    bool saved = false;
    {
        // The old records go only when the new ones are all written.
        ProfileStore::Transaction t(store);
        // The && chain stops at the first failure; a failed delete skips the add and the commit.
        saved = store.DeleteMacroRecords(id) && store.AddMacroRecords(rows) && t.Commit();
    }
    if (!saved) {
        // What is stored stays as it was; the list shows it again.
        ShowMessage(52, kTextMacroNotSaved);
        // The list is reloaded from the store, which still holds the previous steps.
        ShowSelectedMacro();
        return;
    }
    RebuildSoftwareKeys();
}

void MacroPage::MoveRecord(int step) {
    if (!m_records) return;
    const int sel = m_records->GetCurSel();
    // step is -1 for up and 1 for down; moving past either end does nothing.
    const int other = sel + step;
    if (sel < 0 || other < 0 || other >= m_records->GetItemCount()) return;
    if (!m_records->SwapItem(sel, other)) return;
    m_records->SetCurSel(other);
    SaveRecords();
}

void MacroPage::DeleteRecord() {
    if (!m_records) return;
    const int sel = m_records->GetCurSel();
    if (sel < 0 || !m_records->DeleteItem(sel)) return;
    // The same index stays selected, which is now the following step. Deleting the last step
    // selects the new last one. Emptying the list still saves, leaving the macro with no steps.
    if (sel < m_records->GetItemCount()) m_records->SetCurSel(sel);
    else if (m_records->GetItemCount() > 0) m_records->SetCurSel(m_records->GetItemCount() - 1);
    SaveRecords();
}

// ---- files -------------------------------------------------------------------------------
void MacroPage::ImportMacro() {
    if (!m_macros) return;
    Files files(m_dlg.GetSafeHwnd());
    CString path;
    if (!files.ChooseFile(FileDialogKind::Open, L"Macros (*.xml)", L"*.xml", path)) return;
    MacroImportResult imported;
    const ExchangeStatus status = ImportMacroFile(ProfileStore::Instance(), path, imported);
    // Success needs both ExchangeStatus::Ok and a positive id; anything else shows the import
    // message and adds nothing.
    if (status == ExchangeStatus::Ok && imported.macroId > 0) {
        const int index = m_macros->AddString(DisplayName(imported.name).c_str(), imported.macroId, 0);
        m_macros->SetCurSel(index);
        ShowSelectedMacro();
        return;
    }
    ShowMessage(26, 340);
}

void MacroPage::ExportMacro() {
    if (!m_macros) return;
    // ::ExportMacro gets the list, prompt and file adapters and reads the selection through them.
    ListEntries entries(m_macros);
    Prompt prompt(m_dlg.GetSafeHwnd());
    Files files(m_dlg.GetSafeHwnd());
    ::ExportMacro(ProfileStore::Instance(), entries, prompt, files);
}
