// The custom key page.
//
// Sections: the profile list control - building - showing a profile - keys
// and the picker - the key menu - profiles, import and export - texts.
#include "app/pages/custom_key_page.h"

#include <algorithm>

#include "app/dialogs.h"
#include "app/keyboard_dlg.h"
#include "app/pages/custom_key_dlg.h"
#include "app/pages/custom_key_names.h"
#include "app/pages/macro_page.h"
#include "app/program_messages.h"
#include "app/texts.h"
#include "app/profile_exchange.h"
#include "app/profile_rules.h"
#include "store/profile_store.h"
#include "tavri/button.h"
#include "tavri/key_func_control.h"
#include "tavri/keyboard_ctrl.h"
#include "tavri/list_box.h"
#include "tavri/menu.h"
#include "tavri/panel.h"
#include "tavri/services.h"
#include "tavri/static_controls.h"

namespace {

constexpr ARGB kWhite = 0xFFFFFFFF;

// Geometry in the window's coordinates; the page spans (0, 140)-(1280, 720).
// The picture takes the full width (the control centres the keyboard) above
// the profile column and the picker.
constexpr int kPictureTop = 140;
// 140 + 339 = 479 ends the picture just above the picker (481) and the profile column (486);
// FillKeyboard never makes it taller than this.
constexpr int kPictureHeight = 339;
// Its top row holds the five image buttons (486 to 514); the profile list runs from kListTop to
// the column's bottom.
constexpr CRect kProfileColumn(16, 486, 340, 716);
constexpr CRect kPickerRect(360, 481, 1264, 720);
constexpr int kButtonSize = 28;
constexpr int kListTop = 526;
// The key menu's width; the profile menu is made 100 wider for the application names.
constexpr int kMenuWidth = 200;

// Keys passed to Text() for the page's captions, tips and messages.
enum TextKey {
    kTextImport = 26,
    kTextExport = 27,
    kTextAddTip = 28,
    kTextRenameTip = 29,
    kTextDeleteTip = 30,
    kTextRestore = 201,
    kTextDisabled = 202,
    kTextMacro = 206,
    kTextShortcut = 209,
    kTextKeyTitle = 304,
    kTextFnKey = 365,
    kTextFnKeyTitle = 366,
    kTextNotAProfile = 370,
    kTextTooLarge = 371,
    kTextMacroMissing = 372,
    kTextFileMissing = 373,
    kTextNotSaved = 374,
    kTextLinkApp = 800,
    kTextTypeAppId = 801,
    kTextUnlinkApps = 802,
    kTextAppIdHelp = 803,
    kTextBadAppId = 804,
    kTextNotAFile = 376,
    kTextDenied = 377,
    kTextFileTooLarge = 378,
    kTextBadValue = 379,
    kTextProfileLimit = 295,
    kTextNotExported = 375,
    kTextSelectProfile = 539,
};

// Function types of a key assignment and the heading of their tip.
constexpr int kTypeDefault = 0;
constexpr int kTypeDisabled = 1;
// Picker values below kPickerHighValue are stored as type 2 and the others as type 12: value 249
// gives type 2, value 500 gives type 12.
constexpr int kTypePickerKey = 2;
constexpr int kTypePickerHigh = 12;
constexpr int kPickerHighValue = 500;

// Gives the Text() key of a type's tip heading; 0 means the key is marked without a tip. Types 2
// and 12, both from the picker, share one heading. Only types 1 to 12 give a non-zero key, which
// ShowProfileKeys relies on to index its 13 headings.
int HeadingOf(int type) {
    switch (type) {
    case 1: return 202;
    case 2: return 205;
    case 3: return 206;
    case 5: return 207;
    case 6: return 208;
    case 7: return 209;
    case 8: return 210;
    case 9: return 211;
    case 10: return 212;
    case 12: return 205;
    default: return 0;  // 11 (switch profile) is marked without a tip
    }
}

// The picker's function buttons: value, description.
struct PickerText {
    // The picker item's value, which ApplyTexts matches with SetItemDesc, and the Text() key of
    // that item's description.
    int value;
    int text;
};
constexpr PickerText kPickerTexts[] = {
    {249, 252}, {242, 270}, {240, 271}, {232, 272}, {238, 230}, {236, 231}, {237, 232}, {239, 233}, {234, 234},
    {233, 235}, {235, 236}, {241, 273}, {246, 274}, {245, 275}, {243, 276}, {244, 277}, {248, 278}, {247, 279},
};

struct ImageButton {
    UINT id;
    const wchar_t* image;
    int tip;
};
// The order here is the buttons' left-to-right order in Build; ApplyTexts sets their tips from the
// same table.
constexpr ImageButton kButtons[] = {
    {CustomKeyPage::kAdd, L"imgbtn_add.png", kTextAddTip},
    {CustomKeyPage::kDelete, L"imgbtn_del.png", kTextDeleteTip},
    {CustomKeyPage::kRename, L"imgbtn_edit.png", kTextRenameTip},
    {CustomKeyPage::kImport, L"imgbtn_import.png", kTextImport},
    {CustomKeyPage::kExport, L"imgbtn_export.png", kTextExport},
};

// Maps a failed import to its message. Statuses without their own text, WriteFailed included, read
// as not saved; ImportProfile never passes Ok.
int ImportErrorText(ExchangeStatus s) {
    switch (s) {
    case ExchangeStatus::Missing: return kTextFileMissing;
    case ExchangeStatus::Unreadable:
    case ExchangeStatus::TooLarge: return kTextTooLarge;
    case ExchangeStatus::NotXml:
    case ExchangeStatus::WrongRoot: return kTextNotAProfile;
    case ExchangeStatus::UnknownMacro: return kTextMacroMissing;
    case ExchangeStatus::NotAFile: return kTextNotAFile;
    case ExchangeStatus::Denied: return kTextDenied;
    case ExchangeStatus::FileTooLarge: return kTextFileTooLarge;
    case ExchangeStatus::BadValue: return kTextBadValue;
    case ExchangeStatus::ProfileLimit: return kTextProfileLimit;
    case ExchangeStatus::WriteFailed:
    case ExchangeStatus::Ok: break;
    }
    return kTextNotSaved;
}

// The key menu: one window per right click, gone when closed.
class KeyMenu : public MenuWnd {
public:
    // Create it only with new: PostNcDestroy deletes the object when its window goes, so after a
    // successful Create the opener must neither keep it nor delete it.
    KeyMenu() : MenuWnd(nullptr) {}
    void PostNcDestroy() override { delete this; }
};

}  // namespace

