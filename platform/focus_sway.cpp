// The sway source (and other compositors that speak sway's IPC): window and
// workspace events over $SWAYSOCK. Each message is "i3-ipc", a 32-bit length
// and a 32-bit type in the machine's order, then JSON. The thread sleeps in
// poll() on the socket and a wake-up pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/focus_source.h"

namespace platform {
namespace {

using nlohmann::json;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kWindowEvent = 0x80000003;
constexpr std::uint32_t kWorkspaceEvent = 0x80000000;
// A tree of a few hundred windows is far below this; anything larger is not sway.
constexpr std::uint32_t kMaxMessage = 64u << 20;

int Connect(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool Send(int fd, std::uint32_t type, const std::string& payload) {
    char header[14];
    std::memcpy(header, kMagic, 6);
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(header + 6, &length, 4);
    std::memcpy(header + 10, &type, 4);
    return WriteAll(fd, header, sizeof header) && WriteAll(fd, payload.data(), payload.size());
}

bool Receive(int fd, std::uint32_t& type, std::string& payload) {
    char header[14];
    if (!ReadAll(fd, header, sizeof header) || std::memcmp(header, kMagic, 6) != 0) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, header + 6, 4);
    std::memcpy(&type, header + 10, 4);
    if (length > kMaxMessage) return false;
    payload.resize(length);
    return ReadAll(fd, payload.data(), length);
}

// The names of a window node: app id, or the X11 instance and class under XWayland.
FocusNames NodeNames(const json& node) {
    FocusNames names;
    if (node.contains("app_id") && node["app_id"].is_string()) names.push_back(node["app_id"].get<std::string>());
    if (node.contains("window_properties") && node["window_properties"].is_object()) {
        const json& p = node["window_properties"];
        for (const char* key : {"instance", "class"})
            if (p.contains(key) && p[key].is_string()) names.push_back(p[key].get<std::string>());
    }
    return names;
}

bool IsWindow(const json& node) {
    return node.is_object() && (node.value("type", "") == "con" || node.value("type", "") == "floating_con") &&
           (node.contains("app_id") || node.contains("window_properties")) &&
           (!node.contains("nodes") || node["nodes"].empty());
}

// Depth-first over tiled and floating children.
template <typename Fn>
void Walk(const json& node, Fn&& fn) {
    if (!node.is_object()) return;
    fn(node);
    for (const char* key : {"nodes", "floating_nodes"})
        if (node.contains(key) && node[key].is_array())
            for (const json& child : node[key]) Walk(child, fn);
}

// The focused window of a GET_TREE answer; empty when the focus is on a
// workspace or an output (no window).
FocusNames FocusedInTree(const json& tree) {
    FocusNames names;
    Walk(tree, [&](const json& n) {
        if (n.value("focused", false) && IsWindow(n)) names = NodeNames(n);
    });
    return names;
}

bool Tree(int fd, json& tree) {
    std::uint32_t type = 0;
    std::string payload;
    if (!Send(fd, kGetTree, {})) return false;
    // Events that come first are read past: the tree says what they said.
    do {
        if (!Receive(fd, type, payload)) return false;
    } while (type != kGetTree);
    tree = json::parse(payload, nullptr, false);
    return !tree.is_discarded();
}

class SwayFocusSource : public FocusSource {
public:
    explicit SwayFocusSource(std::string socket) : socket_(std::move(socket)) {}
    ~SwayFocusSource() override { Stop(); }
    std::string Name() const override { return "sway IPC"; }

    bool Start(FocusCallback onFocus, std::string& why) override {
        Stop();
        fd_ = Connect(socket_);
        if (fd_ < 0) {
            why = "sway's socket " + socket_ + " does not answer";
            return false;
        }
        std::uint32_t type = 0;
        std::string payload;
        if (!Send(fd_, kSubscribe, R"(["window","workspace"])") || !Receive(fd_, type, payload) ||
            json::parse(payload, nullptr, false).value("success", false) != true) {
            why = "the compositor at " + socket_ + " refused window events";
            Close();
            return false;
        }
        if (pipe2(wake_, O_CLOEXEC) != 0) {
            why = "no pipe for the watching thread";
            Close();
            return false;
        }
        onFocus_ = std::move(onFocus);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Stop() override {
        if (thread_.joinable()) {
            const char b = 1;
            (void)!write(wake_[1], &b, 1);
            thread_.join();
        }
        Close();
    }

    std::vector<std::string> OpenApplications() override {
        std::set<std::string> apps;
        const int fd = Connect(socket_);
        json tree;
        if (fd >= 0 && Tree(fd, tree))
            Walk(tree, [&](const json& n) {
                if (!IsWindow(n)) return;
                const FocusNames names = NodeNames(n);
                if (!names.empty()) apps.insert(names.back());  // the app id, or the X11 class
            });
        if (fd >= 0) close(fd);
        return {apps.begin(), apps.end()};
    }

private:
    void Close() {
        for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void Tell(const FocusNames& names) {
        if (reported_ && names == last_) return;
        reported_ = true;
        last_ = names;
        onFocus_(names);
    }

    // The tree on a connection of its own: on the event connection its
    // answer would come between events.
    void FollowTree() {
        const int fd = Connect(socket_);
        json tree;
        if (fd >= 0 && Tree(fd, tree)) Tell(FocusedInTree(tree));
        if (fd >= 0) close(fd);
    }

    void Run() {
        FollowTree();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            std::uint32_t type = 0;
            std::string payload;
            if (!Receive(fd_, type, payload)) return;  // the compositor went away
            const json event = json::parse(payload, nullptr, false);
            if (event.is_discarded()) continue;
            const std::string change = event.value("change", "");
            if (type == kWindowEvent && change == "focus" && event.contains("container"))
                Tell(NodeNames(event["container"]));
            else if ((type == kWindowEvent && change == "close") || (type == kWorkspaceEvent && change == "focus"))
                FollowTree();  // the focus may now be on no window at all
        }
    }

    std::string socket_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    FocusCallback onFocus_;
    FocusNames last_;
    bool reported_ = false;
};

}  // namespace

std::unique_ptr<FocusSource> MakeSwayFocusSource(const std::string& socketPath) {
    return std::make_unique<SwayFocusSource>(socketPath);
}

}  // namespace platform
