/*
 * Backs the session-bus wrapper with sd-bus. Service::Start opens a connection, routes every
 * message for its object path to OnObjectMessage, watches NameOwnerChanged, takes the bus name and
 * starts Loop on a thread of its own. OnObjectMessage turns away other users, answers Introspect
 * and the Properties interface itself from the introspection XML and the property handler, and
 * hands other calls to the method handler as a Call. A Call is answered at once, or deferred: its
 * message is then kept under a token in State::deferred. Reply, ReplyError and the Emit methods
 * only queue functions that Loop runs on the bus thread. Client is a separate blocking connection
 * driven by one thread.
 */
#include "platform/session_bus.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace platform::bus {

namespace {

// Turns the opaque pointer held by Reader, Writer and Call back into the sd-bus message type, so
// the header never names sd-bus.
sd_bus_message* Msg(void* m) { return static_cast<sd_bus_message*>(m); }

// Standard D-Bus error names used in answers; Failed is also the catch-all for errors made up
// locally.
constexpr const char* kErrorFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* kErrorAccessDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kErrorUnknownProperty = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr const char* kErrorPropertyReadOnly = "org.freedesktop.DBus.Error.PropertyReadOnly";
constexpr const char* kErrorUnknownInterface = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr const char* kErrorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";

// The standard interfaces the service answers itself, for Introspect.
constexpr const char* kStandardInterfaces =
    "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
    "    <method name=\"Ping\"/>\n"
    "    <method name=\"GetMachineId\"><arg type=\"s\" name=\"machine_uuid\" direction=\"out\"/></method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
    "    <method name=\"Introspect\"><arg name=\"data\" type=\"s\" direction=\"out\"/></method>\n"
    "  </interface>\n"
    "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
    "    <method name=\"Get\"><arg name=\"interface\" direction=\"in\" type=\"s\"/>"
    "<arg name=\"property\" direction=\"in\" type=\"s\"/><arg name=\"value\" direction=\"out\" type=\"v\"/></method>\n"
    "    <method name=\"GetAll\"><arg name=\"interface\" direction=\"in\" type=\"s\"/>"
    "<arg name=\"properties\" direction=\"out\" type=\"a{sv}\"/></method>\n"
    "    <method name=\"Set\"><arg name=\"interface\" direction=\"in\" type=\"s\"/>"
    "<arg name=\"property\" direction=\"in\" type=\"s\"/><arg name=\"value\" direction=\"in\" type=\"v\"/></method>\n"
    "    <signal name=\"PropertiesChanged\"><arg type=\"s\" name=\"interface\"/>"
    "<arg type=\"a{sv}\" name=\"changed_properties\"/><arg type=\"as\" name=\"invalidated_properties\"/></signal>\n"
    "  </interface>\n";

// The property names of the interface, in the order the XML lists them.
std::vector<std::string> PropertyNames(const std::string& xml) {
    // Scans the text for each `<property name="` rather than parsing the XML, so `<property
    // name="Level" type="u" access="read"/>` gives "Level". Names are taken from the whole text,
    // whatever interface encloses them.
    std::vector<std::string> names;
    const std::string tag = "<property name=\"";
    // Searching again from at + 1 finds the next tag after this one, so each tag is taken once.
    for (size_t at = xml.find(tag); at != std::string::npos; at = xml.find(tag, at + 1)) {
        const size_t start = at + tag.size();
        const size_t end = xml.find('"', start);
        // A name without its closing quote ends the scan; the names found before it are kept.
        if (end == std::string::npos) break;
        names.push_back(xml.substr(start, end - start));
    }
    return names;
}

}  // namespace

// A non-empty DBUS_SESSION_BUS_ADDRESS is used as given, without checks.
std::string SessionBusAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return address;
    // The user's bus at its well-known place, when one listens there; a bus
    // is never started on demand.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string path = std::string(runtime) + "/bus";
    struct stat st {};
    // The path must exist, be a socket and belong to the effective user; anything else gives "",
    // which callers report as no session bus.
    if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return {};
    return "unix:path=" + path;
}