// ---- the profile list control ---------------------------------------------------
int ProfileListBox::GetCount() const { return m_list ? m_list->GetItemCount() : 0; }

// Each wrapper works with no list attached: reads give an empty text, 0 or -1, and writes do
// nothing. This matters because Build attaches whatever creation returned, null included.
CString ProfileListBox::GetText(int index) const { return m_list ? m_list->GetItemText(index) : CString(); }

int ProfileListBox::GetItemData(int index) const { return m_list ? static_cast<int>(m_list->GetItemData(index)) : 0; }

int ProfileListBox::GetCurSel() const { return m_list ? m_list->GetCurSel() : -1; }

void ProfileListBox::SetCurSel(int index) {
    if (m_list) m_list->SetCurSel(index);
}

int ProfileListBox::AddEntry(const CString& text, int itemData) {
    return m_list ? m_list->AddString(text.c_str(), itemData, -1) : -1;
}

void ProfileListBox::SetText(int index, const CString& text) {
    if (m_list) m_list->ModifyItemString(index, text.c_str());
}

void ProfileListBox::DeleteEntry(int index) {
    if (m_list) m_list->DeleteItem(index);
}

void ProfileListBox::SetDetail(int index, const CString& text) {
    if (m_list) m_list->SetItemDetail(index, text.c_str());
}

void ProfileListBox::ResetContent() {
    if (m_list) m_list->DeleteAllItems();
}

// ---- building --------------------------------------------------------------------
CustomKeyPage::CustomKeyPage(KeyboardDlg& dlg) : KeyboardPage(dlg) {}

CustomKeyPage::~CustomKeyPage() = default;

