/*
 * Hands a keyloomctl command to the already running program over the session bus when it can, and
 * otherwise returns nothing so the caller does the work directly. RunOverBus connects, checks that
 * the program owns its bus name, and asks Translate for a BusCommand: a method name, a writer for
 * its arguments, and optional printers for the answer and for a failure. Arguments are parsed with
 * the same ParseInt calls and messages as the direct way, so a UsageError thrown there propagates
 * out of RunOverBus. An empty result covers an unknown command shape, a program without the edit
 * methods, and a different keyboard addressed.
 */
#include "cli/ctl_bus.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/commands/command_set.h"
#include "platform/session_bus.h"
#include "platform/text.h"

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
    // Swaps the low and high bytes and keeps the middle one: 0x00112233 (BB 11, GG 22, RR 33)
    // becomes 0x332211.
    const auto v = static_cast<std::uint32_t>(bgr);
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

// One call's method and arguments, built from the command line, and what
// its answer prints (as the direct way prints it).
struct BusCommand {
    std::string member;
    // Writes the call's arguments; it is left empty for methods that take none.
    platform::bus::Fill args;
    // Reads and prints a successful answer; when it is empty, no reader is passed and nothing is
    // printed.
    std::function<bool(platform::bus::Reader&, std::ostream&)> output;
    // A failure the direct way reports as a result (check-firmware: no answer
    // is "up-to-date"); true when handled.
    std::function<bool(const Client::Result&, std::ostream&)> failureOutput;
};

// Returns nullopt when the option is absent; otherwise returns the value checked against lo..hi,
// with the message naming --name.
std::optional<int> OptionalInt(const Options& o, const char* name, int lo, int hi) {
    const auto it = o.options.find(name);
    if (it == o.options.end()) return std::nullopt;
    return ParseInt(it->second, lo, hi, std::string("--") + name);
}

// Reads the returned id and prints it on a line of its own.
bool PrintId(platform::bus::Reader& r, std::ostream& out) {
    std::uint32_t id = 0;
    if (!r.Uint32(id)) return false;
    out << id << '\n';
    return true;
}

