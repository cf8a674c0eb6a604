// The worker: one task per step with its conditions, one macro per step, and
// a thread that keeps its period, starts queued work at once and stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/soft_actions.h"
#include "app/worker.h"

namespace {

// Records each host call as a string, in order, so a test compares the whole sequence a step made.
// connected and present decide which tasks may run. preview is atomic because a worker thread
// reads it while the test thread sets it.
class FakeHost : public IWorkerHost {
public:
    bool connected = true;
    bool present = true;
    std::atomic<bool> preview{false};
    std::vector<std::string> calls;

    bool Connected() override { return connected; }
    bool KeyboardPresent() override { return present; }
    void EnableMainWindow(bool on) override { calls.push_back(on ? "enable" : "disable"); }
    void RunTask(int code) override { calls.push_back("task " + std::to_string(code)); }
    bool PreviewWanted() override { return preview; }
    void PreviewStep() override { calls.push_back("preview"); }
    void PlayMacro(int id) override { calls.push_back("macro " + std::to_string(id)); }
    void TaskDropped(int code) override { calls.push_back("dropped " + std::to_string(code)); }
};

// Member order matters: tasks, macros and host are declared, and so built, before steps, which
// keeps references to all three.
struct Rig {
    TaskQueue tasks;
    MacroQueue macros;
    FakeHost host;
    WorkerSteps steps{tasks, macros, host};
};

using Calls = std::vector<std::string>;

}  // namespace

// Tasks leave in the order they were pushed: TaskUploadLight shows as code 7 and TaskUploadKeys as
// 6. Each step runs one task between disabling and re-enabling the main window, then plays one
// macro, so two steps empty both queues.
TEST(WorkerSteps, OneTaskAndOneMacroPerStep) {
    Rig r;
    r.tasks.PushTask(TaskUploadLight);
    r.tasks.PushTask(TaskUploadKeys);
    r.macros.Push(4);
    r.macros.Push(5);
    r.steps.Step();
    EXPECT_EQ(r.host.calls, (Calls{"disable", "task 7", "enable", "macro 4"}));
    r.host.calls.clear();
    r.steps.Step();
    EXPECT_EQ(r.host.calls, (Calls{"disable", "task 6", "enable", "macro 5"}));
    EXPECT_TRUE(r.tasks.Codes().Empty());
}

// Upload tasks need a connected and present keyboard; otherwise TaskDropped reports them and that
// step plays no macro, even though one is queued. Startup, device arrival, device removal and the
// software check run in any case, and an unlisted code (99) runs when the keyboard is there.
TEST(WorkerSteps, WithoutAKeyboardOnlyScansAndTheSoftwareCheckRun) {
    struct Case {
        bool connected, present;
        int code;
        Calls expected;
    } cases[] = {
        // Dropped, and said so (the busy dialog waits for its end).
        {false, false, TaskUploadKeys, {"dropped 6"}},
        {true, false, TaskUploadLight, {"dropped 7"}},  // a receiver with nobody behind it
        {false, false, TaskStartup, {"disable", "task 1", "enable", "macro 9"}},
        {false, false, TaskDeviceArrived, {"disable", "task 2", "enable", "macro 9"}},
        {false, false, TaskDeviceRemoved, {"disable", "task 3", "enable", "macro 9"}},
        {false, false, TaskCheckSoftware, {"disable", "task 12", "enable", "macro 9"}},
        {true, true, 99, {"disable", "task 99", "enable", "macro 9"}},
    };
    for (const Case& c : cases) {
        Rig r;
        r.host.connected = c.connected;
        r.host.present = c.present;
        r.tasks.PushTask(c.code);
        r.macros.Push(9);
        r.steps.Step();
        EXPECT_EQ(r.host.calls, c.expected) << c.code;
        // Dropped or done, the code has left the queue.
        EXPECT_TRUE(r.tasks.Codes().Empty()) << c.code;
    }
}

// A step with nothing queued and no preview wanted calls nothing on the host. With a preview
// wanted, it runs a preview step in place of a task and then plays the macro.
TEST(WorkerSteps, AnIdleStepRunsThePreviewWhenWantedAndStillPlaysAMacro) {
    Rig r;
    r.steps.Step();
    EXPECT_TRUE(r.host.calls.empty());
    r.host.preview = true;
    r.macros.Push(3);
    r.steps.Step();
    EXPECT_EQ(r.host.calls, (Calls{"preview", "macro 3"}));
}

