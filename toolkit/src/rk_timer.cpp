// High-resolution periodic timers. One tick thread keeps every period on an
// absolute schedule; each tick is handed to the UI thread, where the owner's
// OnMTimer runs. A tick that is still waiting when the next one falls due is
// counted, and the UI thread runs the missed ones back to back (a few at
// most), so animations keep their pace.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tavri/host.h"
#include "tavri/paint_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on the ticks one UI delivery runs: if ten ticks pile up while the UI thread is busy,
// Take hands back four and drops the rest.
constexpr int kMaxCatchUp = 4;

// Shared scheduler for every RKTimer. One mutex guards the timer list and the stop flag, and the
// worker sleeps on the condition variable until the earliest unpaused deadline. Owners hear of
// ticks only through Deliver on the UI thread.
class TickEngine {
public:
    static TickEngine& Instance() {
        static TickEngine engine;
        return engine;
    }

    // Runs at static destruction. Setting m_stop under the lock before notifying makes the worker
    // leave its loop, and after that Add refuses new timers by returning 0.
    ~TickEngine() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    UINT Add(RKTimer* owner, UINT periodMs) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop) return 0;
        // Ids count up from 1 and skip 0 on wraparound, because 0 is the failure value SetTimer
        // checks for.
        if (++m_nextId == 0) ++m_nextId;
        Timer t;
        t.id = m_nextId;
        // A zero period becomes 1 ms; the first tick falls one full period after the call.
        t.period = std::chrono::milliseconds(std::max<UINT>(periodMs, 1));
        t.next = Clock::now() + t.period;
        t.owner = owner;
        m_timers.push_back(t);
        // The worker starts with the first timer and then lives until destruction; the notify
        // wakes it so that a new, earlier deadline is seen.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_wake.notify_all();
        return t.id;
    }

    // Only the entry is dropped; a Deliver already queued for this id finds it gone through Take
    // or Has and runs nothing more.
    bool Remove(UINT id) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
        if (it == m_timers.end()) return false;
        m_timers.erase(it);
        return true;
    }

    // A paused timer keeps its id but neither wakes the tick thread nor
    // ticks; resuming starts its schedule again from now.
    bool SetPaused(UINT id, bool paused) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Timer& t : m_timers) {
            if (t.id != id) continue;
            if (t.paused == paused) return true;
            t.paused = paused;
            if (!paused) {
                t.next = Clock::now() + t.period;
                m_wake.notify_all();
            }
            return true;
        }
        return false;
    }

    bool Has(UINT id) {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::any_of(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
    }

    RKTimer* Owner(UINT id) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Timer& t : m_timers)
            if (t.id == id) return t.owner;
        return nullptr;
    }

    // UI thread: how many ticks of `id` are due, and who owns it.
    int Take(UINT id, RKTimer** owner) {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Timer& t : m_timers) {
            if (t.id != id) continue;
            // Resetting pending and handedOver together lets the worker post a fresh Deliver for
            // the next tick. *owner is left untouched when the id is gone, so callers preset it.
            const int count = std::min(t.pending, kMaxCatchUp);
            t.pending = 0;
            t.handedOver = false;
            *owner = t.owner;
            return count;
        }
        return 0;
    }

