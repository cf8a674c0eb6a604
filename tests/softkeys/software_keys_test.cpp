/*
 * Exercises the software-key layer against a simulated virtual keyboard, a simulated filter and a
 * fake host. Start-up decides whether the driver helper must run. A load sends the filter a
 * cleared table, then the key table, then two preparation requests. A listener then turns each
 * reported press or release into keyboard, consumer or mouse reports, shortcut steps or queued
 * macros. Macro playback, stopping, sleep and shutdown are checked by counting and timing the
 * keyboard's writes; Eventually and Barrier are needed because the listener runs on its own
 * thread, so a write can land after Press returns.
 */
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <future>

#include "link/keys/key_codes.h"
#include "softkeys_fixture.h"

using softkeys::FilterRequest;
using softkeys::KeyAssignment;
using softkeys_test::KeysIn;
using softkeys_test::SoftKeysTest;
using Clock = std::chrono::steady_clock;

// --- start-up and the drivers ---------------------------------------------

TEST_F(SoftKeysTest, WithTheDriversPresentNothingIsInstalled) {
    // With the virtual keyboard openable, start-up runs no helper command and goes straight on to
    // open the filter.
    ASSERT_TRUE(keys->StartSoftwareKeys());
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(filter->IsOpen());
    EXPECT_EQ(keys->Monitor().ListenerCount(), 1u);
    // Start-up releases everything a previous run may have left.
    ASSERT_EQ(keyboard->WriteCount(), 4u);
    EXPECT_FALSE(keyboard->AnyKeyHeld());
    // A second start adds no second listener.
    ASSERT_TRUE(keys->StartSoftwareKeys());
    EXPECT_EQ(keys->Monitor().ListenerCount(), 1u);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(SoftKeysTest, WithTheDriversMissingTheHelperRunsTwiceBeforeStartUpGoesOn) {
    keyboard->SetOpenable(false);
    ASSERT_TRUE(keys->StartSoftwareKeys());
    // Remove always comes before install, and both run only because opening the keyboard failed;
    // after the install the keyboard opens, so start-up succeeds.
    ASSERT_EQ(commands.size(), 2u);
    const std::string helper = "/opt/keyloom/driver/x86_64/keyloom-driver";
    EXPECT_EQ(commands[0].program, helper);
    EXPECT_EQ(commands[0].args, std::vector<std::string>{"remove"});
    EXPECT_EQ(commands[1].program, helper);
    // The rules file passed to install comes from the same driver folder as the helper.
    EXPECT_EQ(commands[1].args, (std::vector<std::string>{"install", "/opt/keyloom/driver/x86_64/vhidev.rules"}));
    EXPECT_TRUE(keyboard->IsOpen());
    EXPECT_TRUE(filter->IsOpen());
    EXPECT_TRUE(host.messages.empty());
    // An exit code of -1 means the host was never asked to end the process.
    EXPECT_EQ(host.exitCode, -1);
}

TEST_F(SoftKeysTest, NotRunningAsRootTheHelperGoesThroughPkexec) {
    keyboard->SetOpenable(false);
    // Without root the helper path moves into pkexec's arguments with the verb after it, which is
    // why the verb is checked at args[1].
    root = false;
    ASSERT_TRUE(keys->StartSoftwareKeys());
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].program, "pkexec");
    EXPECT_EQ(commands[0].args, (std::vector<std::string>{"/opt/keyloom/driver/x86_64/keyloom-driver", "remove"}));
    EXPECT_EQ(commands[1].args[1], "install");
}

TEST_F(SoftKeysTest, AFailedInstallShowsTheErrorAndEndsWithCodeZero) {
    keyboard->SetOpenable(false);
    onInstall = [] {};  // the helper runs but the device still cannot be opened
    // Start-up reports failure and leaves the filter closed and no listener registered.
    EXPECT_FALSE(keys->StartSoftwareKeys());
    EXPECT_EQ(commands.size(), 2u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, L"Install Driver");
    EXPECT_EQ(host.messages[0].second, L"InstallDriver Error!");
    // The process ends only once the message is closed.
    EXPECT_EQ(host.events, (std::vector<std::string>{"message", "exit 0"}));
    EXPECT_FALSE(filter->IsOpen());
    EXPECT_EQ(keys->Monitor().ListenerCount(), 0u);
}