// Keeps the page even when it is not an MPanel, and then makes no control. Each control is cast
// with dynamic_cast, so a failed creation leaves its pointer null and the rest of the page skips
// it.
void CustomKeyPage::Build(MControl* page) {
    m_page = page;
    auto* panel = dynamic_cast<MPanel*>(page);
    if (!panel) return;
    const CRect r = page->GetRect();

    // The two frames only group the controls on them: the mouse goes
    // through to the controls.
    const std::pair<UINT, CRect> frames[] = {{kProfileFrame, kProfileColumn}, {kKeyFrame, r}};
    // The key frame covers the whole page rect r; the profile frame covers only the column.
    for (const auto& [id, rect] : frames)
        if (auto* a = dynamic_cast<CArea*>(panel->CreateArea(L"CArea", id, rect, L"", 1, 1))) {
            a->SetTransparent(0, 0, 0);
            a->SetRresponse(0);
        }

    // Five buttons, 28 wide with 12 between them, start at x 16, 56, 96, 136 and 176.
    int x = kProfileColumn.left;
    for (const ImageButton& b : kButtons) {
        const int y = kProfileColumn.top;
        if (auto* btn = dynamic_cast<CImageButton*>(
                panel->CreateControl(L"CImageButton", b.id, CRect(x, y, x + kButtonSize, y + kButtonSize)))) {
            btn->SetImage(b.image, 4);
            btn->SetTabStop(1);
        }
        x += kButtonSize + 12;
    }

    auto* list = dynamic_cast<DListBox*>(panel->CreateControl(
        L"DListBox", kProfileList, CRect(kProfileColumn.left, kListTop, kProfileColumn.right, kProfileColumn.bottom)));
    if (list) {
        list->SetImage(L"icon//icon_circle.png", 2);
        list->SetEditImage(L"img_edit.png", 4);
        list->EnableShowEdit(1);
        list->SetTextIndent(30);
        list->SetTextColor(kWhite);
        list->SetFontWidth(14);
    }
    // Attached even when null, which the wrappers allow for.
    m_profiles.Attach(list);

    // Spans the full page width from 140 to 479 at first; FillKeyboard sets the height again from
    // the layout's picture.
    m_keyboard = dynamic_cast<KeyboardCtrl*>(panel->CreateControl(
        L"KeyboardCtrl", kKeyboard, CRect(r.left, kPictureTop, r.right, kPictureTop + kPictureHeight)));
    if (m_keyboard) {
        m_keyboard->SetKeyboardCtrlMode(KeyboardCtrl::kModeSelect);
        m_keyboard->EnableKBTips(true);
    }

    m_picker = dynamic_cast<KeyFuncControl*>(panel->CreateControl(L"KeyFuncControl", kPicker, kPickerRect));
    if (m_picker) {
        m_picker->SetImage(L"img_customkey.png", 4);
        m_picker->SetTextColor(kWhite);
        m_picker->SetFontWidth(10);
        m_picker->InitItemInfo();
    }
    // Called last, so every control that takes a text already exists.
    ApplyTexts();
}

// The keyboard is filled before the marks are set, because ShowProfileKeys finds its keys in the
// control.
void CustomKeyPage::OnInit() {
    FillKeyboard();
    ShowProfileKeys(CurrentProfile());
}

void CustomKeyPage::OnShown() {
    // The layout is read again when the keyboard is selected again.
    const std::size_t before = m_filledKeys;
    const CString name = m_filledKeyboard;
    FillKeyboard();
    if (before != m_filledKeys || name != m_filledKeyboard) ShowProfileKeys(CurrentProfile());
}

void CustomKeyPage::OnKeyboardChanged() {
    // The key worked on belongs to the other keyboard.
    m_currentKey = 0;
    // Clears the picture's selection as well, so it does not point at a key of the new layout.
    if (m_keyboard) m_keyboard->SetSelectItem(-1);
    FillKeyboard();
    ShowProfileKeys(CurrentProfile());
}