namespace {

// Builds the connection one step at a time; each step runs only while r, a negative errno on
// failure, is not negative. On failure the half-made bus is dropped and `why` gets the errno text,
// e.g. -ECONNREFUSED gives "cannot connect to the session bus: Connection refused".
sd_bus* OpenSession(std::string* why) {
    const std::string address = SessionBusAddress();
    if (address.empty()) {
        if (why) *why = "no session bus";
        return nullptr;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r < 0) {
        if (why) *why = std::string("cannot connect to the session bus: ") + std::strerror(-r);
        if (bus) sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

}  // namespace

// ---- Reader -------------------------------------------------------------------------
bool Reader::Byte(std::uint8_t& v) { return sd_bus_message_read_basic(Msg(m_), 'y', &v) > 0; }
// sd-bus reads a 'b' into an int, hence the temporary. A read returns 0 at the end of a container,
// and the > 0 test counts that as a failure.
bool Reader::Bool(bool& v) {
    int b = 0;
    if (sd_bus_message_read_basic(Msg(m_), 'b', &b) <= 0) return false;
    v = b != 0;
    return true;
}
bool Reader::Int32(std::int32_t& v) { return sd_bus_message_read_basic(Msg(m_), 'i', &v) > 0; }
bool Reader::Uint32(std::uint32_t& v) { return sd_bus_message_read_basic(Msg(m_), 'u', &v) > 0; }
bool Reader::Double(double& v) { return sd_bus_message_read_basic(Msg(m_), 'd', &v) > 0; }
bool Reader::String(std::string& v) {
    const char* s = nullptr;
    // The pointer refers into the message, so the text is copied into v before the message can go.
    if (sd_bus_message_read_basic(Msg(m_), 's', &s) <= 0 || !s) return false;
    v = s;
    return true;
}
// Entering returns 0 at the end of an array, which becomes false here; that is how an array loop
// knows to stop.
bool Reader::Enter(char type, const char* contents) { return sd_bus_message_enter_container(Msg(m_), type, contents) > 0; }
bool Reader::Exit() { return sd_bus_message_exit_container(Msg(m_)) > 0; }
bool Reader::Peek(char& type, std::string& contents) {
    const char* c = nullptr;
    if (sd_bus_message_peek_type(Msg(m_), &type, &c) <= 0) return false;
    contents = c ? c : "";
    return true;
}
// Skipping may succeed with 0, so only a negative result counts as failure.
bool Reader::Skip(const char* signature) { return sd_bus_message_skip(Msg(m_), signature) >= 0; }
std::string Reader::Signature() const {
    // The 1 asks for the signature of the whole body, not of the current container.
    const char* s = sd_bus_message_get_signature(Msg(m_), 1);
    return s ? s : "";
}

// ---- Writer -------------------------------------------------------------------------
Writer& Writer::Check(int r) {
    // Only the first error code is kept; later appends still run, but Ok() stays false from then
    // on.
    if (r < 0 && error_ >= 0) error_ = r;
    return *this;
}
Writer& Writer::Byte(std::uint8_t v) { return Check(sd_bus_message_append_basic(Msg(m_), 'y', &v)); }
Writer& Writer::Bool(bool v) {
    // As with reading, a 'b' is passed to sd-bus as an int.
    const int b = v ? 1 : 0;
    return Check(sd_bus_message_append_basic(Msg(m_), 'b', &b));
}
Writer& Writer::Int32(std::int32_t v) { return Check(sd_bus_message_append_basic(Msg(m_), 'i', &v)); }
Writer& Writer::Uint32(std::uint32_t v) { return Check(sd_bus_message_append_basic(Msg(m_), 'u', &v)); }
Writer& Writer::Double(double v) { return Check(sd_bus_message_append_basic(Msg(m_), 'd', &v)); }
Writer& Writer::String(const std::string& v) { return Check(sd_bus_message_append_basic(Msg(m_), 's', v.c_str())); }
Writer& Writer::Open(char type, const char* contents) {
    return Check(sd_bus_message_open_container(Msg(m_), type, contents));
}
Writer& Writer::Close() { return Check(sd_bus_message_close_container(Msg(m_))); }

// ---- Service state -------------------------------------------------------------------
struct Service::State {
    // Bus-thread state of a service; it outlives Stop, so Start can run again.
    sd_bus* bus = nullptr;
    // objectSlot keeps the object's registration and ownerSlot the NameOwnerChanged match;
    // dropping them in Stop removes both.
    sd_bus_slot* objectSlot = nullptr;
    sd_bus_slot* ownerSlot = nullptr;
    // An eventfd that Wake writes to so that Loop's poll returns.
    int wakeFd = -1;
    std::string path, interfaceName, introspection;
    std::vector<std::string> propertyNames;
    Handlers handlers;
    // Passed to each Call, so that Defer can reach Keep.
    Service* owner = nullptr;

    std::mutex lock;  // the posted functions only
    std::deque<std::function<void()>> posted;

    // Bus thread only.
    std::uint64_t nextToken = 1;
    // Method calls waiting for a deferred answer, each holding a reference to its message. Tokens
    // start at 1, so the 0 that Call::Defer returns on failure is never a token.
    std::map<std::uint64_t, sd_bus_message*> deferred;
};

namespace {

// Builds the method return; if `fill` leaves the writer failed, the half-built reply is dropped
// and a Failed error goes out instead, so the caller still gets an answer. A null bus sends on the
// message's own connection.
void SendReply(sd_bus_message* call, const Fill& fill) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call, &reply) < 0) return;
    Writer w(reply);
    if (fill) fill(w);
    if (w.Ok())
        sd_bus_send(nullptr, reply, nullptr);
    else
        sd_bus_reply_method_errorf(call, kErrorFailed, "the answer could not be built");
    sd_bus_message_unref(reply);
}

