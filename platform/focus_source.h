// Which application has the keyboard focus, per desktop. One source per kind
// of desktop, chosen at run time from the session's environment:
//
//   x11 ......... _NET_ACTIVE_WINDOW and WM_CLASS through XCB property events
//   sway ........ sway's IPC socket ($SWAYSOCK): window and workspace events
//   desktop ..... a script inside the desktop shell (the KWin script, the
//                 GNOME Shell extension) that reports over our D-Bus
//                 interface; the program feeds it with Report()
//
// A source names the focused window by what the profile links use: the X11
// WM_CLASS instance and class, or the Wayland app id. No window (the desktop,
// an empty workspace) is an empty list.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using FocusNames = std::vector<std::string>;  // UTF-8
using FocusCallback = std::function<void(const FocusNames&)>;

class FocusSource {
public:
    virtual ~FocusSource() = default;
    // A short name for the Settings page: "X11", "sway", "KWin script" ...
    virtual std::string Name() const = 0;
    // Starts watching. `onFocus` runs on the source's own thread: once with
    // the window focused now (when known), then after each change. False
    // with `why` set when the source cannot run here.
    virtual bool Start(FocusCallback onFocus, std::string& why) = 0;
    // Stops watching; no callback runs once it returns. Safe to call twice.
    virtual void Stop() = 0;
    // The applications that have windows now (one name each, sorted, no
    // repeats), for linking; empty when the source cannot list them.
    virtual std::vector<std::string> OpenApplications() = 0;
};

// Fed from outside (a desktop script's D-Bus call). Report() may be called
// from any thread; repeats of the same window are dropped.
class ReportedFocusSource : public FocusSource {
public:
    explicit ReportedFocusSource(std::string name) : name_(std::move(name)) {}
    std::string Name() const override { return name_; }
    bool Start(FocusCallback onFocus, std::string& why) override;
    void Stop() override;
    std::vector<std::string> OpenApplications() override;
    // A window got the focus. `apps` lists what the desktop knows has windows
    // now (may be empty: then the links picker offers what was seen so far).
    void Report(const FocusNames& names);
    // True once a report arrived: the desktop script is running.
    bool Heard() const;

private:
    std::string name_;
    mutable std::mutex lock_;
    FocusCallback onFocus_;
    FocusNames last_;
    bool heard_ = false;
    std::vector<std::string> seen_;
};

// Reads WM_CLASS-style names from an X11 server (`display` as in $DISPLAY).
std::unique_ptr<FocusSource> MakeX11FocusSource(const std::string& display);
// Talks to sway (or another compositor speaking its IPC) at `socketPath`.
std::unique_ptr<FocusSource> MakeSwayFocusSource(const std::string& socketPath);
// Fed by our KWin script, which Start loads into KWin over the session bus
// (org.kde.KWin /Scripting) and Stop unloads. `scriptPath`: its main.js.
std::unique_ptr<ReportedFocusSource> MakeKWinFocusSource(const std::string& scriptPath);

// The extension's id; GNOME Shell loads it once the user enables it.
constexpr const char* kGnomeExtensionUuid = "keyloom-focus@keyloom.org";

struct FocusChoice {
    std::unique_ptr<FocusSource> source;  // null when none fits this session
    std::string why;                      // why none fits, for the Settings page
    // Set when the choice is a desktop script that reports over D-Bus: the
    // program hands its reports to this source.
    ReportedFocusSource* reported = nullptr;
};

// Picks the source for this session from its environment: sway's socket,
// then KDE and GNOME on Wayland (their scripts), then X11 through $DISPLAY. `getenv` is
// injectable for tests; `kwinScript` is the KWin script's main.js (empty:
// KWin is not asked to load it).
FocusChoice ChooseFocusSource(const std::function<const char*(const char*)>& getenv,
                              const std::string& kwinScript = {});

}  // namespace platform
