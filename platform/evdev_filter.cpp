/*
 * Filters physical keyboards through evdev on one worker thread. Event nodes whose udev vendor and
 * product ids match are found at start and on hotplug, and each is opened with a uinput
 * pass-through copy; FilterCore decides per event, through CoreSink, whether it goes into the
 * copy, is reported as a software key, or changes a grab. SetTable, SetCapture and SetDeviceIds
 * never touch the nodes: they leave pending values under lock_, bump asked_ and wake the thread
 * through an eventfd, and Settle waits until applied_ reaches its request. When Run leaves its
 * loop it detaches every node.
 */
#include "platform/evdev_filter.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/uinput_device.h"

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// The real system: libudev finds and watches the nodes, libevdev copies them.

std::optional<std::uint16_t> HexAttribute(udev_device* dev, const char* name) {
    // Parses a hex sysfs attribute such as "1a2b" into 0x1A2B; a missing, empty or non-numeric
    // value, or one above 0xFFFF, gives no value.
    const char* text = udev_device_get_sysattr_value(dev, name);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 16);
    if (end == text || v > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

constexpr std::string_view kCopySuffix = " (pass-through)";

bool Matches(udev_device* dev, const std::vector<InputDeviceId>& ids) {
    const char* sysname = udev_device_get_sysname(dev);
    const char* devpath = udev_device_get_devpath(dev);
    // Only eventN nodes with an input parent are candidates.
    if (!sysname || std::strncmp(sysname, "event", 5) != 0) return false;
    if (!devpath) return false;
    udev_device* input = udev_device_get_parent_with_subsystem_devtype(dev, "input", nullptr);
    if (!input) return false;
    // A pass-through copy carries the keyboard's ids: it must never be taken
    // for the keyboard (the virtual keyboard has ids of its own). Other
    // virtual devices count: keyboards over Bluetooth LE come through uhid,
    // whose devices live under /devices/virtual as uinput's do.
    const char* name = udev_device_get_sysattr_value(input, "name");
    if (name && std::string_view(name).ends_with(kCopySuffix)) return false;
    const auto vendor = HexAttribute(input, "id/vendor");
    const auto product = HexAttribute(input, "id/product");
    if (!vendor || !product) return false;
    // A match needs vendor and product equal to one pair of the list, so an empty list matches
    // nothing.
    return std::find(ids.begin(), ids.end(), InputDeviceId{*vendor, *product}) != ids.end();
}

class LibevdevNode final : public EvdevNode {
public:
    LibevdevNode(int fd, libevdev* dev, libevdev_uinput* copy) : fd_(fd), dev_(dev), copy_(copy) {}
    // Owns the node's descriptor, its libevdev handle and the uinput copy; a held grab is released
    // before they are freed.
    ~LibevdevNode() override {
        if (grabbed_) ioctl(fd_, EVIOCGRAB, 0);
        libevdev_uinput_destroy(copy_);
        libevdev_free(dev_);
        ::close(fd_);
    }
    int EventFd() const override { return fd_; }
    int CopyFd() const override { return libevdev_uinput_get_fd(copy_); }
    bool Grab(bool on) override {
        if (ioctl(fd_, EVIOCGRAB, on ? 1 : 0) != 0) return false;
        grabbed_ = on;
        return true;
    }
    std::vector<std::uint16_t> KeysDown() override {
        // One bit per key code: code 30 is bit 6 of byte 3. A failed ioctl reports no key down.
        unsigned char bits[KEY_MAX / 8 + 1] = {};
        std::vector<std::uint16_t> down;
        if (ioctl(fd_, EVIOCGKEY(sizeof bits), bits) < 0) return down;
        for (int code = 0; code <= KEY_MAX; ++code) {
            if (bits[code / 8] & (1 << (code % 8))) down.push_back(static_cast<std::uint16_t>(code));
        }
        return down;
    }
    bool NumLock() override {
        unsigned char bits[LED_MAX / 8 + 1] = {};
        // A failed read counts as NumLock off.
        if (ioctl(fd_, EVIOCGLED(sizeof bits), bits) < 0) return false;
        return bits[LED_NUML / 8] & (1 << (LED_NUML % 8));
    }
    void SetLed(std::uint16_t led, bool on) override {
        // The LED event is followed by SYN_REPORT so the device takes it as one report.
        WriteInputEvents(fd_, {InputEvent{EV_LED, led, on ? 1 : 0}, InputEvent{EV_SYN, SYN_REPORT, 0}});
    }

private:
    int fd_;
    libevdev* dev_;
    libevdev_uinput* copy_;
    bool grabbed_ = false;
};

class UdevSystem final : public EvdevSystem {
public:
    UdevSystem() : udev_(udev_new()) {}
    ~UdevSystem() override {
        if (monitor_) udev_monitor_unref(monitor_);
        if (udev_) udev_unref(udev_);
    }

    std::vector<std::string> FindNodes(const std::vector<InputDeviceId>& ids) override {
        std::vector<std::string> nodes;
        if (!udev_) return nodes;
        udev_enumerate* e = udev_enumerate_new(udev_);
        udev_enumerate_add_match_subsystem(e, "input");
        udev_enumerate_add_match_sysname(e, "event*");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
            if (!dev) continue;
            const char* node = udev_device_get_devnode(dev);
            if (node && Matches(dev, ids)) nodes.emplace_back(node);
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
        // Sorted, so the order of attaching does not depend on udev's enumeration order.
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    }

    std::unique_ptr<EvdevNode> Open(const std::string& node, std::string* error) override {
        auto fail = [&](const std::string& what) -> std::unique_ptr<EvdevNode> {
            if (error) *error = what + " " + node;
            return nullptr;
        };
        // Read-write so LEDs can be set; read-only still filters.
        int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A node that opens neither way is reported with errno's text.
        if (fd < 0) return fail(std::string("cannot open (") + std::strerror(errno) + ")");
        libevdev* dev = nullptr;
        // The descriptor is closed here because no node object owns it yet.
        if (libevdev_new_from_fd(fd, &dev) < 0) {
            ::close(fd);
            return fail("not an input device:");
        }
        std::string name = libevdev_get_name(dev) ? libevdev_get_name(dev) : "keyboard";
        // uinput keeps 79 bytes of a name: the suffix that tells a copy from
        // the keyboard must survive that.
        name.resize(std::min(name.size(), std::size_t{79} - kCopySuffix.size()));
        libevdev_set_name(dev, (name + std::string(kCopySuffix)).c_str());
        libevdev_uinput* copy = nullptr;
        // The copy mirrors the keyboard's capabilities under the suffixed name; in managed mode
        // libevdev opens uinput itself.
        const int rc = libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &copy);
        if (rc < 0) {
            libevdev_free(dev);
            ::close(fd);
            return fail(std::string("cannot create the pass-through copy (") + std::strerror(-rc) + ") of");
        }
        const int copyFd = libevdev_uinput_get_fd(copy);
        // Non-blocking, so ReadCopy's loop ends when the copy has nothing more to read.
        fcntl(copyFd, F_SETFL, fcntl(copyFd, F_GETFL) | O_NONBLOCK);
        return std::make_unique<LibevdevNode>(fd, dev, copy);
    }

    int HotplugFd() override {
        if (!udev_) return -1;
        // Created on the first call and reused; on failure -1 is returned, and Run, which calls
        // this once, then polls without hotplug.
        if (!monitor_) {
            // udevd's events come after its rules ran, so permissions are in
            // place; without udevd only the kernel's own events exist.
            const bool udevd = access("/run/udev/control", F_OK) == 0;
            monitor_ = udev_monitor_new_from_netlink(udev_, udevd ? "udev" : "kernel");
            if (!monitor_) return -1;
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "input", nullptr);
            if (udev_monitor_enable_receiving(monitor_) < 0) {
                udev_monitor_unref(monitor_);
                monitor_ = nullptr;
                return -1;
            }
        }
        return udev_monitor_get_fd(monitor_);
    }

    std::vector<Change> ReadHotplug(const std::vector<InputDeviceId>& ids) override {
        std::vector<Change> changes;
        if (!monitor_) return changes;
        // Drains every queued event; an add counts only for a matching node, a remove for any
        // node, and Run ignores removes of nodes it does not hold.
        while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
            const char* action = udev_device_get_action(dev);
            const char* node = udev_device_get_devnode(dev);
            if (action && node) {
                if (std::strcmp(action, "add") == 0 && Matches(dev, ids)) {
                    changes.push_back(Change{true, node});
                } else if (std::strcmp(action, "remove") == 0) {
                    changes.push_back(Change{false, node});
                }
            }
            udev_device_unref(dev);
        }
        return changes;
    }

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