// The message goes through "%s", so a '%' in the text reaches the caller as written.
void SendError(sd_bus_message* call, const std::string& name, const std::string& message) {
    sd_bus_reply_method_errorf(call, name.c_str(), "%s", message.c_str());
}

// The caller runs as the user this program runs as.
bool SenderIsOwnUser(sd_bus_message* m) {
    // Asks the bus for the sender's effective and real user ids and prefers the effective one. If
    // the query fails the answer is false; if neither id is known, uid stays at (uid_t)-1 and is
    // compared as it is.
    sd_bus_creds* creds = nullptr;
    if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, &creds) < 0 || !creds) return false;
    uid_t uid = static_cast<uid_t>(-1);
    if (sd_bus_creds_get_euid(creds, &uid) < 0 && sd_bus_creds_get_uid(creds, &uid) < 0) uid = static_cast<uid_t>(-1);
    sd_bus_creds_unref(creds);
    return uid == ::geteuid();
}

// False when no property handler is set or the handler does not know the name; the handler may
// already have appended to the writer.
bool WriteProperty(Service::State& s, const std::string& name, Writer& w) {
    return s.handlers.property && s.handlers.property(name, w);
}

int OnObjectMessage(sd_bus_message* m, void* userdata, sd_bus_error*);
int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*);

}  // namespace

// ---- Call ----------------------------------------------------------------------------
Call::Call(void* message, std::string member, std::string sender, Service* service)
    : m_(message), member_(std::move(member)), sender_(std::move(sender)), reader_(message), service_(service) {
    // The Call takes its own reference, so the message stays alive for the Call's lifetime; Keep
    // adds another for a deferral.
    sd_bus_message_ref(Msg(m_));
}

