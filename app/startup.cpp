#include "app/startup.h"

#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/program_messages.h"
#include "platform/locale.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/manager.h"
#include "xml/xml_document.h"

namespace {
std::function<void(const StartupOptions&)>& MainWindowRunner() {
    static std::function<void(const StartupOptions&)> runner;
    return runner;
}
}  // namespace

bool ParseStartupOptions(int argc, char** argv, StartupOptions& options, bool& help, std::string& error) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--simulate") {
            options.simulate = true;
        } else if (a.rfind("--simulate=", 0) == 0) {
            options.simulate = true;
            options.simulateValue = a.substr(std::strlen("--simulate="));
        } else if (a == "--quit") {
            options.quit = true;
        } else if (a == "--screenshots") {
            if (i + 1 >= argc) {
                error = "--screenshots needs a folder";
                return false;
            }
            options.screenshotDir = argv[++i];
            options.simulate = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a.rfind("-platform", 0) == 0 || a.rfind("-display", 0) == 0) {
            // Options of the window host; passed through to it.
            if (a.find('=') == std::string::npos) ++i;
        } else {
            error = "unknown option: " + a;
            return false;
        }
    }
    return true;
}

int ChooseStartupLanguage(int uiLanguageId) {
    const int stored = ReadLanguageId();
    if (stored != 0) return stored;
    WriteLanguageId(uiLanguageId == 1046 ? 1046 : 2052);
    return uiLanguageId;
}

platform::SingleInstance& InstanceGuard() {
    static platform::SingleInstance guard;
    return guard;
}

void SetMainWindowRunner(std::function<void(const StartupOptions&)> runner) {
    MainWindowRunner() = std::move(runner);
}

namespace {

// The screenshot tour must not touch the user's settings, data or running
// copy: it runs with folders of its own under a new temporary folder.
bool IsolateForScreenshots(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        std::fprintf(stderr, "keyloom: cannot make the folder %s for the screenshots\n", folder.c_str());
        return false;
    }
    char tmpl[] = "/tmp/keyloom-screenshots-XXXXXX";
    const char* home = ::mkdtemp(tmpl);
    if (!home) {
        std::fprintf(stderr, "keyloom: cannot make a temporary folder for the screenshots\n");
        return false;
    }
    const std::string base = home;
    for (const char* sub : {"/config", "/data", "/run"}) ::mkdir((base + sub).c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/run").c_str(), 1);
    return true;
}

}  // namespace

int RunStartup(int argc, char** argv) {
    StartupOptions options;
    bool help = false;
    std::string error;
    if (!ParseStartupOptions(argc, argv, options, help, error)) {
        std::fprintf(stderr, "keyloom: %s (try --help)\n", error.c_str());
        return kExitUsage;
    }
    if (help) {
        std::printf(
            "usage: keyloom [--simulate[=TYPE[,MODE[,asleep]]]] [--quit] [--screenshots DIR]\n"
            "  --simulate         use the simulated keyboard instead of one on the HID bus\n"
            "  --quit             ask the running copy to end (keys released, filter cleared)\n"
            "  --screenshots DIR  render every page and dialog on the simulated keyboard to\n"
            "                     PNG files in DIR, then exit\n");
        return 0;
    }

    if (!options.screenshotDir.empty() && !IsolateForScreenshots(options.screenshotDir)) return kExitUsage;

    // The device name names the lock, the settings and the data folder, so it comes first.
    ReadDeviceNameFromConfig();
    const std::string name = Manager::GetDeviceName().ToUtf8();

    if (options.quit) {
        // A copy that is busy (or still starting) may not answer at once;
        // while its socket is there it is asked again for a few seconds.
        bool sent = false;
        for (int attempt = 0; attempt < 25 && !sent; ++attempt) {
            sent = platform::SingleInstance::PostMessage(name, UM_REMOTE_EXIT, kRemoteExitCode, 0);
            if (sent || platform::SingleInstance::RunningSocket(name).empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!sent) std::fprintf(stderr, "keyloom: no running copy to end\n");
        return sent ? kExitQuitSent : kExitNothingToQuit;
    }

    // A second copy asks the first to come forward and leaves with 0,
    // whether or not the first one had a window to show yet.
    platform::SingleInstance& guard = InstanceGuard();
    if (guard.Acquire(name) == platform::SingleInstance::Role::Secondary) {
        // The launcher's activation token lets a Wayland compositor raise the
        // first copy's window, which it would not do for a request of its own.
        const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
        platform::SingleInstance::SendActivate(name, {}, token ? token : "");
        return kExitOtherInstance;
    }

    // The language of the texts, before any window exists.
    CurrentLanguageId = ChooseStartupLanguage(platform::UserUiLanguageId());

    // There is one image on Linux: the toolkit needs no module handle.
    Manager::SetInstance(nullptr);

    // The database folder; a failure shows up later, when the store opens.
    CreateFolderPath(GetUserDataFolder() + L"db");

    // No session bus daemon may be started on our behalf and left running.
    platform::DisableSessionBusAutolaunch();

    // The window host: the display connection, fonts and accessibility.
    if (!HostInitialize(argc, argv)) {
        std::fprintf(stderr, "keyloom: no display to show the window on (DISPLAY or WAYLAND_DISPLAY is not set or "
                             "cannot be reached)\n");
        guard.Release();
        return kExitNoDisplay;
    }

    // The main window, modal until it is closed.
    if (MainWindowRunner()) MainWindowRunner()(options);

    // Shut down in the reverse order of start-up.
    HostShutdown();
    guard.Release();
    return kExitNormalRun;
}