void CustomKeyPage::FillKeyboard() {
    if (!m_keyboard) return;
    const KeyboardLayout& layout = m_dlg.Link().Layout();
    // Skips the refill when the keyboard name and key count match what was filled and the control
    // still holds that many keys.
    if (layout.keyboardName == m_filledKeyboard && layout.keys.size() == m_filledKeys &&
        m_keyboard->GetKeyCount() == static_cast<int>(m_filledKeys))
        return;
    m_keyboard->ClearItem();
    const KeyboardPicture& picture = layout.picture;
    // The layout's own position suits a page without the profile column and
    // the picker: only its size is taken, and the control centres it.
    const CRect page = m_page ? m_page->GetRect() : CRect(0, 140, 1280, 720);
    // The layout's height, capped at the space above the picker: 400 gives 339, and 0 or less,
    // meaning no height was given, also gives 339.
    const int height = picture.height > 0 ? std::min(picture.height, kPictureHeight) : kPictureHeight;
    m_keyboard->SetRect(CRect(page.left, kPictureTop, page.right, kPictureTop + height));
    if (!picture.image.IsEmpty()) m_keyboard->SetKeyboardImage(L"keyboard\\" + picture.image);
    // The picture's width and height are passed as the layout gives them, without the cap above.
    m_keyboard->SetWidthAndHeight(picture.width, picture.height);
    for (const LayoutKey& key : layout.keys)
        m_keyboard->AddKeyItem(key.item.name.c_str(), key.item.desc.c_str(), static_cast<DWORD>(key.item.code),
                               key.item.rect, key.item.icon);
    // Recorded only after the keys are added, for the skip test at the top.
    m_filledKeyboard = layout.keyboardName;
    m_filledKeys = layout.keys.size();
    m_keyboard->UpdateControl();
}

// May be null; every caller checks it before use.
ProfileRules* CustomKeyPage::Rules() { return m_dlg.Rules(); }

int CustomKeyPage::CurrentProfile() { return m_dlg.State().currentProfile.load(); }

// ---- showing a profile --------------------------------------------------------------
void CustomKeyPage::ShowProfileKeys(int profile) {
    // Resets the picker's check, every key mark and every tip, then marks each key that has a row
    // on layer 0 of the profile.
    if (!m_keyboard || !m_picker) return;
    m_picker->SetItemCheckByItemData(0, 0, 0);
    m_keyboard->ResetAllItemCheck(0);
    m_keyboard->ResetTipKey();
    std::vector<KeyAssignmentRow> rows;
    ProfileStore::Instance().ListKeyAssignments(profile, 0, rows);
    // Heading texts by type, so each is read from Text() only once. The index is in range because
    // only types 1 to 12 get past the heading check.
    CString headings[13];
    for (const KeyAssignmentRow& row : rows) {
        const DWORD code = static_cast<DWORD>(row.keyCode);
        m_keyboard->SetKeyCheck(code, 1);
        const int heading = HeadingOf(row.macroType);
        if (heading == 0) continue;
        CString& text = headings[row.macroType];
        if (text.IsEmpty()) text = Text(heading);
        m_keyboard->SetTipKey(code, text, row.macroDesc);
    }
    // Clearing the marks cleared the selection too; the key the page works
    // on stays selected.
    if (m_currentKey > 0 && m_currentKey != kFnKey)
        for (const KEY_INFO& key : m_keyboard->GetKeyItems())
            if (key.keyValue == static_cast<DWORD>(m_currentKey)) {
                // The Fn key is left out of this search, because it is never kept selected.
                m_keyboard->SetSelectItem(key.index);
                break;
            }
    m_keyboard->UpdateControl();
}

void CustomKeyPage::SetKeyboardEnabled(bool enabled) {
    if (m_keyboard) m_keyboard->SetEnabled(enabled ? 1 : 0);
}

// ---- keys and the picker ------------------------------------------------------------
bool CustomKeyPage::RefuseFnKey() {
    // The Fn key takes no assignment: its selection is cleared, a message is shown, and callers
    // stop on true. m_currentKey keeps the Fn code, which StoreAssignment refuses as well.
    if (m_currentKey != kFnKey) return false;
    if (m_keyboard) {
        m_keyboard->SetSelectItem(-1);
        m_keyboard->UpdateControl();
    }
    ShowMessageBox(m_dlg.GetSafeHwnd(), Text(kTextFnKeyTitle), Text(kTextFnKey), kBoxOneButton);
    return true;
}