Call::~Call() {
    // The fallback for a handler that neither answered nor deferred, so the caller gets an error
    // instead of waiting out its timeout.
    if (!answered_ && !deferred_) SendError(Msg(m_), kErrorFailed, "the call was not answered");
    sd_bus_message_unref(Msg(m_));
}

void Call::Reply(const Fill& fill) {
    // Only the first answer counts: later Reply or Error calls, and any after Defer, do nothing.
    if (answered_ || deferred_) return;
    answered_ = true;
    SendReply(Msg(m_), fill);
}

void Call::Error(const std::string& name, const std::string& message) {
    if (answered_ || deferred_) return;
    answered_ = true;
    SendError(Msg(m_), name, message);
}

std::uint64_t Call::Defer() {
    // 0 when the call was already answered or deferred, or has no service; otherwise Keep stores
    // the message and returns a fresh token.
    if (answered_ || deferred_ || !service_) return 0;
    deferred_ = true;
    return service_->Keep(m_);
}

// ---- Service -------------------------------------------------------------------------
Service::Service() : s_(std::make_unique<State>()) {}

// Stop joins the bus thread before the State it uses is freed.
Service::~Service() { Stop(); }

namespace {

// Called for every message to the object's path. Returning 0 leaves the message to sd-bus and any
// other handler; 1 means it was handled here.
int OnObjectMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Service::State& s = *static_cast<Service::State*>(userdata);
    // Signals and method returns are not for this object.
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    const char* iface = sd_bus_message_get_interface(m);
    const char* memberText = sd_bus_message_get_member(m);
    const std::string interfaceName = iface ? iface : "";
    const std::string member = memberText ? memberText : "";
    if (interfaceName == "org.freedesktop.DBus.Peer") return 0;  // sd-bus answers these
    // The user check comes before everything but Peer, so another user's Introspect or Get gets
    // AccessDenied too.
    if (!SenderIsOwnUser(m)) {
        SendError(m, kErrorAccessDenied, "only the user's own programs may use this interface");
        return 1;
    }
    // The standard interfaces are inserted before the last `</node>`; XML without one is sent as
    // given.
    if (interfaceName == "org.freedesktop.DBus.Introspectable" && member == "Introspect") {
        std::string xml = s.introspection;
        const size_t end = xml.rfind("</node>");
        if (end != std::string::npos) xml.insert(end, kStandardInterfaces);
        SendReply(m, [&](Writer& w) { w.String(xml); });
        return 1;
    }
    if (interfaceName == "org.freedesktop.DBus.Properties") {
        std::string asked;
        // "ss" for Get, "s" for GetAll and "ssv" for every other member, Set included; a member
        // that is none of the three and lacks "ssv" gets InvalidArgs.
        if (!sd_bus_message_has_signature(m, member == "Get" ? "ss" : member == "GetAll" ? "s" : "ssv")) {
            SendError(m, kErrorInvalidArgs, "wrong argument types for " + member);
            return 1;
        }
        const char* p = nullptr;
        // The first string is the interface name for all three members; the signature check has
        // made this read valid.
        sd_bus_message_read_basic(m, 's', &p);
        asked = p ? p : "";
        if (member == "GetAll") {
            // GetAll on another interface answers an empty dictionary, not an error; an empty
            // interface name counts as the served interface.
            if (asked != s.interfaceName && !asked.empty()) {
                SendReply(m, [](Writer& w) { w.Open('a', "{sv}").Close(); });
                return 1;
            }
            // Each name found in the XML becomes one entry, its variant written by the property
            // handler.
            SendReply(m, [&](Writer& w) {
                w.Open('a', "{sv}");
                for (const std::string& name : s.propertyNames) {
                    w.Open('e', "sv").String(name);
                    WriteProperty(s, name, w);
                    w.Close();
                }
                w.Close();
            });
            return 1;
        }
        const char* n = nullptr;
        sd_bus_message_read_basic(m, 's', &n);
        const std::string name = n ? n : "";
        // Unlike GetAll, Get and Set need the exact interface name; an empty one is an error here.
        if (asked != s.interfaceName) {
            SendError(m, kErrorUnknownInterface, "no interface " + asked);
            return 1;
        }
        bool known = false;
        // A linear scan over the names from the XML; a name the handler knows but the XML lacks is
        // unknown here.
        for (const std::string& k : s.propertyNames) known = known || k == name;
        if (!known) {
            SendError(m, kErrorUnknownProperty, "no property " + name);
            return 1;
        }
        if (member == "Set") {
            // No property can be set over the bus; the answer points to the interface's methods.
            SendError(m, kErrorPropertyReadOnly, "the property " + name + " is read-only; the interface's methods change it");
            return 1;
        }
        // Builds its own reply instead of using SendReply, so that a false from the handler
        // becomes an error naming the property rather than an empty answer.
        if (member == "Get") {
            bool written = false;
            sd_bus_message* reply = nullptr;
            if (sd_bus_message_new_method_return(m, &reply) >= 0) {
                Writer w(reply);
                written = WriteProperty(s, name, w) && w.Ok();
                if (written) sd_bus_send(nullptr, reply, nullptr);
                sd_bus_message_unref(reply);
            }
            if (!written) SendError(m, kErrorFailed, "the property " + name + " could not be read");
            return 1;
        }
        // Reached only by members other than Get and GetAll that carry "ssv": an unknown member's
        // call is left to sd-bus.
        return 0;
    }
    // Calls on other interfaces are passed on; a call that names no interface goes to the method
    // handler.
    if (interfaceName != s.interfaceName && !interfaceName.empty()) return 0;
    const char* sender = sd_bus_message_get_sender(m);
    // The Call lives until the end of this function; its destructor sends the fallback error when
    // the handler neither answered nor deferred.
    Call call(m, member, sender ? sender : "", s.owner);
    if (s.handlers.method) s.handlers.method(call);
    return 1;
}

