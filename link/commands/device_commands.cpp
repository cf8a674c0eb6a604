// Firmware version check, factory reset and the hand-over to the firmware
// update tool.
#include <cstdio>
#include <cstdlib>

#include "link/commands/command_set.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace commands {

namespace {

// Server version text that is empty or longer than this is rejected before any device request.
constexpr size_t kMaxServerVersionLength = 10;
constexpr int kResetWaitMs = 100;
constexpr int kReceiverResetWaitMs = 1600;
constexpr int kToolRetryWaitMs = 2000;

}  // namespace

bool CommandSet::FirmwareUpdateAvailable(int keyboardVersion, const CString& serverVersionText) {
    if (serverVersionText.empty() || serverVersionText.size() > kMaxServerVersionLength) return false;
    if (keyboardVersion < 0) return false;
    // If FirmwareVersionNumber gives 105 and the text parses to 106, then 105 < 106 reports an
    // update.
    return FirmwareVersionNumber(keyboardVersion) < platform::ParseDecimal(serverVersionText);
}

bool CommandSet::CheckFirmwareVersion(const CString& serverVersionText) {
    // Cleared first, so a rejected text leaves no version for the download's file name.
    state_.remoteFirmwareVersion.clear();
    if (serverVersionText.empty() || serverVersionText.size() > kMaxServerVersionLength) return false;
    state_.remoteFirmwareVersion = serverVersionText;

    int version = -1;
    manager_.ReadFirmwareVersion(version);  // a failed request leaves -1
    if (!FirmwareUpdateAvailable(version, serverVersionText)) return false;
    // The download task is queued only when a firmware UI exists; without one, the check just
    // returns true.
    if (hooks_.firmwareUi) {
        hooks_.firmwareUi->SetUpgradeStatus(1);
        if (hooks_.tasks) hooks_.tasks->PushTask(TaskDownloadFirmware);
    }
    return true;
}

void CommandSet::FactoryReset() {
    const int type = state_.deviceType.load();
    // Types up to 200 take the output report, 201 to 299 a feature report or two packets depending
    // on the connection mode, and anything higher does nothing and reloads no pages.
    if (type <= 200) {
        SendOutputReport(FactoryResetReport());
        Sleep(kResetWaitMs);
    } else if (type <= 299) {
        // Connection mode 0 takes the single feature report; any other mode takes the packet pair.
        if (manager_.GetConnectionMode() == 0) {
            SendFeatureReport(FactoryResetFeature());
            Sleep(kResetWaitMs);
        } else {
            // The receiver needs the pause between the two packets.
            manager_.WritePacket(FactoryResetPacket());
            Sleep(kReceiverResetWaitMs);
            manager_.WritePacket(FactoryResetEndPacket());
        }
    } else {
        return;
    }
    // Reset commands are not checked: the pages show the store's state.
    if (hooks_.pages) hooks_.pages->ReloadPages();
}

FirmwareToolResult CommandSet::RunFirmwareTool() {
    // A missing file name or file returns before the interfaces are closed.
    if (layout_.firmwareFile.empty()) return FirmwareToolResult::Missing;
    CString path;
    path.Format(L"%s\\firmware\\%s", Folder().c_str(), layout_.firmwareFile.c_str());
    const std::string native = platform::NativePath(path);
    if (!platform::FileExists(native)) return FirmwareToolResult::Missing;

    // The tool opens the keyboard's interfaces itself.
    manager_.CloseAll();
    // Only a positive pid counts as started.
    const pid_t pid = start_ ? start_(native) : platform::StartProcess(native, {});
    if (pid > 0) {
        if (hooks_.program) {
            hooks_.program->ExitProgram(0);
        } else {
            // _Exit runs no atexit handlers and flushes nothing, so stdio buffers are flushed by
            // hand first.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        // Reached only when ExitProgram returns, as with a test's fake.
        return FirmwareToolResult::Started;
    }
    // After the wait, only program control refreshes the connection closed by CloseAll; with none,
    // nothing reopens it here.
    Sleep(kToolRetryWaitMs);
    if (hooks_.program) hooks_.program->RefreshConnection();
    return FirmwareToolResult::StartFailed;
}

}  // namespace commands
