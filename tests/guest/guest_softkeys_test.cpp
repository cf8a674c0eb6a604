// Software keys on the kernel's real evdev and uinput, in the guest: a uinput
// device with the ids and name of the K7's cable mode stands for the physical
// keyboard, the software keys' evdev filter grabs it, and the virtual
// keyboard is read back from its own event node, as the desktop reads it.
//
// The exit paths run in a child: this same program started with --child,
// which runs the software keys on the real devices with the program's exit
// handling (SIGTERM, SIGINT and SIGHUP: release, stop, clear, exit).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "link/keys/key_codes.h"
#include "link/softkeys/linux_backends.h"
#include "link/softkeys/software_keys.h"
#include "link/softkeys/vhidev.h"
#include "platform/exit_signals.h"
#include "platform/input_codes.h"
#include "platform/key_hook.h"
#include "platform/sleep_monitor.h"
#include "platform/timer_slack.h"
#include "logind_stand_in.h"
#include "test_support.h"
#include "tests/guest/uhid_keyboard.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using softkeys::KeyAssignment;

// The K7 on its cable, as config.xml has it.
constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kProduct = 0x0001;
constexpr const char* kKeyboardName = "Keyloom K7";
constexpr const char* kVirtualName = "keyloom guest virtual keyboard";

// Key codes of the table (HID keyboard usages) and what they become.
constexpr int kCodeA = 4, kCodeB = 5, kCodeC = 6, kCodeD = 7, kCodeE = 8, kCodeF = 9;
constexpr int kMacroId = 1;

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The physical keyboard: a uinput device with the keyboard's ids and name.
class PhysicalKeyboard {
public:
    // Other ids and name: a device the filter leaves alone.
    explicit PhysicalKeyboard(std::uint16_t vendor = kVendor, std::uint16_t product = kProduct,
                              const char* name = kKeyboardName) {
        libevdev* dev = libevdev_new();
        libevdev_set_name(dev, name);
        libevdev_set_id_bustype(dev, BUS_USB);
        libevdev_set_id_vendor(dev, vendor);
        libevdev_set_id_product(dev, product);
        libevdev_enable_event_type(dev, EV_KEY);
        for (unsigned code = KEY_ESC; code <= KEY_MICMUTE; ++code) libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
        libevdev_enable_event_type(dev, EV_LED);
        for (unsigned led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) libevdev_enable_event_code(dev, EV_LED, led, nullptr);
        if (libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &ui_) < 0) ui_ = nullptr;
        libevdev_free(dev);
    }
    ~PhysicalKeyboard() { Unplug(); }
    bool Plugged() const { return ui_ != nullptr; }
    std::string Node() const { return ui_ && libevdev_uinput_get_devnode(ui_) ? libevdev_uinput_get_devnode(ui_) : ""; }
    void Key(int usage, bool down) {
        const int code = platform::InputCodeForKeyboardUsage(usage);
        libevdev_uinput_write_event(ui_, EV_KEY, code, down ? 1 : 0);
        libevdev_uinput_write_event(ui_, EV_SYN, SYN_REPORT, 0);
    }
    void Unplug() {
        if (ui_) libevdev_uinput_destroy(ui_);
        ui_ = nullptr;
    }

private:
    libevdev_uinput* ui_ = nullptr;
};

// Whether another EVIOCGRAB of the node succeeds (and so nobody holds it);
// the grab is let go at once.
bool GrabbableByOthers(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ioctl(fd, EVIOCGRAB, 1) == 0;
    if (ok) ioctl(fd, EVIOCGRAB, 0);
    ::close(fd);
    return ok;
}

std::string NodeNamed(const std::string& name) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/class/input", ec)) {
        const std::string event = e.path().filename();
        if (event.rfind("event", 0) != 0) continue;
        std::ifstream in(e.path() / "device/name");
        std::string n;
        std::getline(in, n);
        if (n == name) return "/dev/input/" + event;
    }
    return "";
}