// Reports only unique names (those starting with ':') whose new owner is empty, i.e. connections
// that left the bus; changes of well-known names are ignored.
int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<Service::State*>(userdata);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !name) return 0;
    if (name[0] == ':' && (!newOwner || !*newOwner) && s->handlers.peerGone) s->handlers.peerGone(name);
    // 0 leaves the signal to any other match as well.
    return 0;
}

}  // namespace

bool Service::Start(const std::string& busName, const std::string& path, const std::string& interfaceName,
                    const std::string& introspectionXml, Handlers handlers, std::string* why) {
    // A second Start while running changes nothing and reports success.
    if (running_) return true;
    State& s = *s_;
    s.bus = OpenSession(why);
    if (!s.bus) return false;
    s.path = path;
    s.interfaceName = interfaceName;
    s.introspection = introspectionXml;
    s.propertyNames = PropertyNames(introspectionXml);
    s.handlers = std::move(handlers);
    s.owner = this;
    // The object and the match are set up before the name is requested, so a caller that sees the
    // name finds the object served.
    int r = sd_bus_add_object(s.bus, &s.objectSlot, path.c_str(), OnObjectMessage, &s);
    if (r >= 0)
        r = sd_bus_match_signal(s.bus, &s.ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, &s);
    if (r >= 0) {
        r = sd_bus_request_name(s.bus, busName.c_str(), 0);
        // With flags 0 the name is not queued: -EEXIST means another connection holds it.
        if (r < 0 && why) *why = busName + (r == -EEXIST ? " is already on the bus" : " could not be taken");
    } else if (why) {
        *why = "the object could not be served";
    }
    // The eventfd is made only once the bus steps have succeeded; non-blocking, so Loop's drain
    // never blocks.
    s.wakeFd = r >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (r < 0 || s.wakeFd < 0) {
        // Releases whatever was made; no thread runs yet, so Stop joins nothing.
        Stop();
        return false;
    }
    // Set before the thread starts, so Loop's first check of running_ passes.
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void Service::Stop() {
    // Clearing running_ and then waking makes Loop's poll return and see the flag; the join comes
    // first because only the bus thread may touch the connection.
    if (thread_.joinable()) {
        running_ = false;
        Wake();
        thread_.join();
    }
    running_ = false;
    State& s = *s_;
    // Calls still waiting for a deferred answer get an error before the connection closes;
    // flushing sends these errors out.
    for (auto& [token, m] : s.deferred) {
        SendError(m, kErrorFailed, "the program is ending");
        sd_bus_message_unref(m);
    }
    s.deferred.clear();
    if (s.objectSlot) s.objectSlot = sd_bus_slot_unref(s.objectSlot);
    if (s.ownerSlot) s.ownerSlot = sd_bus_slot_unref(s.ownerSlot);
    if (s.bus) {
        sd_bus_flush(s.bus);
        s.bus = sd_bus_flush_close_unref(s.bus);
    }
    if (s.wakeFd >= 0) ::close(s.wakeFd);
    s.wakeFd = -1;
}

// Runs on the bus thread, from Call::Defer inside the method handler. Tokens only grow: the first
// deferral gets 1, the next 2, and so on for the service's life.
std::uint64_t Service::Keep(void* message) {
    State& s = *s_;
    const std::uint64_t token = s.nextToken++;
    s.deferred[token] = sd_bus_message_ref(Msg(message));
    return token;
}

std::size_t Service::DeferredCount() const { return s_->deferred.size(); }

// Adds 1 to the eventfd's counter; several wakes before Loop reads it add up to one wakeup.
void Service::Wake() {
    if (s_->wakeFd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(s_->wakeFd, &one, sizeof one);
}

// The lock covers only the queue; the wake follows after it is released.
void Service::Post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(s_->lock);
        s_->posted.push_back(std::move(fn));
    }
    Wake();
}