TEST_F(SoftKeysTest, AHelperThatCannotBeStartedCountsAsAFailedInstall) {
    keyboard->SetOpenable(false);
    // This setup is built without the fixture's command recorder, so the helper is really
    // launched; from a folder that does not exist it cannot start, and both calls return false.
    softkeys::SoftwareKeysSetup setup;
    setup.driverFolder = "/nonexistent/driver/x86_64";
    setup.isRoot = [] { return true; };
    softkeys::SoftwareKeys real(host, macros, filter, setup);  // the real runner
    EXPECT_FALSE(real.RemoveDrivers());
    EXPECT_FALSE(real.InstallDrivers());
}

// --- the table --------------------------------------------------------------

TEST_F(SoftKeysTest, LoadingSendsClearThenTableThenBothPreparations) {
    // Rows are key code, kind and value; the key map keeps value as macro_value.
    Load({{4, 2, 5}, {0x105, 2, 6}, {57, 3, 12}}, false);
    const auto requests = filter->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, FilterRequest::SetTable);
    // The first SetTable request is 256 zero bytes, which clears the filter before the real table
    // arrives.
    EXPECT_EQ(requests[0].input, std::vector<std::uint8_t>(256, 0));
    EXPECT_EQ(requests[1].code, FilterRequest::SetTable);
    // The table is 256 entries of four bytes each.
    ASSERT_EQ(requests[1].input.size(), 1024u);
    std::vector<std::uint8_t> table(1024, 0);
    // Each row becomes code low byte, code high byte, then 7 and 2, whatever its kind or value:
    // 0x105 gives 0x05, 0x01, and the kind-3 row for 57 still ends in 7, 2.
    const std::uint8_t head[] = {4, 0, 7, 2, 0x05, 0x01, 7, 2, 57, 0, 7, 2};
    std::copy(std::begin(head), std::end(head), table.begin());
    EXPECT_EQ(requests[1].input, table);
    EXPECT_EQ(requests[2].code, FilterRequest::Prepare);
    EXPECT_EQ(requests[3].code, FilterRequest::PrepareSecond);
    EXPECT_TRUE(keys->Monitor().Running());
    EXPECT_EQ(keys->SoftwareKeyMap().size(), 3u);
    EXPECT_EQ(keys->SoftwareKeyMap().at(57).macro_value, 12);
}

TEST_F(SoftKeysTest, TheTableHoldsAtMost256Entries) {
    std::vector<KeyAssignment> rows;
    // This makes 300 rows with key codes 1 to 300, all with kind 2 and value 5.
    for (int i = 0; i < 300; ++i) rows.push_back({1 + i, 2, 5});
    Load(rows, false);
    // Entry 255 starts at offset 255 * 4 = 1020; code 256 is 0x0100, so its bytes read 0x00, 0x01
    // and then the fixed 7.
    const auto table = filter->Requests()[1].input;
    ASSERT_EQ(table.size(), 1024u);
    EXPECT_EQ(table[1020], 0x00);  // entry 255: row 256, code 256
    EXPECT_EQ(table[1021], 0x01);
    EXPECT_EQ(table[1022], 7);
    const auto map = keys->SoftwareKeyMap();
    EXPECT_EQ(map.size(), 256u);
    EXPECT_TRUE(map.count(256));
    EXPECT_FALSE(map.count(257));  // rows beyond the 256th are neither in the table nor mapped
}

TEST_F(SoftKeysTest, EveryLoadStartsFromNothingHeld) {
    // A key held when the profile is reloaded is let go, and its release
    // later leaves nothing behind even when the key now does something else.
    Load({{4, 2, 5}});
    filter->Press(4);
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(5); }));
    {
        std::lock_guard<std::mutex> guard(host.lock);
        // The next load reads these rows, which bind key 4 to value 6 instead of 5, closed by a
        // kSentinel row as in the other reloads.
        host.rows = {{4, 2, 6}, {kSentinel, 2, kSentinel}};
    }
    // The reload happens while key 4 is still pressed, and it must already have let go of value 5.
    keys->LoadSoftwareKeyTable();
    EXPECT_FALSE(keyboard->AnyKeyHeld());
    filter->Release(4);
    // Barrier waits until the listener has handled the release, so the check after it sees the
    // release's effect.
    Barrier();
    EXPECT_FALSE(keyboard->AnyKeyHeld());
}