// A reader of an event node: every key event with its kernel time, and the
// keys down now. Ends when the node goes away.
class NodeReader {
public:
    struct Key {
        int code;
        int value;
        double ms;  // kernel time of the event
    };
    explicit NodeReader(const std::string& node) {
        fd_ = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
    }
    ~NodeReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    std::set<int> Down() const {
        std::lock_guard<std::mutex> g(lock_);
        return down_;
    }
    bool IsDown(int code) const { return Down().count(code) != 0; }
    std::vector<Key> Keys() const {
        std::lock_guard<std::mutex> g(lock_);
        return keys_;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(lock_);
        keys_.clear();
    }
    bool Gone() const { return gone_.load(); }
    // Releases read before the node went away.
    bool ReleasedBeforeGone(int code) const {
        std::lock_guard<std::mutex> g(lock_);
        return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return k.code == code && k.value == 0; });
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            input_event ev[64];
            const ssize_t n = ::read(fd_, ev, sizeof ev);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) {
                gone_ = true;
                return;
            }
            std::lock_guard<std::mutex> g(lock_);
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
                if (ev[i].type != EV_KEY || ev[i].value == 2) continue;
                const double ms = ev[i].input_event_sec * 1000.0 + ev[i].input_event_usec / 1000.0;
                keys_.push_back({ev[i].code, ev[i].value, ms});
                if (ev[i].value) down_.insert(ev[i].code);
                else down_.erase(ev[i].code);
            }
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gone_{false};
    mutable std::mutex lock_;
    std::set<int> down_;
    std::vector<Key> keys_;
    std::thread thread_;
};

int Code(int usage) { return platform::InputCodeForKeyboardUsage(usage); }

// The main window's share, and the worker that plays queued macros.
class Host final : public softkeys::SoftKeyHost, public softkeys::MacroSource {
public:
    std::vector<KeyAssignment> CurrentKeyAssignments() override {
        std::lock_guard<std::mutex> g(lock_);
        return rows;
    }
    void QueueMacro(int macroId) override {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(macroId);
        wake_.notify_all();
    }
    void ShowMessageBox(const std::wstring&, const std::wstring& text) override { messages.push_back(text); }
    void ExitProcess(int code) override { exitCode = code; }
    bool GetMacro(int macroId, softkeys::MacroInfo& macro) override {
        if (macroId != kMacroId) return false;
        macro = {kMacroId, 1};
        return true;
    }
    std::vector<softkeys::MacroStep> ListMacroRecords(int) override {
        std::lock_guard<std::mutex> g(lock_);
        return steps;
    }
    // The worker: plays what is queued until stopped.
    void RunWorker(softkeys::SoftwareKeys& keys) {
        worker_ = std::thread([this, &keys] {
            std::unique_lock<std::mutex> g(lock_);
            for (;;) {
                wake_.wait(g, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                const int id = queue_.front();
                queue_.pop_front();
                g.unlock();
                keys.PlaySoftwareMacro(id);
                ++played;
                g.lock();
            }
        });
    }
    void StopWorker() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
            wake_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }
    ~Host() override { StopWorker(); }

    std::vector<KeyAssignment> rows;
    std::vector<softkeys::MacroStep> steps;
    std::vector<std::wstring> messages;
    int exitCode = -1;
    std::atomic<int> played{0};

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<int> queue_;
    bool stop_ = false;
    std::thread worker_;
};

// Windows virtual-key codes of the macro steps.
constexpr int kVkD = 'D', kVkE = 'E';

// The table every test starts from: A becomes B, C a media key, E a built-in
// shortcut, D plays the macro.
std::vector<KeyAssignment> StartTable() {
    return {{kCodeA, keys::kKindKey, kCodeB}, {kCodeC, keys::kKindKey, 232}, {kCodeE, keys::kKindShortcut, 1},
            {kCodeD, keys::kKindMacro, kMacroId}};
}