// Runs on the bus thread. A token not found, because it was already answered or cleared by Stop,
// is ignored, so a second answer to one token is dropped.
void Service::Reply(std::uint64_t token, Fill fill) {
    Post([this, token, fill = std::move(fill)] {
        auto it = s_->deferred.find(token);
        if (it == s_->deferred.end()) return;
        SendReply(it->second, fill);
        sd_bus_message_unref(it->second);
        s_->deferred.erase(it);
    });
}

void Service::ReplyError(std::uint64_t token, const std::string& name, const std::string& message) {
    Post([this, token, name, message] {
        auto it = s_->deferred.find(token);
        if (it == s_->deferred.end()) return;
        SendError(it->second, name, message);
        sd_bus_message_unref(it->second);
        s_->deferred.erase(it);
    });
}

// The values are read through the property handler when the bus thread runs this, so the signal
// carries the values at that moment, not at the time of this call.
void Service::EmitPropertiesChanged(std::vector<std::string> names) {
    Post([this, names = std::move(names)] {
        State& s = *s_;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(s.bus, &m, s.path.c_str(), "org.freedesktop.DBus.Properties",
                                      "PropertiesChanged") < 0)
            return;
        Writer w(m);
        w.String(s.interfaceName).Open('a', "{sv}");
        for (const std::string& name : names) {
            w.Open('e', "sv").String(name);
            WriteProperty(s, name, w);
            w.Close();
        }
        // Closes the dictionary, then adds the invalidated list, always empty here, since every
        // changed value is sent.
        w.Close().Open('a', "s").Close();
        if (w.Ok()) sd_bus_send(s.bus, m, nullptr);
        sd_bus_message_unref(m);
    });
}