void CustomKeyPage::OnKeyClicked(bool rightClick) {
    if (!m_keyboard || !m_picker) return;
    // Codes below 1 mean no key was hit, and the current key stays as it was.
    const int code = m_keyboard->GetCurrentKeyValue();
    if (code < 1) return;
    // Set before the Fn check so that RefuseFnKey sees the key just clicked.
    m_currentKey = code;
    if (RefuseFnKey()) return;
    KeyAssignmentRow row;
    const bool assigned = ProfileStore::Instance().GetKeyAssignment(CurrentProfile(), 0, code, row);
    // The picker shows the key's own item, or none: an item left checked
    // from the key before would read as this key's function.
    if (assigned && (row.macroType == kTypePickerKey || row.macroType == kTypePickerHigh))
        m_picker->SetItemCheckByItemData(row.macroValue, row.macroValue2, row.macroValue3);
    else
        m_picker->SetItemCheckByItemData(0, 0, 0);
    // The menu opens after the picker shows this key, and its command works on m_currentKey.
    if (rightClick) OpenKeyMenu();
}

void CustomKeyPage::AssignFromPicker() {
    if (!m_picker || m_currentKey < 1) return;
    if (RefuseFnKey()) return;
    // reserved is read from the picker but never stored.
    int reserved = 0, value = 0, value2 = 0, value3 = 0;
    CString name;
    if (!m_picker->GetCurItemData(reserved, value, value2, value3, name)) return;
    // The picker item's value picks the type: 249 is stored as type 2, and 500 or more as type 12.
    StoreAssignment(value < kPickerHighValue ? kTypePickerKey : kTypePickerHigh, value, value2, value3, name);
}

bool CustomKeyPage::StoreAssignment(int type, int value, int value2, int value3, const CString& desc) {
    // Returns false before touching the database when there is no key, the key is Fn, or there are
    // no rules.
    if (!m_keyboard || !m_picker || m_currentKey < 1 || m_currentKey == kFnKey || !Rules()) return false;
    const DWORD code = static_cast<DWORD>(m_currentKey);
    const KeyWrite written =
        WriteKeyAssignment(ProfileStore::Instance(), CurrentProfile(), m_currentKey, type, value, value2, value3, desc);
    // A refused write leaves the database as it was, and so the picture.
    if (written == KeyWrite::Failed) return false;
    // The key does its own job again, so its mark, tip, selection and picker check are removed.
    // m_currentKey is cleared, so a menu command needs a new click first.
    if (written == KeyWrite::Default) {
        m_keyboard->SetTipKey(code, CString(), CString());
        m_keyboard->SetKeyCheck(code, 0);
        m_keyboard->SetSelectItem(-1);
        m_picker->SetItemCheckByItemData(0, 0, 0);
        m_currentKey = 0;
    } else {
        m_keyboard->SetKeyCheck(code, 1);
        const int heading = HeadingOf(type);
        // Types without a heading, such as 11, get an empty tip.
        m_keyboard->SetTipKey(code, heading ? Text(heading) : CString(), heading ? desc : CString());
        if (type == kTypePickerKey || type == kTypePickerHigh) m_picker->SetItemCheckByItemData(value, value2, value3);
    }
    m_keyboard->UpdateControl();
    // Reached only after Stored or Default; a Failed write has already returned false.
    Rules()->ApplyCurrentProfile();
    return true;
}

// ---- the key menu ------------------------------------------------------------------
void CustomKeyPage::OpenKeyMenu() {
    // Freed by KeyMenu::PostNcDestroy once its window is destroyed. The chosen item comes back as
    // UM_OPEN_CUSTOMKEY, which OnWindowMessage passes to RunKeyMenuCommand.
    auto* menu = new KeyMenu();
    menu->SetTextIndent(16);
    menu->AddMenu(Text(kTextRestore), kMenuRestore, CString());
    menu->AddMenu(Text(kTextMacro), kMenuMacro, CString());
    menu->AddMenu(Text(kTextShortcut), kMenuShortcut, CString());
    menu->AddMenu(Text(kTextDisabled), kMenuDisable, CString());
    CPoint at;
    ::GetCursorPos(&at);
    // Without a window the object is never destroyed through it.
    if (!menu->Create(m_dlg.GetSafeHwnd(), at, UM_OPEN_CUSTOMKEY, CString(), 4, kMenuWidth, BackModeOrigin)) delete menu;
}