// A node that keeps failing is tried kOpenTries times in all, the retries happening when a poll
// waits kRetryIntervalMs with nothing ready, and is then dropped.
constexpr int kOpenTries = 8;          // a node that just appeared may not be accessible yet
constexpr int kRetryIntervalMs = 250;

}  // namespace

std::unique_ptr<EvdevSystem> MakeEvdevSystem() { return std::make_unique<UdevSystem>(); }

// ---------------------------------------------------------------------------

struct EvdevFilter::Open {
    std::string node;
    std::unique_ptr<EvdevNode> dev;
    std::vector<InputEvent> out;  // passed-through events of this batch
    bool dropping = false;        // between SYN_DROPPED and the next SYN_REPORT
};

class EvdevFilter::CoreSink final : public FilterCore::Sink {
public:
    explicit CoreSink(EvdevFilter& filter) : filter_(filter) {}
    void Forward(int device, const InputEvent& event) override {
        // Events for a device no longer in nodes_ are dropped.
        auto it = filter_.nodes_.find(device);
        if (it != filter_.nodes_.end()) it->second->out.push_back(event);
    }
    void Report(std::uint16_t keyCode, bool pressed) override {
        // Reported keys go to the events_ queue that Events() hands out.
        filter_.events_.PushKey(FilterKeyEvent{keyCode, 7, pressed});
    }
    bool Grab(int device, bool on) override {
        auto it = filter_.nodes_.find(device);
        // Releasing an unknown device succeeds; grabbing one fails.
        if (it == filter_.nodes_.end()) return !on;
        // Passed-through events must reach the copy before the grab changes.
        filter_.Flush();
        return it->second->dev->Grab(on);
    }

private:
    EvdevFilter& filter_;
};