// --- reported keys ------------------------------------------------------------

TEST_F(SoftKeysTest, AKeyRemappedToVolumeDownSendsItsUsageWhileHeld) {
    Load({{4, 2, 233}});
    // The press costs exactly one write, on report 3 with 0xEA in byte 2; the release clears that
    // byte on the same report.
    auto before = keyboard->WriteCount();
    filter->Press(4);
    ExpectWrites(before, 1);
    auto w = keyboard->Writes().back();
    EXPECT_EQ(w.ReportId(), 3);
    EXPECT_EQ(w.bytes[2], 0xEA);
    EXPECT_EQ(w.bytes[3], 0x00);
    before = keyboard->WriteCount();
    filter->Release(4);
    ExpectWrites(before, 1);
    w = keyboard->Writes().back();
    EXPECT_EQ(w.ReportId(), 3);
    EXPECT_EQ(w.bytes[2], 0x00);
    EXPECT_EQ(keyboard->Consumer(), 0);
    // The key itself never reached the system.
    for (const auto& k : filter->SystemKeys()) EXPECT_NE(k.keyCode, 4);
}

TEST_F(SoftKeysTest, KeysAndMouseButtonsAreHeldAsLongAsTheKey) {
    struct Case {
        int value;
        int kind;
        int keyCode;    // held in the keyboard report, or -1
        int buttons;    // the mouse report's buttons
    };
    // Kind 2 values go into the keyboard report as they are; kind 5 values become button bits: 1
    // to 0x01, 2 to 0x04, 3 to 0x02, 7 to 0x10 and 8 to 0x08.
    const Case cases[] = {
        {5, 2, 5, 0},     {0xE1, 2, 0xE1, 0}, {231, 2, 231, 0},
        {1, 5, -1, 0x01}, {2, 5, -1, 0x04},   {3, 5, -1, 0x02}, {7, 5, -1, 0x10}, {8, 5, -1, 0x08},
    };
    std::vector<KeyAssignment> rows;
    // Each case gets its own key code from 30 up, so every case fits in one loaded table.
    for (std::size_t i = 0; i < std::size(cases); ++i) rows.push_back({static_cast<int>(30 + i), cases[i].kind, cases[i].value});
    Load(rows);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        auto before = keyboard->WriteCount();
        filter->Press(static_cast<int>(30 + i));
        // Each press and each release costs exactly one write.
        ExpectWrites(before, 1);
        if (c.keyCode >= 0) {
            EXPECT_TRUE(keyboard->KeyHeld(c.keyCode)) << i;
        }
        EXPECT_EQ(keyboard->Buttons(), c.buttons) << i;
        before = keyboard->WriteCount();
        filter->Release(static_cast<int>(30 + i));
        ExpectWrites(before, 1);
        EXPECT_FALSE(keyboard->AnyKeyHeld()) << i;
    }
}

TEST_F(SoftKeysTest, KeysThatDoNothing) {
    // Mouse values without a button, kinds the listener leaves to others,
    // a shortcut number without steps, and keys without a row.
    Load({{30, 5, 4}, {31, 8, 1}, {32, 9, 1}, {33, 0, 0}, {34, 7, 16}});
    const auto before = keyboard->WriteCount();
    for (int code : {30, 31, 32, 33, 34}) {
        filter->Press(code);
        filter->Release(code);
    }
    EXPECT_EQ(Barrier(), before + 4);  // only the shortcut without steps releases all
    EXPECT_TRUE(host.Queued().empty());
    // A key code that has no row makes OnSoftwareKey return 0.
    EXPECT_EQ(keys->OnSoftwareKey(99, true), 0);
}

