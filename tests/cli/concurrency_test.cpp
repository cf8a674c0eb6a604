// Several keyloomctl processes and the window on one database at the same
// time, starting from no database at all: readers and writers, as a user's
// scripts and the open window would. Every write a command reports as done
// must be there afterwards, no default profile may be made twice, and no
// command may fail because another one held the database.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::ProcessResult;

std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Split at every tab: a last field may be empty.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\t')
                fields.emplace_back();
            else
                fields.back() += c;
        }
        rows.push_back(fields);
    }
    return rows;
}

const std::map<std::string, std::string> kEnglish = {
    {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C"}};

ProcessResult Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--simulate"};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::RunProgram(testsupport::RuntimeDir() + "/keyloomctl", all, kEnglish, 120000);
}

// Failures seen by the worker threads, reported on the test's thread.
class Failures {
public:
    void Add(const std::string& what) {
        std::lock_guard<std::mutex> l(m_);
        if (list_.size() < 20) list_.push_back(what);
        ++count_;
    }
    void Check() {
        std::lock_guard<std::mutex> l(m_);
        for (const std::string& f : list_) ADD_FAILURE() << f;
        EXPECT_EQ(count_, 0);
    }

private:
    std::mutex m_;
    std::vector<std::string> list_;
    int count_ = 0;
};

// The three default profiles, ids 1 to 3, exactly one active.
std::string DefaultProfilesProblem(const std::string& listing) {
    const auto rows = Rows(listing);
    std::string problem;
    int active = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != 5 || rows[i][0] != std::to_string(i + 1)) problem = "unexpected profile row";
        if (rows[i].size() == 5 && rows[i][4] == "1") ++active;
    }
    if (rows.size() != 3) problem = std::to_string(rows.size()) + " profiles";
    if (active != 1) problem += " " + std::to_string(active) + " active";
    return problem.empty() ? problem : problem + ":\n" + listing;
}

}  // namespace

TEST(Concurrency, ProcessesAndTheWindowShareOneDatabaseWithoutLosingAnything) {
    testsupport::IsolatedHome home;
    Failures failures;
    std::atomic<bool> windowUp{false};
    std::atomic<bool> windowDone{false};
    constexpr int kWriters = 2;
    constexpr int kKeysPerWriter = 60;
    constexpr int kMinRounds = 20;     // commands each loop runs at least
    constexpr int kRoundsAfterUp = 8;  // and at least this many with the window up

    // The last value each key was reported stored with; writer w owns keys
    // 1 + 60w ... 60 + 60w, so its own order decides.
    std::map<int, int> stored;
    std::set<int> macroIds;
    std::mutex resultLock;

    auto keepGoing = [&](int round, int& afterUp) {
        if (windowUp.load() || windowDone.load()) ++afterUp;
        return round < kMinRounds || afterUp < kRoundsAfterUp;
    };

    std::vector<std::thread> loops;
    for (int w = 0; w < kWriters; ++w) {
        loops.emplace_back([&, w] {
            int afterUp = 0;
            for (int round = 0; keepGoing(round, afterUp); ++round) {
                const int key = 1 + w * kKeysPerWriter + round % kKeysPerWriter;
                const int value = 1000 + round;
                const ProcessResult r = Ctl({"key-set", std::to_string(key), "2", std::to_string(value)});
                if (r.exitCode != 0 || !r.err.empty()) {
                    failures.Add("key-set " + std::to_string(key) + " exit " + std::to_string(r.exitCode) + ": " + r.err);
                    continue;
                }
                std::lock_guard<std::mutex> l(resultLock);
                stored[key] = value;
            }
        });
    }
    loops.emplace_back([&] {
        int afterUp = 0;
        for (int round = 0; keepGoing(round, afterUp); ++round) {
            const ProcessResult r = Ctl({"macro-add", "Loop " + std::to_string(round)});
            if (r.exitCode != 0 || !r.err.empty()) {
                failures.Add("macro-add exit " + std::to_string(r.exitCode) + ": " + r.err);
                continue;
            }
            std::lock_guard<std::mutex> l(resultLock);
            macroIds.insert(std::stoi(r.out));
        }
    });
    loops.emplace_back([&] {
        int afterUp = 0;
        for (int round = 0; keepGoing(round, afterUp); ++round) {
            const ProcessResult r = Ctl({round % 2 ? "keys" : "profiles"});
            if (r.exitCode != 0 || !r.err.empty()) {
                failures.Add(std::string(round % 2 ? "keys" : "profiles") + " exit " + std::to_string(r.exitCode) +
                             ": " + r.err);
                continue;
            }
            if (round % 2 == 0)
                if (const std::string p = DefaultProfilesProblem(r.out); !p.empty()) failures.Add("profiles: " + p);
        }
    });

    // The window starts while the loops run, on the database they are making.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string program = testsupport::RuntimeDir() + "/keyloom";
    std::map<std::string, std::string> windowEnv = kEnglish;
    windowEnv["QT_QPA_PLATFORM"] = "offscreen";
    ProcessResult window;
    std::thread windowThread([&] {
        window = testsupport::RunProgram(program, {"--simulate"}, windowEnv, 180000);
        windowDone = true;
    });
    const std::string socket = home.runtime() + "/Keyloom.sock";
    testsupport::WaitUntil([&] { return testsupport::Exists(socket) || windowDone.load(); },
                           std::chrono::milliseconds(120000));
    // The socket is there before the window opens its database; give it the
    // time a start takes under load.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    windowUp = true;
    for (std::thread& t : loops) t.join();
    const ProcessResult quit = testsupport::RunProgram(program, {"--quit"}, windowEnv, 60000);
    windowThread.join();
    EXPECT_EQ(quit.exitCode, 0) << quit.err;
    EXPECT_EQ(window.exitCode, 0) << window.err;
    failures.Check();

    // Afterwards: the defaults once, and every reported write in place.
    const ProcessResult profiles = Ctl({"profiles"});
    ASSERT_EQ(profiles.exitCode, 0) << profiles.err;
    EXPECT_EQ(DefaultProfilesProblem(profiles.out), "");

    const ProcessResult keys = Ctl({"keys", "--profile=1"});
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    std::map<int, int> found;
    for (const auto& row : Rows(keys.out)) {
        ASSERT_EQ(row.size(), 11u);
        EXPECT_TRUE(found.emplace(std::stoi(row[3]), std::stoi(row[7])).second) << "key " << row[3] << " twice";
    }
    EXPECT_EQ(found, stored);

    const ProcessResult macros = Ctl({"macros"});
    ASSERT_EQ(macros.exitCode, 0) << macros.err;
    std::set<int> listed;
    for (const auto& row : Rows(macros.out)) listed.insert(std::stoi(row[0]));
    EXPECT_EQ(listed, macroIds);
}