// Sent on the service's own path and interface; a signal whose `fill` fails is dropped without
// notice.
void Service::EmitSignal(const std::string& member, Fill fill) {
    Post([this, member, fill = std::move(fill)] {
        State& s = *s_;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_signal(s.bus, &m, s.path.c_str(), s.interfaceName.c_str(), member.c_str()) < 0) return;
        Writer w(m);
        if (fill) fill(w);
        if (w.Ok()) sd_bus_send(s.bus, m, nullptr);
        sd_bus_message_unref(m);
    });
}

// Each turn handles all that sd-bus has ready, runs the queued functions, then waits on the bus
// socket and the eventfd until either is ready or sd-bus's next timeout.
void Service::Loop() {
    pthread_setname_np(pthread_self(), "kl-bus");
    State& s = *s_;
    while (running_) {
        for (;;) {
            // Runs until sd-bus reports nothing more to do (0) or an error (negative).
            const int r = sd_bus_process(s.bus, nullptr);
            if (r <= 0) break;
        }
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(s.lock);
            // Swapping the queue out under the lock lets the functions run unlocked, so they may
            // Post again without deadlocking.
            work.swap(s.posted);
        }
        for (auto& fn : work) fn();
        if (!work.empty()) continue;  // what they sent may already have answers
        std::uint64_t counter = 0;
        pollfd fds[2] = {{sd_bus_get_fd(s.bus), static_cast<short>(sd_bus_get_events(s.bus)), 0},
                         {s.wakeFd, POLLIN, 0}};
        std::uint64_t until = 0;
        int timeoutMs = -1;
        // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds; UINT64_MAX means none and
        // leaves poll waiting without limit. Rounding up, 1500 µs left gives 2 ms, so poll does
        // not wake just before the deadline and spin.
        if (sd_bus_get_timeout(s.bus, &until) > 0 && until != UINT64_MAX) {
            timespec now {};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
            timeoutMs = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
        }
        // EINTR starts another turn; any other poll error ends the service.
        if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
        // Reading resets the eventfd counter to zero, so the next poll blocks again.
        if (fds[1].revents & POLLIN) [[maybe_unused]] const ssize_t n = ::read(s.wakeFd, &counter, sizeof counter);
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // The bus went away: the service ends, the program goes on.
            sd_bus_process(s.bus, nullptr);
            if (!sd_bus_is_open(s.bus)) break;
        }
    }
    // The loop can end on its own; Running() then reports false, and Stop still joins the thread.
    running_ = false;
}

// ---- Client --------------------------------------------------------------------------
struct Client::State {
    // Each watcher's function sits behind a unique_ptr, so the address passed to sd-bus as
    // userdata stays the same when the vector grows.
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots;
    std::vector<std::unique_ptr<std::function<void(const std::string&, Reader&)>>> watchers;
};

Client::Client() : s_(std::make_unique<State>()) {}

Client::~Client() {
    // The matches are dropped before the connection closes.
    for (sd_bus_slot* slot : s_->slots) sd_bus_slot_unref(slot);
    if (s_->bus) sd_bus_flush_close_unref(s_->bus);
}

bool Client::Connect() {
    // Connect is idempotent: an open connection is kept.
    if (s_->bus) return true;
    s_->bus = OpenSession(nullptr);
    return s_->bus != nullptr;
}

std::string Client::UniqueName() {
    const char* name = nullptr;
    if (!s_->bus || sd_bus_get_unique_name(s_->bus, &name) < 0 || !name) return {};
    return name;
}

// A blocking call to the bus daemon; any failure counts as no owner.
bool Client::HasOwner(const std::string& busName) {
    if (!s_->bus) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int has = 0;
    const int r = sd_bus_call_method(s_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "NameHasOwner", &error, &reply, "s", busName.c_str());
    // The 'b' answer is read into an int; a failed read counts as false.
    if (r >= 0 && sd_bus_message_read(reply, "b", &has) < 0) has = 0;
    sd_bus_error_free(&error);
    if (reply) sd_bus_message_unref(reply);
    return has != 0;
}

