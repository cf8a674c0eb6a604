// The bus interface's view of the main window: BusHost over KeyboardDlg's
// public operations, plus the fences in the worker's task queue and the
// coalescing of per-key colour uploads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/bus_service.h"
#include "store/profile_store.h"

class KeyboardDlg;

class KeyboardBusHost : public BusHost {
public:
    explicit KeyboardBusHost(KeyboardDlg& dlg);
    // On the UI thread: colours not yet stored are stored now.
    ~KeyboardBusHost() override;
    void SetService(BusService* service) { m_service = service; }

    // Worker thread, after each task (KeyboardDlg's task observer).
    void TaskDone(int code, bool ran);
    // UI thread, in the exit sequence: colours not yet stored are stored now.
    void StoreHeldColours() { StoreColours(); }

    bool RunOnUiThread(std::function<void()> fn) override;
    void QueueFence(std::function<void()> reached) override;
    BusSnapshot Snapshot() override;
    BusError SwitchProfile(std::uint32_t profile) override;
    BusError SetLight(std::uint32_t mode, const BusLightChange& change) override;
    bool SetKeyColours(const std::vector<std::pair<int, int>>& colours, bool anyThread, BusError& error) override;
    BusError PlayMacro(std::uint32_t macro) override;
    BusError Upload(const std::string& what) override;
    void ReleaseAllKeys() override;
    void LightingOwnerChanged(const std::string& client) override;
    bool ReportFocus(const std::vector<std::string>& names) override;

    BusError AddProfile(const std::string& name, std::uint32_t& id) override;
    BusError RenameProfile(std::uint32_t profile, const std::string& name) override;
    BusError DeleteProfile(std::uint32_t profile) override;
    BusError EditKey(const BusKeyEdit& edit) override;
    BusError AddMacro(const BusMacro& macro, std::uint32_t& id) override;
    BusError AddMacroStep(const BusMacroStep& step) override;
    BusError ReadFirmwareVersion(std::uint32_t& version) override;
    BusError FactoryReset() override;
    bool KeyboardAvailable() override { return KeyboardReady(); }

private:
    bool KeyboardReady() const;
    void PushCustomUpload();
    void StoreLoop();
    // UI thread: the held colours into the store.
    void StoreColours();

    KeyboardDlg& m_dlg;
    BusService* m_service = nullptr;
    std::mutex m_fenceLock;  // the callbacks and their codes queue in one order
    std::deque<std::function<void()>> m_fences;
    // Fences run as soon as the task before them ended (ahead of the pause
    // after an upload); their own codes then only count down.
    int m_fencesRunEarly = 0;
    // Per-key colours from the bus are held here, sent from here, and
    // written to the store at most once a second: a client animating the
    // keys at 60 calls a second must not rewrite the database each time.
    // Calls faster than the keyboard takes them share one upload.
    std::mutex m_colourLock;
    std::condition_variable m_colourWake;
    std::vector<KeyLightRow> m_colours;  // the whole set while `m_coloursHeld`
    bool m_coloursHeld = false;
    bool m_storePosted = false;
    unsigned m_colourChanges = 0;
    std::chrono::steady_clock::time_point m_heldSince;
    bool m_stopping = false;
    std::atomic<bool> m_customQueued{false};
    std::thread m_storeThread;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};