namespace {

// Counts its periodic Run calls and notes the time it first pops a task, to measure how soon a
// push wakes it.
class CountingThread : public CThreadBasic {
public:
    std::atomic<int> runs{0};
    std::atomic<bool> sawTask{false};
    TaskQueue* tasks = nullptr;
    std::chrono::steady_clock::time_point taskSeen;
    void Run() override {
        ++runs;
        int code = 0;
        if (tasks && tasks->Codes().Pop(code)) {
            // taskSeen is written before the atomic sawTask is set, so a reader that sees sawTask
            // as true also sees the time.
            taskSeen = std::chrono::steady_clock::now();
            sawTask = true;
        }
    }
};

}  // namespace

// Start returns 1 when it starts the thread and 0 while the thread already runs; the period is 16
// ms.
TEST(CThreadBasic, StartsOnceKeepsItsPeriodWakesForWorkAndStops) {
    CountingThread t;
    TaskQueue tasks;
    t.tasks = &tasks;
    // Without this hook a pushed task would wait for the next period; with it, PushTask wakes the
    // thread at once.
    tasks.SetOnPush([&] { t.Wake(); });
    ASSERT_EQ(t.Start(), 1);
    EXPECT_EQ(t.Start(), 0);
    EXPECT_EQ(t.Period(), 16);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // About 12 steps in 200 ms; the bounds only rule out a busy loop and a
    // stalled thread.
    EXPECT_GE(t.runs.load(), 4);
    EXPECT_LE(t.runs.load(), 20);

    const auto pushed = std::chrono::steady_clock::now();
    tasks.PushTask(TaskUploadKeys);
    // Waits up to 200 ms, in 1 ms sleeps, for the thread to pick up the task.
    for (int i = 0; i < 200 && !t.sawTask.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(t.sawTask.load());
    // The bound is one 16 ms period plus a millisecond, with 100 ms of slack on top.
    EXPECT_LT(t.taskSeen - pushed, std::chrono::milliseconds(17 + 100));  // generous for a loaded machine

    EXPECT_TRUE(t.Stop(1000));
    EXPECT_FALSE(t.IsRunning());
    const int after = t.runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Once Stop has returned true, no Run follows: the count stays the same over 50 ms.
    EXPECT_EQ(t.runs.load(), after);
    EXPECT_EQ(t.Start(), 1);  // can run again
    EXPECT_TRUE(t.Stop(1000));
}

namespace {

// The main window's wiring: both queues wake the thread, which sleeps while
// its steps have nothing to do.
class IdleWorker : public CThreadBasic {
public:
    // Both queues call Wake on a push, so work queued from any thread ends a sleep begun through
    // IdleUntilWoken.
    explicit IdleWorker(Rig& rig) : rig_(rig) {
        rig_.tasks.SetOnPush([this] { Wake(); });
        rig_.macros.SetOnPush([this] { Wake(); });
    }
    // Stops the thread before rig_ can go away; in the test the Rig is declared first, so it
    // outlives the worker.
    ~IdleWorker() override { Stop(1000); }
    std::atomic<int> runs{0};

protected:
    void Run() override {
        ++runs;
        rig_.steps.Step();
    }
    // While the steps report idle, the thread sleeps until Wake instead of running each period.
    bool IdleUntilWoken() override { return rig_.steps.Idle(); }

private:
    Rig& rig_;
};

// Polls done every millisecond, up to 1000 times, and then checks once more, so it returns true if
// the condition held within about a second.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace

TEST(CThreadBasic, AnIdleWorkerSleepsUntilATaskAMacroOrThePreviewNeedsIt) {
    Rig r;
    // A fresh Rig, with empty queues and no preview wanted, counts as idle.
    EXPECT_TRUE(r.steps.Idle());
    IdleWorker t(r);
    ASSERT_EQ(t.Start(), 1);
    // Over 200 ms an idle worker is expected to run at most twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // One step at the start, then no wake-ups (a fixed period gives ~12).
    EXPECT_LE(t.runs.load(), 2);

    r.tasks.PushTask(TaskUploadKeys);
    // The task leaving its queue shows that the push woke the sleeping worker.
    EXPECT_TRUE(WaitFor([&] { return r.tasks.Codes().Empty(); }));
    r.macros.Push(4);
    EXPECT_TRUE(WaitFor([&] { return r.macros.Empty(); }));
    const int afterWork = t.runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Once both queues are empty, the worker goes back to sleep: at most one more run in 100 ms.
    EXPECT_LE(t.runs.load() - afterWork, 1);

    // A wanted preview keeps the period; the page that wants it wakes the worker.
    r.host.preview = true;
    t.Wake();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // With a preview wanted the worker is not idle, so after the Wake it runs each period again:
    // at least 4 runs in 150 ms.
    EXPECT_GE(t.runs.load() - afterWork, 4);
    EXPECT_TRUE(t.Stop(1000));
    // The first recorded call is the disable around the pushed task, since nothing ran before it.
    EXPECT_EQ(r.host.calls.front(), "disable");
    EXPECT_NE(std::find(r.host.calls.begin(), r.host.calls.end(), "macro 4"), r.host.calls.end());
}

// ---- software key actions ---------------------------------------------------
namespace {

// clipboardWorks sets what SetClipboard reports, so a test can make the clipboard step fail.
class FakeActions : public SoftActionHost {
public:
    std::vector<std::string> calls;
    bool clipboardWorks = true;
    bool ShellOpen(const CString& target) override {
        calls.push_back("open " + target.ToUtf8());
        return true;
    }
    bool SetClipboard(const CString& text) override {
        calls.push_back("clip " + text.ToUtf8());
        return clipboardWorks;
    }
    void ClearClipboard() override { calls.push_back("clear"); }
    void PressPaste() override { calls.push_back("paste"); }
    void SwitchProfile(int p) override { calls.push_back("profile " + std::to_string(p)); }
};

}  // namespace

TEST(SoftwareActions, EachTypeDoesItsOneThing) {
    struct Case {
        int type;
        const wchar_t* description;
        const wchar_t* parameter;
        bool known;
        Calls expected;
    } cases[] = {
        {kActionLaunch, L"Editor", L"/usr/bin/gedit", true, {"open /usr/bin/gedit"}},
        {kActionWebsite, L"example.org", L"", true, {"open www.example.org"}},
        {kActionWebsite, L"http://www.example.org", L"", true, {"open http://www.example.org"}},
        {kActionWebsite, L"", L"", true, {"open "}},
        {kActionTypeText, L"Grüße", L"", true, {"clip Grüße", "paste", "clear"}},
        {kActionSwitchProfile, L"", L"12", true, {"profile 12"}},
        {7, L"x", L"y", false, {}},
    };
    for (const Case& c : cases) {
        FakeActions host;
        EXPECT_EQ(PerformSoftwareAction(c.type, c.description, c.parameter, host), c.known) << c.type;
        EXPECT_EQ(host.calls, c.expected) << c.type;
    }
    // Nothing is pasted when the text could not be put on the clipboard.
    FakeActions failing;
    // With SetClipboard failing, only the clipboard call is made: no paste and no clear.
    failing.clipboardWorks = false;
    PerformSoftwareAction(kActionTypeText, L"abc", L"", failing);
    EXPECT_EQ(failing.calls, (Calls{"clip abc"}));
}

// When a name begins with one of the words that ProfileWordsReplacedBy lists, RenameDefaultName
// puts the target language's word in its place and keeps the number: for 2052, "Perfil 3" becomes
// zh + " 3". Names that do not begin with such a word stay as they are, and for 1041 no word is
// replaced.
TEST(LanguageRefresh, DefaultNamesOfOtherLanguagesTakeTheNewWord) {
    const CString zh = L"\u914D\u7F6E\u65B9\u6848";
    struct Case {
        int language;
        CString name;
        CString expected;
    } cases[] = {
        {2052, L"Profile 2", zh + L" 2"},
        {2052, L"Perfil 3", zh + L" 3"},
        {1033, zh + L" 4", L"Profile 4"},
        {1033, L"Perfil 1", L"Profile 1"},
        {1046, L"Profile 7", L"Perfil 7"},
        {1046, L"Gaming", L"Gaming"},
        {1033, L"My Profile 2", L"My Profile 2"},  // only a name that begins with the word
        {1041, L"Profile 2", L"Profile 2"},        // no default names of its own
    };
    // The word each language's default names begin with. The 1041 entry is only passed along and
    // never ends up in a name, since nothing is replaced for that language.
    const std::map<int, CString> word = {{2052, zh}, {1033, L"Profile"}, {1046, L"Perfil"}, {1041, L"?"}};
    for (const Case& c : cases)
        EXPECT_EQ(RenameDefaultName(c.name, ProfileWordsReplacedBy(c.language), word.at(c.language)), c.expected)
            << c.language << " " << c.name.ToUtf8();
    // Macro names follow the same rule through MacroWordsReplacedBy.
    EXPECT_EQ(RenameDefaultName(L"\u5B8F 5", MacroWordsReplacedBy(1033), L"Macro"), CString(L"Macro 5"));
}