void CustomKeyPage::RunKeyMenuCommand(UINT item) {
    // Works on the key the last click chose; nothing happens without a key or without rules.
    if (m_currentKey < 1 || !Rules()) return;
    if (RefuseFnKey()) return;
    switch (item) {
    case kMenuRestore:
        StoreAssignment(kTypeDefault, 0, 0, 0, CString());
        // The picker is cleared here whatever StoreAssignment returned.
        if (m_picker) m_picker->SetItemCheckByItemData(0, 0, 0);
        break;
    case kMenuDisable:
        // Stored as type 1 with value 1, and the disabled text as its description.
        StoreAssignment(kTypeDisabled, 1, 0, 0, Text(kTextDisabled));
        if (m_picker) m_picker->SetItemCheckByItemData(0, 0, 0);
        break;
    case kMenuMacro:
    case kMenuShortcut: {
        const int mode = item == kMenuMacro ? CustomKeyDlg::kModeMacro : CustomKeyDlg::kModeShortcut;
        // The name shown by the dialog is the virtual key's name. When no virtual key or name is
        // found, the picture's own name for the key is used.
        CString name = CustomKeyName(VirtualKeyOfKeyCode(m_currentKey));
        if (name.IsEmpty() && m_keyboard)
            for (const KEY_INFO& key : m_keyboard->GetKeyItems())
                if (key.keyValue == static_cast<DWORD>(m_currentKey)) {
                    name = key.name;
                    break;
                }
        CustomKeyDlg dlg(ProfileStore::Instance(), m_currentKey, CurrentProfile(), mode, name);
        // The dialog writes the assignment itself. A result of 1 means it stored one, so the marks
        // are read again from the database and the profile is applied.
        if (dlg.DoModal(m_dlg) == 1) {
            ShowProfileKeys(CurrentProfile());
            Rules()->ApplyCurrentProfile();
        }
        break;
    }
    default:
        break;
    }
}

// ---- the profile menu: application links ------------------------------------------------
void CustomKeyPage::OpenProfileMenu(int position) {
    ProfileRules* rules = Rules();
    // Only a row inside the list opens a menu.
    if (!rules || position < 0 || position >= m_profiles.GetCount()) return;
    // A right click selects the row without switching to it: the list shows
    // the current profile again, and the menu works on the clicked one.
    m_menuProfile = m_profiles.GetItemData(position);
    for (int i = 0; i < m_profiles.GetCount(); ++i)
        if (m_profiles.GetItemData(i) == CurrentProfile()) m_profiles.SetCurSel(i);
    // The open applications are kept for the command, at most kMenuAppMax of them; item
    // kMenuAppFirst + i names m_menuApps[i].
    m_menuApps = m_dlg.OpenApplications();
    if (m_menuApps.size() > static_cast<std::size_t>(kMenuAppMax)) m_menuApps.resize(kMenuAppMax);
    const std::vector<CString> linked = rules->AppLinks(position);
    auto* menu = new KeyMenu();
    menu->SetTextIndent(16);
    for (std::size_t i = 0; i < m_menuApps.size(); ++i) {
        // An application counts as linked when its AppLinkKey equals that of any linked entry; a
        // linked one gets a check mark in its title.
        const bool isLinked = std::any_of(linked.begin(), linked.end(), [&](const CString& a) {
            return AppLinkKey(a) == AppLinkKey(m_menuApps[i]);
        });
        CString title = Text(kTextLinkApp) + L": " + m_menuApps[i];
        if (isLinked) title += L" \u2713";
        menu->AddMenu(title, kMenuAppFirst + static_cast<UINT>(i), CString());
    }
    // Typing an id is always offered; unlinking is offered only when the profile has links.
    menu->AddMenu(Text(kTextTypeAppId), kMenuAppTyped, CString());
    if (!linked.empty()) menu->AddMenu(Text(kTextUnlinkApps), kMenuAppUnlink, CString());
    CPoint at;
    ::GetCursorPos(&at);
    if (!menu->Create(m_dlg.GetSafeHwnd(), at, UM_PROFILE_MENU, CString(), 4, kMenuWidth + 100, BackModeOrigin))
        delete menu;
}

