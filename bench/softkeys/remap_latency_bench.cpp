// Remap latency on the kernel's real evdev and uinput: from a key event on
// the physical keyboard to its remapped event on a virtual keyboard, through
// the software keys (filter, monitor, virtual keyboard) and, beside them,
// through a minimal grab-and-forward loop written for this bench, which
// shows what the kernel and the machine cost on their own. The figure is the
// ratio of the two at p99.
//
// Both use the kernel's timestamps: the physical event's is taken as it is
// written, the virtual event's as the kernel stamped it (CLOCK_MONOTONIC for
// both). The two paths run in alternating blocks, so that a busy stretch of
// the machine falls on both.
//
// Needs /dev/uinput: run as root or in the guest. Without it, the bench runs
// itself in the guest through tests/guest/run-guest.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_report.h"
#include "link/softkeys/linux_backends.h"
#include "link/softkeys/software_keys.h"
#include "link/softkeys/vhidev.h"

namespace {

constexpr std::uint16_t kVendor = 0x1209, kProduct = 0x0001;

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

libevdev_uinput* MakeKeyboard(const char* name, std::uint16_t vendor, std::uint16_t product) {
    libevdev* dev = libevdev_new();
    libevdev_set_name(dev, name);
    libevdev_set_id_bustype(dev, BUS_USB);
    libevdev_set_id_vendor(dev, vendor);
    libevdev_set_id_product(dev, product);
    libevdev_enable_event_type(dev, EV_KEY);
    for (unsigned c = KEY_ESC; c <= KEY_MICMUTE; ++c) libevdev_enable_event_code(dev, EV_KEY, c, nullptr);
    libevdev_uinput* ui = nullptr;
    if (libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &ui) < 0) ui = nullptr;
    libevdev_free(dev);
    return ui;
}

std::string NodeNamed(const std::string& name) {
    namespace fs = std::filesystem;
    for (int tries = 0; tries < 500; ++tries) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/sys/class/input", ec)) {
            const std::string event = e.path().filename();
            if (event.rfind("event", 0) != 0) continue;
            std::ifstream in(e.path() / "device/name");
            std::string n;
            std::getline(in, n);
            if (n == name) return "/dev/input/" + event;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// Presses and releases A `count` times on the physical keyboard; returns the
// latency of each event to its B on the virtual keyboard read at `outNode`.
std::vector<double> Measure(libevdev_uinput* physical, const std::string& outNode, int count) {
    std::vector<double> latencies;
    const int fd = ::open(outNode.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return latencies;
    int clock = CLOCK_MONOTONIC;
    ioctl(fd, EVIOCSCLOCKID, &clock);
    for (int i = 0; i < 2 * count; ++i) {
        const int value = i % 2 == 0 ? 1 : 0;
        const double sent = NowMs();
        libevdev_uinput_write_event(physical, EV_KEY, KEY_A, value);
        libevdev_uinput_write_event(physical, EV_SYN, SYN_REPORT, 0);
        bool seen = false;
        while (!seen) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            input_event ev[16];
            const ssize_t n = ::read(fd, ev, sizeof ev);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof(input_event)); ++k) {
                if (ev[k].type == EV_KEY && ev[k].code == KEY_B && ev[k].value == value) {
                    latencies.push_back(ev[k].input_event_sec * 1000.0 + ev[k].input_event_usec / 1000.0 - sent);
                    seen = true;
                }
            }
        }
        if (!seen) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ::close(fd);
    return latencies;
}

// The software keys with A remapped to B.
class Host final : public softkeys::SoftKeyHost, public softkeys::MacroSource {
public:
    std::vector<softkeys::KeyAssignment> CurrentKeyAssignments() override { return {{4, 2, 5}}; }
    void QueueMacro(int) override {}
    void ShowMessageBox(const std::wstring&, const std::wstring&) override {}
    void ExitProcess(int) override {}
    bool GetMacro(int, softkeys::MacroInfo&) override { return false; }
    std::vector<softkeys::MacroStep> ListMacroRecords(int) override { return {}; }
};

