// The user's session bus over sd-bus: a service that serves one object from a
// thread of its own, and a client for programs that call it.
//
// Only the session bus is used, and only when the environment names one
// (DBUS_SESSION_BUS_ADDRESS, or the user's $XDG_RUNTIME_DIR/bus): nothing is
// ever started to provide a bus. No sd-bus type appears in this header.
//
// Threads: an sd-bus connection is not thread-safe, so the service's
// connection is touched by its bus thread only. Handlers run on that thread;
// replies, errors and signals from other threads are queued to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::bus {

// The session bus address to use, or "" when there is none (no autolaunch).
std::string SessionBusAddress();

// Reads the arguments of one message in order. Each read fails (false) on a
// type mismatch; the message is then answered as malformed.
class Reader {
public:
    explicit Reader(void* message) : m_(message) {}
    bool Byte(std::uint8_t& v);
    bool Bool(bool& v);
    bool Int32(std::int32_t& v);
    bool Uint32(std::uint32_t& v);
    bool Double(double& v);
    bool String(std::string& v);
    // Containers: type 'a', 'r' (struct), 'e' (dict entry) or 'v' with the
    // contents' signature. Enter fails at the end of an array.
    bool Enter(char type, const char* contents);
    bool Exit();
    // The next argument's type and contents; false at the end.
    bool Peek(char& type, std::string& contents);
    bool Skip(const char* signature);
    // The signature of the whole message body.
    std::string Signature() const;

private:
    void* m_;
};

// Appends arguments to one message; errors stick and show in Ok().
class Writer {
public:
    explicit Writer(void* message) : m_(message) {}
    Writer& Byte(std::uint8_t v);
    Writer& Bool(bool v);
    Writer& Int32(std::int32_t v);
    Writer& Uint32(std::uint32_t v);
    Writer& Double(double v);
    Writer& String(const std::string& v);
    Writer& Open(char type, const char* contents);
    Writer& Close();
    bool Ok() const { return error_ >= 0; }

private:
    Writer& Check(int r);
    void* m_;
    int error_ = 0;
};

using Fill = std::function<void(Writer&)>;

// One incoming method call, handed to the method handler on the bus thread.
// The handler answers at once (Reply/Error) or takes a token (Defer) and
// answers later from any thread through the service.
class Call {
public:
    Call(void* message, std::string member, std::string sender, class Service* service);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    const std::string& Member() const { return member_; }
    const std::string& Sender() const { return sender_; }
    Reader& Args() { return reader_; }
    void Reply(const Fill& fill = nullptr);
    void Error(const std::string& name, const std::string& message);
    std::uint64_t Defer();
    bool Answered() const { return answered_; }

private:
    friend class Service;
    void* m_;
    std::string member_;
    std::string sender_;
    Reader reader_;
    bool answered_ = false;
    bool deferred_ = false;
    class Service* service_ = nullptr;
};

class Service {
public:
    struct Handlers {
        // Every method of the interface; a call left neither answered nor
        // deferred gets a generic error.
        std::function<void(Call&)> method;
        // Writes the property's value as a variant ('v' opened by the
        // handler); false: no such property.
        std::function<bool(const std::string& name, Writer&)> property;
        // A connection left the bus (its unique name).
        std::function<void(const std::string& uniqueName)> peerGone;
    };

    Service();
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Connects to the session bus, takes the name, serves the object and
    // starts the bus thread. False (and nothing runs) when there is no
    // session bus, the name is taken, or anything else fails; `why` says which.
    bool Start(const std::string& busName, const std::string& path, const std::string& interfaceName,
               const std::string& introspectionXml, Handlers handlers, std::string* why = nullptr);
    void Stop();
    bool Running() const { return running_.load(); }

    // Safe from any thread.
    void Reply(std::uint64_t token, Fill fill = nullptr);
    void ReplyError(std::uint64_t token, const std::string& name, const std::string& message);
    void EmitPropertiesChanged(std::vector<std::string> names);
    void EmitSignal(const std::string& member, Fill fill);
    // Runs `fn` on the bus thread.
    void Post(std::function<void()> fn);

    // Bus thread only: how many calls wait for a deferred answer.
    std::size_t DeferredCount() const;

    struct State;

private:
    friend class Call;
    std::uint64_t Keep(void* message);
    void Loop();
    void Wake();

    std::unique_ptr<State> s_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// A connection of a client program. Not thread-safe: one thread uses it.
class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when there is no session bus or it cannot be reached.
    bool Connect();
    bool HasOwner(const std::string& busName);
    std::string UniqueName();

    struct Result {
        bool ok = false;
        std::string errorName;
        std::string errorMessage;
    };
    // Calls a method and waits for the answer (timeoutMs); `read` reads the
    // reply's arguments, and a false return makes the result a failure.
    Result CallMethod(const std::string& dest, const std::string& path, const std::string& interfaceName,
                      const std::string& member, const Fill& args, const std::function<bool(Reader&)>& read,
                      int timeoutMs = 25000);
    // A property's value: `read` gets the reader positioned inside the variant.
    Result GetProperty(const std::string& dest, const std::string& path, const std::string& interfaceName,
                       const std::string& name, const std::function<bool(Reader&)>& read);
    // Signals of `interfaceName` from `path`; `onSignal` runs inside Process.
    bool WatchSignals(const std::string& path, const std::string& interfaceName,
                      std::function<void(const std::string& member, Reader&)> onSignal);
    // Handles what has arrived, waiting at most timeoutMs for something.
    void Process(int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace platform::bus