EvdevFilter::EvdevFilter(std::vector<InputDeviceId> ids, std::unique_ptr<EvdevSystem> system)
    : ids_(std::move(ids)), system_(system ? std::move(system) : MakeEvdevSystem()) {
    // The sink is made before the core, which is built over it.
    sink_ = std::make_unique<CoreSink>(*this);
    core_ = std::make_unique<FilterCore>(*sink_);
}

EvdevFilter::~EvdevFilter() { Stop(); }

bool EvdevFilter::Start() {
    // While the thread runs, Start does nothing and succeeds.
    if (thread_.joinable()) return true;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without the eventfd no thread starts and Start fails.
    if (wakeFd_ < 0) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void EvdevFilter::Stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    Wake();
    // The thread detaches every node before join returns; the eventfd is closed only after.
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
    // Wakes any Settle still waiting; its predicate sees stop_, so it returns false unless
    // applied_ already reached its target.
    settled_.notify_all();
}

void EvdevFilter::Wake() {
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0) {
        // The eventfd counter adds up, so several wakes before the thread reads give one wake-up.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void EvdevFilter::SetTable(std::vector<std::pair<std::uint16_t, std::uint16_t>> entries) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // A newer table replaces one not yet applied; only the last of several calls between
        // rounds takes effect.
        pendingTable_ = std::move(entries);
        ++asked_;
    }
    Wake();
}

void EvdevFilter::SetCapture(std::shared_ptr<KeyCaptureSink> sink) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        pendingCapture_ = std::move(sink);
        captureChanged_ = true;
        ++asked_;
    }
    Wake();
}

void EvdevFilter::SetDeviceIds(std::vector<InputDeviceId> ids) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        pendingIds_ = std::move(ids);
        ++asked_;
    }
    Wake();
}

// Trace: asked_ 4 gives target 5; the thread's next round snapshots 5, applies the pending
// commands and sets applied_ to 5, and Settle returns true. It returns false when the thread is
// not running, on timeout, or when stopping comes first.
bool EvdevFilter::Settle(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!thread_.joinable()) return false;
    const std::uint64_t target = ++asked_;
    guard.unlock();
    Wake();
    guard.lock();
    return settled_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [&] { return applied_ >= target || stop_; }) &&
           applied_ >= target;
}

void EvdevFilter::ApplyCommands() {
    std::optional<std::vector<std::pair<std::uint16_t, std::uint16_t>>> table;
    std::optional<std::vector<InputDeviceId>> ids;
    bool captureChanged = false;
    std::shared_ptr<KeyCaptureSink> capture;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Pending values are taken under the lock and applied outside it, so callers never wait on
        // device work.
        ids.swap(pendingIds_);
        table.swap(pendingTable_);
        std::swap(captureChanged, captureChanged_);
        // The capture is copied, not taken, and applied only when the flag was set.
        capture = pendingCapture_;
    }
    if (ids) {
        ids_ = std::move(*ids);
        // Ids are applied first: Rematch detaches nodes that no longer match before the table
        // changes.
        Rematch();
    }
    if (table) core_->SetTable(*table);
    if (captureChanged) {
        capture_ = std::move(capture);
        // The core learns only whether a capture sink exists; the sink itself stays in capture_
        // for ReadNode.
        core_->SetCapture(capture_ != nullptr);
    }
}

