// The evdev filter with its thread, over fake event nodes: each node is a
// socket pair the test writes input_event records into, and its copy another
// pair the test reads them back from.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "link/softkeys/linux_backends.h"
#include "platform/evdev_filter.h"

using platform::EvdevFilter;
using platform::InputEvent;

namespace {

// Returns one end of a new nonblocking, close-on-exec seqpacket pair and stores the other end in
// other. Seqpacket keeps each write as one message, so a batch from Send arrives whole.
// Nonblocking lets ReadAll stop once nothing is queued.
int SocketPair(int& other) {
    int fds[2] = {-1, -1};
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds);
    other = fds[1];
    return fds[0];
}

// What the test keeps of a node: the far ends, and what the filter did to it.
struct NodeState {
    int eventPeer = -1;  // the test writes the keyboard's events here
    int copyPeer = -1;   // and reads what was passed through here
    // Guards the fields below. FakeNode's methods may be called from the filter's thread while the
    // test reads the same fields.
    std::mutex lock;
    // One entry per Grab call, in call order, so a grab followed by a let-go reads as {true,
    // false}.
    std::vector<bool> grabs;
    // Each SetLed call as (led, on), in the order the filter made them.
    std::vector<std::pair<int, bool>> leds;
    // What KeysDown reports. Tests set it to stand for keys held when the node is opened, or after
    // events were lost.
    std::vector<std::uint16_t> keysDown;
    // Set by the FakeNode constructor and cleared by its destructor, so it tells whether the
    // filter still holds an open node.
    bool open = false;
};

class FakeNode : public platform::EvdevNode {
public:
    // Every construction makes two fresh pairs and overwrites both peers in the state. Tests that
    // read the copy after the node is gone save copyPeer first.
    explicit FakeNode(std::shared_ptr<NodeState> state) : state_(std::move(state)) {
        eventFd_ = SocketPair(state_->eventPeer);
        copyFd_ = SocketPair(state_->copyPeer);
        state_->open = true;
    }
    // Closing the near ends leaves records already sent still queued at the peers, so the test can
    // read a release written just before the node closed.
    ~FakeNode() override {
        close(eventFd_);
        close(copyFd_);
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->open = false;
    }
    int EventFd() const override { return eventFd_; }
    int CopyFd() const override { return copyFd_; }
    // Always succeeds; each call is only recorded.
    bool Grab(bool on) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->grabs.push_back(on);
        return true;
    }
    // Returns a copy taken under the lock, so later changes by the test don't race with the
    // caller.
    std::vector<std::uint16_t> KeysDown() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->keysDown;
    }
    // Num Lock always reads as off.
    bool NumLock() override { return false; }
    void SetLed(std::uint16_t led, bool on) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->leds.emplace_back(led, on);
    }

private:
    std::shared_ptr<NodeState> state_;
    int eventFd_ = -1;
    int copyFd_ = -1;
};