// The software keys on the real devices, set up as the main window does.
struct Rig {
    explicit Rig(Host& host) : host(host) {
        softkeys::VHidev::Instance().SetBackend(softkeys::MakeUinputBackend(kVirtualName));
        filter = std::make_shared<softkeys::EvdevFilterBackend>();
        softkeys::SoftwareKeysSetup setup;
        setup.runCommand = [](const softkeys::Command&) { return -1; };
        setup.isRoot = [] { return true; };
        keys = std::make_unique<softkeys::SoftwareKeys>(host, host, filter, setup);
    }
    ~Rig() {
        host.StopWorker();
        keys.reset();
        softkeys::VHidev::Instance().SetBackend(nullptr);
    }
    bool Start() {
        if (!keys->StartSoftwareKeys()) return false;
        keys->SetFilterKeyboards({{kVendor, kProduct}});
        keys->LoadSoftwareKeyTable();
        host.RunWorker(*keys);
        return Settled(1);
    }
    bool Settled(int keyboards) {
        return WaitFor([&] { return filter->Filter().Settle(1000) && filter->Filter().KeyboardCount() == keyboards; },
                       10000);
    }
    Host& host;
    std::shared_ptr<softkeys::EvdevFilterBackend> filter;
    std::unique_ptr<softkeys::SoftwareKeys> keys;
};

class GuestSoftKeys : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/uinput", R_OK | W_OK) != 0) {
            if (std::getenv("KEYLOOM_IN_GUEST")) FAIL() << "/dev/uinput cannot be used in the guest";
            GTEST_SKIP() << "no /dev/uinput: run this through tests/guest/run-guest";
        }
        host.rows = StartTable();
        keyboard = std::make_unique<PhysicalKeyboard>();
        ASSERT_TRUE(keyboard->Plugged());
        rig = std::make_unique<Rig>(host);
        ASSERT_TRUE(rig->Start());
        ASSERT_TRUE(WaitFor([&] { return !NodeNamed(kVirtualName).empty(); }, 5000));
        out = std::make_unique<NodeReader>(NodeNamed(kVirtualName));
        ASSERT_TRUE(out->Open());
    }
    void TearDown() override {
        out.reset();
        rig.reset();
        keyboard.reset();
    }
    // Pressed on the keyboard, seen down on the virtual one.
    bool PressSeen(int usage, int outCode) {
        keyboard->Key(usage, true);
        return WaitFor([&] { return out->IsDown(outCode); }, 5000);
    }

    Host host;
    std::unique_ptr<PhysicalKeyboard> keyboard;
    std::unique_ptr<Rig> rig;
    std::unique_ptr<NodeReader> out;
};

TEST_F(GuestSoftKeys, RemappedMediaAndShortcutKeysReachTheVirtualKeyboardAndNotTheKeyboardsNode) {
    EXPECT_FALSE(GrabbableByOthers(keyboard->Node())) << "the filter does not hold the keyboard";
    NodeReader own(keyboard->Node());  // readers of the keyboard's node hear nothing of table keys

    ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
    keyboard->Key(kCodeA, false);
    ASSERT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));

    const int media = platform::InputCodeForConsumerUsage(keys::ConsumerUsageForKeyCode(232));
    ASSERT_NE(media, 0);
    ASSERT_TRUE(PressSeen(kCodeC, media));
    keyboard->Key(kCodeC, false);
    ASSERT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));

    // A shortcut plays its steps on the press, in order, and ends with nothing held.
    out->Clear();
    keyboard->Key(kCodeE, true);
    keyboard->Key(kCodeE, false);
    std::vector<std::pair<int, int>> want;
    for (const auto& step : keys::BuiltInShortcut(1)) want.emplace_back(Code(step.keyCode), step.release ? 0 : 1);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(WaitFor([&] { return out->Keys().size() >= want.size() && out->Down().empty(); }, 5000));
    std::vector<std::pair<int, int>> got;
    for (const auto& k : out->Keys()) got.emplace_back(k.code, k.value);
    got.resize(want.size());
    EXPECT_EQ(got, want);

    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(own.Keys().empty()) << own.Keys().size() << " events leaked to the keyboard's own node";
}

