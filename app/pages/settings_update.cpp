/*
 * Implements the update flow: the version rules, a checker thread that fetches version answers and
 * software packages, and the worker tasks that download, unpack and start installers or the
 * firmware tool. RunTask handles the worker task codes and queues network jobs onto one checker
 * thread, which is started lazily and runs the jobs in order. Results return through fields shared
 * under m_lock (the remote software version, the ready installer path and the firmware answer),
 * and through the host as a posted UM_UPDATE_READY or a pushed TaskCheckFirmware. An installer
 * that starts ends the program through ExitForUpdate. Shutdown stops the client and joins the
 * checker.
 */
#include "app/pages/settings_update.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "core/window_state.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "store/settings.h"

// ---- rules ------------------------------------------------------------------
namespace {

// The longest version answer accepted from a server, in characters.
constexpr std::size_t kMaxVersionLength = 10;

// Always gives one more part than there are dots, and empty parts are kept. "1..2" gives
// ["1","","2"].
std::vector<std::wstring> SplitDots(const CString& v) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = v.find(L'.', start);
        parts.push_back(v.substr(start, dot == CString::npos ? CString::npos : dot - start));
        if (dot == CString::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool VersionCharacter(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'.' ||
           c == L'-' || c == L'_';
}

bool Blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

struct PackageNames {
    CString archive;
    CString program;
};

// Software "2.1" gives program "Keyboard-Software-2.1" and archive "Keyboard-Software-2.1.zip".
PackageNames NamesOf(Package kind, const CString& version) {
    const wchar_t* stem = kind == Package::Software ? L"Keyboard-Software-%s" : L"FirmwareUpdateTool-%s";
    PackageNames n;
    // Installers and tools are Linux programs: the name without ".exe".
    n.program.Format(stem, version.c_str());
    n.archive = n.program + L".zip";
    return n;
}

}  // namespace

int CompareVersions(const CString& local, const CString& remote) {
    const std::vector<std::wstring> a = SplitDots(local);
    const std::vector<std::wstring> b = SplitDots(remote);
    if (a.size() != b.size()) return 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int x = platform::ParseDecimal(a[i]);
        const int y = platform::ParseDecimal(b[i]);
        if (x < y) return 1;
        if (x > y) return -1;
    }
    return 0;
}

// Trims spaces, tabs and line ends, then accepts 1 to 10 letters, digits, '.', '-' or '_'.
// Anything else gives empty, which every caller treats as no answer. " 2.1.0\r\n" gives "2.1.0".
CString AcceptVersionAnswer(const std::string& body) {
    CString text = CString::FromUtf8(body);
    std::size_t first = 0;
    while (first < text.size() && Blank(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && Blank(text[last - 1])) --last;
    text = text.substr(first, last - first);
    if (text.empty() || text.size() > kMaxVersionLength) return {};
    for (wchar_t c : text)
        if (!VersionCharacter(c)) return {};
    return text;
}

// Puts exactly one slash between the parts. "dl//" with "/a.zip" gives "dl/a.zip".
CString JoinAddress(const CString& base, const CString& name) {
    CString b = base;
    while (!b.empty() && b.back() == L'/') b.pop_back();
    std::size_t skip = 0;
    while (skip < name.size() && name[skip] == L'/') ++skip;
    return b + L"/" + name.substr(skip);
}

// ---- the flow ------------------------------------------------------------------
UpdateFlow::UpdateFlow(UpdateHost& host) : m_host(host) {}

UpdateFlow::~UpdateFlow() { Shutdown(); }

void UpdateFlow::Configure(const UpdateSetup& setup) {
    m_setup = setup;
    m_client.SetLimits(setup.http);
    m_client.SetCaFile(setup.caFile);
}

bool UpdateFlow::RunTask(int code) {
    switch (code) {
    case TaskCheckSoftware:
        Queue({JobKind::SoftwareCheck, m_host.SoftwareAddress(), m_host.LocalSoftwareVersion()});
        return true;
    case TaskCheckFirmware: {
        CString answer;
        bool ready = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Takes the answer left by FirmwareFetch and clears the flag, so each answer is used
            // once. Without an answer, the stored version is cleared and a fetch is queued, and a
            // successful fetch pushes this task again.
            ready = m_firmwareAnswerReady;
            answer = m_firmwareAnswer;
            m_firmwareAnswerReady = false;
        }
        if (ready) {
            m_host.CheckFirmware(answer);
        } else {
            m_host.SetRemoteFirmwareVersion(CString());
            Queue({JobKind::FirmwareFetch, m_host.FirmwareAddress(), CString()});
        }
        return true;
    }
    case TaskDownloadSoftware: {
        const CString version = RemoteSoftwareVersion();
        if (!version.empty()) DownloadAndStart(Package::Software, version);
        return true;
    }
    case TaskDownloadFirmware: {
        CString version = m_host.RemoteFirmwareVersion();
        // Asked for by the user with no answer from the server yet: ask now.
        if (version.empty()) {
            version = FetchVersion(m_host.FirmwareAddress());
            if (version.empty()) return true;
            m_host.SetRemoteFirmwareVersion(version);
        }
        DownloadAndStart(Package::Firmware, version);
        return true;
    }
    case TaskRunFirmwareTool:
        m_host.RunFirmwareTool();
        return true;
    default:
        return false;
    }
}

CString UpdateFlow::RemoteSoftwareVersion() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_remoteSoftware;
}

