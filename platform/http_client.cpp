/*
 * Each GetText or Download runs as one curl easy handle in Perform, with a Transfer record that
 * the header, write and progress callbacks share through their user pointer. Every callback checks
 * the client's atomic running flag and aborts the transfer once it is cleared. The header callback
 * judges the status at the end of each header block, and the write callback enforces the size cap.
 * It then either appends to a text buffer or writes to a file descriptor and counts 10240-byte
 * chunks for progress. Download writes into "<path>.part" and renames it only after Perform
 * returned kOk.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/paths.h"

namespace platform {

namespace {

// The server may tell versions and packages apart by the agent; kept as
// the program has always sent it.
constexpr const char* kUserAgent = "IIC2.0/PC 5.5.0000";
// Progress is counted in units of this many body bytes, both for the expected total (steps) and
// for what has arrived (chunks).
constexpr std::size_t kChunkBytes = 10240;

// curl_global_init must run once per process; call_once runs it only for the first HttpClient
// constructed, even when several are built at once on different threads.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool IsHttpsUrl(const std::string& url) {
    constexpr const char kScheme[] = "https://";
    constexpr std::size_t n = sizeof(kScheme) - 1;
    if (url.size() <= n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
    return url[n] != '/';
}

// Lives on the stack of GetText or Download for one Perform call; exactly one of `text` and `fd`
// is used, and the flags record why a callback returned 0 so Perform can map curl's abort to a
// result code.
struct HttpClient::Transfer {
    HttpClient* client = nullptr;
    CURL* curl = nullptr;
    std::string url;
    // Text: the body collects here. Download: written to fd.
    std::string* text = nullptr;
    int fd = -1;
    bool writeFailed = false;
    bool badStatus = false;
    bool tooLarge = false;
    bool cancelled = false;
    std::uint64_t received = 0;
    std::uint64_t limit = 0;
    // Progress of a download.
    const std::function<void(int)>* progress = nullptr;
    int lastPosted = -1;
    std::uint64_t steps = 0;
    std::uint64_t chunks = 0;
    std::size_t inChunk = 0;

    // Clamps to 100 and drops repeats, so the callback sees each value at most once in a row.
    void Post(int value) {
        if (!progress || !*progress) return;
        // The values go to the window's tray message, which reacts to mouse
        // codes only; keeping them at most 100 keeps them clear of those.
        value = std::min(value, 100);
        if (value == lastPosted) return;
        lastPosted = value;
        (*progress)(value);
    }
    void PostChunks() {
        if (steps == 0) return;
        // Maps chunks 0..steps onto 10..100; with steps 10, five chunks give 5*90/10+10 = 55. With
        // an unknown length steps stays 0 and no chunk values are posted.
        Post(static_cast<int>(chunks * 90 / steps) + 10);
    }
};

HttpClient::HttpClient() { GlobalInit(); }

HttpClient::~HttpClient() = default;

// m_shutdown makes every later call return kCancelled at its start, and clearing m_running ends
// any transfer in progress at its next callback.
void HttpClient::Shutdown() {
    m_shutdown = true;
    m_running = false;
}

int HttpClient::GetText(const std::string& url, std::string& body) {
    body.clear();
    if (m_shutdown) return kCancelled;
    // Setting the flag here means a Cancel made before this call does not affect it; only Shutdown
    // does.
    m_running = true;
    if (!IsHttpsUrl(url)) return kNoSession;
    Transfer t;
    t.client = this;
    t.url = url;
    t.text = &body;
    t.limit = m_limits.maxTextBytes;
    const int r = Perform(t);
    // A failed or cancelled transfer may have appended part of a body; the caller never sees it.
    if (r != kOk) body.clear();
    return r;
}

int HttpClient::Download(const std::string& url, const std::string& path, const std::function<void(int)>& progress) {
    if (m_shutdown) return kCancelled;
    m_running = true;
    Transfer t;
    t.client = this;
    t.url = url;
    t.progress = &progress;
    t.limit = m_limits.maxDownloadBytes;
    // Posted before the address check, so a caller's progress starts at 0 even when the call
    // returns kNoSession.
    t.Post(0);
    if (!IsHttpsUrl(url)) return kNoSession;

    // An old file of that name goes first, whatever becomes of this one.
    std::remove(path.c_str());
    const std::string part = path + ".part";
    std::remove(part.c_str());
    // O_NOFOLLOW makes the open fail when the .part name is a symbolic link, and 0600 keeps the
    // file private to the user.
    t.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (t.fd < 0) return kFailed;

    int r = Perform(t);
    if (::close(t.fd) != 0 && r == kOk) r = kFailed;  // a late write error (full disk) shows here
    t.fd = -1;
    // The final name appears only after the whole body was written and closed without error.
    if (r == kOk && std::rename(part.c_str(), path.c_str()) != 0) r = kFailed;
    if (r != kOk) std::remove(part.c_str());
    // A failed download posts no 100, so the last value the caller saw stays below it.
    if (r == kOk || r == kCancelled) t.Post(100);
    return r;
}

int HttpClient::Perform(Transfer& t) {
    CURL* curl = curl_easy_init();
    if (!curl) return kNoSession;
    t.curl = curl;

    // The unary + turns each captureless lambda into a plain function pointer, which curl's
    // variadic setopt needs.
    auto onHeader = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto* tr = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (!tr->client->m_running) {
            tr->cancelled = true;
            return 0;
        }
        // The blank line that ends one answer's headers: a redirect or an
        // interim answer goes on, anything but 2xx ends the transfer before
        // its body is taken.
        if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
            long status = 0;
            curl_easy_getinfo(tr->curl, CURLINFO_RESPONSE_CODE, &status);
            // For example, 100 Continue or 301 returns n and lets curl continue to the next
            // answer, while 404 sets badStatus and returns 0, which aborts before any body byte
            // reaches onWrite.
            if (status < 200 || (status >= 300 && status < 400)) return n;
            if (status > 299) {
                tr->badStatus = true;
                return 0;
            }
            curl_off_t length = -1;
            curl_easy_getinfo(tr->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // A Content-Length of 1048576 gives 1048576/10240 = 102 steps; a length under 10240
            // gives 0, so only the 8, 10 and final 100 are posted.
            tr->steps = length > 0 ? static_cast<std::uint64_t>(length) / kChunkBytes : 0;
            tr->Post(8);
            tr->Post(10);
        }
        return n;
    };
    auto onWrite = +[](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto* tr = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        if (!tr->client->m_running) {
            tr->cancelled = true;
            return 0;
        }
        // Checked before appending, so a text body never grows past maxTextBytes, including when
        // the length was not announced.
        if (tr->received + n > tr->limit) {
            tr->tooLarge = true;
            return 0;
        }
        tr->received += n;
        if (tr->text) {
            tr->text->append(data, n);
            return n;
        }
        if (!WriteAll(tr->fd, data, n)) {
            tr->writeFailed = true;
            return 0;
        }
        // The program counted reads of at most 10240 bytes; so do we.
        tr->inChunk += n;
        // A single call of 25000 bytes with nothing carried over counts two chunks and carries
        // 4760 bytes into the next call.
        while (tr->inChunk >= kChunkBytes) {
            tr->inChunk -= kChunkBytes;
            ++tr->chunks;
            tr->PostChunks();
        }
        return n;
    };
    // Cancels even while no body bytes flow, such as during connect or a stall, since curl calls
    // this periodically.
    auto onProgress = +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto* tr = static_cast<Transfer*>(user);
        if (!tr->client->m_running) {
            tr->cancelled = true;
            return 1;
        }
        return 0;
    };

    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");

    curl_easy_setopt(curl, CURLOPT_URL, t.url.c_str());
    // Keeps curl from using signals for timeouts, which matters when transfers run on several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Both the first request and every redirect target are limited to https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, m_limits.maxRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!m_caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_limits.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_limits.stallTimeoutS);
    if (t.text) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_limits.textTimeoutMs);
    // Lets curl refuse a body whose announced length already exceeds the cap, before onWrite sees
    // it.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.limit));
    // A proxy's own answer to CONNECT is not the server's.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    t.Post(2);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // Cancellation wins over any other failure, since the callbacks' abort also makes curl report
    // an error code.
    if (t.cancelled || !m_running) return kCancelled;
    if (code != CURLE_OK || t.writeFailed || t.tooLarge || t.badStatus) return kFailed;
    if (status < 200 || status > 299) return kFailed;
    // The last, short read counts as a chunk of its own.
    if (t.fd >= 0 && t.inChunk > 0) {
        ++t.chunks;
        t.PostChunks();
    }
    return kOk;
}

}  // namespace platform
