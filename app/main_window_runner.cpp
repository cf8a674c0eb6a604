#include "app/main_window_runner.h"

#include <cstdio>
#include <memory>

#include "app/keyboard_dlg.h"
#include "app/program_messages.h"
#include "link/softkeys/linux_backends.h"
#include "link/softkeys/vhidev.h"
#include "platform/exit_signals.h"
#include "platform/single_instance.h"
#include "sim/install.h"
#include "sim/softkeys/sim_filter.h"
#include "sim/softkeys/sim_virtual_keyboard.h"
#include "store/settings.h"
#include "tavri/host.h"
#include "tavri/services.h"
#include "xml/xml_document.h"

namespace {

// The keyboards' input devices: every connection mode's ids in config.xml.
std::vector<platform::InputDeviceId> FilterIdsFromConfig() {
    std::vector<platform::InputDeviceId> ids;
    xml::XmlDocument doc;
    ConfigDescription config;
    if (!doc.Load(GetProgramFolderNoSlash() + L"\\config.xml") || !ReadConfigDocument(doc, config, nullptr, nullptr))
        return ids;
    for (const DeviceDescription& m : config.modes) {
        const platform::InputDeviceId id{static_cast<std::uint16_t>(m.vendorId), static_cast<std::uint16_t>(m.productId)};
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// Messages later copies may send; anything else from the socket is ignored.
bool AcceptedFromOtherProcess(std::uint32_t message) {
    return message == UM_SOFTKEY_ACTION || message == UM_REMOTE_EXIT || message == UM_RELOAD_TEXTS;
}

}  // namespace

void RunMainWindow(const StartupOptions& options) {
    KeyboardDlg::Setup setup;
    std::shared_ptr<sim::SimVirtualKeyboard> simKeys;
    if (options.simulate) {
        int type = 201, mode = -1;
        if (!sim::ParseSimulateOption(options.simulateValue, type, mode)) {
            std::fprintf(stderr, "keyloom: --simulate=%s is not TYPE[,MODE]\n", options.simulateValue.c_str());
            return;
        }
        if (!sim::InstallSimulatedKeyboard(type, mode, sim::DefaultStateFile(type)))
            std::fprintf(stderr, "keyloom: config.xml has no keyboard %d with mode %d to simulate\n", type, mode);
        simKeys = std::make_shared<sim::SimVirtualKeyboard>();
        softkeys::VHidev::Instance().SetBackend(simKeys->MakeBackend());
        setup.filter = std::make_shared<sim::SimFilter>();
    } else {
        softkeys::VHidev::Instance().SetBackend(softkeys::MakeUinputBackend());
        setup.filter = std::make_shared<softkeys::EvdevFilterBackend>(FilterIdsFromConfig());
    }

    KeyboardDlg dlg(std::move(setup));
    KeyboardDlg* const window = &dlg;

    // SIGTERM, SIGINT and SIGHUP end the program the way the tray's Exit does.
    platform::InstallExitSignalHandler([window](int) {
        HostInvokeOnUiThread([window] { window->ExitSequence(); });
    });

    platform::SingleInstance& guard = InstanceGuard();
    guard.SetHandler([window](const platform::InstanceMessage& m) {
        // The handler runs on the listening thread: everything goes over.
        if (m.kind == platform::InstanceMessage::Kind::Activate) {
            HostInvokeOnUiThread([window] { window->OnTrayNotify(kTrayLeftUp); });
        } else if (AcceptedFromOtherProcess(m.message)) {
            ::PostMessageW(window->GetSafeHwnd(), m.message, static_cast<WPARAM>(m.wParam),
                           static_cast<LPARAM>(m.lParam));
        }
    });

    dlg.RunModal();
    guard.SetHandler(nullptr);
    platform::InstallExitSignalHandler([](int) { std::_Exit(0); });
}