private:
    struct Timer {
        UINT id = 0;
        std::chrono::milliseconds period{10};
        Clock::time_point next;
        RKTimer* owner = nullptr;
        int pending = 0;
        bool handedOver = false;
        bool paused = false;
    };

    void Run() {
        // The lock is held for the whole loop and released only inside the waits, so other calls
        // can change the list only at those points.
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            bool any = false;
            Clock::time_point due = Clock::time_point::max();
            for (const Timer& t : m_timers)
                if (!t.paused) {
                    any = true;
                    due = std::min(due, t.next);
                }
            // With nothing unpaused, the thread sleeps with no deadline until Add, SetPaused or
            // the destructor notifies.
            if (!any) {
                m_wake.wait(lock);
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (now < due) {
                m_wake.wait_until(lock, due);
                continue;
            }
            for (Timer& t : m_timers) {
                if (t.paused || t.next > now) continue;
                // Absolute schedule: lateness of one tick does not shift the
                // next; a long stall restarts the schedule from now.
                t.next += t.period;
                // With a 10 ms period due at 100, a wake at 103 sets the next deadline to 110.
                // After a stall, a wake at 135 finds 110 already past, so the deadline becomes 145
                // and only one tick is counted.
                if (t.next <= now) t.next = now + t.period;
                ++t.pending;
                // While a delivery is queued, further ticks only raise pending, so each timer has
                // at most one Deliver waiting on the UI thread.
                if (t.handedOver) continue;
                t.handedOver = true;
                const UINT id = t.id;
                if (!HostInvokeOnUiThread([id] { Deliver(id); })) {
                    // If the post is refused, the counted ticks are dropped and the next due tick
                    // tries to post again.
                    t.handedOver = false;
                    t.pending = 0;
                }
            }
        }
    }

    static void Deliver(UINT id) {
        RKTimer* owner = nullptr;
        const int count = Instance().Take(id, &owner);
        for (int i = 0; i < count && owner; ++i) {
            // The owner may stop the timer (or go away) inside its handler.
            if (!Instance().Has(id)) return;
            owner->DeliverTick(id);
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Timer> m_timers;
    std::thread m_thread;
    UINT m_nextId = 0;
    bool m_stop = false;
};

}  // namespace

UINT RKTimer::s_accuracy = 1;
bool RKTimer::s_resolutionRaised = false;

RKTimer::RKTimer() = default;

RKTimer::~RKTimer() { KillTimer(); }

UINT RKTimer::SetTimer(UINT periodMs, const wchar_t* name, UINT_PTR value) {
    const UINT id = TickEngine::Instance().Add(this, periodMs);
    if (!id) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    // The entry is added after the engine holds the timer, so a tick that arrives in between
    // reaches DeliverTick with no name and runs only the id handler.
    m_timers.push_back(Entry{id, CString(name ? name : L""), value});
    return id;
}

BOOL RKTimer::KillTimer(UINT id) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Entry& e) { return e.id == id; });
        // Returns 0 for ids this object did not create, so one owner cannot stop another owner's
        // timer.
        if (it == m_timers.end()) return 0;
        m_timers.erase(it);
    }
    TickEngine::Instance().Remove(id);
    return 1;
}

BOOL RKTimer::KillTimer(const wchar_t* name) {
    if (!name) return 0;
    UINT id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Entry& e : m_timers)
            if (e.name == name) id = e.id;
    }
    return id ? KillTimer(id) : 0;
}

void RKTimer::KillTimer() {
    std::vector<Entry> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Swapping the list out under the lock empties it at once; the engine removals then run
        // without holding m_lock.
        all.swap(m_timers);
    }
    for (const Entry& e : all) TickEngine::Instance().Remove(e.id);
}

BOOL RKTimer::IsAppTimer(UINT id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::any_of(m_timers.begin(), m_timers.end(), [id](const Entry& e) { return e.id == id; }) ? 1 : 0;
}

BOOL RKTimer::PauseTimer(UINT id, bool paused) {
    return IsAppTimer(id) && TickEngine::Instance().SetPaused(id, paused) ? 1 : 0;
}

// A paused timer still counts as running, because Has ignores the paused flag.
BOOL RKTimer::GetTimerIsRun(UINT id) const { return IsAppTimer(id) && TickEngine::Instance().Has(id) ? 1 : 0; }

BOOL RKTimer::GetTimerIsRun(const wchar_t* name) const {
    if (!name) return 0;
    UINT id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Entry& e : m_timers)
            if (e.name == name) id = e.id;
    }
    return id ? GetTimerIsRun(id) : 0;
}

RKTimer* RKTimer::GetFSTimer(UINT id) { return TickEngine::Instance().Owner(id); }

void RKTimer::OnMTimer(UINT) {}
void RKTimer::OnMTimer(UINT, const wchar_t*) {}

void RKTimer::DeliverTick(UINT id) {
    // The name is copied under the lock and both handlers run without it, so a handler may set or
    // kill timers on this object.
    CString name;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Entry& e : m_timers)
            if (e.id == id) name = e.name;
    }
    OnMTimer(id);
    // The named handler runs only while the timer still exists, so killing the timer in
    // OnMTimer(id) suppresses the second call for that tick.
    if (!name.empty() && TickEngine::Instance().Has(id)) OnMTimer(id, name.c_str());
}