TEST_F(SoftKeysTest, AShortcutPlaysItsStepsTenMillisecondsApartThenReleasesAll) {
    Load({{30, 7, 2}});  // Ctrl+C
    const auto before = keyboard->WriteCount();
    filter->Press(30);
    // The press alone yields eight writes: four steps and a release of all four reports.
    ExpectWrites(before, 8);
    filter->Release(30);  // nothing on the release
    const auto end = Barrier();
    EXPECT_EQ(end, before + 8);
    const auto w = keyboard->Writes();
    // The steps are 224 down, 6 added, 6 lifted, then 224 lifted.
    EXPECT_EQ(KeysIn(w[before]), std::vector<int>{224});
    EXPECT_EQ(KeysIn(w[before + 1]), (std::vector<int>{6, 224}));
    EXPECT_EQ(KeysIn(w[before + 2]), std::vector<int>{224});
    EXPECT_EQ(KeysIn(w[before + 3]), std::vector<int>{});
    // Each step waits at least 10 ms after the write before it.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_GE(w[before + i].time - w[before + i - 1].time, std::chrono::milliseconds(10)) << i;
    }
    // The closing release writes reports 1 to 4 in order.
    for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(w[before + i].ReportId(), i - 3);
}

TEST_F(SoftKeysTest, AMacroKeyQueuesItsMacroOnThePress) {
    // Kind 3 treats the value as a macro id and queues it on each press; releases queue nothing,
    // so two presses give two entries.
    Load({{30, 3, 17}});
    filter->Press(30);
    // The first press is awaited so that its queue entry exists before the second press can
    // arrive.
    ASSERT_TRUE(host.WaitQueued(1));
    filter->Release(30);
    filter->Press(30);
    filter->Release(30);
    Barrier();
    EXPECT_EQ(host.Queued(), (std::vector<int>{17, 17}));
}

TEST_F(SoftKeysTest, AKeyboardThatGoesAwayLeavesNoKeyHeld) {
    Load({{30, 2, 5}, {31, 5, 1}});
    filter->Press(30);
    filter->Press(31);
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(5) && keyboard->Buttons() == 1; }));
    // Losing the physical keyboard must clear both the held key and the held button.
    filter->Unplug();
    ASSERT_TRUE(Eventually([&] { return !keyboard->AnyKeyHeld(); }));
}

TEST_F(SoftKeysTest, AVirtualKeyboardThatDisappearsIsReopenedOnTheNextKey) {
    Load({{30, 2, 5}});
    const int opens = keyboard->OpenCount();
    // After Disappear the next write needs a new open, and OpenCount records that open.
    keyboard->Disappear();
    filter->Press(30);
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(5); }));
    EXPECT_GT(keyboard->OpenCount(), opens);
    filter->Release(30);
    ASSERT_TRUE(Eventually([&] { return !keyboard->AnyKeyHeld(); }));
}

// --- macros -----------------------------------------------------------------

TEST_F(SoftKeysTest, AMacroPlaysEveryPassWithAtLeastFiveMillisecondsPerStep) {
    // The macro entry is id and play times; type 2 presses 'A' and type 3 lets it go, each step
    // with delay 0.
    macros.macros[3] = {3, 3};
    macros.steps[3] = {{2, 'A', 0}, {3, 'A', 0}};
    const auto start = Clock::now();
    keys->PlaySoftwareMacro(3);
    // Three passes of two steps, each step taking at least 5 ms, give the 30 ms floor.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(macros.listed, 3);  // the steps are read for every pass
    const auto w = keyboard->Writes();
    // Four writes come before the first pass; each pass then takes six: the press of 'A' (usage
    // 4), its release, and a release of all four reports.
    ASSERT_EQ(w.size(), 4u + 3u * 6u);
    for (int pass = 0; pass < 3; ++pass) {
        const std::size_t at = 4 + static_cast<std::size_t>(pass) * 6;
        EXPECT_EQ(KeysIn(w[at]), std::vector<int>{4}) << pass;
        EXPECT_EQ(KeysIn(w[at + 1]), std::vector<int>{}) << pass;
        EXPECT_GE(w[at + 1].time - w[at].time, std::chrono::milliseconds(5));
        EXPECT_GE(w[at + 2].time - w[at + 1].time, std::chrono::milliseconds(5));
        for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(w[at + 2 + r].ReportId(), r + 1) << pass;
    }
}

