// The high-resolution tick: its thread keeps the period and the UI thread
// runs the listed controls.
#include <atomic>
#include <thread>

#include "toolkit_fixture.h"

using namespace tktest;

namespace {

// Records each tick as (id, name); an empty name marks a plain timer. Only the plain overload
// stores the calling thread.
class Recorder : public RKTimer {
public:
    std::vector<std::pair<UINT, CString>> calls;
    std::thread::id thread;
    void OnMTimer(UINT id) override {
        thread = std::this_thread::get_id();
        calls.emplace_back(id, CString());
    }
    void OnMTimer(UINT id, const wchar_t* name) override { calls.emplace_back(id, CString(name)); }
};

}  // namespace

TEST(Tick, ReachesListedRunningVisibleControlsOfADialog) {
    TestDialog dlg;
    TestButton *running = nullptr, *idle = nullptr, *hidden = nullptr, *inHiddenPanel = nullptr, *child = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        running = d.Make<TestButton>(L"TestButton", 101, CRect(0, 0, 50, 50));
        idle = d.Make<TestButton>(L"TestButton", 102, CRect(60, 0, 110, 50));
        hidden = d.Make<TestButton>(L"TestButton", 103, CRect(120, 0, 170, 50));
        auto* panel = d.Make<TestPanel>(L"TestPanel", 104, CRect(0, 60, 200, 160));
        // The panel is hidden below, so this button is running and visible itself but sits inside
        // a hidden container.
        inHiddenPanel = dynamic_cast<TestButton*>(panel->CreateControl(L"TestButton", 105, CRect(0, 60, 50, 110)));
        // Children tick through their parent's OnTimer.
        child = new TestButton(running, 106, CRect(0, 0, 10, 10), L"", 1, 1);
        running->AddControl(child);
        // Each of these gets a tick slot; idle never has SetRunTimer called, so it shows that
        // holding a slot alone is not enough to be ticked.
        for (MControl* c : {static_cast<MControl*>(running), static_cast<MControl*>(idle),
                            static_cast<MControl*>(hidden), static_cast<MControl*>(inHiddenPanel)})
            ASSERT_EQ(c->AddMTimer(), 1);
        running->SetRunTimer(1);
        child->SetRunTimer(1);
        hidden->SetRunTimer(1);
        inHiddenPanel->SetRunTimer(1);
        hidden->SetVisible(0);
        panel->SetVisible(0);
    };
    Open(dlg, CRect(100, 100, 400, 300));
    const UINT id = dlg.SetMTimer(10);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(dlg.pm().GetTimerIsRun(id));
    // The tick is 10 ms, so five ticks should arrive well within the default timeout.
    ASSERT_TRUE(PumpUntil([&] { return running->ticks >= 5; }));
    EXPECT_GE(child->ticks, 5);
    EXPECT_EQ(idle->ticks, 0);
    EXPECT_EQ(hidden->ticks, 0);
    EXPECT_EQ(inHiddenPanel->ticks, 0);

    dlg.KillMTimer(id);
    EXPECT_FALSE(dlg.pm().GetTimerIsRun(id));
    // This pump drains ticks already in flight; the later 60 ms window must then add none.
    Pump(30);
    const int ticks = running->ticks;
    Pump(60);
    EXPECT_EQ(running->ticks, ticks);
}

TEST(Tick, NamedTimersRunOnTheUiThreadAndStopByName) {
    Recorder timer;
    const UINT plain = timer.SetTimer(5);
    // A named timer returns an id distinct from the plain one, and it is reported through the
    // two-argument OnMTimer.
    const UINT named = timer.SetTimer(7, L"spectrum", 3);
    ASSERT_NE(plain, 0u);
    ASSERT_NE(named, plain);
    EXPECT_EQ(RKTimer::GetFSTimer(named), &timer);
    EXPECT_TRUE(timer.IsAppTimer(named));
    ASSERT_TRUE(PumpUntil([&] { return timer.calls.size() >= 6; }));
    EXPECT_EQ(timer.thread, std::this_thread::get_id());
    bool namedCall = false;
    for (const auto& [id, name] : timer.calls)
        if (id == named && name == L"spectrum") namedCall = true;
    EXPECT_TRUE(namedCall);

    // Killing by name stops only the named timer; the plain one keeps running until KillTimer() is
    // called without arguments.
    EXPECT_TRUE(timer.KillTimer(L"spectrum"));
    EXPECT_FALSE(timer.GetTimerIsRun(L"spectrum"));
    EXPECT_TRUE(timer.GetTimerIsRun(plain));
    timer.KillTimer();
    EXPECT_FALSE(timer.GetTimerIsRun(plain));
    // The first pump drains any tick already queued; the timer is counted as stopped only if the
    // second pump adds nothing.
    Pump(20);
    const std::size_t calls = timer.calls.size();
    Pump(40);
    EXPECT_EQ(timer.calls.size(), calls);
}