// The least a macro player can do: each key event written to a uinput
// device of its own, then a sleep until its delay has passed, with the same
// timer slack and priority the program's player takes. Returns the worst
// overshoot of a gap over its delay, as a reader of the device saw it.
double ReferencePlayerWorst(const std::vector<int>& delays) {
    PhysicalKeyboard device(0xBEEF, 0x0002, "reference macro player");  // ids the filter does not take
    if (!device.Plugged()) return 1e9;
    NodeReader reader(device.Node());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        const platform::FineTimerSlack fineTimers;
        const platform::PromptWakeups promptWakeups;
        for (std::size_t i = 0; i < delays.size(); ++i) {
            device.Key((i / 2) % 2 == 0 ? kCodeD : kCodeE, i % 2 == 0);  // as the macro: D, E, D
            std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(delays[i]));
        }
    }
    if (!WaitFor([&] { return reader.Keys().size() >= delays.size(); }, 5000)) return 1e9;
    const auto keys = reader.Keys();
    double worst = 0;
    for (std::size_t i = 0; i + 1 < delays.size(); ++i) worst = std::max(worst, keys[i + 1].ms - keys[i].ms - delays[i]);
    return worst;
}

// Every gap is at least its step's delay, in every pass, and at most 2 ms
// over it. The guest's one virtual CPU is a thread on a shared host, which
// makes every timer late now and then: a pass is taken again when it was
// late, and when no pass of the macro keeps the bound the reference player
// above, in the same rounds, shows whether the guest could have (then the
// macro fails) or was too busy for anyone to (then only the figures say so).
TEST_F(GuestSoftKeys, AMacroKeepsEveryDelayAndAtMostTwoMillisecondsOver) {
    const std::vector<int> delays = {40, 15, 5, 60, 25, 10};
    host.steps = {{2, kVkD, delays[0]}, {3, kVkD, delays[1]}, {2, kVkE, delays[2]},
                  {3, kVkE, delays[3]}, {2, kVkD, delays[4]}, {3, kVkD, delays[5]}};
    bool withinTwo = false;
    bool referenceWithinTwo = false;
    for (int pass = 1; pass <= 6 && !withinTwo; ++pass) {
        out->Clear();
        keyboard->Key(kCodeD, true);
        keyboard->Key(kCodeD, false);
        ASSERT_TRUE(WaitFor([&] { return host.played.load() == pass; }, 10000));
        const auto keys = out->Keys();
        ASSERT_GE(keys.size(), host.steps.size());
        double worst = 0;
        for (std::size_t i = 0; i + 1 < host.steps.size(); ++i) {
            const double gap = keys[i + 1].ms - keys[i].ms;
            EXPECT_GE(gap, delays[i] - 0.05) << "pass " << pass << ", step " << i;
            worst = std::max(worst, gap - delays[i]);
        }
        EXPECT_TRUE(out->Down().empty());
        withinTwo = worst <= 2.0;
        const double reference = withinTwo ? 0.0 : ReferencePlayerWorst(delays);
        referenceWithinTwo = referenceWithinTwo || reference <= 2.0;
        std::cout << "[ figures  ] macro pass " << pass << ": steps at most " << worst << " ms over their delays";
        if (!withinTwo) std::cout << " (reference player: " << reference << " ms)";
        std::cout << "\n";
    }
    if (!withinTwo && !referenceWithinTwo) {
        std::cout << "[ figures  ] the guest kept no player within 2 ms in these rounds: the host is too busy\n";
        return;
    }
    EXPECT_TRUE(withinTwo) << "no pass kept every step within 2 ms of its delay, while the reference player did";
}