std::string UpdateFlow::TakeReadyInstaller() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string path;
    path.swap(m_readyInstaller);
    return path;
}

// True only for a non-empty path whose StartProcess result is positive.
bool UpdateFlow::StartInstaller(const std::string& path) {
    return !path.empty() && platform::StartProcess(path, {}) > 0;
}

CString UpdateFlow::FetchVersion(const CString& base) {
    if (base.empty()) return {};
    std::string body;
    // Plain concatenation, not JoinAddress, so the base must end with its separator. Base "dl/"
    // asks "dl/version".
    if (m_client.GetText(CString(base + L"version").ToUtf8(), body) != platform::HttpClient::kOk) return {};
    return AcceptVersionAnswer(body);
}

// Returns the path of the unpacked program, or empty on any failed step.
std::string UpdateFlow::FetchPackage(Package kind, const CString& version) {
    const CString base = kind == Package::Software ? m_host.SoftwareAddress() : m_host.FirmwareAddress();
    if (base.empty() || version.empty()) return {};
    const PackageNames names = NamesOf(kind, version);
    // Downloads go to the user's data folder: the program folder of an
    // installed program is not the user's to write.
    const CString tempFolder = GetUserDataFolder() + L"temp\\";
    if (!CreateFolderPath(tempFolder)) return {};
    const std::string folder = platform::NativePath(tempFolder);
    const std::string archive = platform::NativePath(tempFolder + names.archive);

    const int r = m_client.Download(JoinAddress(base, names.archive).ToUtf8(), archive,
                                    [this](int value) { m_host.Post(UM_UPDATE_PROGRESS, 0, value); });
    if (r != platform::HttpClient::kOk) return {};
    // An archive that cannot be unpacked stays where it is; nothing of it
    // is started.
    if (platform::UnpackZip(archive, folder, m_setup.unzip) != platform::UnzipResult::Ok) return {};
    std::remove(archive.c_str());

    const std::string program = platform::NativePath(tempFolder + names.program);
    struct stat st {};
    // lstat does not follow links, so a symbolic link, a directory or a missing file under the
    // program's name is refused.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    // The package's program is started as a program, whatever mode the
    // archive gave it.
    if ((st.st_mode & S_IXUSR) == 0 && ::chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) return {};
    return program;
}

void UpdateFlow::DownloadAndStart(Package kind, const CString& version) {
    const std::string program = FetchPackage(kind, version);
    // The keyboard is released only once a firmware tool is ready to start.
    if (kind == Package::Firmware && !program.empty()) m_host.ReleaseKeyboard();
    // On success, ExitForUpdate blocks this thread while the UI thread ends the program.
    if (StartInstaller(program)) {
        m_host.ExitForUpdate();
        return;
    }
    if (kind == Package::Software) {
        // The user can try again with the button.
        m_host.SetSoftwareStatus(1);
    } else if (!program.empty()) {
        m_host.PushTask(TaskDeviceArrived);  // the keyboard back, as before
    }
}

// ---- the checker ----------------------------------------------------------------
void UpdateFlow::Queue(Job job) {
    // Jobs queued after Shutdown are dropped. The first job starts the checker thread, which
    // serves all later ones.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stop) return;
    m_jobs.push_back(std::move(job));
    if (!m_checker.joinable()) m_checker = std::thread([this] { CheckerMain(); });
    m_wake.notify_one();
}

bool UpdateFlow::CheckerIdle() {
    std::lock_guard<std::mutex> lock(m_lock);
    // m_busy covers the span after a job leaves the queue until it finishes.
    return m_jobs.empty() && !m_busy;
}

void UpdateFlow::CheckerMain() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Jobs run one at a time in queue order. m_stop is seen only at this wait, not during a
        // job.
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        m_busy = true;
        // The lock is released for the job, so Queue and the getters are not held up by network
        // calls.
        lock.unlock();
        if (job.kind == JobKind::SoftwareCheck)
            SoftwareCheck(job);
        else
            FirmwareFetch(job);
        lock.lock();
        m_busy = false;
    }
}

void UpdateFlow::SoftwareCheck(const Job& job) {
    const CString remote = FetchVersion(job.base);
    // The remote version is recorded even when it is not newer, because TaskDownloadSoftware reads
    // it.
    if (remote.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_remoteSoftware = remote;
    }
    // An equal or older remote stops here. Local "1.2" with remote "1.3" gives 1 and goes on to
    // the download.
    if (CompareVersions(job.local, remote) <= 0) return;
    const std::string program = FetchPackage(Package::Software, remote);
    if (program.empty()) {
        m_host.SetSoftwareStatus(1);
        return;
    }
    // Nothing is installed without the user's word.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_readyInstaller = program;
    }
    m_host.Post(UM_UPDATE_READY, 0, 0);
}

void UpdateFlow::FirmwareFetch(const Job& job) {
    const CString answer = FetchVersion(job.base);
    // A failed fetch leaves no answer, so the next TaskCheckFirmware queues a new fetch.
    if (answer.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_firmwareAnswer = answer;
        m_firmwareAnswerReady = true;
    }
    // The keyboard is asked on the worker, beside the other device traffic.
    m_host.PushTask(TaskCheckFirmware);
}

void UpdateFlow::Shutdown() {
    m_client.Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    // The join is skipped on the checker thread itself, since a thread cannot join itself.
    if (m_checker.joinable() && m_checker.get_id() != std::this_thread::get_id()) m_checker.join();
}
