/*
 * Turns keyloomctl's argument list into an Options value and checks numbers, throwing UsageError
 * on any malformed input so the caller can exit with status 2. ParseCommandLine walks the words
 * once: global options set fields at once, command options are collected by name for the command
 * to check later, and every other word becomes the command or one of its arguments. ParseNumber
 * and ParseInt serve both this walk and the commands' own arguments. Cross-option rules are
 * applied after the walk, so they do not depend on the order of the options.
 */
#include <cctype>
#include <ostream>

#include "cli/ctl.h"
#include "sim/install.h"

namespace ctl {

namespace {

// A prefix longer than s does not throw; compare then just reports a mismatch.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Options that belong to a command; checked against the command later.
const char* const kCommandOptions[] = {"profile", "layer", "times", "delay-type", "delay-time", "key", "mode-changed"};
// Those of them that are flags, without a value.
const char* const kFlagOptions[] = {"mode-changed"};

bool Known(const std::string& name, const char* const* begin, const char* const* end) {
    for (auto it = begin; it != end; ++it)
        if (name == *it) return true;
    return false;
}

// Takes an optional 0x or 0X and then one to four hex digits of either case, so "0x12ab" and
// "12AB" both give 0x12AB; four digits keep the value within 16 bits, so the final cast loses
// nothing.
std::uint16_t ParseFirmwareHex(const std::string& text) {
    std::string digits = text;
    if (StartsWith(digits, "0x") || StartsWith(digits, "0X")) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 4) throw UsageError{"--sim-firmware needs 1 to 4 hexadecimal digits"};
    unsigned v = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw UsageError{"--sim-firmware needs hexadecimal digits"};
        v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                       : std::tolower(c) - 'a' + 10);
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

// Only one prefix is taken: 0x selects base 16, and a leading minus makes the number negative.
// "-0x10" is refused because after the minus the x is not a decimal digit. Example: "0x1F" gives
// digits "1F" and v = 1*16 + 15 = 31.
long long ParseNumber(const std::string& text, long long lo, long long hi, const std::string& what) {
    std::string digits = text;
    bool negative = false;
    int base = 10;
    if (StartsWith(digits, "0x") || StartsWith(digits, "0X")) {
        base = 16;
        digits = digits.substr(2);
    } else if (StartsWith(digits, "-")) {
        negative = true;
        digits = digits.substr(1);
    }
    // Twelve digits stay below 2^48 even in base 16, so the accumulation cannot overflow a long
    // long before the range check.
    if (digits.empty() || digits.size() > 12) throw UsageError{what + " must be a number, not \"" + text + "\""};
    long long v = 0;
    for (char c : digits) {
        const unsigned char u = static_cast<unsigned char>(c);
        int d;
        // Letters reach the hex branch only in base 16; in base 10 they are format errors.
        if (std::isdigit(u))
            d = c - '0';
        else if (base == 16 && std::isxdigit(u))
            d = std::tolower(u) - 'a' + 10;
        else
            throw UsageError{what + " must be a number, not \"" + text + "\""};
        v = v * base + d;
    }
    // The sign is applied before the range check, so "-5" against lo 0 reports the range, not the
    // format.
    if (negative) v = -v;
    if (v < lo || v > hi)
        throw UsageError{what + " must be " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " + text};
    return v;
}

int ParseInt(const std::string& text, int lo, int hi, const std::string& what) {
    // The range is checked in long long before narrowing, so with int bounds the cast keeps the
    // value.
    return static_cast<int>(ParseNumber(text, lo, hi, what));
}

Options ParseCommandLine(const std::vector<std::string>& argv) {
    Options o;
    bool optionsEnded = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // A word is positional after "--", when it does not start with a dash, when it is a lone
        // "-", or when a digit follows the dash, so "-5" reaches the command as an argument. The
        // first positional word is the command, and later ones are its arguments.
        if (optionsEnded || !StartsWith(a, "-") || a == "-" || (a.size() > 1 && std::isdigit(static_cast<unsigned char>(a[1])))) {
            if (o.command.empty())
                o.command = a;
            else
                o.args.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            o.help = true;
            continue;
        }
        // After the help forms, any other single-dash word is refused, so every remaining option
        // is --name or --name=value.
        if (!StartsWith(a, "--")) throw UsageError{"unknown option " + a};
        const size_t eq = a.find('=');
        // For "--layer=2", eq is 7, so name is "layer" and value is "2"; without '=' the whole
        // rest is the name.
        const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const bool hasValue = eq != std::string::npos;
        const std::string value = hasValue ? a.substr(eq + 1) : std::string();

        // A bare --simulate keeps the current type. With a value, the first choice fills the main
        // fields and the rest replace simulateMore, so a later --simulate=... overrides an earlier
        // one entirely.
        if (name == "simulate") {
            o.simulate = true;
            if (hasValue) {
                std::vector<sim::SimulateChoice> choices;
                if (!sim::ParseSimulateList(value, choices))
                    throw UsageError{"--simulate takes TYPE[,MODE[,asleep]] (mode 0, 1 or 2; asleep only with 1 or 2), "
                                     "several joined by '+' with each type once, not \"" +
                                     value + "\""};
                const sim::SimulateChoice& choice = choices.front();
                o.simulateMore.clear();
                for (size_t i = 1; i < choices.size(); ++i)
                    o.simulateMore.push_back({choices[i].deviceType, choices[i].mode, choices[i].asleep});
                o.simulateType = choice.deviceType;
                o.simulateMode = choice.mode;
                o.simulateAsleep = choice.asleep;
                o.simulateTypeGiven = true;
            }
        } else if (name == "device-type") {
            if (!hasValue) throw UsageError{"--device-type needs a value"};
            o.deviceType = ParseInt(value, 1, 65535, "--device-type");
            o.deviceTypeGiven = true;
        } else if (name == "trace") {
            if (hasValue) throw UsageError{"--trace takes no value"};
            o.trace = true;
        } else if (name == "trace-time") {
            if (hasValue) throw UsageError{"--trace-time takes no value"};
            o.trace = true;
            o.traceTime = true;
        } else if (name == "sim-firmware") {
            if (!hasValue) throw UsageError{"--sim-firmware needs a value"};
            o.simFirmware = ParseFirmwareHex(value);
        } else if (Known(name, std::begin(kCommandOptions), std::end(kCommandOptions))) {
            const bool flag = Known(name, std::begin(kFlagOptions), std::end(kFlagOptions));
            if (flag && hasValue) throw UsageError{"--" + name + " takes no value"};
            if (!flag && (!hasValue || value.empty())) throw UsageError{"--" + name + " needs a value"};
            if (o.options.count(name)) throw UsageError{"--" + name + " is given twice"};
            o.options[name] = value;
        } else {
            throw UsageError{"unknown option --" + name};
        }
    }
    // The simulated keyboard and the addressed one follow each other unless
    // both are given.
    if (o.simulateTypeGiven && !o.deviceTypeGiven) o.deviceType = o.simulateType;
    // "--simulate=101" alone also addresses type 101, and "--device-type=101" alone also simulates
    // it.
    if (o.deviceTypeGiven && !o.simulateTypeGiven) o.simulateType = o.deviceType;
    // The --sim-firmware check comes after this, so sim-state accepts it without --simulate.
    if (!o.simulate && o.command == "sim-state") o.simulate = true;
    if (!o.simulate && o.simFirmware) throw UsageError{"--sim-firmware needs --simulate"};
    return o;
}

void PrintUsage(std::ostream& out) {
    out << "Usage: keyloomctl [OPTIONS] COMMAND [ARGUMENTS]\n"
           "\n"
           "Options:\n"
           "  --simulate[=TYPE[,MODE[,asleep]]]\n"
           "                            use the simulated keyboard (default 201, mode 0 = cable);\n"
           "                            asleep: only its receiver answers (modes 1 and 2);\n"
           "                            several joined by '+' (201,0+101,0), --device-type picks one\n"
           "  --device-type=T           the keyboard addressed (default 201)\n"
           "  --trace                   print every transfer to the keyboard\n"
           "  --trace-time              the same, each line after the ms since the previous one\n"
           "  --sim-firmware=HEX        the simulated keyboard's firmware version\n"
           "\n"
           "Commands:\n"
           "  devices\n"
           "  profiles | profile-add [NAME] | profile-rename ID NAME | profile-delete ID | profile-switch ID\n"
           "  keys [--profile=ID] [--layer=L]\n"
           "  key-set KEYCODE TYPE VALUE [DESC] [--profile=ID] [--layer=L]\n"
           "  key-reset KEYCODE [--profile=ID]\n"
           "  macros | macro-add NAME [--times=N] [--delay-type=T] [--delay-time=MS] | macro-steps ID\n"
           "  macro-add-step ID TYPE VALUE DELAY [DESC]\n"
           "  light | light-set MODE [brightness=B] [speed=S] [direction=D] [colorful=C] [colorindex=I]\n"
           "                         [color=0xBBGGRR] [option=N]\n"
           "  light-mode MODE | custom-colors KEYCODE=0xBBGGRR...\n"
           "  upload keys [--key=KEYCODE] | upload light [--mode-changed] | upload custom\n"
           "  firmware | check-firmware SERVER_TEXT | factory-reset\n"
           "  export-profile ID FILE | import-profile FILE | export-macro ID FILE | import-macro FILE\n"
           "  sim-state\n"
           "\n"
           "Numbers are decimal unless written with 0x. Exit status: 0 success, 1 failure, 2 usage error.\n";
}

}  // namespace ctl
