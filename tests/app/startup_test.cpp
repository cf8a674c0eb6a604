/*
 * Checks the program's start: the device name read from config.xml in the program folder, the
 * language chosen on first and later starts, and command-line parsing. It also runs the built
 * program as a child process to check the data folder it makes, the single running copy reached by
 * --quit or by a second start, the exit when there is no display, and screenshot mode. Each test
 * gets an isolated home and a fresh prog folder that KEYLOOM_PROGRAM_DIR points to. Manager's
 * state is reset before and after each test, so a name or language from one test does not carry
 * into the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/startup.h"
#include "platform/paths.h"
#include "store/settings.h"
#include "tavri/manager.h"
#include "tavri/render.h"
#include "test_support.h"

using testsupport::IsolatedHome;

namespace {

// Each test gets its own home and a prog folder, which the code under test, run in this process or
// as a child, takes as its program folder through KEYLOOM_PROGRAM_DIR.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears Manager's state first, so a device name left by an earlier test cannot satisfy
        // this test's expectations.
        Manager::ResetForTests();
        prog = home.dir() / "prog";
        testsupport::MakeDirs(prog);
        // prog must exist before anything writes config.xml into it, so the folder is made before
        // the variable points there.
        env.Set("KEYLOOM_PROGRAM_DIR", prog);
    }
    void TearDown() override { Manager::ResetForTests(); }
    // Writes the given XML as prog/config.xml, the file that ReadDeviceNameFromConfig reads.
    void Config(const std::string& body) { testsupport::WriteFile(prog + "/config.xml", body); }

    IsolatedHome home;
    testsupport::EnvGuard env;
    std::string prog;
};

}  // namespace

// A software element with a name gives that name, and one without a name attribute gives an empty
// name. A missing software element, a different root element or XML that does not parse all fall
// back to L"Keyloom".
TEST_F(StartupTest, DeviceNameFromConfig) {
    struct Case { const char* what; std::string xml; std::wstring name; };
    const Case cases[] = {
        {"named", "<config><device.info/><software name=\"Tavri Board\"/></config>", L"Tavri Board"},
        {"no name attribute", "<config><software version=\"1\"/></config>", L""},
        {"no software", "<config><device.info/></config>", L"Keyloom"},
        {"wrong root", "<settings><software name=\"X\"/></settings>", L"Keyloom"},
        {"malformed", "<config><software name=\"X\">", L"Keyloom"},
    };
    for (const auto& c : cases) {
        // Resets for every case, since GetDeviceName would otherwise still hold the previous
        // case's name.
        Manager::ResetForTests();
        Config(c.xml);
        ReadDeviceNameFromConfig();
        EXPECT_EQ(Manager::GetDeviceName(), c.name) << c.what;
    }
    Manager::ResetForTests();
    // Last, with no config.xml at all, the name falls back to the same default.
    std::remove((prog + "/config.xml").c_str());
    ReadDeviceNameFromConfig();
    EXPECT_EQ(Manager::GetDeviceName(), L"Keyloom");
}

// The first call stores the UI language it is given and returns it; the second call, with another
// UI language, gets the stored 1046 back.
TEST_F(StartupTest, LanguageChoiceOnFirstAndSecondStart) {
    // UI language 1046: stored and used.
    EXPECT_EQ(ChooseStartupLanguage(1046), 1046);
    EXPECT_EQ(ChooseStartupLanguage(1033), 1046);
}

// Here the UI language 1033 is used for this run only; the value stored, and so returned the next
// time, is 2052.
TEST_F(StartupTest, OtherUiLanguageIsUsedOnceThen2052) {
    EXPECT_EQ(ChooseStartupLanguage(1033), 1033);  // this run: the UI language
    EXPECT_EQ(ChooseStartupLanguage(1033), 2052);  // the next run: the stored value
}

TEST_F(StartupTest, StoredLanguageWinsWhateverTheSystem) {
    // The read comes first so that a store exists for the write to go into.
    ReadLanguageId();  // create the store
    WriteLanguageId(1031);
    EXPECT_EQ(ChooseStartupLanguage(1046), 1031);
}

// Each case becomes a real argv with "keyloom" as argv[0]. -platform offscreen passes without
// setting simulate, and an unknown option fails with its own name in the error text.
TEST_F(StartupTest, OptionParsing) {
    struct Case { std::vector<std::string> args; bool ok; bool simulate; std::string value; };
    const Case cases[] = {
        {{}, true, false, ""},
        {{"--simulate"}, true, true, ""},
        {{"--simulate=101,0"}, true, true, "101,0"},
        {{"-platform", "offscreen"}, true, false, ""},
        {{"--bogus"}, false, false, ""},
    };
    for (const auto& c : cases) {
        // storage owns the strings and argv only points into them, so storage must outlive the
        // parse and must not grow after the pointers are taken.
        std::vector<std::string> storage{"keyloom"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& s : storage) argv.push_back(s.data());
        StartupOptions o;
        bool help = false;
        std::string error;
        EXPECT_EQ(ParseStartupOptions(static_cast<int>(argv.size()), argv.data(), o, help, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(o.simulate, c.simulate);
            EXPECT_EQ(o.simulateValue, c.value);
        } else {
            EXPECT_NE(error.find("--bogus"), std::string::npos);
        }
    }
}

// Runs the built program headless on another thread and checks it from outside: LANGUAGE=pt_BR is
// expected to end up as LCID=1046 in the settings file kept under the device name from config.xml.
TEST_F(StartupTest, RunMakesTheDataFolderAndEndsOnQuit) {
    Config("<config><software name=\"Run Board\"/></config>");
    const std::map<std::string, std::string> headless = {{"KEYLOOM_PROGRAM_DIR", prog}, {"QT_QPA_PLATFORM", "offscreen"}};
    auto withLanguage = headless;
    withLanguage["LANGUAGE"] = "pt_BR";
    testsupport::ProcessResult run;
    std::thread t([&] { run = testsupport::RunProgram(KEYLOOM_PROGRAM, {"--simulate"}, withLanguage, 20000); });
    // Polls every 10 ms, up to 1000 times (about 10 s), for the database folder named after the
    // device.
    for (int i = 0; i < 1000 && !platform::IsDirectory(home.data() + "/Run Board Files/db"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(platform::IsDirectory(home.data() + "/Run Board Files/db"));
    EXPECT_EQ(testsupport::ReadFile(home.config() + "/Run Board/settings.ini"), "[settings]\nLCID=1046\n");
    // The running copy takes --quit once its window runs (before that a
    // request finds nobody to take it) and ends through its exit sequence.
    int quit = 1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Retries --quit every 100 ms for up to 15 s, because a request sent before the running copy
    // listens fails with a non-zero status.
    while (quit != 0 && std::chrono::steady_clock::now() < giveUp) {
        quit = testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}, headless).exitCode;
        if (quit != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(quit, 0);
    // The thread writes run, so it is joined before run is read; the program's 20 s timeout bounds
    // the wait.
    t.join();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The lock and the socket went with it: the next copy is the first one
    // again, and --quit says at once that none runs.
    EXPECT_FALSE(std::filesystem::exists(home.runtime() + "/Run Board.sock"));
    // With no copy running, --quit exits 1; an unknown option exits 2.
    EXPECT_EQ(testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}, headless).exitCode, 1);
    EXPECT_EQ(testsupport::RunProgram(KEYLOOM_PROGRAM, {"--what"}, headless).exitCode, 2);
}

// With an empty display name and with ":97", the program is expected to give up with exit status 3
// and a stderr line naming the cause.
TEST_F(StartupTest, WithoutADisplayOneLineAndExitCodeThree) {
    Config("<config><software name=\"Blind Board\"/></config>");
    for (const char* display : {"", ":97"}) {
        const auto r = testsupport::RunProgram(
            KEYLOOM_PROGRAM, {"--simulate"},
            {{"KEYLOOM_PROGRAM_DIR", prog}, {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", display}});
        EXPECT_EQ(r.exitCode, 3) << display;
        EXPECT_NE(r.err.find("keyloom: no display"), std::string::npos) << r.err;
    }
}

TEST_F(StartupTest, QuitReachesTheRunningCopyOrSaysThereIsNone) {
    Config("<config><software name=\"Quit Board\"/></config>");
    const auto none = testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}, {{"KEYLOOM_PROGRAM_DIR", prog}});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no running copy"), std::string::npos);

    testsupport::ProcessResult first;
    // INSTANCE_HOLDER takes the running-copy place for the given name and runtime folder. Its
    // output is expected to read "primary" and then the request it received, which is "post" for
    // --quit.
    std::thread t([&] { first = testsupport::RunProgram(INSTANCE_HOLDER, {"Quit Board", home.runtime(), "1"}); });
    // Waits up to 3 s (300 × 10 ms) for the holder's socket, so the --quit below finds it.
    for (int i = 0; i < 300 && !testsupport::Exists(home.runtime() + "/Quit Board.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto quit = testsupport::RunProgram(KEYLOOM_PROGRAM, {"--quit"}, {{"KEYLOOM_PROGRAM_DIR", prog}});
    t.join();
    EXPECT_EQ(quit.exitCode, 0);
    EXPECT_EQ(first.out, "primary\npost\n");
}

TEST_F(StartupTest, SecondCopyActivatesTheFirstAndExitsZero) {
    Config("<config><software name=\"Twin Board\"/></config>");
    testsupport::ProcessResult first;
    std::thread t([&] {
        first = testsupport::RunProgram(INSTANCE_HOLDER, {"Twin Board", home.runtime(), "1"});
    });
    for (int i = 0; i < 300 && !testsupport::Exists(home.runtime() + "/Twin Board.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A plain second start, with no options, is expected to hand the first copy an activate
    // request and exit 0 without making any settings of its own.
    const auto second = testsupport::RunProgram(KEYLOOM_PROGRAM, {}, {{"KEYLOOM_PROGRAM_DIR", prog}});
    t.join();
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(first.out, "primary\nactivate\n");
    // The second copy did nothing else: no settings of its own were made.
    EXPECT_FALSE(testsupport::Exists(home.config() + "/Twin Board/settings.ini"));
}

// Screenshot mode writes one 1280×720 PNG per page and dialog into the given folder. The program
// folder here is RuntimeDir, not prog, and the run may take up to 90 s.
TEST_F(StartupTest, ScreenshotsOfEveryPageAndDialogInFoldersOfTheirOwn) {
    const std::string out = home.dir() / "shots";
    const auto r = testsupport::RunProgram(
        KEYLOOM_PROGRAM, {"--screenshots", out},
        {{"KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir()}, {"QT_QPA_PLATFORM", "offscreen"}}, 90000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* file : {"1-home.png", "2-custom-key.png", "3-macro.png", "4-lighting.png", "5-settings.png",
                             "6-close-question.png", "7-message.png", "8-busy.png"}) {
        // Each file is loaded back through Image, so a missing or unreadable file shows up as a
        // null image.
        const Image shot = Image::FromFile(CString::FromUtf8(out + "/" + file));
        ASSERT_FALSE(shot.IsNull()) << file;
        EXPECT_EQ(shot.Width(), 1280) << file;
        EXPECT_EQ(shot.Height(), 720) << file;
        // A picture of a window, not of one colour: the caption's title and the background differ.
        EXPECT_NE(shot.GetPixel(640, 24), shot.GetPixel(640, 400)) << file;
    }
    // The pages differ from one another.
    EXPECT_NE(testsupport::ReadFile(out + "/3-macro.png"), testsupport::ReadFile(out + "/4-lighting.png"));
    // The user's own settings, data and running copy were left alone.
    EXPECT_FALSE(platform::IsDirectory(home.config() + "/Keyloom"));
    // Screenshot mode must not create the user's data folder either.
    EXPECT_FALSE(platform::IsDirectory(home.data() + "/Keyloom Files"));
}
