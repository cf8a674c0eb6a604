// The bus interface's view of the main window: BusHost over KeyboardDlg's
// public operations, plus the fences in the worker's task queue and the
// coalescing of per-key colour uploads.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "app/bus_service.h"

class KeyboardDlg;

class KeyboardBusHost : public BusHost {
public:
    explicit KeyboardBusHost(KeyboardDlg& dlg) : m_dlg(dlg) {}
    void SetService(BusService* service) { m_service = service; }

    // Worker thread, after each task (KeyboardDlg's task observer).
    void TaskDone(int code);

    bool RunOnUiThread(std::function<void()> fn) override;
    void QueueFence(std::function<void()> reached) override;
    BusSnapshot Snapshot() override;
    BusError SwitchProfile(std::uint32_t profile) override;
    BusError SetLight(std::uint32_t mode, const BusLightChange& change) override;
    BusError SetKeyColours(const std::vector<std::pair<int, int>>& colours) override;
    BusError PlayMacro(std::uint32_t macro) override;
    BusError Upload(const std::string& what) override;
    void ReleaseAllKeys() override;
    void LightingOwnerChanged(const std::string& client) override;

private:
    bool KeyboardReady() const;
    void PushCustomUpload();

    KeyboardDlg& m_dlg;
    BusService* m_service = nullptr;
    std::mutex m_fenceLock;  // the callbacks and their codes queue in one order
    std::deque<std::function<void()>> m_fences;
    // Colour calls faster than the keyboard takes them share one upload.
    std::atomic<unsigned> m_customWrites{0};
    std::atomic<bool> m_customQueued{false};
};
