#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/paths.h"
#include "platform/single_instance.h"
#include "test_support.h"

using platform::InstanceMessage;
using platform::SingleInstance;

TEST(SingleInstance, SecondCopyReachesTheFirst) {
    testsupport::TempDir dir;
    SingleInstance first;
    ASSERT_EQ(first.Acquire("Keyloom", dir.path()), SingleInstance::Role::Primary);
    struct stat st {};
    ASSERT_EQ(stat(first.SocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::mutex m;
    std::condition_variable cv;
    std::vector<InstanceMessage> got;
    first.SetHandler([&](const InstanceMessage& msg) {
        std::lock_guard l(m);
        got.push_back(msg);
        cv.notify_all();
        return true;
    });

    SingleInstance second;
    EXPECT_EQ(second.Acquire("Keyloom", dir.path()), SingleInstance::Role::Secondary);
    EXPECT_TRUE(SingleInstance::SendActivate("Keyloom", dir.path()));
    EXPECT_TRUE(SingleInstance::PostMessage("Keyloom", 0x0401 + 7, 12, -3, dir.path()));

    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return got.size() == 2; }));
    EXPECT_EQ(got[0].kind, InstanceMessage::Kind::Activate);
    EXPECT_EQ(got[1].kind, InstanceMessage::Kind::Post);
    EXPECT_EQ(got[1].message, 0x0408u);
    EXPECT_EQ(got[1].wParam, 12u);
    EXPECT_EQ(got[1].lParam, -3);
}

TEST(SingleInstance, MessagesBeforeAHandlerAreDroppedAndNamesAreSeparate) {
    testsupport::TempDir dir;
    SingleInstance first;
    ASSERT_EQ(first.Acquire("A", dir.path()), SingleInstance::Role::Primary);
    // Still starting (no handler): nothing happens, and the sender hears that
    // nobody took it; a handler that declines is heard the same way.
    EXPECT_FALSE(SingleInstance::SendActivate("A", dir.path()));
    first.SetHandler([](const InstanceMessage&) { return false; });
    EXPECT_FALSE(SingleInstance::PostMessage("A", 0x0401, 0, 0, dir.path()));
    first.SetHandler([](const InstanceMessage&) { return true; });
    EXPECT_TRUE(SingleInstance::PostMessage("A", 0x0401, 0, 0, dir.path()));
    SingleInstance other;
    EXPECT_EQ(other.Acquire("B", dir.path()), SingleInstance::Role::Primary);
}

TEST(SingleInstance, ReleaseLetsTheNextCopyBeFirstAndStaleSocketsAreReplaced) {
    testsupport::TempDir dir;
    {
        SingleInstance first;
        ASSERT_EQ(first.Acquire("K", dir.path()), SingleInstance::Role::Primary);
    }
    testsupport::WriteFile(dir / "K.sock", "stale");  // left by a copy that crashed
    SingleInstance next;
    EXPECT_EQ(next.Acquire("K", dir.path()), SingleInstance::Role::Primary);
    next.SetHandler([](const InstanceMessage&) { return true; });
    EXPECT_TRUE(SingleInstance::SendActivate("K", dir.path()));
    next.Release();
    EXPECT_FALSE(SingleInstance::SendActivate("K", dir.path()));
}

TEST(SingleInstance, TwoRealProcesses) {
    testsupport::TempDir dir;
    // The holder takes the lock, prints "ready", then prints what it receives.
    std::thread holderThread;
    testsupport::ProcessResult holder;
    holderThread = std::thread([&] {
        holder = testsupport::RunProgram(INSTANCE_HOLDER, {"Keyloom", dir.path(), "1"}, {}, 10000);
    });
    for (int i = 0; i < 200 && !testsupport::Exists(dir / "Keyloom.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto second = testsupport::RunProgram(INSTANCE_HOLDER, {"Keyloom", dir.path(), "0"});
    holderThread.join();
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "secondary\n");
    EXPECT_EQ(holder.exitCode, 0);
    EXPECT_EQ(holder.out, "primary\nactivate\n");
}

// Without a usable $XDG_RUNTIME_DIR every copy follows one rule: a first copy
// that had to use the private folder is still found once a runtime folder
// exists, and a runtime folder this user cannot use is passed over by the
// first copy and by later ones alike.
TEST(SingleInstance, OneRuleFindsTheFirstCopyWhateverTheRuntimeFolderDoes) {
    testsupport::TempDir dir;
    testsupport::EnvGuard env;
    const std::string name = "Twin " + std::to_string(getpid());
    const std::string later = dir / "later";
    const std::string foreign = dir / "foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // Unusable: another user's folder (as root, who may write anywhere), or
    // one this user may not write.
    const int changed = geteuid() == 0 ? chown(foreign.c_str(), 65534, 65534) : chmod(foreign.c_str(), 0500);
    ASSERT_EQ(changed, 0);

    struct Case {
        const char* what;
        std::optional<std::string> runtimeAtStart;
        std::optional<std::string> runtimeLater;
    };
    const Case cases[] = {
        {"unset, then made", std::nullopt, later},
        {"missing, then made", later, later},
        {"another user's", foreign, foreign},
        {"unset for the first copy only", std::nullopt, foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rmdir(later.c_str());
        env.Set("XDG_RUNTIME_DIR", c.runtimeAtStart);
        SingleInstance first;
        ASSERT_EQ(first.Acquire(name), SingleInstance::Role::Primary);
        first.SetHandler([](const InstanceMessage&) { return true; });
        EXPECT_EQ(first.SocketPath().rfind(platform::PrivateRuntimeFolder() + "/", 0), 0u) << first.SocketPath();

        if (c.runtimeLater == later) {
            ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
        }
        env.Set("XDG_RUNTIME_DIR", c.runtimeLater);
        SingleInstance second;
        EXPECT_EQ(second.Acquire(name), SingleInstance::Role::Secondary);
        EXPECT_TRUE(SingleInstance::SendActivate(name));
        EXPECT_EQ(SingleInstance::RunningSocket(name), first.SocketPath());
        first.Release();
        EXPECT_EQ(SingleInstance::RunningSocket(name), "");
    }
}