void EvdevFilter::Attach(const std::string& node) {
    // A node already open is not opened twice.
    for (const auto& [id, open] : nodes_) {
        if (open->node == node) return;
    }
    std::string error;
    auto dev = system_->Open(node, &error);
    if (!dev) {
        // The first failure queues the node with kOpenTries - 1 tries left; each later failure
        // takes one, and at zero the node is dropped.
        auto it = std::find_if(retry_.begin(), retry_.end(), [&](const auto& r) { return r.first == node; });
        if (it == retry_.end()) {
            retry_.emplace_back(node, kOpenTries - 1);
        } else if (--it->second <= 0) {
            retry_.erase(it);
        }
        return;
    }
    // A successful open clears any retry entry for the node.
    retry_.erase(std::remove_if(retry_.begin(), retry_.end(), [&](const auto& r) { return r.first == node; }),
                 retry_.end());
    // Ids only grow, so an id from an older poll round never names a newer node.
    const int id = nextId_++;
    auto open = std::make_unique<Open>();
    open->node = node;
    // The keys already down and the NumLock state are read before the device moves into the node,
    // and the core gets them as its starting state.
    const auto down = dev->KeysDown();
    const bool numLock = dev->NumLock();
    open->dev = std::move(dev);
    nodes_[id] = std::move(open);
    keyboards_.store(static_cast<int>(nodes_.size()));
    core_->AddDevice(id, down, numLock);
}

void EvdevFilter::Rematch() {
    const std::vector<std::string> wanted = system_->FindNodes(ids_);
    auto isWanted = [&](const std::string& node) { return std::find(wanted.begin(), wanted.end(), node) != wanted.end(); };
    std::vector<int> unwanted;
    for (const auto& [id, open] : nodes_)
        if (!isWanted(open->node)) unwanted.push_back(id);
    // Let go, not lost: the keyboard is still there, only no longer ours.
    for (int id : unwanted) Detach(id, false);
    // Retries for nodes that no longer match are dropped; Attach then skips wanted nodes that are
    // already open.
    retry_.erase(std::remove_if(retry_.begin(), retry_.end(), [&](const auto& r) { return !isWanted(r.first); }),
                 retry_.end());
    for (const auto& node : wanted) Attach(node);
}

void EvdevFilter::Detach(int id, bool lost) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    core_->RemoveDevice(id);  // releases along the routes, into `out`
    // The releases reach the copy before it is destroyed with the node.
    Flush();
    nodes_.erase(it);
    keyboards_.store(static_cast<int>(nodes_.size()));
    // Only a lost keyboard is reported; one that is let go is silent.
    if (lost) events_.PushKeyboardLost();
}

void EvdevFilter::Flush() {
    for (auto& [id, open] : nodes_) {
        if (open->out.empty()) continue;
        // Each node's batch goes to its own copy in one write, then the buffer is emptied.
        WriteInputEvents(open->dev->CopyFd(), open->out);
        open->out.clear();
    }
}

void EvdevFilter::ReadNode(int id) {
    Open& open = *nodes_.at(id);
    input_event records[64];
    // Everything readable now, so that what came before a Settle is handled.
    for (;;) {
        // EINTR retries and EAGAIN means drained; end of file, any other error or a partial record
        // detaches the node as lost.
        const ssize_t n = ::read(open.dev->EventFd(), records, sizeof records);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0 || n % static_cast<ssize_t>(sizeof(input_event)) != 0) {
            Detach(id, true);  // ENODEV: unplugged
            return;
        }
        const int count = static_cast<int>(n / static_cast<ssize_t>(sizeof(input_event)));
        for (int i = 0; i < count; ++i) {
            const InputEvent ev{records[i].type, records[i].code, records[i].value};
            if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
                // After SYN_DROPPED, events are skipped until the next SYN_REPORT, and then the
                // core is resynced to the keys actually down.
                open.dropping = true;
                continue;
            }
            if (open.dropping) {
                if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
                    open.dropping = false;
                    core_->Resync(id, open.dev->KeysDown());
                }
                continue;
            }
            // kept is the capture sink's verdict on the event and goes to the core with it;
            // without a sink or an offer it stays false.
            bool kept = false;
            if (capture_) {
                if (const auto offer = core_->OfferFor(id, ev)) {
                    // Passed-through events go out before the hook decides, so
                    // they keep their order with what the hook may cause.
                    Flush();
                    kept = capture_->OnHookKey(offer->message, offer->record);
                }
            }
            core_->OnEvent(id, ev, kept);
        }
        // Each batch's pass-through reaches the copy before the next read.
        Flush();
    }
}

