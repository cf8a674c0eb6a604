#include "cli/ctl_bus.h"

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/session_bus.h"

namespace ctl {

namespace {

// The program's interface, as data/dbus/org.keyloom.Keyloom1.xml describes it.
constexpr const char* kBusName = "org.keyloom.Keyloom1";
constexpr const char* kPath = "/org/keyloom/Keyloom1";
constexpr const char* kInterface = "org.keyloom.Keyloom1";

using platform::bus::Client;
using platform::bus::Writer;

// The store keeps 0x00BBGGRR; the bus takes 0xRRGGBB.
std::uint32_t BgrToRgb(int bgr) {
    const auto v = static_cast<std::uint32_t>(bgr);
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// One call's method and arguments, built from the command line.
struct BusCommand {
    std::string member;
    platform::bus::Fill args;
};

// The bus form of the command, or none. Arguments are checked as the
// direct way checks them, with the same messages.
std::optional<BusCommand> Translate(const Options& o) {
    if (o.command == "profile-switch" && o.args.size() == 1 && o.options.empty()) {
        const auto id = static_cast<std::uint32_t>(ParseInt(o.args[0], 1, INT_MAX, "ID"));
        return BusCommand{"SwitchProfile", [id](Writer& w) { w.Uint32(id); }};
    }
    if (o.command == "light-mode" && o.args.size() == 1 && o.options.empty()) {
        const auto mode = static_cast<std::uint32_t>(ParseInt(o.args[0], 0, 255, "MODE"));
        return BusCommand{"SetLight", [mode](Writer& w) { w.Uint32(mode).Open('a', "{sv}").Close(); }};
    }
    if (o.command == "custom-colors" && !o.args.empty() && o.options.empty()) {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> colours;
        for (const std::string& a : o.args) {
            const size_t eq = a.find('=');
            if (eq == std::string::npos) throw UsageError{"custom-colors takes KEYCODE=0xBBGGRR, not \"" + a + "\""};
            const int key = ParseInt(a.substr(0, eq), 1, 255, "KEYCODE");
            const int colour = ParseInt(a.substr(eq + 1), 0, 0xFFFFFF, "colour");
            colours.emplace_back(static_cast<std::uint8_t>(key), BgrToRgb(colour));
        }
        return BusCommand{"SetKeyColours", [colours](Writer& w) {
                              w.Open('a', "(yu)");
                              for (const auto& [key, rgb] : colours) w.Open('r', "yu").Byte(key).Uint32(rgb).Close();
                              w.Close();
                          }};
    }
    // Uploads with options (one key, a mode change) stay with the direct way.
    if (o.command == "upload" && o.args.size() == 1 && o.options.empty()) {
        const std::string what = o.args[0];
        if (what != "keys" && what != "light" && what != "custom")
            throw UsageError{"upload takes keys, light or custom, not \"" + what + "\""};
        return BusCommand{"Upload", [what](Writer& w) { w.String(what); }};
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> RunOverBus(const Options& options, std::ostream& out, std::ostream& err) {
    (void)out;
    Client client;
    const bool programRuns = client.Connect() && client.HasOwner(kBusName);
    std::optional<BusCommand> command;
    if (programRuns) command = Translate(options);
    // A keyboard other than the program's is addressed the direct way.
    if (command && options.deviceTypeGiven) {
        std::uint32_t current = 0;
        client.GetProperty(kBusName, kPath, kInterface, "CurrentKeyboard",
                           [&](platform::bus::Reader& r) { return r.Uint32(current); });
        if (current != static_cast<std::uint32_t>(options.deviceType)) command.reset();
    }
    if (!command) return std::nullopt;
    // The direct way's trace is its transfers; this way has none of its own.
    if (options.trace) err << "keyloomctl: over the bus to the running program\n";
    const Client::Result result = client.CallMethod(kBusName, kPath, kInterface, command->member, command->args, nullptr);
    if (result.ok) return kExitOk;
    err << "keyloomctl: " << result.errorMessage << '\n';
    return kExitFailure;
}

}  // namespace ctl
