#include "app/main_window_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/bus_host.h"
#include "app/bus_service.h"
#include "app/keyboard_dlg.h"
#include "app/program_messages.h"
#include "app/screenshots.h"
#include "link/softkeys/linux_backends.h"
#include "link/softkeys/vhidev.h"
#include "platform/exit_signals.h"
#include "platform/single_instance.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "platform/paths.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/services.h"
#include "xml/xml_document.h"

namespace {

// The window system's library ends the process with exit() when the
// display's connection breaks (the X server went away). From the window's
// construction until the host has shut down (a SIGTERM's exit sequence may
// still be tearing the windows down when a server stopped with it goes), the
// process then ends as the exit sequence ends it (held keys released, the
// single-instance socket removed) instead of running destructors on a window
// system that is gone.
void EndOnLostDisplay() {
    if (!HostIsInitialized()) return;
    softkeys::VHidev::Instance().ReleaseAll();
    InstanceGuard().Release();
    std::_Exit(1);
}

// Messages later copies may send; anything else from the socket is ignored.
bool AcceptedFromOtherProcess(std::uint32_t message) {
    return message == UM_SOFTKEY_ACTION || message == UM_REMOTE_EXIT || message == UM_RELOAD_TEXTS;
}

}  // namespace

void RunMainWindow(const StartupOptions& options) {
    static const bool registered = std::atexit(EndOnLostDisplay) == 0;
    (void)registered;
    KeyboardDlg::Setup setup;
    std::shared_ptr<sim::SimVirtualKeyboard> simKeys;
    if (options.simulate) {
        std::vector<sim::SimulateChoice> choices;
        if (!sim::ParseSimulateList(options.simulateValue, choices)) {
            std::fprintf(stderr, "keyloom: --simulate=%s is not TYPE[,MODE[,asleep]] joined by '+'\n",
                         options.simulateValue.c_str());
            return;
        }
        std::vector<sim::SimPlug> plugs;
        for (const sim::SimulateChoice& choice : choices) {
            sim::SimPlug plug;
            plug.mode = choice.mode;
            if (!sim::SetupFromChoice(choice, plug.setup)) {
                std::fprintf(stderr, "keyloom: config.xml has no keyboard %d to simulate\n", choice.deviceType);
                continue;
            }
            plugs.push_back(std::move(plug));
        }
        if (!plugs.empty() && sim::InstallSimulatedKeyboards(plugs).empty())
            std::fprintf(stderr, "keyloom: a simulated keyboard has no connection mode asked for\n");
        simKeys = std::make_shared<sim::SimVirtualKeyboard>();
        softkeys::VHidev::Instance().SetBackend(simKeys->MakeBackend());
        setup.filter = std::make_shared<sim::SimFilter>();
    } else {
        softkeys::VHidev::Instance().SetBackend(softkeys::MakeUinputBackend());
        // The keyboards' ids follow once the main window has read config.xml.
        setup.filter = std::make_shared<softkeys::EvdevFilterBackend>(std::vector<platform::InputDeviceId>{});
    }

    // The exit sequence ends the process at once; the socket and the lock go
    // first, so that a later copy or `--quit` never meets a stale socket.
    setup.exitProcess = [](int code) {
        InstanceGuard().Release();
        ::_exit(code);
    };

    setup.watchSleep = true;
    // Profiles follow the focused application through this desktop's source.
    setup.focusSource = [] {
        const std::string kwinScript =
            platform::NativePath(GetProgramFolder() + L"desktop\\kwin\\keyloom-focus\\contents\\code\\main.js");
        return platform::ChooseFocusSource([](const char* name) { return std::getenv(name); }, kwinScript);
    };
    KeyboardDlg dlg(std::move(setup));
    KeyboardDlg* const window = &dlg;

    // SIGTERM, SIGINT and SIGHUP end the program the way the tray's Exit does.
    platform::InstallExitSignalHandler([window](int) {
        HostInvokeOnUiThread([window] { window->ExitSequence(); });
    });

    platform::SingleInstance& guard = InstanceGuard();
    guard.SetHandler([window](const platform::InstanceMessage& m) {
        // The handler runs on the listening thread: everything goes over.
        // Until the window exists nothing is taken, so that `keyloom --quit`
        // sent during start-up asks again instead of being lost.
        const HWND hwnd = window->ReadyWindow();
        if (!hwnd) return false;
        if (m.kind == platform::InstanceMessage::Kind::Activate)
            return HostInvokeOnUiThread([window, token = m.token] {
                HostSetActivationToken(token.c_str());
                window->OnTrayNotify(kTrayLeftUp);
            });
        if (!AcceptedFromOtherProcess(m.message)) return false;
        return ::PostMessageW(hwnd, m.message, static_cast<WPARAM>(m.wParam), static_cast<LPARAM>(m.lParam)) != 0;
    });

    // The interface on the session bus; without a bus, or with another copy
    // on it, the program goes on without one.
    KeyboardBusHost busHost(dlg);
    BusService bus(busHost);
    busHost.SetService(&bus);
    dlg.SetTaskObserver([&busHost](int code, bool ran) { busHost.TaskDone(code, ran); });
    // A switch by focus runs no task: the bus hears of it here.
    dlg.SetFocusSwitchObserver([&bus] { bus.RefreshSoon(); });
    dlg.SetChangeObserver([&bus] { bus.RefreshSoon(); });
    // The exit sequence ends the process without unwinding: the colours a
    // client set within the last second would be lost.
    dlg.SetExitObserver([&busHost] { busHost.StoreHeldColours(); });
    std::string busProblem;
    if (!bus.Start(&busProblem) && !platform::bus::SessionBusAddress().empty())
        std::fprintf(stderr, "keyloom: no D-Bus interface: %s\n", busProblem.c_str());

    std::unique_ptr<ScreenshotTour> tour;
    if (!options.screenshotDir.empty()) {
        tour = std::make_unique<ScreenshotTour>(dlg, options.screenshotDir);
        tour->Start();
    }
    dlg.RunModal();
    dlg.SetChangeObserver(nullptr);
    dlg.SetExitObserver(nullptr);
    bus.Stop();
    guard.SetHandler(nullptr);
    platform::InstallExitSignalHandler([](int) { std::_Exit(0); });
}