TEST_F(SoftKeysTest, MacroStepsKeepTheirDelaysAndMediaKeysGoToTheConsumerReport) {
    macros.macros[4] = {4, 1};
    // Each step carries its own delay: 20 ms after the first press and 7 ms after the second.
    macros.steps[4] = {{2, 175, 20}, {3, 175, 0}, {2, 666, 7}, {3, 666, 0}};  // volume up; the ISO key
    keys->PlaySoftwareMacro(4);
    const auto w = keyboard->Writes();
    // Four leading writes, one write per step, and a four-report release at the end.
    ASSERT_EQ(w.size(), 4u + 4u + 4u);
    EXPECT_EQ(w[4].ReportId(), 3);
    EXPECT_EQ(w[4].bytes[2], 0xE9);
    EXPECT_EQ(w[5].ReportId(), 3);
    EXPECT_EQ(w[5].bytes[2], 0x00);
    EXPECT_GE(w[5].time - w[4].time, std::chrono::milliseconds(20));
    // Value 666 lands in the keyboard report as 50.
    EXPECT_EQ(KeysIn(w[6]), std::vector<int>{50});
    EXPECT_GE(w[7].time - w[6].time, std::chrono::milliseconds(7));
}

TEST_F(SoftKeysTest, MacroPlaybackRunsAtRealTimePriorityWhereAllowedAndGivesItBack) {
    // Whether this machine lets a thread take the lowest round-robin priority.
    bool allowed = false;
    // The probe runs on a throwaway thread so that the test thread's own policy stays unchanged.
    std::thread([&] {
        sched_param rr{};
        rr.sched_priority = sched_get_priority_min(SCHED_RR);
        allowed = sched_setscheduler(0, SCHED_RR, &rr) == 0;
    }).join();

    macros.macros[6] = {6, 2};
    macros.steps[6] = {{2, 'A', 0}, {3, 'A', 0}};
    int policyAfter = -1;
    // Playback runs on its own thread, so the policy read right after it shows what playback left
    // on that thread.
    std::thread worker([&] {
        keys->PlaySoftwareMacro(6);
        policyAfter = sched_getscheduler(0);
    });
    worker.join();
    EXPECT_EQ(macros.listed, 2);
    // The fake macro store records the policy while the steps are being listed, which happens
    // during playback.
    EXPECT_EQ(macros.policyWhileListing, allowed ? SCHED_RR : SCHED_OTHER);
    EXPECT_EQ(policyAfter, SCHED_OTHER);
}

TEST_F(SoftKeysTest, MacrosThatPlayNothing) {
    macros.macros[5] = {5, 0};
    macros.steps[5] = {{2, 'A', 0}};
    keys->PlaySoftwareMacro(5);   // play times 0
    keys->PlaySoftwareMacro(99);  // no such macro
    // Each of the two calls writes only the four release reports.
    EXPECT_EQ(keyboard->WriteCount(), 8u);  // each only releases all
    keyboard->Disappear();
    // With the keyboard gone and unable to reopen, even the release writes nothing.
    keyboard->SetOpenable(false);
    keys->PlaySoftwareMacro(5);
    EXPECT_EQ(keyboard->WriteCount(), 8u);
}

// Stopped in the middle of a long wait (sleep, exit): the macro ends at once,
// lets go of what it held and plays no further step or pass; a macro started
// afterwards plays whole.
TEST_F(SoftKeysTest, StoppedMacrosEndAtOnceWithNothingHeld) {
    macros.macros[7] = {7, 3};
    // The first step holds 'A' with a 60000 ms delay, so the player is inside that wait when it is
    // stopped.
    macros.steps[7] = {{2, 'A', 60000}, {3, 'A', 0}};
    std::thread player([&] { keys->PlaySoftwareMacro(7); });
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(4); }));
    const auto stopped = Clock::now();
    keys->StopMacros();
    player.join();
    // One second is far below the 60-second delay, so the wait must have been cut short.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1));
    EXPECT_FALSE(keyboard->AnyKeyHeld());
    // Only the first pass listed its steps; the other two passes never started.
    EXPECT_EQ(macros.listed, 1);

    macros.steps[7] = {{2, 'A', 0}, {3, 'A', 0}};
    keys->PlaySoftwareMacro(7);
    // The earlier stopped run listed once and this full run lists once per pass: 1 + 3 = 4.
    EXPECT_EQ(macros.listed, 4);
}

