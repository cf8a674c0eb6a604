// The update flow behind the settings page: the software check at start,
// the firmware check after each connection, the downloads of the software
// package and of the firmware tool, and the hand-over to what they contain.
//
// Threads. The version texts are fetched on a checker thread of the flow's
// own, beside the worker, so a slow or silent update server never holds up
// the device scan queued after the software check, nor keeps the window
// disabled during the firmware check:
//   TaskCheckSoftware .... (worker) hands the software check to the checker and returns
//   checker .............. fetches the version; when it is newer, downloads
//                          and unpacks the package, then asks the UI thread
//                          to ask the user (UM_UPDATE_READY)
//   TaskCheckFirmware .... (worker) hands the firmware fetch to the checker;
//                          once the answer is there the checker queues it again,
//                          and that run reads the keyboard's version
//   TaskDownload*, TaskRunFirmwareTool (worker): download, unpack and start,
//                          as the user asked
// The progress of a download goes to the main window as posted messages.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/http_client.h"
#include "platform/unzip.h"
#include "app/program_messages.h"
#include "tavri/messages.h"
#include "tavri/types.h"

// UM_UPDATE_READY (wParam 0: the software package is unpacked and waits for
// the user's answer) and UM_UPDATE_EXIT (a worker or the checker started an
// installer or the tool: the UI thread runs the exit sequence) are in
// app/program_messages.h with the other pages' messages.
// The download progress message (lParam: the value); the window's tray
// handler takes only mouse codes, so it shows nothing.
constexpr UINT UM_UPDATE_PROGRESS = 0x069A;

// ---- rules ------------------------------------------------------------------

// Both split at "."; a different number of parts counts as newer; otherwise
// the parts compare as decimal numbers and the first difference decides.
// 1: remote newer, 0: the same, -1: remote older.
int CompareVersions(const CString& local, const CString& remote);
// The server's version answer as the flow keeps it: surrounding blanks and
// line ends dropped, then 1 to 10 characters, each a letter, a digit, ".",
// "-" or "_" (the text becomes part of a file name). Empty: ignored.
CString AcceptVersionAnswer(const std::string& body);
// base and name joined by exactly one "/".
CString JoinAddress(const CString& base, const CString& name);

// ---- the flow ------------------------------------------------------------------

enum class Package { Software, Firmware };

// What the flow needs of the window and the page.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    virtual CString SoftwareAddress() = 0;
    virtual CString LocalSoftwareVersion() = 0;
    virtual CString FirmwareAddress() = 0;
    // The firmware version text the last check kept (worker only).
    virtual CString RemoteFirmwareVersion() = 0;
    virtual void SetRemoteFirmwareVersion(const CString& text) = 0;
    virtual void SetSoftwareStatus(int status) = 0;
    // Reads the keyboard's version; marks the button and queues TaskDownloadFirmware when
    // the keyboard's is older (worker).
    virtual void CheckFirmware(const CString& answer) = 0;
    virtual void PushTask(int code) = 0;
    virtual void Post(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // The keyboard's interfaces closed, so a firmware tool can open them.
    virtual void ReleaseKeyboard() = 0;
    // TaskRunFirmwareTool: the layout's firmware tool.
    virtual void RunFirmwareTool() = 0;
    // Ends the program once a started installer or tool has taken over;
    // from any thread, returns when the UI thread has run the exit (or after
    // a while).
    virtual void ExitForUpdate() = 0;
};

struct UpdateSetup {
    platform::HttpLimits http;
    platform::UnzipLimits unzip;
    std::string caFile;  // tests only
};

class UpdateFlow {
public:
    explicit UpdateFlow(UpdateHost& host);
    ~UpdateFlow();
    UpdateFlow(const UpdateFlow&) = delete;
    UpdateFlow& operator=(const UpdateFlow&) = delete;

    void Configure(const UpdateSetup& setup);

    // Worker: the update tasks (TaskCheckSoftware to TaskRunFirmwareTool); false for any other code.
    bool RunTask(int code);

    // The remote software version the last check kept (empty: none).
    CString RemoteSoftwareVersion();
    // The package that waits for the user's answer (UM_UPDATE_READY): its
    // program, empty when none waits. Taking it clears it.
    std::string TakeReadyInstaller();
    // Starts a program that came in a package; true when it runs.
    static bool StartInstaller(const std::string& path);

    // Downloads and unpacks a package of `version`; the program it holds,
    // or empty when any step failed.
    std::string FetchPackage(Package kind, const CString& version);

    // Ends transfers and the checker; later tasks do nothing.
    void Shutdown();
    // The checker has nothing queued or running (tests).
    bool CheckerIdle();

    platform::HttpClient& Client() { return m_client; }

private:
    enum class JobKind { SoftwareCheck, FirmwareFetch };
    // The addresses are read on the worker, which the layout loads do not
    // race, and handed over with the job.
    struct Job {
        JobKind kind;
        CString base;
        CString local;
    };
    void Queue(Job job);
    void CheckerMain();
    void SoftwareCheck(const Job& job);
    void FirmwareFetch(const Job& job);
    CString FetchVersion(const CString& base);
    void DownloadAndStart(Package kind, const CString& version);

    UpdateHost& m_host;
    UpdateSetup m_setup;
    platform::HttpClient m_client;

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_checker;
    CString m_remoteSoftware;
    CString m_firmwareAnswer;  // fetched, waiting for the second TaskCheckFirmware
    bool m_firmwareAnswerReady = false;
    std::string m_readyInstaller;
};