// System-wide recording (the macro page): every key of the keyboard goes to
// the recorder, which keeps it; neither the virtual keyboard nor a reader of
// the keyboard's own node sees it. After recording the table works again.
TEST_F(GuestSoftKeys, RecordedKeysReachTheRecorderAndNothingElse) {
    struct Recorder final : platform::KeyCaptureSink {
        bool OnHookKey(unsigned message, const platform::KeyHookRecord& record) override {
            std::lock_guard<std::mutex> g(lock);
            seen.emplace_back(message, record.vkCode);
            return true;
        }
        std::vector<std::pair<unsigned, std::uint32_t>> Seen() {
            std::lock_guard<std::mutex> g(lock);
            return seen;
        }
        std::mutex lock;
        std::vector<std::pair<unsigned, std::uint32_t>> seen;
    };
    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(rig->keys->StartKeyCapture(recorder));
    ASSERT_TRUE(rig->filter->Filter().Settle(5000));
    NodeReader own(keyboard->Node());
    out->Clear();
    for (int usage : {kCodeA, kCodeF}) {  // a table key and one that is not
        keyboard->Key(usage, true);
        keyboard->Key(usage, false);
    }
    ASSERT_TRUE(WaitFor([&] { return recorder->Seen().size() == 4; }, 5000));
    const std::vector<std::pair<unsigned, std::uint32_t>> want = {
        {platform::kWmKeyDown, 'A'}, {platform::kWmKeyUp, 'A'}, {platform::kWmKeyDown, 'F'}, {platform::kWmKeyUp, 'F'}};
    EXPECT_EQ(recorder->Seen(), want);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(out->Keys().empty());
    EXPECT_TRUE(own.Keys().empty());

    rig->keys->StopKeyCapture();
    ASSERT_TRUE(rig->filter->Filter().Settle(5000));
    ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
    keyboard->Key(kCodeA, false);
    EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
    EXPECT_EQ(recorder->Seen().size(), 4u);
}

// A key held down, or a macro playing, while the key table is rebuilt (a
// profile switch loads another one): nothing stays down on the virtual
// keyboard, and the key's later release leaves nothing either.
TEST_F(GuestSoftKeys, NothingStaysDownWhenTheTableIsRebuiltOrSwitched) {
    struct Case {
        const char* name;
        std::vector<KeyAssignment> next;
    };
    const Case cases[] = {
        {"same table rebuilt", StartTable()},
        {"profile switched, A now F", {{kCodeA, keys::kKindKey, kCodeF}}},
        {"profile switched, A unassigned", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.rows = StartTable();
        rig->keys->LoadSoftwareKeyTable();
        ASSERT_TRUE(rig->Settled(1));
        ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
        host.rows = c.next;
        rig->keys->LoadSoftwareKeyTable();
        EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
        keyboard->Key(kCodeA, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(out->Down().empty());
    }
    // A macro in the middle of its steps.
    host.rows = StartTable();
    rig->keys->LoadSoftwareKeyTable();
    ASSERT_TRUE(rig->Settled(1));
    host.steps = {{2, kVkD, 400}, {3, kVkD, 5}};
    keyboard->Key(kCodeD, true);
    keyboard->Key(kCodeD, false);
    ASSERT_TRUE(WaitFor([&] { return out->IsDown(Code(kCodeD)); }, 5000));
    rig->keys->LoadSoftwareKeyTable();
    EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return host.played.load() == 1; }, 5000));
    EXPECT_TRUE(out->Down().empty());
}

// Pulled out with a remapped key held: the key is let go on the virtual
// keyboard; plugged in again, it is grabbed again and remapped as before.
TEST_F(GuestSoftKeys, AnUnpluggedKeyboardLeavesNothingDownAndIsTakenAgainWhenBack) {
    ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
    keyboard->Unplug();
    EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
    ASSERT_TRUE(rig->Settled(0));

    keyboard = std::make_unique<PhysicalKeyboard>();
    ASSERT_TRUE(keyboard->Plugged());
    ASSERT_TRUE(rig->Settled(1));
    EXPECT_FALSE(GrabbableByOthers(keyboard->Node()));
    ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
    keyboard->Key(kCodeA, false);
    EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
}

TEST_F(GuestSoftKeys, AfterShutdownTheKeyboardIsFreeAndTypesOnItsOwnNode) {
    ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
    rig->keys->Shutdown();
    EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
    keyboard->Key(kCodeA, false);
    EXPECT_TRUE(GrabbableByOthers(keyboard->Node()));
    NodeReader own(keyboard->Node());
    keyboard->Key(kCodeA, true);
    keyboard->Key(kCodeA, false);
    EXPECT_TRUE(WaitFor([&] { return own.Keys().size() == 2; }, 5000));
}

// --- sleep and resume ---------------------------------------------------------