void CustomKeyPage::RunProfileMenuCommand(UINT item) {
    ProfileRules* rules = Rules();
    if (!rules) return;
    int position = -1;
    // The last row holding the remembered id gives the position.
    for (int i = 0; i < m_profiles.GetCount(); ++i)
        if (m_profiles.GetItemData(i) == m_menuProfile) position = i;
    if (position < 0) return;  // deleted meanwhile
    if (item == kMenuAppUnlink) {
        rules->UnlinkApplications(position);
        return;
    }
    CString app;
    if (item == kMenuAppTyped) {
        // Cancelling the prompt links nothing; the typed id is limited to kMaxAppLinkLength
        // characters.
        if (!AskText(m_dlg.GetSafeHwnd(), Text(kTextLinkApp), Text(kTextAppIdHelp),
                     static_cast<int>(kMaxAppLinkLength), app))
            return;
    } else if (item >= kMenuAppFirst && item - kMenuAppFirst < m_menuApps.size()) {
        // Indexes the list kept when the menu opened. item is at least kMenuAppFirst here, so the
        // subtraction cannot wrap.
        app = m_menuApps[item - kMenuAppFirst];
    } else {
        return;
    }
    // A refused link shows one message and changes nothing else here.
    if (!rules->LinkApplication(position, app))
        ShowMessageBox(m_dlg.GetSafeHwnd(), Text(kTextLinkApp), Text(kTextBadAppId), kBoxOneButton);
}

// ---- notifications -------------------------------------------------------------------
bool CustomKeyPage::OnNotify(UINT id, UINT code, UINT wParam, LPARAM lParam, LRESULT& result) {
    // Any picker notification, and any notification from another control whose code is
    // UM_OPEN_CUSTOMKEY, assigns the picker's current item to the key.
    if (id == kPicker || code == UM_OPEN_CUSTOMKEY) {
        AssignFromPicker();
        result = 1;
        return true;
    }
    switch (id) {
    case kProfileList:
        // Code 5 opens the profile menu and code 2 switches profiles, both at the row in wParam.
        // Code 29 renames the row in lParam to the text the list now shows, then reads the marks
        // again. Every list notification counts as handled, even without rules.
        if (code == 5 && Rules()) {
            OpenProfileMenu(static_cast<int>(wParam));
        } else if (code == 2 && Rules()) {
            Rules()->SwitchProfile(static_cast<int>(wParam));
        } else if (code == 29 && Rules()) {
            const int position = static_cast<int>(lParam);
            Rules()->RenameProfileEntry(position, m_profiles.GetText(position));
            ShowProfileKeys(CurrentProfile());
        }
        result = 1;
        return true;
    case kKeyboard:
        // Codes 2 and 5 both select a key; 5 counts as a right click and also opens the key menu.
        if (code == 2 || code == 5) OnKeyClicked(code == 5);
        result = 1;
        return true;
    case kAdd:
    case kDelete:
    case kRename:
    case kImport:
    case kExport:
        break;
    default:
        return false;
    }
    // The buttons act on code 2 only, and other codes are left for the dialog. Without rules the
    // click is still counted as handled.
    if (code != 2) return false;
    result = 1;
    ProfileRules* rules = Rules();
    if (!rules) return true;
    switch (id) {
    case kAdd:
        rules->AddProfileEntry();
        break;
    case kDelete:
        rules->DeleteProfileEntry();
        break;
    case kRename:
        // After the click is done, so the field keeps the focus it takes.
        m_dlg.PostMessageW(UM_PROFILE_RENAME, 0, 0);
        break;
    case kImport:
        ImportProfile();
        break;
    case kExport:
        ExportProfile();
        break;
    default:
        break;
    }
    return true;
}

bool CustomKeyPage::OnWindowMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg == UM_OPEN_CUSTOMKEY) {
        // The menu puts its item in lParam; a poster may give it in wParam.
        RunKeyMenuCommand(static_cast<UINT>(lParam ? lParam : static_cast<LPARAM>(wParam)));
        result = 1;
        return true;
    }
    if (msg == UM_PROFILE_MENU) {
        RunProfileMenuCommand(static_cast<UINT>(lParam ? lParam : static_cast<LPARAM>(wParam)));
        result = 1;
        return true;
    }
    if (msg == UM_PROFILE_RENAME) {
        // Opens the list's edit field, as posted by the rename button.
        if (DListBox* list = m_profiles.Control()) list->ShowEdit();
        result = 1;
        return true;
    }
    return false;
}

// ---- profiles, import and export -----------------------------------------------------------
void CustomKeyPage::ShowError(int titleText, int text) {
    ShowMessageBox(m_dlg.GetSafeHwnd(), Text(titleText), Text(text), kBoxOneButton);
}