void EvdevFilter::ReadCopy(int id) {
    Open& open = *nodes_.at(id);
    // The copy is read only for LED changes; any other event on it is ignored.
    input_event records[16];
    for (;;) {
        const ssize_t n = ::read(open.dev->CopyFd(), records, sizeof records);
        if (n < 0 && errno == EINTR) continue;
        // No data, an error or end of file stops reading; a partial record at the end is not
        // counted.
        if (n <= 0) return;
        const int count = static_cast<int>(n / static_cast<ssize_t>(sizeof(input_event)));
        for (int i = 0; i < count; ++i) {
            // The system switched an LED of the copy: show it on the keyboard.
            if (records[i].type == EV_LED) open.dev->SetLed(records[i].code, records[i].value != 0);
        }
    }
}

void EvdevFilter::Run() {
    {
        // Ids given before the start are the ones to look for first.
        std::lock_guard<std::mutex> guard(lock_);
        if (pendingIds_) {
            ids_ = std::move(*pendingIds_);
            pendingIds_.reset();
        }
    }
    // Nodes present at start are attached before hotplug watching begins.
    for (const auto& node : system_->FindNodes(ids_)) Attach(node);
    const int hotplugFd = system_->HotplugFd();
    for (;;) {
        std::uint64_t snapshot = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) break;
            // asked_ is read before ApplyCommands, so every request counted up to the snapshot is
            // applied by the end of the round.
            snapshot = asked_;
        }
        ApplyCommands();
        Flush();

        // The poll set is rebuilt every round because nodes come and go; owners runs parallel to
        // fds from firstNode on.
        std::vector<pollfd> fds;
        std::vector<std::pair<int, bool>> owners;  // node id, copy fd
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        if (hotplugFd >= 0) fds.push_back(pollfd{hotplugFd, POLLIN, 0});
        const std::size_t firstNode = fds.size();
        for (const auto& [id, open] : nodes_) {
            fds.push_back(pollfd{open->dev->EventFd(), POLLIN, 0});
            owners.emplace_back(id, false);
            if (open->dev->CopyFd() >= 0) {
                fds.push_back(pollfd{open->dev->CopyFd(), POLLIN, 0});
                owners.emplace_back(id, true);
            }
        }
        // The wait is unbounded unless opens are waiting to be retried.
        const int timeout = retry_.empty() ? -1 : kRetryIntervalMs;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // A poll error other than EINTR ends the loop, and every node is then detached.
        if (ready < 0 && errno != EINTR) break;

        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the eventfd counter; the snapshot is renewed so requests behind this
            // wake count as applied.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            {
                std::lock_guard<std::mutex> guard(lock_);
                snapshot = asked_;
            }
            ApplyCommands();
            Flush();
        }
        if (hotplugFd >= 0 && (fds[1].revents & POLLIN)) {
            // A removed node is detached as lost only when it is one of ours.
            for (const auto& change : system_->ReadHotplug(ids_)) {
                if (change.added) {
                    Attach(change.node);
                    continue;
                }
                for (const auto& [id, open] : nodes_) {
                    if (open->node == change.node) {
                        Detach(id, true);
                        break;
                    }
                }
            }
        }
        for (std::size_t i = firstNode; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const auto [id, copy] = owners[i - firstNode];
            if (!nodes_.count(id)) continue;  // detached earlier in this round
            // The copy is read only on POLLIN; a keyboard node is read on any event, so an error
            // or hangup shows up as a failed read and detaches it.
            if (copy) {
                if (fds[i].revents & POLLIN) ReadCopy(id);
            } else {
                ReadNode(id);
            }
        }
        // Retries run only when the poll timed out; a copy of retry_ is walked because Attach
        // changes it.
        if (!retry_.empty() && ready == 0) {
            const auto pending = retry_;
            for (const auto& r : pending) Attach(r.first);
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            // max keeps applied_ from going back; Settle waiters recheck it on the notify.
            applied_ = std::max(applied_, snapshot);
        }
        settled_.notify_all();
    }
    // Leave nothing grabbed or held.
    std::vector<int> ids;
    for (const auto& [id, open] : nodes_) ids.push_back(id);
    // Detached as let go, so no keyboard-lost event is queued while stopping; the core still
    // releases held keys into the copies.
    for (int id : ids) Detach(id, false);
    retry_.clear();
}

}  // namespace platform