// Pads to at least four upper-case hex digits: 0x1A becomes "0x001A".
std::string Hex4(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// The database edits and keyboard requests (the interface's minor version 1).
// Arguments are read in the order of the direct way, for the same usage errors.
std::optional<BusCommand> TranslateEdit(const Options& o) {
    const std::string& c = o.command;
    if (c == "profile-add") {
        const std::string name = o.args.empty() ? std::string() : o.args[0];
        // A given but empty NAME gets no bus form, so the direct way handles it; with no NAME an
        // empty string is sent.
        if (!o.args.empty() && name.empty()) return std::nullopt;  // the direct way names the refusal
        return BusCommand{"AddProfile", [name](Writer& w) { w.String(name); }, PrintId, nullptr};
    }
    if (c == "profile-rename") {
        const auto id = static_cast<std::uint32_t>(ParseInt(o.args[0], 1, INT_MAX, "ID"));
        const std::string name = o.args[1];
        return BusCommand{"RenameProfile", [id, name](Writer& w) { w.Uint32(id).String(name); }, nullptr, nullptr};
    }
    if (c == "profile-delete") {
        const auto id = static_cast<std::uint32_t>(ParseInt(o.args[0], 1, INT_MAX, "ID"));
        return BusCommand{"DeleteProfile", [id](Writer& w) { w.Uint32(id); }, nullptr, nullptr};
    }
    if (c == "key-set") {
        const auto key = static_cast<std::uint8_t>(ParseInt(o.args[0], 1, 255, "KEYCODE"));
        const int kind = ParseInt(o.args[1], 0, 12, "TYPE");
        const int value = ParseInt(o.args[2], INT_MIN + 1, INT_MAX, "VALUE");
        if (kind == 7 && (value < 1 || value > 15)) throw UsageError{"a shortcut (TYPE 7) is numbered 1 to 15"};
        const std::string desc = o.args.size() > 3 ? o.args[3] : std::string();
        // An absent --profile or --layer is sent as 0; --profile itself cannot be 0, because its
        // range starts at 1.
        const auto profile = static_cast<std::uint32_t>(OptionalInt(o, "profile", 1, INT_MAX).value_or(0));
        const auto layer = static_cast<std::uint32_t>(OptionalInt(o, "layer", 0, INT_MAX).value_or(0));
        return BusCommand{"SetKey",
                          [=](Writer& w) {
                              w.Uint32(profile).Uint32(layer).Byte(key).Uint32(static_cast<std::uint32_t>(kind));
                              w.Int32(value).String(desc);
                          },
                          nullptr, nullptr};
    }
    if (c == "key-reset") {
        const auto key = static_cast<std::uint8_t>(ParseInt(o.args[0], 1, 255, "KEYCODE"));
        const auto profile = static_cast<std::uint32_t>(OptionalInt(o, "profile", 1, INT_MAX).value_or(0));
        return BusCommand{"ResetKey", [=](Writer& w) { w.Uint32(profile).Byte(key); }, nullptr, nullptr};
    }
    if (c == "macro-add") {
        const std::string name = o.args[0];
        std::vector<std::pair<std::string, std::uint32_t>> settings;
        // Only the options given go into the a{sv} dictionary, each a uint32 variant under an
        // underscored key: --times=3 --delay-time=50 sends {"times": 3, "delay_time": 50}.
        if (auto v = OptionalInt(o, "times", 1, 99)) settings.emplace_back("times", *v);
        if (auto v = OptionalInt(o, "delay-type", 1, 3)) settings.emplace_back("delay_type", *v);
        if (auto v = OptionalInt(o, "delay-time", 0, 9999)) settings.emplace_back("delay_time", *v);
        return BusCommand{"AddMacro",
                          [name, settings](Writer& w) {
                              // Each Open needs a matching Close in reverse order: the array, then
                              // for each entry the dict entry and its variant.
                              w.String(name).Open('a', "{sv}");
                              for (const auto& [key, v] : settings)
                                  w.Open('e', "sv").String(key).Open('v', "u").Uint32(v).Close().Close();
                              w.Close();
                          },
                          PrintId, nullptr};
    }
    if (c == "macro-add-step") {
        const auto id = static_cast<std::uint32_t>(ParseInt(o.args[0], 1, INT_MAX, "ID"));
        const auto kind = static_cast<std::uint32_t>(ParseInt(o.args[1], 0, 255, "TYPE"));
        const auto value = static_cast<std::uint32_t>(ParseInt(o.args[2], 0, 65535, "VALUE"));
        const auto delay = static_cast<std::uint32_t>(ParseInt(o.args[3], 0, 65535, "DELAY"));
        const std::string desc = o.args.size() > 4 ? o.args[4] : std::string();
        return BusCommand{"AddMacroStep",
                          [=](Writer& w) { w.Uint32(id).Uint32(kind).Uint32(value).Uint32(delay).String(desc); },
                          nullptr, nullptr};
    }
    if (c == "firmware") {
        return BusCommand{"FirmwareVersion", nullptr,
                          [](platform::bus::Reader& r, std::ostream& out) {
                              std::uint32_t v = 0;
                              if (!r.Uint32(v)) return false;
                              out << Hex4(v) << '\n';
                              return true;
                          },
                          nullptr};
    }
    if (c == "check-firmware") {
        const CString server = CString::FromUtf8(o.args[0]);
        return BusCommand{"FirmwareVersion", nullptr,
                          [server](platform::bus::Reader& r, std::ostream& out) {
                              std::uint32_t v = 0;
                              if (!r.Uint32(v)) return false;
                              // Compares the reported version with SERVER_TEXT using the same
                              // CommandSet check as the direct way.
                              const bool newer =
                                  commands::CommandSet::FirmwareUpdateAvailable(static_cast<int>(v), server);
                              out << (newer ? "update-available" : "up-to-date") << '\n';
                              return true;
                          },
                          // The direct way reads an unanswered request as no newer version.
                          [](const Client::Result& result, std::ostream& out) {
                              // Only the NoAnswer error turns into "up-to-date" with exit status
                              // 0; any other error still fails.
                              if (result.errorName != "org.keyloom.Keyloom1.Error.NoAnswer") return false;
                              out << "up-to-date\n";
                              return true;
                          }};
    }
    if (c == "factory-reset") return BusCommand{"FactoryReset", nullptr, nullptr, nullptr};
    return std::nullopt;
}

// The bus form of the command, or none. Arguments are checked as the
// direct way checks them, with the same messages.
std::optional<BusCommand> Translate(const Options& o, Client& client) {
    if (std::optional<BusCommand> edit = TranslateEdit(o)) {
        // A program from before these methods (minor version 0) leaves them
        // to the direct way, as it did.
        std::uint32_t minor = 0;
        // minor starts at 0 and only this reader writes it, so when the property is not read the
        // edits go the direct way.
        client.GetProperty(kBusName, kPath, kInterface, "Version",
                           [&](platform::bus::Reader& r) { return r.Uint32(minor); });
        if (minor < 1) return std::nullopt;
        return edit;
    }
    // These four commands use the bus only in their plain shape: no command options, and exactly
    // one argument except for custom-colors. Any other shape is left to the direct way and its own
    // usage errors.
    if (o.command == "profile-switch" && o.args.size() == 1 && o.options.empty()) {
        const auto id = static_cast<std::uint32_t>(ParseInt(o.args[0], 1, INT_MAX, "ID"));
        return BusCommand{"SwitchProfile", [id](Writer& w) { w.Uint32(id); }, nullptr, nullptr};
    }
    if (o.command == "light-mode" && o.args.size() == 1 && o.options.empty()) {
        const auto mode = static_cast<std::uint32_t>(ParseInt(o.args[0], 0, 255, "MODE"));
        // The mode is sent with an empty settings dictionary.
        return BusCommand{"SetLight", [mode](Writer& w) { w.Uint32(mode).Open('a', "{sv}").Close(); }, nullptr,
                          nullptr};
    }
    if (o.command == "custom-colors" && !o.args.empty() && o.options.empty()) {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> colours;
        for (const std::string& a : o.args) {
            const size_t eq = a.find('=');
            if (eq == std::string::npos) throw UsageError{"custom-colors takes KEYCODE=0xBBGGRR, not \"" + a + "\""};
            const int key = ParseInt(a.substr(0, eq), 1, 255, "KEYCODE");
            // Colours are written as 0xBBGGRR and converted one by one: "12=0x0000FF" sends key 12
            // with 0xFF0000.
            const int colour = ParseInt(a.substr(eq + 1), 0, 0xFFFFFF, "colour");
            colours.emplace_back(static_cast<std::uint8_t>(key), BgrToRgb(colour));
        }
        return BusCommand{"SetKeyColours", [colours](Writer& w) {
                              w.Open('a', "(yu)");
                              for (const auto& [key, rgb] : colours) w.Open('r', "yu").Byte(key).Uint32(rgb).Close();
                              w.Close();
                          },
                          nullptr, nullptr};
    }
    // Uploads with options (one key, a mode change) stay with the direct way.
    if (o.command == "upload" && o.args.size() == 1 && o.options.empty()) {
        const std::string what = o.args[0];
        // An unknown target is refused here, before any call is made.
        if (what != "keys" && what != "light" && what != "custom")
            throw UsageError{"upload takes keys, light or custom, not \"" + what + "\""};
        return BusCommand{"Upload", [what](Writer& w) { w.String(what); }, nullptr, nullptr};
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> RunOverBus(const Options& options, std::ostream& out, std::ostream& err) {
    Client client;
    // If connecting or the owner check fails, nothing is parsed here and the direct way handles
    // everything, including usage errors.
    const bool programRuns = client.Connect() && client.HasOwner(kBusName);
    std::optional<BusCommand> command;
    if (programRuns) command = Translate(options, client);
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
    std::function<bool(platform::bus::Reader&)> read;
    // The reader captures command and out by reference; both outlive the CallMethod call below.
    if (command->output) read = [&](platform::bus::Reader& r) { return command->output(r, out); };
    const Client::Result result = client.CallMethod(kBusName, kPath, kInterface, command->member, command->args, read);
    if (result.ok) return kExitOk;
    // A failure printer that handles the error turns it into success; otherwise the program's
    // error message goes to err with exit status 1.
    if (command->failureOutput && command->failureOutput(result, out)) return kExitOk;
    err << "keyloomctl: " << result.errorMessage << '\n';
    return kExitFailure;
}

}  // namespace ctl
