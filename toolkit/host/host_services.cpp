// Desktop services beside the windows: clipboard, tray icon, file choice and
// the plain message box.
//
// Sections: clipboard - tray icon - file choice - message box.
#include "tavri/services.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "host_internal.h"
#include "platform/paths.h"
#include "tavri/host.h"

namespace {

QString ToQ(const CString& s) { return QString::fromStdWString(s); }
CString FromQ(const QString& s) { return CString(s.toStdWString()); }
bool HasApp() { return HostIsInitialized() && QGuiApplication::instance() != nullptr; }

}  // namespace

// ---- clipboard -------------------------------------------------------------
namespace {

// What this process last put on the clipboard, so clearing never wipes what
// another program copied since.
QString& LastSetText() {
    static QString text;
    return text;
}

}  // namespace

// Fails without an application or off the UI thread; otherwise the text is stored in LastSetText
// before it is set, which is what lets ClearClipboardText later tell its own text from anyone
// else's.
bool SetClipboardText(const CString& text) {
    if (!HasApp() || !HostIsUiThread()) return false;
    LastSetText() = ToQ(text);
    QGuiApplication::clipboard()->setText(LastSetText());
    return true;
}

// Returns an empty string both when the clipboard has no text and when there is no application or
// the call is off the UI thread, so an empty result does not tell these cases apart.
CString GetClipboardText() {
    if (!HasApp() || !HostIsUiThread()) return CString();
    return FromQ(QGuiApplication::clipboard()->text());
}

bool ClearClipboardText() {
    if (!HasApp() || !HostIsUiThread()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Clears only when the clipboard still holds exactly what this process last set. For example,
    // after SetClipboardText("abc") and another program copying "xyz", the texts differ, so the
    // call returns false and "xyz" stays; with nothing set yet it also returns false.
    if (LastSetText().isEmpty() || clipboard->text() != LastSetText()) return false;
    clipboard->clear();
    LastSetText().clear();
    return true;
}

// ---- tray icon -------------------------------------------------------------
namespace {

// One per caller id: owns the Qt tray icon, and names the window and message that receive its
// activations.
struct TrayEntry {
    std::unique_ptr<QSystemTrayIcon> icon;
    HWND target = nullptr;
    UINT message = 0;
};

std::map<UINT, TrayEntry>& Trays() {
    static std::map<UINT, TrayEntry> trays;
    return trays;
}

// A single menu shared by all trays; each TrayShowMenu replaces it, which destroys the previous
// menu and its actions.
std::unique_ptr<QMenu>& TrayMenu() {
    static std::unique_ptr<QMenu> menu;
    return menu;
}

}  // namespace

bool TrayIsAvailable() { return HasApp() && QSystemTrayIcon::isSystemTrayAvailable(); }

bool TrayAddIcon(HWND hwnd, UINT id, UINT callbackMessage, const CString& iconFile, const CString& tooltip) {
    if (!TrayIsAvailable() || !HostIsUiThread()) return false;
    // operator[] inserts a default entry for a new id; a repeated id reuses the existing icon, so
    // its activated signal is connected only once.
    TrayEntry& entry = Trays()[id];
    if (!entry.icon) {
        entry.icon = std::make_unique<QSystemTrayIcon>();
        // The lambda captures only the id and looks the entry up when the icon is activated, so it
        // posts to whatever target and message the latest TrayAddIcon set, and does nothing once
        // the id is removed.
        QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated, [id](QSystemTrayIcon::ActivationReason why) {
            auto it = Trays().find(id);
            if (it == Trays().end()) return;
            LPARAM code = 0;
            // Only click, double-click and context activations are forwarded, as the posted
            // message's lParam with the id as wParam; any other reason posts nothing.
            switch (why) {
            case QSystemTrayIcon::Trigger: code = kTrayLeftUp; break;
            case QSystemTrayIcon::DoubleClick: code = kTrayLeftDoubleClick; break;
            case QSystemTrayIcon::Context: code = kTrayRightUp; break;
            default: return;
            }
            ::PostMessageW(it->second.target, it->second.message, id, code);
        });
    }
    entry.target = hwnd;
    entry.message = callbackMessage;
    // The icon path goes through platform::NativePath into a std::string, which fromStdString
    // reads as UTF-8.
    entry.icon->setIcon(QIcon(QString::fromStdString(platform::NativePath(iconFile))));
    entry.icon->setToolTip(ToQ(tooltip));
    entry.icon->show();
    return true;
}

bool TraySetTooltip(UINT id, const CString& tooltip) {
    auto it = Trays().find(id);
    if (it == Trays().end() || !HostIsUiThread()) return false;
    it->second.icon->setToolTip(ToQ(tooltip));
    return true;
}

// Hides the icon before erasing, since erasing the entry destroys the QSystemTrayIcon through its
// unique_ptr.
bool TrayRemoveIcon(UINT id) {
    auto it = Trays().find(id);
    if (it == Trays().end() || !HostIsUiThread()) return false;
    it->second.icon->hide();
    Trays().erase(it);
    return true;
}