std::vector<double> MeasureSoftwareKeys(libevdev_uinput* physical, int count) {
    Host host;
    softkeys::VHidev::Instance().SetBackend(softkeys::MakeUinputBackend("bench virtual keyboard"));
    auto filter = std::make_shared<softkeys::EvdevFilterBackend>();
    softkeys::SoftwareKeysSetup setup;
    setup.runCommand = [](const softkeys::Command&) { return -1; };
    setup.isRoot = [] { return true; };
    std::vector<double> latencies;
    {
        softkeys::SoftwareKeys keys(host, host, filter, setup);
        if (keys.StartSoftwareKeys()) {
            keys.SetFilterKeyboards({{kVendor, kProduct}});
            keys.LoadSoftwareKeyTable();
            for (int i = 0; i < 500 && !(filter->Filter().Settle(1000) && filter->Filter().KeyboardCount() == 1); ++i) {
            }
            latencies = Measure(physical, NodeNamed("bench virtual keyboard"), count);
        }
    }
    softkeys::VHidev::Instance().SetBackend(nullptr);
    return latencies;
}

// The least a remapper does: grab, read, map A to B, write to its own uinput
// device, in one loop on one thread.
std::vector<double> MeasureGrabAndForward(libevdev_uinput* physical, int count) {
    const int in = ::open(libevdev_uinput_get_devnode(physical), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    libevdev_uinput* out = MakeKeyboard("bench forward keyboard", 0xBEEF, 0x0001);
    if (in < 0 || !out || ioctl(in, EVIOCGRAB, 1) != 0) return {};
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            pollfd p{in, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            input_event ev[16];
            const ssize_t n = ::read(in, ev, sizeof ev);
            for (ssize_t k = 0; k < n / static_cast<ssize_t>(sizeof(input_event)); ++k) {
                const unsigned code = ev[k].type == EV_KEY && ev[k].code == KEY_A ? KEY_B : ev[k].code;
                libevdev_uinput_write_event(out, ev[k].type, code, ev[k].value);
            }
        }
    });
    const auto latencies = Measure(physical, NodeNamed("bench forward keyboard"), count);
    stop = true;
    loop.join();
    ioctl(in, EVIOCGRAB, 0);
    ::close(in);
    libevdev_uinput_destroy(out);
    return latencies;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return benchreport::kNotMeasured;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (access("/dev/uinput", R_OK | W_OK) != 0 && !std::getenv("KEYLOOM_IN_GUEST")) {
        std::printf("no /dev/uinput here: running in the guest\n");
        std::fflush(stdout);
        const std::string self = std::filesystem::canonical("/proc/self/exe");
        execl(KEYLOOM_RUN_GUEST, KEYLOOM_RUN_GUEST, "--timeout", "300", "--", self.c_str(), nullptr);
        return 1;
    }
    const bool quick = std::getenv("BENCH_QUICK") != nullptr || (argc > 1 && std::string(argv[1]) == "--quick");
    const int perBlock = quick ? 50 : 150;
    libevdev_uinput* physical = MakeKeyboard("Keyloom K7", kVendor, kProduct);
    if (!physical) {
        std::printf("cannot create the physical keyboard on /dev/uinput\n");
        benchreport::AtMost("remap latency p99, software keys / grab-and-forward", benchreport::kNotMeasured, "", 1.3);
        return 1;
    }
    std::vector<double> ours, bare;
    for (int block = 0; block < 4; ++block) {
        const auto a = MeasureSoftwareKeys(physical, perBlock);
        const auto b = MeasureGrabAndForward(physical, perBlock);
        ours.insert(ours.end(), a.begin(), a.end());
        bare.insert(bare.end(), b.begin(), b.end());
    }
    libevdev_uinput_destroy(physical);
    std::printf("events: software keys %zu, grab-and-forward %zu\n", ours.size(), bare.size());
    std::printf("software keys:    p50 %.3f ms, p99 %.3f ms\n", Percentile(ours, 0.5), Percentile(ours, 0.99));
    std::printf("grab-and-forward: p50 %.3f ms, p99 %.3f ms\n", Percentile(bare, 0.5), Percentile(bare, 0.99));
    const bool complete = ours.size() == 8u * perBlock && bare.size() == 8u * perBlock;
    const double ratio50 = complete ? Percentile(ours, 0.5) / Percentile(bare, 0.5) : benchreport::kNotMeasured;
    const double ratio99 = complete ? Percentile(ours, 0.99) / Percentile(bare, 0.99) : benchreport::kNotMeasured;
    std::printf("ratio: p50 %.3f, p99 %.3f\n", ratio50, ratio99);
    benchreport::AtMost("remap latency p99, software keys / grab-and-forward", ratio99, "", 1.3);
    return 0;
}