// Before sleep: a held key let go, the filter closed; after resume it is
// open again with the current profile's table, and keys work again.
TEST_F(SoftKeysTest, SleepLetsGoAndResumeLoadsTheTableAgain) {
    Load({{4, 2, 5}});
    filter->Press(4);
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(5); }));
    keys->PrepareForSleep();
    EXPECT_FALSE(keyboard->AnyKeyHeld());
    EXPECT_FALSE(filter->IsOpen());
    EXPECT_FALSE(keys->Monitor().Running());

    {
        std::lock_guard<std::mutex> guard(host.lock);
        host.rows = {{4, 2, 6}, {kSentinel, 2, kSentinel}};
    }
    keys->ResumeFromSleep();
    EXPECT_TRUE(filter->IsOpen());
    EXPECT_TRUE(keys->Monitor().Running());
    EXPECT_EQ(keys->SoftwareKeyMap().at(4).macro_value, 6);
    // Key 4 is still down in the simulation from before sleep, so it is released before the fresh
    // press.
    filter->Release(4);
    filter->Press(4);
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(6); }));
    filter->Release(4);
    Barrier();
    EXPECT_FALSE(keyboard->AnyKeyHeld());
}

// --- stopping and exit ------------------------------------------------------

TEST_F(SoftKeysTest, StopMonitorEndsAWaitingListener) {
    Load({{30, 2, 5}});
    ASSERT_TRUE(keys->Monitor().Running());
    // StopMonitor runs asynchronously with a timeout, so a hang fails this check instead of
    // blocking the whole run.
    auto stopped = std::async(std::launch::async, [&] { keys->StopMonitor(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "StopMonitor hung";
    EXPECT_FALSE(keys->Monitor().Running());
    // Keys reported while nobody listens wait for the next listener.
    const auto before = keyboard->WriteCount();
    filter->Press(30);
    filter->Release(30);
    // Restarting the listener lets it handle the press and release that were reported while it was
    // stopped.
    keys->Monitor().StartListening();
    ExpectWrites(before, 2);
    const auto w = keyboard->Writes();
    EXPECT_EQ(KeysIn(w[before]), std::vector<int>{5});
    EXPECT_EQ(KeysIn(w[before + 1]), std::vector<int>{});
}

TEST_F(SoftKeysTest, ShutdownReleasesClearsAndLetsKeysTypeNormally) {
    Load({{4, 2, 5}, {5, 5, 1}});
    filter->Press(4);
    filter->Press(5);
    ASSERT_TRUE(Eventually([&] { return keyboard->KeyHeld(5) && keyboard->Buttons() == 1; }));
    EXPECT_TRUE(filter->Grabbed());
    keys->Shutdown();
    EXPECT_FALSE(keyboard->AnyKeyHeld());
    EXPECT_FALSE(keys->Monitor().Running());
    const auto requests = filter->Requests();
    // The last request Shutdown sends is the 256-byte zero table, the same clear that a load
    // starts with.
    EXPECT_EQ(requests.back().code, FilterRequest::SetTable);
    EXPECT_EQ(requests.back().input, std::vector<std::uint8_t>(256, 0));
    EXPECT_FALSE(filter->Grabbed());
    EXPECT_FALSE(filter->IsOpen());

    // The records are dropped so that only keys reported after shutdown are counted.
    filter->ClearRecords();
    filter->Release(4);
    filter->Release(5);
    filter->Press(4);
    filter->Release(4);
    const auto typed = filter->SystemKeys();
    // The four keys are the releases of 4 and 5, then the press and release of 4, which now reach
    // the system as KEY_A.
    ASSERT_EQ(typed.size(), 4u);
    EXPECT_EQ(typed[2], (sim::SimFilter::SystemKey{4, KEY_A, true, false}));
    EXPECT_EQ(typed[3], (sim::SimFilter::SystemKey{4, KEY_A, false, false}));
    keys->Shutdown();  // again: harmless
}