bool TrayShowMenu(HWND hwnd, const std::vector<TrayMenuEntry>& entries) {
    // An empty entry list returns false and leaves any previous menu in place.
    if (!HasApp() || !HostIsUiThread() || entries.empty()) return false;
    auto& menu = TrayMenu();
    menu = std::make_unique<QMenu>();
    for (const TrayMenuEntry& e : entries) {
        QAction* action = menu->addAction(ToQ(e.text));
        const UINT command = e.command;
        // Choosing an item posts WM_COMMAND to hwnd with the command as wParam and 0 as lParam;
        // the command is copied so the lambda does not refer to the loop entry.
        QObject::connect(action, &QAction::triggered, [hwnd, command] { ::PostMessageW(hwnd, WM_COMMAND, command, 0); });
    }
    // popup does not wait for a choice: the function returns true at once and a selection arrives
    // later as a posted message.
    menu->popup(QCursor::pos());
    return true;
}

// ---- file choice -----------------------------------------------------------
namespace {

std::mutex g_scriptLock;
// Not owned here; whoever sets it must keep it alive until it is set back to nullptr. Guarded by
// g_scriptLock.
FileChoiceScript* g_script = nullptr;

// Builds the dialog filter. Both fields empty gives no filter; text that already has "(" or an
// empty pattern is used as is; text "XML files" with pattern "*.xml;*.xsd" becomes "XML files
// (*.xml *.xsd)".
QString FilterOf(const FileChoiceRequest& r) {
    if (r.filterText.IsEmpty() && r.pattern.IsEmpty()) return QString();
    if (r.pattern.IsEmpty() || r.filterText.Find(L'(') >= 0) return ToQ(r.filterText);
    CString pattern = r.pattern;
    pattern.Replace(L";", L" ");
    return ToQ(r.filterText) + QStringLiteral(" (") + ToQ(pattern) + QStringLiteral(")");
}

}  // namespace

void SetFileChoiceScript(FileChoiceScript* script) {
    std::lock_guard<std::mutex> lock(g_scriptLock);
    g_script = script;
}

bool ChooseFile(const FileChoiceRequest& request, CString& path) {
    {
        std::lock_guard<std::mutex> lock(g_scriptLock);
        // With a script set, every request is recorded and the next answer consumed, and no dialog
        // is ever shown. No answer left, or an empty answer, counts as a cancel; path is changed
        // only on success.
        if (g_script) {
            g_script->asked.push_back(request);
            if (g_script->answers.empty()) return false;
            CString answer = g_script->answers.front();
            g_script->answers.pop_front();
            if (answer.IsEmpty()) return false;
            path = answer;
            return true;
        }
    }
    if (!HasApp() || !HostIsUiThread()) return false;

    QFileDialog dialog(nullptr, ToQ(request.title), ToQ(request.folder), FilterOf(request));
    const bool save = request.kind == FileChoiceKind::Save;
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!request.fileName.IsEmpty()) dialog.selectFile(ToQ(request.fileName));
    if (save && !request.pattern.IsEmpty()) {
        // "*.xml" gives the default suffix a typed name without one receives.
        const CString p = request.pattern;
        // "*.*" has a star after the dot and "*.xml;*.xsd" holds a semicolon, so neither sets a
        // default suffix.
        const int dot = p.ReverseFind(L'.');
        if (dot >= 0 && p.Find(L'*', dot) < 0 && p.Find(L';') < 0) dialog.setDefaultSuffix(ToQ(p.Mid(dot + 1)));
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    // If request.owner is not a known host window, the dialog gets no transient parent.
    if (tavri::host::WindowRecord* owner = tavri::host::Find(request.owner)) {
        dialog.winId();  // creates the native window so it can be given a parent
        if (dialog.windowHandle() && owner->qwin) dialog.windowHandle()->setTransientParent(owner->qwin);
    }
    // Starts at 0, which is QDialog::Rejected, so only an accepted exec leads to a path.
    int result = 0;
    tavri::host::RunForeignModal([&] { result = dialog.exec(); });
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    // Only the first selected file is returned.
    path = FromQ(dialog.selectedFiles().front());
    return true;
}

// ---- message box -------------------------------------------------------------
namespace {

std::mutex g_boxLock;
std::function<void(const CString&, const CString&)> g_boxRecorder;

}  // namespace

void SetSystemMessageBoxRecorder(std::function<void(const CString&, const CString&)> recorder) {
    std::lock_guard<std::mutex> lock(g_boxLock);
    // Passing an empty function brings back the real message box.
    g_boxRecorder = std::move(recorder);
}

void ShowSystemMessageBox(const CString& caption, const CString& text) {
    {
        std::lock_guard<std::mutex> lock(g_boxLock);
        if (g_boxRecorder) {
            // The recorder runs while g_boxLock is held, so it must not call
            // SetSystemMessageBoxRecorder or ShowSystemMessageBox, since std::mutex is not
            // recursive.
            g_boxRecorder(caption, text);
            return;
        }
    }
    // Without a display (or off the UI thread) the message still reaches someone.
    if (!HasApp() || !HostIsUiThread() || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Both strings are written as UTF-8 in the form "caption: text".
        std::fprintf(stderr, "%s: %s\n", caption.ToUtf8().c_str(), text.ToUtf8().c_str());
        return;
    }
    // Always a warning icon with a single OK button; which button closed it is not returned.
    QMessageBox box(QMessageBox::Warning, ToQ(caption), ToQ(text), QMessageBox::Ok);
    tavri::host::RunForeignModal([&] { box.exec(); });
}

bool SaveWindowPicture(HWND hwnd, const CString& pngPath) {
    if (!HostIsUiThread()) return false;
    tavri::host::WindowRecord* rec = tavri::host::Find(hwnd);
    // Saves the host's stored surface rather than a screen grab, and fails for an unknown window
    // or a null surface.
    if (!rec || rec->surface.IsNull()) return false;
    return rec->surface.Save(pngPath);
}