// Asleep with a remapped key held and a macro playing; the keyboard comes
// back from sleep as another node. Before sleep nothing is down and the
// keyboard is free, and only then is the delay lock let go; after resume the
// new node is grabbed and remapped, and a new lock is held.
TEST_F(GuestSoftKeys, SleepLetsGoOfEverythingAndResumeTakesTheKeyboardAgain) {
    testsupport::LogindStandIn logind;
    ASSERT_TRUE(logind.Ready()) << "no private bus with the logind stand-in";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", logind.Address().c_str(), 1);
    std::atomic<bool> lockHeldWhenReleased{false};
    platform::SleepMonitor monitor;
    std::string why;
    ASSERT_TRUE(monitor.Start(
        [&](bool going) {
            if (going) {
                rig->keys->PrepareForSleep();
                // The reader's thread may not have read the releases yet.
                lockHeldWhenReleased = WaitFor([&] { return out->Down().empty(); }, 2000) && logind.LockHeld();
            } else {
                rig->keys->ResumeFromSleep();
            }
        },
        &why))
        << why;
    ASSERT_TRUE(WaitFor([&] { return logind.Inhibits() == 1 && logind.LockHeld(); }, 5000));

    // Twice: with a key held, then with a macro playing as well (a stopped
    // macro lets go of everything, which would hide a missing release).
    host.steps = {{2, kVkE, 60000}, {3, kVkE, 5}};
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle == 1 ? "key held" : "key held, macro playing");
        if (cycle == 2) {
            keyboard->Key(kCodeD, true);
            keyboard->Key(kCodeD, false);
            ASSERT_TRUE(WaitFor([&] { return out->IsDown(Code(kCodeE)); }, 5000));
        }
        ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));

        logind.PrepareForSleep(true);
        ASSERT_TRUE(WaitFor([&] { return !logind.LockHeld(); }, 5000)) << "the delay lock was kept";
        EXPECT_TRUE(lockHeldWhenReleased.load()) << "keys were let go after the lock, or not at all";
        EXPECT_TRUE(out->Down().empty());
        if (cycle == 2) {
            EXPECT_TRUE(WaitFor([&] { return host.played.load() == 1; }, 2000)) << "the macro did not stop";
        }
        EXPECT_TRUE(GrabbableByOthers(keyboard->Node()));

        // Asleep: the keyboard goes and comes back as another device.
        keyboard = std::make_unique<PhysicalKeyboard>();
        ASSERT_TRUE(keyboard->Plugged());
        logind.PrepareForSleep(false);
        ASSERT_TRUE(rig->Settled(1));
        EXPECT_TRUE(WaitFor([&] { return logind.Inhibits() == cycle + 1 && logind.LockHeld(); }, 5000));
        EXPECT_FALSE(GrabbableByOthers(keyboard->Node()));
        ASSERT_TRUE(PressSeen(kCodeA, Code(kCodeB)));
        keyboard->Key(kCodeA, false);
        EXPECT_TRUE(WaitFor([&] { return out->Down().empty(); }, 5000));
    }
    monitor.Stop();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// --- exits, in a child ------------------------------------------------------

std::string g_self;

class Child {
public:
    // This program as a child (--child); `argv` instead: that command.
    explicit Child(const std::string& what, std::vector<std::string> argv = {}) {
        if (argv.empty()) argv = {g_self, "--child", what};
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) ::close(out_);
    }
    // The child's "ready" line.
    bool Ready(int timeoutMs) {
        std::string line;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) return false;
            if (c == '\n') return line == "ready";
            line += c;
        }
        return false;
    }
    void Signal(int sig) { kill(pid_, sig); }
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

int ChildMain() {
    Host host;
    host.rows = StartTable();
    host.steps = {{2, kVkD, 60000}, {3, kVkD, 5}};
    Rig rig(host);
    platform::InstallExitSignalHandler([&](int) {
        rig.keys->Shutdown();
        _exit(0);
    });
    if (!rig.Start()) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}

