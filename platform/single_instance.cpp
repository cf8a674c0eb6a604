/*
 * Keeps one running copy per name. Acquire looks for a held flock on <name>.lock in each folder a
 * copy may use. When none is held, it takes the lock itself, binds a same-user UNIX socket beside
 * it and starts a listener thread. Later copies find that socket through RunningSocket or
 * SocketFor, send it one newline-ended line ("activate [token]" or "post m w l") through Send, and
 * wait for "ok" or "no". The listener serves one connection at a time and passes the parsed
 * message to the handler under handlerMutex_. Release wakes the thread through the pipe and joins
 * it, then unlinks the socket before giving up the lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/paths.h"

namespace platform {

namespace {

// Limits, in milliseconds, each wait of the server for request bytes and the sender's wait for its
// reply.
constexpr int kIoTimeoutMs = 1000;

// False when the path plus its terminating NUL would not fit in sun_path, so a long path is
// refused rather than cut into a different address.
bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// An empty folder means the default RuntimeFolder().
std::string FolderOr(const std::string& folder) { return folder.empty() ? RuntimeFolder() : folder; }

// Every folder a running copy may have put its lock in: $XDG_RUNTIME_DIR
// whenever it is a folder (even one this copy could not use: the first copy
// may have been able to), and the private folder (used by a copy that found
// no usable runtime folder, which may have appeared since).
std::vector<std::string> InstanceFolders() {
    std::vector<std::string> folders;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path that names an existing folder counts.
    if (runtime && runtime[0] == '/' && IsDirectory(runtime)) folders.emplace_back(runtime);
    const std::string fallback = PrivateRuntimeFolder();
    // The fallback is skipped when it is the runtime folder itself, so the same lock is not
    // checked twice.
    if (folders.empty() || folders[0] != fallback) folders.push_back(fallback);
    return folders;
}

// True when another process holds the lock file's flock.
bool LockHeld(const std::string& lockPath) {
    // A missing or unopenable file means no holder; read-only and without O_CREAT, so checking
    // never creates a lock file, and O_NOFOLLOW refuses a link in its place.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // A shared try-lock fails with EWOULDBLOCK only while another process holds it exclusively; if
    // it succeeds instead, close below drops it again.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

// Folders are tried in InstanceFolders() order, so a lock held in the runtime folder wins over one
// in the fallback.
std::string SingleInstance::RunningSocket(const std::string& name) {
    for (const std::string& folder : InstanceFolders()) {
        const std::string base = folder + "/" + SafeFileName(name);
        if (LockHeld(base + ".lock")) return base + ".sock";
    }
    return {};
}

SingleInstance::~SingleInstance() { Release(); }

SingleInstance::Role SingleInstance::Acquire(const std::string& name, const std::string& folder) {
    // One rule for every copy: a lock held in any folder a copy may use
    // means a copy runs; otherwise this one takes it in RuntimeFolder().
    if (folder.empty()) {
        const std::string running = RunningSocket(name);
        if (!running.empty()) {
            socketPath_ = running;
            return Role::Secondary;
        }
    }
    const std::string dir = FolderOr(folder);
    const std::string base = dir + "/" + SafeFileName(name);
    lockPath_ = base + ".lock";
    socketPath_ = base + ".sock";

    // Without a lock file there is no way to coordinate, so this copy behaves as the only one.
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return Role::Primary;  // no lock possible: run as the only copy
    // EWOULDBLOCK means another process holds the lock, including one that took it after
    // RunningSocket looked; any other error is treated like no lock at all.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lockFd_);
        lockFd_ = -1;
        return held ? Role::Secondary : Role::Primary;
    }

    // We hold the lock, so any socket file left is from a copy that died.
    ::unlink(socketPath_.c_str());
    sockaddr_un addr{};
    // From here on a failure keeps the lock but has no listener: this copy stays primary, and
    // later copies become secondary but their Send fails.
    if (!MakeAddress(socketPath_, addr)) return Role::Primary;
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return Role::Primary;
    // The mask makes bind create the socket file without group or other access from the start;
    // chmod below sets 0600 again explicitly.
    const mode_t old = ::umask(0077);
    const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    // The pipe is what Release writes to in order to end Listen's wait.
    if (bound != 0 || ::listen(listenFd_, 8) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return Role::Primary;
    }
    ::chmod(socketPath_.c_str(), 0600);
    // Started only after every descriptor exists; it captures this, so Release must join it before
    // members are destroyed.
    listener_ = std::thread([this] { Listen(); });
    return Role::Primary;
}

void SingleInstance::SetHandler(std::function<bool(const InstanceMessage&)> handler) {
    // Serve holds the same mutex while calling the handler, so the old handler is never destroyed
    // during a call.
    std::lock_guard lock(handlerMutex_);
    handler_ = std::move(handler);
}

void SingleInstance::Release() {
    if (listener_.joinable()) {
        const char b = 'x';
        // One byte on the pipe ends Listen; the join also waits for a Serve in progress.
        [[maybe_unused]] const ssize_t n = ::write(wakePipe_[1], &b, 1);
        listener_.join();
    }
    // Closed only after the join so the thread never polls a closed descriptor; each is set to -1
    // so a second Release does nothing.
    for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    // Only the lock holder unlinks, and before closing: once the flock is gone another copy may
    // bind a fresh socket at this path.
    if (lockFd_ >= 0) {
        ::unlink(socketPath_.c_str());
        ::close(lockFd_);  // releases the flock
        lockFd_ = -1;
    }
}

void SingleInstance::Listen() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake byte ends the thread even when connections are waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // Connections are served one by one on this thread.
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client);
        ::close(client);
    }
}

void SingleInstance::Serve(int client) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the connecting process's uid; any other user is closed without a reply.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;

    // One short line per connection; a peer that says nothing is dropped.
    std::string line;
    char buf[128];
    // Reads until a newline or 256 bytes; each wait lasts at most kIoTimeoutMs, and a timeout
    // drops the peer unanswered, while end of stream keeps what came.
    while (line.size() < 256 && line.find('\n') == std::string::npos) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, kIoTimeoutMs) <= 0) return;
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    // Without a newline the whole text read is kept, at most 383 bytes.
    line = line.substr(0, line.find('\n'));

    InstanceMessage msg;
    // 9 is the length of "activate ". "activate abc" gives token "abc"; a token with a space or
    // another unusable one is dropped, but the message still counts as Activate.
    if (line == "activate" || line.rfind("activate ", 0) == 0) {
        msg.kind = InstanceMessage::Kind::Activate;
        if (line.size() > 9 && UsableToken(line.substr(9))) msg.token = line.substr(9);
    } else {
        std::istringstream in(line);
        std::string word;
        unsigned long long m = 0, w = 0;
        long long l = 0;
        // "post 16 0 -1" gives message 16, wParam 0, lParam -1; text after the fourth field is
        // ignored, and a line that does not parse gets no reply.
        if (!(in >> word >> m >> w >> l) || word != "post" || m > 0xFFFFFFFFull) return;
        msg.kind = InstanceMessage::Kind::Post;
        msg.message = static_cast<std::uint32_t>(m);
        msg.wParam = w;
        msg.lParam = l;
    }
    bool taken = false;
    {
        std::lock_guard lock(handlerMutex_);
        if (handler_) taken = handler_(msg);
    }
    // The reply is three bytes; Send checks only the first two.
    const char* reply = taken ? "ok\n" : "no\n";
    [[maybe_unused]] const ssize_t n = ::write(client, reply, 3);
}

// MSG_NOSIGNAL turns a vanished peer into a failed send instead of SIGPIPE; a "no" reply, a
// timeout or any failure gives false.
bool SingleInstance::Send(const std::string& socketPath, const std::string& line) {
    sockaddr_un addr{};
    if (!MakeAddress(socketPath, addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    if (ok) {
        char reply[8] = {};
        pollfd p{fd, POLLIN, 0};
        ok = ::poll(&p, 1, kIoTimeoutMs) > 0 && ::read(fd, reply, sizeof reply) >= 2 && reply[0] == 'o' && reply[1] == 'k';
    }
    ::close(fd);
    return ok;
}

// The returned path is where a primary would listen, which need not exist yet.
std::string SingleInstance::SocketFor(const std::string& name, const std::string& folder) {
    if (folder.empty()) {
        const std::string running = RunningSocket(name);
        if (!running.empty()) return running;
    }
    return FolderOr(folder) + "/" + SafeFileName(name) + ".sock";
}

// Accepts bytes '!' to '~' only; a byte above '~' is rejected whether char is signed (then
// negative, so at most ' ') or unsigned.
bool SingleInstance::UsableToken(const std::string& token) {
    if (token.empty() || token.size() > 200) return false;
    for (const char c : token)
        if (c <= ' ' || c > '~') return false;
    return true;
}

bool SingleInstance::SendActivate(const std::string& name, const std::string& folder, const std::string& token) {
    // An unusable token is left out and a bare "activate" sent.
    return Send(SocketFor(name, folder), UsableToken(token) ? "activate " + token + "\n" : std::string("activate\n"));
}

bool SingleInstance::PostMessage(const std::string& name, std::uint32_t message, std::uint64_t wParam,
                                 std::int64_t lParam, const std::string& folder) {
    // For example 256, 65, -1 gives "post 256 65 -1\n", which Serve parses back into the same
    // three values.
    const std::string line = "post " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                             std::to_string(lParam) + "\n";
    return Send(SocketFor(name, folder), line);
}

}  // namespace platform