// Builds the call, sends it and blocks until the answer or the timeout (milliseconds, turned into
// microseconds for sd-bus).
Client::Result Client::CallMethod(const std::string& dest, const std::string& path, const std::string& interfaceName,
                                  const std::string& member, const Fill& args,
                                  const std::function<bool(Reader&)>& read, int timeoutMs) {
    Result result;
    if (!s_->bus) {
        result.errorName = kErrorFailed;
        result.errorMessage = "not connected to the session bus";
        return result;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(s_->bus, &call, dest.c_str(), path.c_str(), interfaceName.c_str(),
                                           member.c_str());
    if (r >= 0 && args) {
        Writer w(call);
        args(w);
        // A failed writer becomes -EINVAL, so the call is never sent and the result carries Failed
        // with the EINVAL text.
        if (!w.Ok()) r = -EINVAL;
    }
    if (r >= 0) r = sd_bus_call(s_->bus, call, static_cast<std::uint64_t>(timeoutMs) * 1000, &error, &reply);
    if (r < 0) {
        // An error name or message from the other side wins; errors made locally get Failed and
        // the errno text.
        result.errorName = error.name ? error.name : kErrorFailed;
        result.errorMessage = error.message ? error.message : std::strerror(-r);
    } else {
        Reader reader(reply);
        // Without a reader any answer counts as success; a reader's false is reported as
        // InvalidArgs.
        result.ok = !read || read(reader);
        if (!result.ok) {
            result.errorName = kErrorInvalidArgs;
            result.errorMessage = "the answer has unexpected types";
        }
    }
    sd_bus_error_free(&error);
    if (call) sd_bus_message_unref(call);
    if (reply) sd_bus_message_unref(reply);
    return result;
}

Client::Result Client::GetProperty(const std::string& dest, const std::string& path, const std::string& interfaceName,
                                   const std::string& name, const std::function<bool(Reader&)>& read) {
    // Properties.Get answers one variant: the reader checks that the next argument is a 'v',
    // enters it with its own contents signature, runs `read` inside and leaves it.
    return CallMethod(
        dest, path, "org.freedesktop.DBus.Properties", "Get",
        [&](Writer& w) { w.String(interfaceName).String(name); },
        [&](Reader& r) {
            char type = 0;
            std::string contents;
            if (!r.Peek(type, contents) || type != 'v' || !r.Enter('v', contents.c_str())) return false;
            const bool ok = read(r);
            r.Exit();
            return ok;
        });
}

// No sender and no member are given, so signals of any member from any sender match. The function
// is kept even when the match cannot be added.
bool Client::WatchSignals(const std::string& path, const std::string& interfaceName,
                          std::function<void(const std::string& member, Reader&)> onSignal) {
    if (!s_->bus) return false;
    s_->watchers.push_back(std::make_unique<std::function<void(const std::string&, Reader&)>>(std::move(onSignal)));
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_match_signal(
        s_->bus, &slot, nullptr, path.c_str(), interfaceName.c_str(), nullptr,
        [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
            auto* fn = static_cast<std::function<void(const std::string&, Reader&)>*>(userdata);
            const char* member = sd_bus_message_get_member(m);
            Reader reader(m);
            (*fn)(member ? member : "", reader);
            // 0 leaves the signal to any other match as well.
            return 0;
        },
        s_->watchers.back().get());
    if (r < 0) return false;
    s_->slots.push_back(slot);
    return true;
}

void Client::Process(int timeoutMs) {
    if (!s_->bus) return;
    // What is already queued is handled first, so the wait does not block while messages sit
    // unread; the wait lasts at most timeoutMs, and what has arrived by then is handled after it.
    while (sd_bus_process(s_->bus, nullptr) > 0) {
    }
    sd_bus_wait(s_->bus, static_cast<std::uint64_t>(timeoutMs) * 1000);
    while (sd_bus_process(s_->bus, nullptr) > 0) {
    }
}

}  // namespace platform::bus
