// The small HTTP client of the update flow, over libcurl: a version text and
// a file download from the update server.
//
// Only https addresses are fetched, certificates and host names are always
// verified, and a redirect may only lead to another https address (at most
// a few). Every transfer has a connect timeout and ends when it stalls; text
// answers and downloads have a size cap. A download goes to "<path>.part"
// and is renamed to `path` only once it arrived whole, so a cut transfer
// never leaves a file that looks complete.
//
// Threads: GetText and Download block the calling thread; several may run
// at once on different threads. Cancel and Shutdown are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

struct HttpLimits {
    long connectTimeoutMs = 4000;
    // A transfer that moves less than one byte per second for this long ends.
    long stallTimeoutS = 15;
    // The whole of a text request.
    long textTimeoutMs = 8000;
    long maxRedirects = 3;
    std::size_t maxTextBytes = 4096;
    std::uint64_t maxDownloadBytes = 512ull * 1024 * 1024;
};

class HttpClient {
public:
    // Results of GetText and Download.
    static constexpr int kOk = 1;
    static constexpr int kNoSession = 0;   // no session, or an address that is not https
    static constexpr int kFailed = -1;     // connection, TLS, status, size, timeout or file failure
    static constexpr int kCancelled = -2;  // the running flag was cleared

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    void SetLimits(const HttpLimits& limits) { m_limits = limits; }
    const HttpLimits& Limits() const { return m_limits; }
    // Tests only: trust this certificate authority file instead of the
    // system's. Empty: the system's store.
    void SetCaFile(const std::string& path) { m_caFile = path; }

    // The body of a 2xx answer, as received (UTF-8 expected).
    int GetText(const std::string& url, std::string& body);
    // Writes the body of a 2xx answer to `path` (an old file there is
    // removed first). `progress` gets 0, 2, 8, 10, then the chunk count
    // scaled to 10..100, and 100 at the end; each value only when it differs
    // from the one before.
    int Download(const std::string& url, const std::string& path, const std::function<void(int)>& progress = {});

    // Clears the running flag: a transfer in progress ends after its
    // current chunk with kCancelled.
    void Cancel() { m_running = false; }
    // Cancel, and every later call returns kCancelled at once.
    void Shutdown();
    bool Running() const { return m_running.load(); }

private:
    struct Transfer;
    int Perform(Transfer& t);

    HttpLimits m_limits;
    std::string m_caFile;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_shutdown{false};
};

// True for an address whose scheme is https (any case) with a host after it.
bool IsHttpsUrl(const std::string& url);

}  // namespace platform
