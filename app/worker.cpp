#include "app/worker.h"

#include <chrono>

#include <pthread.h>

// ---- CThreadBasic ------------------------------------------------------------
CThreadBasic::~CThreadBasic() { Join(); }

int CThreadBasic::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_running.load()) return 0;
    if (m_thread.joinable()) m_thread.join();
    m_period = 16;
    m_loop = 1;
    m_startTick = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    m_done = false;
    m_wakeRequested = false;
    m_running = true;
    m_thread = std::thread([this] { ThreadMain(); });
    return 1;
}

void CThreadBasic::ThreadMain() {
    pthread_setname_np(pthread_self(), "kl-worker");
    for (;;) {
        Run();
        if (!m_loop) break;
        // Asked before the lock: the owner's answer may take its own locks.
        const bool idle = IdleUntilWoken();
        std::unique_lock<std::mutex> lock(m_lock);
        // The period paces the keyboard, so it is slept in full unless
        // stopped or woken for new work. A Wake that came since the step
        // began is still pending here, so an idle wait misses no work.
        const auto woken = [this] { return !m_running.load() || m_wakeRequested; };
        if (idle) m_wake.wait(lock, woken);
        else m_wake.wait_for(lock, std::chrono::milliseconds(m_period), woken);
        m_wakeRequested = false;
        if (!m_running.load()) break;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_done = true;
    m_doneSignal.notify_all();
}

void CThreadBasic::Wake() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_wakeRequested = true;
    m_wake.notify_all();
}

bool CThreadBasic::Stop(int waitMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_running = false;
    m_wake.notify_all();
    if (!m_thread.joinable()) return true;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // Stop from inside a step: the loop ends after it
        return false;
    }
    const bool done = m_doneSignal.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_done; });
    lock.unlock();
    // A step still inside a device operation is not cut loose: it would go
    // on using its owner after the owner is gone. Join() waits for it.
    if (done) m_thread.join();
    return done;
}

void CThreadBasic::Join() {
    Stop(0);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// ---- queues ------------------------------------------------------------------
void IntQueue::Push(int value) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_items.push_back(value);
    }
    if (m_onPush) m_onPush();
}

bool IntQueue::Front(int& value) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_items.empty()) return false;
    value = m_items.front();
    return true;
}

bool IntQueue::At(std::size_t index, int& value) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_items.size()) return false;
    value = m_items[index];
    return true;
}

bool IntQueue::Pop(int& value) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_items.empty()) return false;
    value = m_items.front();
    m_items.pop_front();
    return true;
}

bool IntQueue::Empty() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.empty();
}

std::size_t IntQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_items.size();
}

void IntQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_items.clear();
}

void TaskQueue::PushTask(int code) { m_codes.Push(code); }

// ---- WorkerSteps ---------------------------------------------------------------
bool WorkerSteps::RunsWithoutKeyboard(int code) {
    return code == TaskStartup || code == TaskDeviceArrived || code == TaskDeviceRemoved || code == TaskCheckSoftware;
}

bool WorkerSteps::Idle() { return m_tasks.Codes().Empty() && m_macros.Empty() && !m_host.PreviewWanted(); }

void WorkerSteps::Step() {
    int code = 0;
    if (!m_tasks.Codes().Front(code)) {
        if (m_host.PreviewWanted()) m_host.PreviewStep();
    } else if (!RunsWithoutKeyboard(code) && (!m_host.Connected() || !m_host.KeyboardPresent())) {
        // Nobody to talk to: the task is dropped, and this step plays no macro.
        m_tasks.Codes().Pop(code);
        m_host.TaskDropped(code);
        return;
    } else {
        // The code stays queued while it runs, so the pages see a busy queue.
        m_host.EnableMainWindow(false);
        m_host.RunTask(code);
        m_host.EnableMainWindow(true);
        m_tasks.Codes().Pop(code);
    }
    int macro = 0;
    if (m_macros.Pop(macro)) m_host.PlayMacro(macro);
}