class FakeSystem : public platform::EvdevSystem {
public:
    // State shared by the test and the fake. The test adds nodes, queues hotplug changes and rings
    // the eventfd.
    struct Shared {
        std::mutex lock;
        std::map<std::string, std::shared_ptr<NodeState>> present;
        // Queued by the test and handed over, then cleared, by the next ReadHotplug.
        std::vector<Change> changes;
        // Nothing in FakeSystem closes it, so each test closes it once the filter is gone.
        int hotplug = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // How many of the next Open calls fail. A value of 1 makes only the first attempt return
        // null.
        int failOpens = 0;
        std::map<std::string, platform::InputDeviceId> idOf;  // nodes not listed match any ids
    };
    explicit FakeSystem(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // Returns present nodes that have no id entry or whose id is in ids. With ids {0x1209,0x0001}
    // and {0x1209,0x0002}, event3 is returned and event4 (0x046D,0xC077) is not.
    std::vector<std::string> FindNodes(const std::vector<platform::InputDeviceId>& ids) override {
        std::lock_guard<std::mutex> guard(shared_->lock);
        std::vector<std::string> nodes;
        for (const auto& [name, state] : shared_->present) {
            auto id = shared_->idOf.find(name);
            if (id == shared_->idOf.end() || std::find(ids.begin(), ids.end(), id->second) != ids.end())
                nodes.push_back(name);
        }
        return nodes;
    }
    // While failOpens is positive, each call uses one up and returns null. A node not in present
    // also gives null. The error text is left untouched.
    std::unique_ptr<platform::EvdevNode> Open(const std::string& node, std::string*) override {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->failOpens > 0) {
            --shared_->failOpens;
            return nullptr;
        }
        auto it = shared_->present.find(node);
        if (it == shared_->present.end()) return nullptr;
        return std::make_unique<FakeNode>(it->second);
    }
    int HotplugFd() override { return shared_->hotplug; }
    // One read clears the eventfd's whole count, however many writes rang it. A failed read on an
    // empty counter is ignored. Every queued change is returned whatever ids are asked for.
    std::vector<Change> ReadHotplug(const std::vector<platform::InputDeviceId>&) override {
        std::uint64_t n;
        [[maybe_unused]] auto r = read(shared_->hotplug, &n, sizeof n);
        std::lock_guard<std::mutex> guard(shared_->lock);
        auto changes = shared_->changes;
        shared_->changes.clear();
        return changes;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Builds kernel input_event records with zeroed times and writes them in one call, so the filter
// sees them as a single message. A short write fails the test.
void Send(int fd, std::vector<InputEvent> events) {
    std::vector<input_event> records(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        records[i] = {};
        records[i].type = events[i].type;
        records[i].code = events[i].code;
        records[i].value = events[i].value;
    }
    ASSERT_EQ(write(fd, records.data(), records.size() * sizeof(input_event)),
              static_cast<ssize_t>(records.size() * sizeof(input_event)));
}

// Reads messages until read returns 0 or fails, as it does on an empty nonblocking socket. Each
// record becomes "type:code=value", e.g. a B press is "1:48=1".
std::vector<std::string> ReadAll(int fd) {
    std::vector<std::string> out;
    input_event records[64];
    for (;;) {
        const ssize_t n = read(fd, records, sizeof records);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(input_event)); ++i) {
            out.push_back(std::to_string(records[i].type) + ":" + std::to_string(records[i].code) + "=" +
                          std::to_string(records[i].value));
        }
    }
    return out;
}

InputEvent Key(int code, int value) { return InputEvent{EV_KEY, static_cast<std::uint16_t>(code), value}; }
constexpr InputEvent Syn{EV_SYN, SYN_REPORT, 0};
// Formats a key record the way ReadAll prints it. S is how a SYN_REPORT prints, since EV_SYN and
// SYN_REPORT are both 0.
std::string K(int code, int value) { return "1:" + std::to_string(code) + "=" + std::to_string(value); }
const std::string S = "0:0=0";
using Lines = std::vector<std::string>;

// The fixture's one node, event7, has no idOf entry, so it matches the filter's id list.
struct EvdevFilterTest : ::testing::Test {
    std::shared_ptr<FakeSystem::Shared> shared = std::make_shared<FakeSystem::Shared>();
    std::shared_ptr<NodeState> node = std::make_shared<NodeState>();
    std::unique_ptr<EvdevFilter> filter;

    // The filter is started and settled before each test, so event7 is already opened but not
    // grabbed when the test body runs.
    void SetUp() override {
        shared->present["/dev/input/event7"] = node;
        filter = std::make_unique<EvdevFilter>(std::vector<platform::InputDeviceId>{{0x1209, 0x0001}},
                                               std::make_unique<FakeSystem>(shared));
        ASSERT_TRUE(filter->Start());
        ASSERT_TRUE(filter->Settle(5000));
    }
    // The filter is destroyed before the eventfd it was given is closed, so the fd stays valid for
    // the filter's whole life.
    void TearDown() override {
        filter.reset();
        close(shared->hotplug);
    }
    void Settle() { ASSERT_TRUE(filter->Settle(5000)); }
    std::vector<bool> Grabs() {
        std::lock_guard<std::mutex> guard(node->lock);
        return node->grabs;
    }
};

}  // namespace

