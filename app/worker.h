// The main window's worker: a thread that runs one step every 16 ms, the task
// queue it drains one code per step, and the queue of macros to play.
//
//   CThreadBasic .... the thread: Start, Stop, one Run per period
//   TaskQueue ....... FIFO of task codes, safe from any thread
//   MacroQueue ...... FIFO of macro ids, safe from any thread
//   WorkerSteps ..... what one step does, against IWorkerHost (the main window
//                     in the program, a fake in tests)
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/window_state.h"

class CThreadBasic {
public:
    CThreadBasic() = default;
    virtual ~CThreadBasic();
    CThreadBasic(const CThreadBasic&) = delete;
    CThreadBasic& operator=(const CThreadBasic&) = delete;

    // 0 (and nothing happens) when the thread already runs; else period 16,
    // loop on, the thread started, 1.
    int Start();
    // Clears the running flag and waits at most `waitMs` for the thread to
    // finish its step. True when it finished; false while a step is still
    // inside a long device operation (it ends after that step).
    bool Stop(int waitMs = 1000);
    // Stops and waits for the step in progress however long it takes; an
    // owner calls it before its members go away.
    void Join();
    bool IsRunning() const { return m_running.load(); }
    int Period() const { return m_period; }
    // Wakes a thread sleeping between two steps, so new work starts now.
    void Wake();

protected:
    // One step of the thread's work.
    virtual void Run() = 0;
    // Asked after each step: true lets the thread sleep until Wake or Stop
    // instead of one period, so an idle worker costs no wake-ups. The owner
    // must then Wake it for everything that gives a step work.
    virtual bool IdleUntilWoken() { return false; }

private:
    void ThreadMain();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    int m_loop = 1;
    int m_period = 16;
    unsigned m_startTick = 0;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_wakeRequested = false;
    bool m_done = true;
    std::condition_variable m_doneSignal;
};

// A FIFO of integers with one lock, held only while a code is added, read or
// removed.
class IntQueue {
public:
    // Safe from any thread; calls the push callback after the value is in.
    void Push(int value);
    // Called after each Push, outside the lock (an owner wakes its worker).
    // Set it before other threads use the queue.
    void SetOnPush(std::function<void()> onPush) { m_onPush = std::move(onPush); }
    // The first value without removing it; false when empty.
    bool Front(int& value) const;
    // The value at `index` from the front; false when there is none.
    bool At(std::size_t index, int& value) const;
    // Removes and returns the first value; false when empty.
    bool Pop(int& value);
    bool Empty() const;
    std::size_t Size() const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::deque<int> m_items;
    std::function<void()> m_onPush;
};

class TaskQueue : public ITaskQueue {
public:
    // Safe from any thread; the worker sees the code at its next step.
    void PushTask(int code) override;
    IntQueue& Codes() { return m_codes; }
    // Called when a code is queued (the main window wakes its worker).
    void SetOnPush(std::function<void()> onPush) { m_codes.SetOnPush(std::move(onPush)); }

private:
    IntQueue m_codes;
};

using MacroQueue = IntQueue;

// What a worker step needs of the main window.
class IWorkerHost {
public:
    virtual ~IWorkerHost() = default;
    virtual bool Connected() = 0;
    virtual bool KeyboardPresent() = 0;
    // The window takes no input while a device task runs.
    virtual void EnableMainWindow(bool enable) = 0;
    virtual void RunTask(int code) = 0;
    // The lighting page's live preview, run when no task waits.
    virtual bool PreviewWanted() = 0;
    virtual void PreviewStep() = 0;
    virtual void PlayMacro(int macroId) = 0;
    // A task dropped without running (no keyboard to talk to): whoever waits
    // for its end (the busy dialog) must hear of it all the same.
    virtual void TaskDropped(int /*code*/) {}
};

// One step: at most one task, then at most one macro.
class WorkerSteps {
public:
    WorkerSteps(TaskQueue& tasks, MacroQueue& macros, IWorkerHost& host) : m_tasks(tasks), m_macros(macros), m_host(host) {}
    void Step();
    // Nothing for the next step: no task, no macro, no preview wanted.
    bool Idle();
    // Codes that run without a keyboard: startup, device changes, software check.
    static bool RunsWithoutKeyboard(int code);

private:
    TaskQueue& m_tasks;
    MacroQueue& m_macros;
    IWorkerHost& m_host;
};
