// High-resolution periodic timers. Every period keeps an absolute schedule,
// and the ticks run on the UI thread, where the owner's OnMTimer runs: one
// host alarm, set for the earliest period due, wakes the UI thread's own
// event loop (a tick thread would wake twice per tick: itself, then the UI
// thread it hands the tick to). Periods missed while the UI thread was busy
// are counted, and run back to back (a few at most), so animations keep their
// pace.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "tavri/host.h"
#include "tavri/paint_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxCatchUp = 4;

class TickEngine {
public:
    static TickEngine& Instance() {
        static TickEngine engine;
        return engine;
    }

    UINT Add(RKTimer* owner, UINT periodMs) {
        UINT id = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (++m_nextId == 0) ++m_nextId;
            Timer t;
            t.id = id = m_nextId;
            t.period = std::chrono::milliseconds(std::max<UINT>(periodMs, 1));
            t.next = Clock::now() + t.period;
            t.owner = owner;
            m_timers.push_back(t);
        }
        Rearm();
        return id;
    }

    bool Remove(UINT id) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
        if (it == m_timers.end()) return false;
        m_timers.erase(it);
        // The alarm may still ring for it: it then finds nothing due.
        return true;
    }

    // A paused timer keeps its id but neither wakes the UI thread nor ticks;
    // resuming starts its schedule again from now.
    bool SetPaused(UINT id, bool paused) {
        bool resumed = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
            if (it == m_timers.end()) return false;
            if (it->paused == paused) return true;
            it->paused = paused;
            if (!paused) {
                it->next = Clock::now() + it->period;
                resumed = true;
            }
        }
        if (resumed) Rearm();
        return true;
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

private:
    struct Timer {
        UINT id = 0;
        std::chrono::milliseconds period{10};
        Clock::time_point next;
        RKTimer* owner = nullptr;
        bool paused = false;
    };

    // Sets the alarm for the earliest period due, from the UI thread; other
    // threads hand the call over, and the UI thread then looks again.
    void Rearm() {
        Clock::time_point due = Clock::time_point::max();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const Timer& t : m_timers)
                if (!t.paused) due = std::min(due, t.next);
        }
        const bool any = due != Clock::time_point::max();
        const long long at = any ? std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count() : 0;
        if (HostSetTickAlarm(at, any ? &TickEngine::Ring : nullptr)) return;
        if (!HostIsUiThread()) HostInvokeOnUiThread([] { Instance().Rearm(); });
    }

    static void Ring() { Instance().RunDue(); }

    // UI thread: each period due ticks its owner, missed ones included.
    void RunDue() {
        std::vector<std::pair<UINT, int>> due;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const Clock::time_point now = Clock::now();
            for (Timer& t : m_timers) {
                if (t.paused || t.next > now) continue;
                const auto missed = (now - t.next) / t.period;
                due.emplace_back(t.id, static_cast<int>(std::min<long long>(missed + 1, kMaxCatchUp)));
                // Absolute schedule: lateness of one tick does not shift the
                // next; a long stall restarts the schedule from now.
                t.next += t.period * (missed + 1);
                if (t.next <= now) t.next = now + t.period;
            }
        }
        for (const auto& [id, count] : due) {
            for (int i = 0; i < count; ++i) {
                // The owner may stop the timer (or go away) inside its handler.
                RKTimer* owner = Owner(id);
                if (!owner) break;
                owner->DeliverTick(id);
            }
        }
        Rearm();
    }

    std::mutex m_lock;
    std::vector<Timer> m_timers;
    UINT m_nextId = 0;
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
    m_timers.push_back(Entry{id, CString(name ? name : L""), value});
    return id;
}

BOOL RKTimer::KillTimer(UINT id) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Entry& e) { return e.id == id; });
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
    CString name;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Entry& e : m_timers)
            if (e.id == id) name = e.name;
    }
    OnMTimer(id);
    if (!name.empty() && TickEngine::Instance().Has(id)) OnMTimer(id, name.c_str());
}