TEST_F(EvdevFilterTest, TableKeysAreReportedEverythingElsePassesThrough) {
    EXPECT_EQ(filter->KeyboardCount(), 1);
    // Opening alone does not grab; the grab only comes once a table is set.
    EXPECT_TRUE(Grabs().empty());
    filter->SetTable({{KEY_A, 4}});
    Settle();
    EXPECT_EQ(Grabs(), std::vector<bool>{true});

    Send(node->eventPeer, {InputEvent{EV_MSC, MSC_SCAN, 0x70005}, Key(KEY_B, 1), Syn});
    // A press, repeat and release match the table. Those three are withheld from the copy, but
    // their SYN_REPORTs still pass through.
    Send(node->eventPeer, {Key(KEY_A, 1), Syn, Key(KEY_A, 2), Syn, Key(KEY_B, 0), Syn, Key(KEY_A, 0), Syn});
    Settle();
    // The scan record passes through with 0x70005 printed in decimal as 458757. After it come the
    // B press, its report, three reports from the A batch, the B release and two more reports.
    EXPECT_EQ(ReadAll(node->copyPeer), (Lines{"4:4=458757", K(KEY_B, 1), S, S, S, K(KEY_B, 0), S, S}));
    platform::FilterKeyEvent event;
    ASSERT_EQ(filter->Events().Wait(event), platform::FilterWait::Event);
    EXPECT_EQ(event.keyCode, 4);
    EXPECT_EQ(event.usagePage, 7);
    EXPECT_TRUE(event.pressed);
    // Only two events are queued, press and release. The repeat (value 2) adds nothing, as the
    // zero size shows.
    ASSERT_EQ(filter->Events().Wait(event), platform::FilterWait::Event);
    EXPECT_FALSE(event.pressed);
    EXPECT_EQ(filter->Events().Size(), 0u);
}

TEST_F(EvdevFilterTest, LedsTheSystemSetsOnTheCopyReachTheKeyboard) {
    // LED records written to the copy's peer arrive on the node's copy fd and are turned into
    // SetLed calls in order, with value 1 read as on.
    Send(node->copyPeer, {InputEvent{EV_LED, LED_NUML, 1}, InputEvent{EV_LED, LED_CAPSL, 0}, Syn});
    Settle();
    std::lock_guard<std::mutex> guard(node->lock);
    EXPECT_EQ(node->leds, (std::vector<std::pair<int, bool>>{{LED_NUML, true}, {LED_CAPSL, false}}));
}

TEST_F(EvdevFilterTest, UnpluggedKeyboardIsLetGoAndReportedLost) {
    filter->SetTable({{KEY_A, 4}});
    Send(node->eventPeer, {Key(KEY_A, 1), Syn});
    Settle();
    close(node->eventPeer);  // the node reads as ended
    node->eventPeer = -1;
    Settle();
    EXPECT_EQ(filter->KeyboardCount(), 0);
    // The ended node has been destroyed, not just dropped from the count.
    EXPECT_FALSE(node->open);
    platform::FilterKeyEvent event;
    ASSERT_EQ(filter->Events().Wait(event), platform::FilterWait::Event);  // A down
    ASSERT_EQ(filter->Events().Wait(event), platform::FilterWait::Event);  // A released with the keyboard
    EXPECT_FALSE(event.pressed);
    EXPECT_EQ(filter->Events().Wait(event), platform::FilterWait::KeyboardLost);
}