// Cancelling the file choice does nothing; a failed import shows its message and adopts nothing.
void CustomKeyPage::ImportProfile() {
    ProfileRules* rules = Rules();
    if (!rules) return;
    FileChoiceRequest request;
    request.kind = FileChoiceKind::Open;
    request.owner = m_dlg.GetSafeHwnd();
    request.title = Text(kTextImport);
    request.filterText = L"Custom Key (*.xml)";
    request.pattern = L"*.xml";
    CString path;
    if (!ChooseFile(request, path)) return;
    ProfileImportResult result;
    // Imports into the rules' store; on Ok, result holds the new profile's name and id.
    const ExchangeStatus status = ImportProfileFile(rules->Store(), path, result);
    if (status != ExchangeStatus::Ok) {
        ShowError(kTextImport, ImportErrorText(status));
        return;
    }
    rules->AdoptProfile(result.profileName, result.profileId);
    // The profile's macros came with it: the macro page lists them now.
    if (MacroPage* macros = m_dlg.Macro()) macros->FillMacroList();
}

void CustomKeyPage::ExportProfile() {
    ProfileRules* rules = Rules();
    if (!rules) return;
    // Exports the selected row, which may differ from the current profile.
    const int sel = m_profiles.GetCurSel();
    if (sel < 0 || sel >= m_profiles.GetCount()) {
        ShowError(kTextExport, kTextSelectProfile);
        return;
    }
    const CString name = m_profiles.GetText(sel);
    FileChoiceRequest request;
    request.kind = FileChoiceKind::Save;
    request.owner = m_dlg.GetSafeHwnd();
    request.title = Text(kTextExport);
    request.filterText = L"Profile (*.xml)";
    request.pattern = L"*.xml";
    // The offered file name: a profile called Game gives Game.xml.
    request.fileName = name + L".xml";
    CString path;
    if (!ChooseFile(request, path)) return;
    // The profile is found by the row's id; a failed write shows one message.
    if (!WriteProfileFile(rules->Store(), m_profiles.GetItemData(sel), name, path))
        ShowError(kTextExport, kTextNotExported);
}

// ---- texts ------------------------------------------------------------------------------
void CustomKeyPage::ApplyTexts() {
    // Runs from Build and again when texts are reloaded; any missing control is skipped.
    if (m_page)
        for (const ImageButton& b : kButtons)
            if (MControl* c = m_page->GetControl(b.id)) c->SetTooltip(Text(b.tip));
    if (m_keyboard) m_keyboard->SetTitle(Text(kTextKeyTitle));
    if (m_picker)
        for (const PickerText& p : kPickerTexts) m_picker->SetItemDesc(p.value, Text(p.text));
    // Names for assistive technology: these show no caption of their own.
    if (DListBox* list = m_profiles.Control()) list->SetAccessibleName(Text(388));
    if (m_keyboard) m_keyboard->SetAccessibleName(Text(380));
    if (m_picker) m_picker->SetAccessibleName(Text(204));
}

// The marks are read again because their tip headings come from Text().
void CustomKeyPage::OnTextsReloaded() {
    ApplyTexts();
    ShowProfileKeys(CurrentProfile());
}

std::vector<PageDialogShot> CustomKeyPage::DialogShots() {
    // Holds one entry per dialog mode: a file name, the dialog's class name and a call that opens
    // the dialog.
    std::vector<PageDialogShot> shots;
    const std::pair<const char*, int> dialogs[] = {{"9-custom-key-macro", CustomKeyDlg::kModeMacro},
                                                   {"10-custom-key-shortcut", CustomKeyDlg::kModeShortcut}};
    for (const auto& [file, mode] : dialogs) {
        // The init-capture copies the mode, because a structured binding cannot be captured
        // directly before C++20. The lambda also captures this, so the call must not outlive the
        // page.
        shots.push_back({file, L"CustomKeyDlg", [this, mode = mode] {
                             // The picture's first key, as a right click on it would choose.
                             if (!m_keyboard) return;
                             const std::vector<KEY_INFO> keys = m_keyboard->GetKeyItems();
                             if (keys.empty()) return;
                             const KEY_INFO& key = keys.front();
                             CustomKeyDlg dlg(ProfileStore::Instance(), static_cast<int>(key.keyValue), CurrentProfile(),
                                              mode, key.name);
                             // The dialog's result is not used.
                             dlg.DoModal(m_dlg);
                         }});
    }
    return shots;
}