TEST(Tick, AKilledTimerWithTicksInFlightIsNotCalled) {
    // Ticks already handed to the UI thread must not run once the timer is
    // gone (an owner's destructor kills its timers the same way).
    Recorder timer;
    for (int round = 0; round < 20; ++round) {
        const UINT id = timer.SetTimer(1);
        // The 1 ms timer fires during this sleep, but the UI thread does not pump, so those ticks
        // are queued and not yet run. Any call carrying this id would therefore have run after the
        // kill.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timer.KillTimer(id);
        Pump(5);
        for (const auto& call : timer.calls) ASSERT_NE(call.first, id);
        // After the kill the id no longer maps to its owner.
        EXPECT_EQ(RKTimer::GetFSTimer(id), nullptr);
    }
}

TEST(Tick, WorkersPostWhileTheTickRuns) {
    TestDialog dlg;
    TestButton* b = nullptr;
    std::atomic<int> got{0};
    dlg.build = [&](TestDialog& d, CRect) {
        b = d.Make<TestButton>(L"TestButton", 101, CRect(0, 0, 50, 50));
        b->AddMTimer();
        b->SetRunTimer(1);
    };
    dlg.onWindowMessage = [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
        // Only the workers' message is consumed; returning 0 for the rest passes them to the
        // dialog.
        if (msg != WM_APP + 40) return 0;
        ++got;
        b->UpdateControl();  // repaint requests from the handler, with ticks going on
        return 1;
    };
    const HWND h = Open(dlg, CRect(100, 100, 300, 200));
    dlg.SetMTimer(2);
    // The workers start once the tick is under way, so the two overlap.
    ASSERT_TRUE(PumpUntil([&] { return b->ticks > 0; }));
    const int ticksBefore = b->ticks;
    std::vector<std::thread> workers;
    // Three workers send 300 posts each, 900 in all, with a repaint request after every 50 posts.
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([h] {
            for (int i = 0; i < 300; ++i) {
                PostMessageW(h, WM_APP + 40, 0, 0);
                if (i % 50 == 0) InvalidateRect(h, nullptr, 0);
            }
        });
    for (auto& w : workers) w.join();
    ASSERT_TRUE(PumpUntil([&] { return got.load() == 900; }, 5000));
    // The tick keeps going after the flood.
    EXPECT_TRUE(PumpUntil([&] { return b->ticks > ticksBefore; }));
}

TEST(Tick, SleepsWhileNoControlWantsItAndWakesForOneThatDoes) {
    TestDialog dlg;
    TestButton* b = nullptr;
    dlg.build = [&](TestDialog& d, CRect) {
        b = d.Make<TestButton>(L"TestButton", 101, CRect(0, 0, 50, 50));
        ASSERT_EQ(b->AddMTimer(), 1);
    };
    Open(dlg, CRect(100, 100, 400, 300));
    const UINT id = dlg.SetMTimer(10);
    ASSERT_NE(id, 0u);
    // Nothing runs: after a few idle ticks the tick sleeps, still "running".
    ASSERT_TRUE(PumpUntil([&] { return dlg.pm().IsMTimerSleeping(); }));
    EXPECT_TRUE(dlg.pm().GetTimerIsRun(id));
    EXPECT_EQ(b->ticks, 0);
    // A control set running wakes it and is ticked.
    b->SetRunTimer(1);
    // Checked without pumping: SetRunTimer wakes the tick at once.
    EXPECT_FALSE(dlg.pm().IsMTimerSleeping());
    ASSERT_TRUE(PumpUntil([&] { return b->ticks >= 3; }));
    dlg.KillMTimer(id);
}

TEST(Tick, TimersStartedOrResumedOnAnotherThreadTickOnTheUiThread) {
    // The tick thread learns of them from another thread than the UI's.
    Recorder timer;
    UINT id = 0;
    // The thread is joined before any pumping, so the first tick can only be delivered by the pump
    // on this thread.
    std::thread([&] { id = timer.SetTimer(5); }).join();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(PumpUntil([&] { return timer.calls.size() >= 3; }));
    EXPECT_EQ(timer.thread, std::this_thread::get_id());

    ASSERT_TRUE(timer.PauseTimer(id, true));
    // This pump drains ticks from before the pause; the following 40 ms must add none.
    Pump(20);
    const std::size_t paused = timer.calls.size();
    Pump(40);
    EXPECT_EQ(timer.calls.size(), paused);
    // Resuming from another thread must restart ticks that arrive on the UI thread.
    std::thread([&] { timer.PauseTimer(id, false); }).join();
    EXPECT_TRUE(PumpUntil([&] { return timer.calls.size() >= paused + 3; }));
    timer.KillTimer();
}