TEST_F(EvdevFilterTest, KeyboardsThatComeLaterAreFiltered) {
    filter->SetTable({{KEY_A, 4}});
    auto later = std::make_shared<NodeState>();
    later->keysDown = {KEY_ENTER};  // Enter still down from typing the command that plugged it in
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->present["/dev/input/event9"] = later;
        shared->changes.push_back({true, "/dev/input/event9"});
        // With one failed Open, the count reaching 2 shows the filter tried the node again.
        shared->failOpens = 1;  // permissions not there yet on the first try
    }
    const std::uint64_t one = 1;
    // An eventfd write must be exactly 8 bytes.
    ASSERT_EQ(write(shared->hotplug, &one, sizeof one), 8);
    // Polls for up to 100 × 20 ms, two seconds, for the hotplug to be handled.
    for (int i = 0; i < 100 && filter->KeyboardCount() < 2; ++i) usleep(20000);
    ASSERT_EQ(filter->KeyboardCount(), 2);
    Settle();
    // KeysDown reports Enter held, so the grab waits.
    EXPECT_TRUE(later->grabs.empty());  // Enter is held: no grab yet
    // Releasing Enter on the new node lets the grab happen.
    Send(later->eventPeer, {Key(KEY_ENTER, 0), Syn});
    Settle();
    {
        std::lock_guard<std::mutex> guard(later->lock);
        EXPECT_EQ(later->grabs, std::vector<bool>{true});
    }

    {
        std::lock_guard<std::mutex> guard(shared->lock);
        // The node stays in present, so only the queued removal makes the filter let it go.
        shared->changes.push_back({false, "/dev/input/event9"});
    }
    ASSERT_EQ(write(shared->hotplug, &one, sizeof one), 8);
    for (int i = 0; i < 100 && filter->KeyboardCount() > 1; ++i) usleep(20000);
    EXPECT_EQ(filter->KeyboardCount(), 1);
}

TEST_F(EvdevFilterTest, LostEventsAreMadeGoodFromTheKeyState) {
    filter->SetTable({{KEY_A, 4}});
    Send(node->eventPeer, {Key(KEY_C, 1), Syn});
    Settle();
    // Drops the C press and its report so that only output caused by the drop is checked.
    ReadAll(node->copyPeer);
    {
        std::lock_guard<std::mutex> guard(node->lock);
        node->keysDown = {};  // C went up while events were lost
    }
    // After SYN_DROPPED, KeysDown shows C no longer held. The copy then gets a made-up C release
    // and report, while the X press and report after the drop are not expected on it.
    Send(node->eventPeer, {InputEvent{EV_SYN, SYN_DROPPED, 0}, Key(KEY_X, 1), Syn});
    Settle();
    EXPECT_EQ(ReadAll(node->copyPeer), (Lines{K(KEY_C, 0), S}));
}

