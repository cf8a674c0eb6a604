// Screen capture through the desktop portal's ScreenCast interface: one
// session for the whole monitor, persisted (mode 2) so that the restore token
// of the last grant lets the portal skip its question; the frames then come
// over PipeWire (pipewire_frames.c).
//
// Every portal request answers twice: the method returns a request object at
// once and the result comes later as its Response signal (the user may be
// choosing a screen meanwhile). The signal is matched before the call, at the
// request path the portal derives from our unique name and handle token.
// The session lives as long as our bus connection, so the source keeps it.
#include <fcntl.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/pipewire_frames.h"
#include "platform/screen_source.h"
#include "platform/session_bus.h"

namespace platform {

namespace {

// Every ScreenCast method call goes to this bus name and object path, and each request path the
// Response match listens on is built under kPortalPath.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// How long the first frame may take after the stream is set up.
constexpr int kFirstFrameMs = 3000;

// One Response signal's parsed answer, written by OnResponse through the match's userdata.
// `answered` ends Call's wait loop. `code` starts at 2 so that an answer whose code cannot be read
// counts as a failure. `haveNode` tells a real node 0 apart from a Start answer with no streams.
struct Results {
    bool answered = false;
    std::uint32_t code = 2;
    std::string sessionHandle;
    std::string restoreToken;
    std::uint32_t node = 0;
    bool haveNode = false;
};

// Option dictionaries (a{sv}) as the portal takes them.
void OpenOptions(sd_bus_message* m) { sd_bus_message_open_container(m, 'a', "{sv}"); }
// Dictionary entries must be appended between OpenOptions and CloseOptions, with each one wrapped
// as a {sv} entry whose variant carries the given type.
void CloseOptions(sd_bus_message* m) { sd_bus_message_close_container(m); }
void AddString(sd_bus_message* m, const char* key, const std::string& value) {
    sd_bus_message_append(m, "{sv}", key, "s", value.c_str());
}
void AddUint(sd_bus_message* m, const char* key, std::uint32_t value) { sd_bus_message_append(m, "{sv}", key, "u", value); }
// sd-bus reads a 'b' argument from the varargs as an int, hence the explicit 1 or 0.
void AddBool(sd_bus_message* m, const char* key, bool value) { sd_bus_message_append(m, "{sv}", key, "b", value ? 1 : 0); }

// Reads a variant holding a single string or object path into out. Any other contents is skipped
// and still counts as success, so false means only that the message could not be walked.
// `contents` must come from a peek at the variant not yet entered: "o" is read, while "as"
// (contents[1] set) is skipped.
bool ReadString(sd_bus_message* m, const char* contents, std::string* out) {
    const char type = contents[0];
    if ((type != 's' && type != 'o') || contents[1]) return sd_bus_message_skip(m, "v") >= 0;  // not ours
    const char* value = nullptr;
    if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return false;
    if (sd_bus_message_read_basic(m, type, &value) <= 0) return false;
    *out = value ? value : "";
    return sd_bus_message_exit_container(m) >= 0;
}

// The first stream's node of a "streams" value, a(ua{sv}).
bool ReadStreams(sd_bus_message* m, Results* out) {
    // Walks variant, then array, then each (u a{sv}) struct. Every node is read so the walk stays
    // in step, but only the first is kept and each property dictionary is skipped unread.
    if (sd_bus_message_enter_container(m, 'v', "a(ua{sv})") <= 0) return false;
    if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") <= 0) return false;
    while (sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
        std::uint32_t node = 0;
        if (sd_bus_message_read_basic(m, 'u', &node) <= 0 || sd_bus_message_skip(m, "a{sv}") < 0) return false;
        if (!out->haveNode) {
            out->node = node;
            out->haveNode = true;
        }
        if (sd_bus_message_exit_container(m) < 0) return false;
    }
    // The two exits leave the array first and then the variant, undoing the two enters above in
    // reverse order.
    return sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Marks the request answered before any parsing, so even a malformed Response ends Call's wait.
// Unreadable parts simply stop the parse, leaving whatever was already filled in. It always
// returns 0, so sd-bus treats the signal as handled without error.
int OnResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* out = static_cast<Results*>(data);
    out->answered = true;
    if (sd_bus_message_read_basic(m, 'u', &out->code) <= 0) {
        out->code = 2;
        return 0;
    }
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        // The peeked contents signature lets each key's reader check the variant's type before
        // entering it.
        if (sd_bus_message_read_basic(m, 's', &key) <= 0 || sd_bus_message_peek_type(m, &type, &contents) <= 0) return 0;
        const std::string k = key ? key : "";
        bool ok = true;
        if (k == "session_handle") ok = ReadString(m, contents, &out->sessionHandle);
        else if (k == "restore_token") ok = ReadString(m, contents, &out->restoreToken);
        else if (k == "streams" && std::strcmp(contents, "a(ua{sv})") == 0) ok = ReadStreams(m, out);
        else ok = sd_bus_message_skip(m, "v") >= 0;
        // A failed read or exit abandons the rest of the dictionary but keeps the fields already
        // read.
        if (!ok || sd_bus_message_exit_container(m) < 0) return 0;
    }
    sd_bus_message_exit_container(m);
    return 0;
}

// Owns the bus connection for its whole life, because the portal session ends with that
// connection. Open runs Start once; Capture then pulls frames from the PipeWire reader.
class PortalScreenSource final : public ScreenSource {
public:
    // Frames stop first, then Session.Close is queued. sd_bus_flush_close_unref sends that queued
    // message before closing the connection, so the close reaches the portal even though no reply
    // is awaited.
    ~PortalScreenSource() override {
        kl_frames_close(frames_);
        // Sent without waiting for the answer: a portal that hangs must not
        // hold up the screen light's stop.
        if (bus_ && !session_.empty())
            sd_bus_call_method_async(bus_, nullptr, kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                                     nullptr, nullptr, "");
        std::free(buffer_);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    // `result` may be null; a local stands in then. It is reset first, so a caller sees the
    // problem, and the new restore token only when Start got that far. On failure the half-built
    // source is destroyed, which also closes any session already created.
    static std::unique_ptr<ScreenSource> Open(const PortalScreenOptions& options, PortalScreenResult* result) {
        PortalScreenResult local;
        PortalScreenResult& r = result ? *result : local;
        r = PortalScreenResult{};
        std::unique_ptr<PortalScreenSource> source(new PortalScreenSource);
        r.problem = source->Start(options, &r.restoreToken);
        if (r.problem != PortalProblem::Ok) return nullptr;
        return source;
    }

    // Only the first successful frame waits, up to kFirstFrameMs; later calls poll with a zero
    // wait. A negative result latches broken_, so every later call fails at once. kl_frames_take
    // may replace buffer_ and capacity_, which is why they are passed by address.
    bool Capture(ScreenImage* out) override {
        if (broken_) return false;
        int width = 0, height = 0, stride = 0, layout = 0;
        const int got = kl_frames_take(frames_, &seq_, &buffer_, &capacity_, &width, &height, &stride, &layout,
                                       haveFrame_ ? 0 : kFirstFrameMs);
        if (got < 0) {
            broken_ = true;
            return false;
        }
        // Before the first frame there is no earlier image to hand back as unchanged.
        if (got == 0 && !haveFrame_) return false;
        if (got > 0) {
            haveFrame_ = true;
            // image_ keeps the last frame's description so that calls without a new frame return
            // the same pixels again.
            image_ = ScreenImage{};
            image_.data = buffer_;
            image_.width = width;
            image_.height = height;
            image_.stride = stride;
            // Masks on the pixel read as a little-endian 32-bit value.
            switch (layout) {
            // KL_RGBX puts red in the first byte in memory, which is the low byte of a
            // little-endian value, hence 0x000000FF. The default case puts blue in the low byte
            // instead.
            case KL_RGBX: image_.redMask = 0x000000FF, image_.greenMask = 0x0000FF00, image_.blueMask = 0x00FF0000; break;
            case KL_XRGB: image_.redMask = 0x0000FF00, image_.greenMask = 0x00FF0000, image_.blueMask = 0xFF000000; break;
            case KL_XBGR: image_.redMask = 0xFF000000, image_.greenMask = 0x00FF0000, image_.blueMask = 0x0000FF00; break;
            default: image_.redMask = 0x00FF0000, image_.greenMask = 0x0000FF00, image_.blueMask = 0x000000FF; break;
            }
        }
        *out = image_;
        // No new frame: the portal sends frames only when the screen changes.
        out->unchanged = got == 0;
        return true;
    }

private:
    // Private, so only Open can make a source and Start always runs on it.
    PortalScreenSource() = default;

    // The steps must run in this order: CreateSession yields the session handle that
    // SelectSources, Start and OpenPipeWireRemote all take, and Start's answer carries the node
    // that the stream opens. A bus that cannot be reached maps to NoPortal.
    PortalProblem Start(const PortalScreenOptions& options, std::string* newToken) {
        const std::string address = bus::SessionBusAddress();
        if (address.empty()) return PortalProblem::NoPortal;
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        const char* unique = nullptr;
        if (r < 0 || sd_bus_get_unique_name(bus_, &unique) < 0 || !unique) return PortalProblem::NoPortal;
        // Turns the unique name into the form used in request paths, for example ":1.42" into
        // "1_42".
        sender_ = unique + (unique[0] == ':' ? 1 : 0);
        for (char& c : sender_)
            if (c == '.') c = '_';
        // Applies to each Response wait in Call, measured from when that request's method call
        // returns.
        timeoutMs_ = options.responseTimeoutMs;

        Results created;
        // A single token serves both as the request's handle token and as the session's.
        PortalProblem problem = Call("CreateSession", &created, [&](sd_bus_message* m, const std::string& token) {
            OpenOptions(m);
            AddString(m, "handle_token", token);
            AddString(m, "session_handle_token", token);
            CloseOptions(m);
        });
        if (problem != PortalProblem::Ok) return problem;
        if (created.sessionHandle.empty()) return PortalProblem::Failed;
        session_ = created.sessionHandle;

        Results selected;
        problem = Call("SelectSources", &selected, [&](sd_bus_message* m, const std::string& token) {
            sd_bus_message_append(m, "o", session_.c_str());
            OpenOptions(m);
            AddString(m, "handle_token", token);
            AddUint(m, "types", 1);  // a monitor
            AddBool(m, "multiple", false);
            // Persist mode 2 makes the portal return a restore token with the Start answer.
            AddUint(m, "persist_mode", 2);  // until the user revokes it
            // An empty token is left out, so the portal asks the user.
            if (!options.restoreToken.empty()) AddString(m, "restore_token", options.restoreToken);
            CloseOptions(m);
        });
        if (problem != PortalProblem::Ok) return problem;

        Results started;
        problem = Call("Start", &started, [&](sd_bus_message* m, const std::string& token) {
            // The second argument is the parent window identifier, left empty.
            sd_bus_message_append(m, "os", session_.c_str(), "");
            OpenOptions(m);
            AddString(m, "handle_token", token);
            CloseOptions(m);
        });
        if (problem != PortalProblem::Ok) return problem;
        // A grant without any stream leaves nothing to capture.
        if (!started.haveNode) return PortalProblem::Failed;
        *newToken = started.restoreToken;

        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int fd = -1;
        // OpenPipeWireRemote answers directly with a file descriptor rather than through a
        // Request. Its timeout is 5 seconds, given in microseconds.
        if (sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote") >= 0) {
            sd_bus_message_append(call, "o", session_.c_str());
            OpenOptions(call);
            CloseOptions(call);
            int received = -1;
            // The received descriptor belongs to the reply and closes with its unref below, so a
            // duplicate (3 or higher, close-on-exec) is kept instead.
            if (sd_bus_call(bus_, call, 5'000'000, &error, &reply) >= 0 && sd_bus_message_read(reply, "h", &received) > 0)
                fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
        }
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_error_free(&error);
        if (fd < 0) return PortalProblem::Failed;
        // On success the PipeWire reader takes the duplicated descriptor along with the node and
        // sample size.
        frames_ = kl_frames_open(fd, started.node, options.sampleWidth, options.sampleHeight);
        return frames_ ? PortalProblem::Ok : PortalProblem::Failed;
    }

    // One request: the call, then its Response.
    PortalProblem Call(const char* method, Results* results,
                       const std::function<void(sd_bus_message*, const std::string&)>& append) {
        // Tokens count up per request: "keyloom1" gives the path
        // /org/freedesktop/portal/desktop/request/1_42/keyloom1. The match is added before the
        // call so that a Response arriving quickly is not missed.
        const std::string token = "keyloom" + std::to_string(++requests_);
        const std::string path = std::string(kPortalPath) + "/request/" + sender_ + "/" + token;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_match_signal(bus_, &slot, nullptr, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                OnResponse, results) < 0)
            return PortalProblem::Failed;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        PortalProblem problem = PortalProblem::Ok;
        if (sd_bus_message_new_method_call(bus_, &call, kPortal, kPortalPath, kScreenCast, method) < 0) {
            problem = PortalProblem::Failed;
        } else {
            append(call, token);
            // The reply only carries the request handle, which goes unread because the match
            // already covers the derived path. The 10 second timeout is given in microseconds.
            if (sd_bus_call(bus_, call, 10'000'000, &error, &reply) < 0) {
                // No portal service, or one without screen casts.
                const bool missing = sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                                     sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                                     sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE) ||
                                     sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
                                     sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
                // Errors that mean the portal or its ScreenCast interface is absent become
                // NoPortal; any other error is Failed.
                problem = missing ? PortalProblem::NoPortal : PortalProblem::Failed;
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_error_free(&error);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        // Dispatches until no work is left, then sleeps on the bus for the remaining microseconds.
        // A deadline already passed, or a failed wait, gives Failed. With a timeout of 0 only an
        // answer dispatched on the first pass succeeds.
        while (problem == PortalProblem::Ok && !results->answered) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) {
                problem = PortalProblem::Failed;
                break;
            }
            if (r > 0) continue;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count())) < 0) {
                problem = PortalProblem::Failed;
                break;
            }
        }
        // Dropping the match before returning keeps later signals from writing into a Results that
        // lives on the caller's stack.
        sd_bus_slot_unref(slot);
        // Response code 0 is success, 1 means the user cancelled (Refused), and anything else is
        // Failed.
        if (problem == PortalProblem::Ok && results->code != 0)
            problem = results->code == 1 ? PortalProblem::Refused : PortalProblem::Failed;
        return problem;
    }

    sd_bus* bus_ = nullptr;
    std::string sender_;
    std::string session_;
    int requests_ = 0;
    int timeoutMs_ = 0;
    kl_frames* frames_ = nullptr;
    // Released with free in the destructor, so whatever kl_frames_take stores here must come from
    // the malloc family.
    std::uint8_t* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::uint64_t seq_ = 0;
    bool haveFrame_ = false;
    bool broken_ = false;
    ScreenImage image_;
};

}  // namespace

// A set, non-empty XDG_SESSION_TYPE decides alone: "x11" gives false even when WAYLAND_DISPLAY is
// set. Only when it is unset or empty does a non-empty WAYLAND_DISPLAY count.
bool WaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::strcmp(type, "wayland") == 0) return true;
    if (type && *type) return false;
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

std::unique_ptr<ScreenSource> MakePortalScreenSource(const PortalScreenOptions& options, PortalScreenResult* result) {
    return PortalScreenSource::Open(options, result);
}

}  // namespace platform
