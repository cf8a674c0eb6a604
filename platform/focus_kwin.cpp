// The Plasma source: KWin runs our script (data/desktop/kwin/), which reports
// each activated window over our D-Bus interface. The script is loaded
// through KWin's scripting interface on the session bus when the source
// starts, and unloaded when it stops.
#include "platform/focus_source.h"
#include "platform/session_bus.h"

namespace platform {
namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr const char* kPluginName = "keyloom-focus";

class KWinFocusSource : public ReportedFocusSource {
public:
    explicit KWinFocusSource(std::string script) : ReportedFocusSource("KWin script"), script_(std::move(script)) {}
    ~KWinFocusSource() override { Unload(); }

    bool Start(FocusCallback onFocus, std::string& why) override {
        ReportedFocusSource::Start(std::move(onFocus), why);
        // Reports can come even when loading fails (the user may have
        // enabled the script by hand), so the source runs either way.
        why = Load();
        return true;
    }
    void Stop() override {
        ReportedFocusSource::Stop();
        Unload();
    }

private:
    // Empty when KWin runs the script; else why not.
    std::string Load() {
        bus::Client kwin;
        if (!kwin.Connect()) return "no session bus to reach KWin";
        if (!kwin.HasOwner(kKWin)) return "KWin is not on the session bus";
        // One copy: a previous run's script would report twice.
        kwin.CallMethod(kKWin, kScriptingPath, kScripting, "unloadScript",
                        [](bus::Writer& w) { w.String(kPluginName); }, nullptr, 5000);
        std::int32_t id = -1;
        const bus::Client::Result load = kwin.CallMethod(
            kKWin, kScriptingPath, kScripting, "loadScript",
            [this](bus::Writer& w) { w.String(script_).String(kPluginName); },
            [&](bus::Reader& r) { return r.Int32(id); }, 5000);
        if (!load.ok) return "KWin did not load the script: " + load.errorMessage;
        if (id < 0) return "KWin refused the script " + script_;
        const bus::Client::Result start =
            kwin.CallMethod(kKWin, kScriptingPath, kScripting, "start", nullptr, nullptr, 5000);
        if (!start.ok) return "KWin did not start the script: " + start.errorMessage;
        loaded_ = true;
        return {};
    }
    void Unload() {
        if (!loaded_) return;
        loaded_ = false;
        bus::Client kwin;
        if (kwin.Connect())
            kwin.CallMethod(kKWin, kScriptingPath, kScripting, "unloadScript",
                            [](bus::Writer& w) { w.String(kPluginName); }, nullptr, 2000);
    }

    std::string script_;
    bool loaded_ = false;
};

}  // namespace

std::unique_ptr<ReportedFocusSource> MakeKWinFocusSource(const std::string& scriptPath) {
    return std::make_unique<KWinFocusSource>(scriptPath);
}

}  // namespace platform