TEST_F(EvdevFilterTest, StopLeavesNothingHeldOrGrabbed) {
    filter->SetTable({{KEY_A, 4}});
    Send(node->eventPeer, {Key(KEY_C, 1), Syn, Key(KEY_A, 1), Syn});
    Settle();
    ReadAll(node->copyPeer);
    // Stop destroys the node, so the peer is read through this saved copy.
    const int copyPeer = node->copyPeer;
    filter->Stop();
    // C was passed through, so Stop writes its release. A was only reported, so its release goes
    // to the event queue instead.
    EXPECT_EQ(ReadAll(copyPeer), (Lines{K(KEY_C, 0), S}));
    EXPECT_EQ(Grabs(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(node->open);
    platform::FilterKeyEvent event;
    ASSERT_EQ(filter->Events().Wait(event), platform::FilterWait::Event);
    ASSERT_EQ(filter->Events().Wait(event), platform::FilterWait::Event);
    EXPECT_EQ(event.keyCode, 4);
    EXPECT_FALSE(event.pressed);
}

namespace {
// Records each hook call. Returning true keeps the key from the copy; 'B' returns false and
// passes.
class KeepingSink : public platform::KeyCaptureSink {
public:
    bool OnHookKey(unsigned message, const platform::KeyHookRecord& record) override {
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(message, record.vkCode);
        return record.vkCode != 'B';  // B goes on, the rest is kept
    }
    std::mutex lock;
    std::vector<std::pair<unsigned, std::uint32_t>> seen;
};
}  // namespace

// A capture sink alone grabs the keyboard, with no table set.
TEST_F(EvdevFilterTest, CaptureSeesEveryKeyOnTheFiltersThread) {
    auto sink = std::make_shared<KeepingSink>();
    filter->SetCapture(sink);
    Settle();
    EXPECT_EQ(Grabs(), std::vector<bool>{true});
    Send(node->eventPeer, {Key(KEY_A, 1), Syn, Key(KEY_A, 0), Syn, Key(KEY_B, 1), Syn, Key(KEY_B, 0), Syn});
    Settle();
    {
        std::lock_guard<std::mutex> guard(sink->lock);
        EXPECT_EQ(sink->seen, (std::vector<std::pair<unsigned, std::uint32_t>>{
                                  {platform::kWmKeyDown, 'A'},
                                  {platform::kWmKeyUp, 'A'},
                                  {platform::kWmKeyDown, 'B'},
                                  {platform::kWmKeyUp, 'B'}}));
    }
    // A's records are kept by the sink and only their reports pass; B's records pass with theirs.
    EXPECT_EQ(ReadAll(node->copyPeer), (Lines{S, S, K(KEY_B, 1), S, K(KEY_B, 0), S}));
    filter->SetCapture(nullptr);
    Settle();
    // Clearing the only capture with no table lets the keyboard go.
    EXPECT_EQ(Grabs(), (std::vector<bool>{true, false}));
}

// The filter is opened before the device description says which keyboards
// to take; the ids come later through the backend and may change again.
TEST(EvdevFilterKeyboards, IdsGivenAfterTheStartTakeAndLetGoKeyboards) {
    auto shared = std::make_shared<FakeSystem::Shared>();
    auto keyboard = std::make_shared<NodeState>();
    auto mouse = std::make_shared<NodeState>();
    shared->present["/dev/input/event3"] = keyboard;
    shared->present["/dev/input/event4"] = mouse;
    shared->idOf["/dev/input/event3"] = {0x1209, 0x0001};
    shared->idOf["/dev/input/event4"] = {0x046D, 0xC077};
    {
        // The backend starts with an empty id list, so Open takes no keyboard and the count stays
        // 0.
        softkeys::EvdevFilterBackend backend({}, std::make_unique<FakeSystem>(shared));
        platform::EvdevFilter& filter = backend.Filter();
        ASSERT_TRUE(backend.Open());
        ASSERT_TRUE(filter.Settle(5000));
        EXPECT_EQ(filter.KeyboardCount(), 0);

        std::vector<std::uint8_t> table(1024, 0);
        table[0] = 4;  // A
        table[2] = 7;
        table[3] = 2;
        backend.SetTable(table);
        // Only event3 has a listed id; the second id matches no present node, and the mouse is
        // never opened.
        backend.SetKeyboards({{0x1209, 0x0001}, {0x1209, 0x0002}});
        ASSERT_TRUE(filter.Settle(5000));
        EXPECT_EQ(filter.KeyboardCount(), 1);
        EXPECT_TRUE(keyboard->open);
        EXPECT_FALSE(mouse->open);
        {
            std::lock_guard<std::mutex> guard(keyboard->lock);
            EXPECT_EQ(keyboard->grabs, std::vector<bool>{true});
        }
        // Saved because the node's peers are lost when the filter closes it below.
        const int copyPeer = keyboard->copyPeer;
        Send(keyboard->eventPeer, {Key(KEY_C, 1), Syn});
        ASSERT_TRUE(filter.Settle(5000));
        EXPECT_EQ(ReadAll(copyPeer), (Lines{K(KEY_C, 1), S}));

        // Another keyboard named instead: the first is let go, its held key
        // released, and it is not reported lost (it is still plugged in).
        backend.SetKeyboards({{0x1209, 0x0002}});
        ASSERT_TRUE(filter.Settle(5000));
        EXPECT_EQ(filter.KeyboardCount(), 0);
        EXPECT_FALSE(keyboard->open);
        // The C press passed through earlier, so letting the keyboard go writes its release to the
        // copy.
        EXPECT_EQ(ReadAll(copyPeer), (Lines{K(KEY_C, 0), S}));
        {
            std::lock_guard<std::mutex> guard(keyboard->lock);
            EXPECT_EQ(keyboard->grabs, (std::vector<bool>{true, false}));
        }
        // Letting go on a changed id list queues no KeyboardLost and no key event.
        EXPECT_EQ(filter.Events().Size(), 0u);
    }
    // Closed only after the backend's scope ends, so its filter never outlives the eventfd.
    close(shared->hotplug);
}