class GuestSoftKeysExit : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/uinput", R_OK | W_OK) != 0) {
            if (std::getenv("KEYLOOM_IN_GUEST")) FAIL() << "/dev/uinput cannot be used in the guest";
            GTEST_SKIP() << "no /dev/uinput: run this through tests/guest/run-guest";
        }
        keyboard = std::make_unique<PhysicalKeyboard>();
        ASSERT_TRUE(keyboard->Plugged());
    }
    std::unique_ptr<PhysicalKeyboard> keyboard;
};

// A remapped key held, or a macro holding its key, when the process is told
// to end, or killed: a reader of the virtual keyboard sees the key let go
// before the device goes, the keyboard is free for others, and the next
// start takes it again.
TEST_F(GuestSoftKeysExit, EveryEndLeavesNothingDownAndTheKeyboardFree) {
    struct Case {
        const char* name;
        int signal;
        bool macro;
    };
    const Case cases[] = {
        {"SIGTERM, key held", SIGTERM, false}, {"SIGINT, key held", SIGINT, false},
        {"SIGHUP, key held", SIGHUP, false},   {"SIGKILL, key held", SIGKILL, false},
        {"SIGTERM, macro playing", SIGTERM, true}, {"SIGKILL, macro playing", SIGKILL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child child("run");
        ASSERT_TRUE(child.Ready(20000));
        ASSERT_FALSE(GrabbableByOthers(keyboard->Node()));
        ASSERT_TRUE(WaitFor([&] { return !NodeNamed(kVirtualName).empty(); }, 5000));
        NodeReader out(NodeNamed(kVirtualName));
        ASSERT_TRUE(out.Open());
        const int held = c.macro ? Code(kCodeD) : Code(kCodeB);
        keyboard->Key(c.macro ? kCodeD : kCodeA, true);
        if (c.macro) keyboard->Key(kCodeD, false);
        ASSERT_TRUE(WaitFor([&] { return out.IsDown(held); }, 5000));
        child.Signal(c.signal);
        const int status = child.Wait();
        if (c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // The device goes with the process; what the reader saw until then.
        EXPECT_TRUE(WaitFor([&] { return out.Gone(); }, 5000));
        EXPECT_TRUE(out.Down().empty());
        EXPECT_TRUE(out.ReleasedBeforeGone(held));
        if (!c.macro) keyboard->Key(kCodeA, false);
        EXPECT_TRUE(GrabbableByOthers(keyboard->Node()));
    }
}

// --- permissions, as a user meets them ----------------------------------------

// The software keys as the program starts them for a user who is not root:
// the driver helper would go through pkexec. Prints what happened: "driver
// error" with the message and the exit code asked for, or "ready" once a
// keyboard is taken; then waits for SIGTERM.
int ChildAccessMain() {
    Host host;
    host.rows = StartTable();
    softkeys::VHidev::Instance().SetBackend(softkeys::MakeUinputBackend(kVirtualName));
    auto filter = std::make_shared<softkeys::EvdevFilterBackend>();
    softkeys::SoftwareKeys keys(host, host, filter);
    platform::InstallExitSignalHandler([&](int) {
        keys.Shutdown();
        _exit(0);
    });
    if (!keys.StartSoftwareKeys()) {
        std::string message;  // the message is ASCII
        if (!host.messages.empty())
            for (wchar_t c : host.messages[0]) message += static_cast<char>(c);
        std::printf("driver error: %s, exit %d, filter %s\n", message.c_str(), host.exitCode,
                    filter->IsOpen() ? "open" : "closed");
        std::fflush(stdout);
        return 0;
    }
    keys.SetFilterKeyboards({{kVendor, kProduct}});
    keys.LoadSoftwareKeyTable();
    if (!WaitFor([&] { return filter->Filter().Settle(1000) && filter->Filter().KeyboardCount() >= 1; }, 20000)) {
        std::printf("no keyboard taken\n");
        std::fflush(stdout);
        return 4;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}

constexpr const char* kGrantGroup = "4242";  // no name: only the rule below grants it

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The uhid K7 on its cable: its keyboard collection is an event node under a
// HID device named 0003:1209:0001.N, which the package's rule matches.
class GuestSoftKeysAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KEYLOOM_IN_GUEST") || geteuid() != 0)
            GTEST_SKIP() << "changes udev's rules: only as root in the guest (tests/guest/run-guest)";
        ASSERT_EQ(access("/usr/bin/setpriv", X_OK), 0);
        setenv("KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir().c_str(), 1);
        std::string why;
        ASSERT_TRUE(keyboard.Plug(&why)) << why;
    }
    void TearDown() override {
        Shell("rm -f /run/udev/rules.d/70-keyloom.rules && udevadm control --reload && "
              "udevadm trigger --action=change --subsystem-match=input --subsystem-match=misc && udevadm settle");
    }
    std::string EventNode() {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/sys/class/input", ec)) {
            const std::string event = e.path().filename();
            if (event.rfind("event", 0) != 0) continue;
            const std::string real = fs::canonical(e.path(), ec);
            if (real.find(":1209:0001.") != std::string::npos) return "/dev/input/" + event;
        }
        return "";
    }
    guest::UhidKeyboard keyboard{guest::UhidSetup{201, 0, false, {}, {}}};
};

std::string ChildAsUser(const std::string& groups) {
    return "/usr/bin/setpriv --reuid=65534 --regid=65534 " + groups + " -- " + g_self + " --child-access";
}

TEST_F(GuestSoftKeysAccess, WithoutAccessTheDriverErrorWithTheRuleSoftwareKeysWork) {
    const std::string node = EventNode();
    ASSERT_FALSE(node.empty());
    // Without access to /dev/uinput and the event nodes: the driver error,
    // the exit the program then asks for, and the keyboard left alone.
    {
        const testsupport::ProcessResult r =
            testsupport::RunProgram("/bin/sh", {"-c", ChildAsUser("--clear-groups")}, {}, 60000);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "driver error: InstallDriver Error!, exit 0, filter closed\n") << r.err;
        EXPECT_TRUE(GrabbableByOthers(node));
    }

    // The package's rule, with a group grant for uaccess: the guest has no
    // logind seat to give the user the nodes.
    const std::string rules = testsupport::ReadFile(testsupport::RuntimeDir() + "/driver/x86_64/vhidflt.rules");
    ASSERT_NE(rules.find("TAG+=\"uaccess\""), std::string::npos);
    std::string granted = rules;
    for (std::size_t at; (at = granted.find("TAG+=\"uaccess\"")) != std::string::npos;)
        granted.replace(at, std::strlen("TAG+=\"uaccess\""), std::string("GROUP=\"") + kGrantGroup + "\", MODE=\"0660\"");
    testsupport::MakeDirs("/run/udev/rules.d");
    testsupport::WriteFile("/run/udev/rules.d/70-keyloom.rules", granted);
    ASSERT_TRUE(Shell("udevadm control --reload && udevadm trigger --action=change --subsystem-match=input "
                      "--subsystem-match=misc && udevadm settle --timeout=30"));
    struct stat st {};
    ASSERT_EQ(stat("/dev/uinput", &st), 0);
    EXPECT_EQ(std::to_string(st.st_gid), kGrantGroup) << "the rule did not reach /dev/uinput";

    Child child("--child-access", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    std::string("--groups=") + kGrantGroup, "--", g_self, "--child-access"});
    ASSERT_TRUE(child.Ready(30000)) << "the software keys did not start for the user";
    EXPECT_FALSE(GrabbableByOthers(node));
    ASSERT_TRUE(WaitFor([&] { return !NodeNamed(kVirtualName).empty(); }, 5000));
    NodeReader out(NodeNamed(kVirtualName));
    ASSERT_TRUE(keyboard.HoldKeys({kCodeA}));
    EXPECT_TRUE(WaitFor([&] { return out.IsDown(Code(kCodeB)); }, 5000));
    ASSERT_TRUE(keyboard.HoldKeys({}));
    EXPECT_TRUE(WaitFor([&] { return out.Down().empty(); }, 5000));
    child.Signal(SIGTERM);
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(GrabbableByOthers(node));
}

}  // namespace

int main(int argc, char** argv) {
    g_self = fs::canonical("/proc/self/exe");
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return ChildMain();
    if (argc == 2 && std::strcmp(argv[1], "--child-access") == 0) return ChildAccessMain();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
