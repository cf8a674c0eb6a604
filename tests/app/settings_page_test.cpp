// The settings page on the simulated keyboard, with its update flow against
// a real local HTTPS server that each test starts (a certificate authority
// made at test time, given to the flow in tests only): the checks at start
// and after connecting, the downloads, the question before installing, and
// the faults; then language, autostart and the two restores.
#include "app_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/dialogs.h"
#include "app/pages/settings_page.h"
#include "app/pages/settings_update.h"
#include "https_server.h"
#include "platform/autostart.h"
#include "platform/process.h"
#include "store/profile_store.h"
#include "store/settings.h"
#include "tavri/button.h"
#include "tavri/combo_box.h"
#include "zip_maker.h"

namespace {

using namespace apptest;
namespace fs = std::filesystem;

// ---- rules ------------------------------------------------------------------------

TEST(UpdateRulesTest, VersionsCompareByTheirNumberOfPartsThenPartByPart) {
    // Each case compares a local version with a remote one: 1 means the remote counts as newer, -1
    // older, 0 equal. "1.0.2" against "1.0.10" gives 1 because the last parts compare as the
    // numbers 2 and 10, not as text. "1.0" against "1.0.0" gives 1 in both directions, since a
    // different number of parts always counts as newer. "1.0.1" against "1.0.01" gives 0, because
    // 01 reads as 1.
    struct Case {
        const wchar_t* local;
        const wchar_t* remote;
        int expected;
    } cases[] = {
        {L"1.0.2", L"1.0.10", 1},  // numbers, not text
        {L"1.0.10", L"1.0.2", -1}, {L"1.0", L"1.0.0", 1},  // parts differ: newer, whichever way
        {L"1.0.0", L"1.0", 1},     {L"1.0.2", L"1.0.2", 0}, {L"2.0", L"1.9", -1}, {L"1.0.1", L"1.0.01", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.local, c.remote), c.expected) << c.local << " " << c.remote;
}

// Each body is a raw server answer, paired with what survives of it; an empty result means the
// answer is refused. A trailing "\r\n" is trimmed, and ten characters pass where eleven do not. A
// blank answer, a path, a space, a second line and markup are all refused.
TEST(UpdateRulesTest, OnlyShortPlainVersionAnswersAreKept) {
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"1.0.10", L"1.0.10"},     {"1.0.10\r\n", L"1.0.10"}, {"1234567890", L"1234567890"},
        {"12345678901", L""},      {"", L""},                 {" \n", L""},
        {"../../x", L""},          {"1.0 beta", L""},         {"1.0\n2.0", L""},
        {"<html>", L""},
    };
    for (const auto& [body, kept] : cases) EXPECT_EQ(AcceptVersionAnswer(body), CString(kept)) << body;
    // JoinAddress adds a slash only when the base lacks one, so both forms of the base give the
    // same address.
    EXPECT_EQ(JoinAddress(L"https://h/sw/", L"a.zip"), CString(L"https://h/sw/a.zip"));
    EXPECT_EQ(JoinAddress(L"https://h/sw", L"a.zip"), CString(L"https://h/sw/a.zip"));
}

// The languages are read from the runtime folder named by KEYLOOM_PROGRAM_DIR. The expected list
// is in ascending id order, and each name is written in its own language.
TEST(ShippedLanguagesTest, EveryShippedLanguageUnderItsOwnName) {
    testsupport::EnvGuard env;
    env.Set("KEYLOOM_PROGRAM_DIR", testsupport::RuntimeDir());
    std::vector<std::pair<int, CString>> seen;
    for (const ShippedLanguage& l : ListShippedLanguages()) seen.emplace_back(l.id, l.name);
    EXPECT_EQ(seen, (std::vector<std::pair<int, CString>>{
                        {1033, L"English"}, {1046, L"Português brasileiro"}, {2052, L"简体中文"}}));
}

// ---- the page ---------------------------------------------------------------------

std::string Slurp(const std::string& path) { return testsupport::ReadFile(path); }

// The first attribute value that follows `prefix` in `text`, replaced.
std::string SetAttribute(std::string text, const std::string& prefix, const std::string& value) {
    // Only the first occurrence of prefix is used; any later one stays as it was.
    const std::size_t at = text.find(prefix);
    // When the prefix is missing, the text comes back unchanged instead of failing.
    if (at == std::string::npos) return text;
    const std::size_t start = at + prefix.size();
    return text.replace(start, text.find('"', start) - start, value);
}

class SettingsPageTest : public MainWindowFixture {
protected:
    void SetUp() override {
        // The base fixture sets up first. The server must already be listening here, because
        // UseServer writes its URLs into the program folder.
        MainWindowFixture::SetUp();
        ASSERT_TRUE(server.Running()) << "the test server did not start";
        marker = home.dir() / "installer-ran";
        // Local version 1.0.2 is the baseline: tests that serve 1.0.10 expect an offer, and tests
        // that serve 1.0.2 expect none.
        UseServer(server.Url("sw/"), "1.0.2", server.Url("k7/"));
        UpdateSetup setup;
        // The CA file of the authority made for this test lets the flow accept the local server's
        // certificate. The short timeouts bound how long a check against a dead or silent server
        // can take.
        setup.caFile = server.CaFile();
        setup.http.connectTimeoutMs = 1500;
        setup.http.stallTimeoutS = 3;
        setup.http.textTimeoutMs = 4000;
        SettingsPage::SetUpdateSetupForTests(&setup);
    }
    void TearDown() override {
        MainWindowFixture::TearDown();
        // The test setup is cleared only after the base teardown has run.
        SettingsPage::SetUpdateSetupForTests(nullptr);
    }

    // A program folder of the shipped files whose update addresses and
    // version are these.
    void UseServer(const std::string& softwareBase, const std::string& localVersion, const std::string& firmwareBase) {
        const std::string runtime = testsupport::RuntimeDir();
        // Each call adds a fresh folder that is kept alive in programs. A folder from an earlier
        // case therefore stays on disk until the fixture ends, and programs.back() is always the
        // latest one.
        const std::string folder = programs.emplace_back(std::make_unique<testsupport::TempDir>())->path();
        for (const auto& e : fs::directory_iterator(runtime)) {
            const std::string name = e.path().filename().string();
            // Every shipped entry except the two that get edited is linked, not copied.
            if (name != "config.xml" && name != "layouts") fs::create_symlink(e.path(), folder + "/" + name);
        }
        std::string config = Slurp(runtime + "/config.xml");
        // The update base and the local version are rewritten in place. The attributes must
        // already exist in config.xml, or the file stays as shipped.
        config = SetAttribute(config, "<upgrade url=\"", softwareBase);
        config = SetAttribute(config, "<software name=\"Keyloom\" version=\"", localVersion);
        testsupport::WriteFile(folder + "/config.xml", config);
        testsupport::MakeDirs(folder + "/layouts");
        for (const auto& e : fs::directory_iterator(runtime + "/layouts")) {
            std::string layout = Slurp(e.path().string());
            // Only the text from "<firmware " on is searched. The first url attribute at or after
            // that element gets firmwareBase, any url before it is kept, and layouts without the
            // element are copied unchanged.
            const std::size_t firmware = layout.find("<firmware ");
            if (firmware != std::string::npos)
                layout = layout.substr(0, firmware) + SetAttribute(layout.substr(firmware), "url=\"", firmwareBase);
            testsupport::WriteFile(folder + "/layouts/" + e.path().filename().string(), layout);
        }
        // The guard restores the variable at teardown, and a later call points it at the newer
        // folder.
        env.Set("KEYLOOM_PROGRAM_DIR", folder);
    }

    // A program that writes its own path to `marker`. The file appears whole
    // (written aside, then renamed): the tests read it as soon as it exists.
    std::string MarkerScript() const {
        // "$0" is the path the script was started by, so the marker records which copy ran.
        // Writing to ".part" and then moving it makes the marker appear complete in one step.
        return "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n";
    }

    // A package on the server whose program writes its own path to `marker`.
    void PutPackage(const std::string& zipPath, const std::string& program) {
        const std::string zip = home.dir() / "package.zip";
        // The program entry is a regular file with mode 0755, so it can run after unpacking. The
        // readme is a second file that the install test expects to find afterwards.
        ASSERT_TRUE(testzip::MakeZip(zip, {{program, MarkerScript(), S_IFREG | 0755},
                                           {"readme.txt", "notes"}}));
        server.Put(zipPath, Slurp(zip));
        // The local zip is deleted once its bytes are handed to the server.
        std::remove(zip.c_str());
    }

    // The folder that downloads are unpacked into and programs run from, inside the isolated home.
    std::string Temp() const { return home.data() + "/Keyloom Files/temp"; }
    SettingsPage* Page() { return dlg->Settings(); }
    UpgradeButton* Software() { return Page()->SoftwareButton(); }
    UpgradeButton* Firmware() { return Page()->FirmwareButton(); }

    // Connected, every task run and the update checks over.
    bool Settled() {
        // The window takes no click while a task still runs, queue empty or not.
        return ConnectedShown() && dlg->Tasks().Codes().Empty() && Page()->Updates().CheckerIdle() &&
               IsWindowEnabled(dlg->GetSafeHwnd());
    }
    void ShowSettings() {
        // The settings tab is found by its id, not its position. The window's own tab handler is
        // then called for it after the selection is set.
        for (int i = 0; i < Tabs()->GetItemCount(); ++i)
            if (Tabs()->GetItemID(i) == kbd::kTabSettings) {
                Tabs()->SetSelectItem(i);
                dlg->OnTabSelected(i);
            }
    }
    void Click(UINT id) {
        MControl* c = Page()->Control(id);
        // A missing control fails the test and returns from Click only. The click lands at the
        // control's centre, in the window's coordinates.
        ASSERT_NE(c, nullptr);
        const CPoint p = c->GetRect().CenterPoint();
        ClickAt(dlg->GetSafeHwnd(), p.x, p.y);
    }
    // Answers the next message box with `button` and keeps its text.
    void AnswerBox(UINT button, CString* text = nullptr) {
        // The handler is registered before the box exists, so call AnswerBox before the action
        // that shows the box. It waits for a shown window titled MessageBox, copies its text, then
        // presses button.
        WhenReady([] { return Shown(L"MessageBox"); }, [button, text] {
            const HWND box = FindWindowW(L"TavriClient", L"MessageBox");
            auto* dialog = reinterpret_cast<MDialog*>(GetWindowLongPtrW(box, GWLP_USERDATA));
            // The dialog is reached through the window's user data. If it is absent, text stays
            // empty, and a caller waiting for text times out.
            if (text && dialog)
                if (auto* t = dynamic_cast<MText*>(dialog->GetControl(CUIMessageBox::kText))) *text = t->GetTitle();
            ClickControlOf(L"MessageBox", button);
        });
    }
    // Whether a package was asked for since request number `from`.
    bool ZipRequested(std::size_t from = 0) {
        const std::vector<std::string> requests = server.Requests();
        // Only requests from index from onward count, so a caller can pass the count taken before
        // Start to ignore earlier cases. Any request path containing ".zip" counts.
        for (std::size_t i = from; i < requests.size(); ++i)
            if (requests[i].find(".zip") != std::string::npos) return true;
        return false;
    }

    // SetUp only checks that it is running, so it is listening from construction on.
    testhttps::HttpsServer server;
    std::vector<std::unique_ptr<testsupport::TempDir>> programs;
    testsupport::EnvGuard env;
    // Inside the isolated home. A package's program writes it when run, so its absence shows that
    // no such program ran.
    std::string marker;
};

TEST_F(SettingsPageTest, ANewerSoftwareIsDownloadedAndInstalledOnlyWhenTheUserAgrees) {
    // The trailing newline is trimmed, so 1.0.10 is newer than the local 1.0.2, and the check at
    // start makes an offer.
    server.Put("sw/version", "1.0.10\n");
    PutPackage("sw/Keyboard-Software-1.0.10.zip", "Keyboard-Software-1.0.10");
    CString question;
    // Registered before Start, because the question comes from the check at start. kFirst agrees
    // to install.
    AnswerBox(CUIMessageBox::kFirst, &question);
    Start();
    // exits holds the exit codes the program asked for; {0} means it ended after starting the
    // installer.
    ASSERT_TRUE(PumpUntil([&] { return !exits.empty(); }, 20000));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_NE(question.find(L"1.0.10"), CString::npos) << question.ToUtf8();
    // The package's own program ran, from the temp folder; the zip is gone.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::Exists(marker); }, std::chrono::seconds(5)));
    // The marker holds the script's own path, which shows the program ran from the temp folder
    // under the name it had in the package.
    EXPECT_EQ(Slurp(marker), Temp() + "/Keyboard-Software-1.0.10");
    // Only the archive is removed after unpacking; the readme it held stays beside the program.
    EXPECT_FALSE(testsupport::Exists(Temp() + "/Keyboard-Software-1.0.10.zip"));
    EXPECT_TRUE(testsupport::Exists(Temp() + "/readme.txt"));
}

TEST_F(SettingsPageTest, ADeclinedUpdateIsOfferedByTheButtonWhichInstallsIt) {
    server.Put("sw/version", "1.0.10");
    PutPackage("sw/Keyboard-Software-1.0.10.zip", "Keyboard-Software-1.0.10");
    // kSecond declines, so nothing runs and the software button keeps status 1.
    AnswerBox(CUIMessageBox::kSecond);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Software()->GetUpgradeStatus() == 1; }, 20000));
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(testsupport::Exists(marker));
    // The badge shows on the button.
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }));
    ShowSettings();
    HostTestPump(100);
    const CRect badge = Software()->GetBadgeRect();
    const Image surface = HostTestSurface(dlg->GetSafeHwnd());
    // Reads one pixel inside the badge rectangle, keeping only the low 24 bits so the top byte
    // plays no part.
    EXPECT_EQ(surface.GetPixel(badge.left + 3, badge.top + 8) & 0x00FFFFFF, 0x00FF0000u);
    fs::create_directories("/tmp/shots-settings");
    // The screenshot is only written for a person to look at; nothing compares it.
    surface.Save(L"/tmp/shots-settings/settings_page.png");

    // Pressing it now asks nothing more: the user asked.
    Click(settings::kSoftwareUpdate);
    // No box is answered for this click. A second question would leave the wait for an exit to run
    // out its 20 s.
    ASSERT_TRUE(PumpUntil([&] { return !exits.empty(); }, 20000));
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::Exists(marker); }, std::chrono::seconds(5)));
}

TEST_F(SettingsPageTest, NoNewerSoftwareOrABadAnswerEndsSilentlyAndTheButtonSaysSo) {
    testhttps::SilentServer silent;
    testsupport::TempDir other;
    testhttps::Certificates foreign;
    // A second authority whose CA file is used in one case only, so the server's certificate then
    // comes from an authority the flow does not know.
    ASSERT_TRUE(testhttps::MakeCertificates(other.path(), foreign));
    server.Put("sw/version", "1.0.2");
    // "1.0.10.1234" has eleven characters, one more than the rules keep.
    server.Put("eleven/version", "1.0.10.1234");
    server.Put("empty/version", "");
    server.Put("path/version", "../../1.1");
    struct Case {
        const char* what;
        std::string base;
        std::string caFile;
    } cases[] = {
        {"same version", server.Url("sw/"), ""},
        {"eleven characters", server.Url("eleven/"), ""},
        {"empty answer", server.Url("empty/"), ""},
        {"a path for a version", server.Url("path/"), ""},
        {"not found", server.Url("nothing/"), ""},
        {"plain http", "http://127.0.0.1:" + std::to_string(server.Port()) + "/sw/", ""},
        {"certificate of an unknown authority", server.Url("sw/"), foreign.caFile},
        {"server down", "https://127.0.0.1:" + std::to_string(testhttps::ClosedPort()) + "/sw/", ""},
        {"silent server", silent.Url("sw/"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new program folder and its own update setup before Start, so each
        // window starts with that case's addresses.
        UseServer(c.base, "1.0.2", server.Url("k7/"));
        UpdateSetup setup;
        // An empty caFile in a case means the test server's own authority.
        setup.caFile = c.caFile.empty() ? server.CaFile() : c.caFile;
        setup.http.connectTimeoutMs = 1500;
        SettingsPage::SetUpdateSetupForTests(&setup);
        Start();
        ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
        // Status 0 means no offer was made, and no zip request confirms that nothing was
        // downloaded.
        EXPECT_EQ(Software()->GetUpgradeStatus(), 0);
        EXPECT_FALSE(ZipRequested());
        ShowSettings();
        CString text;
        // Pressing the button checks again and ends in a message box. All nine causes expect the
        // same text, with no task left and no exit asked for.
        AnswerBox(CUIMessageBox::kFirst, &text);
        Click(settings::kSoftwareUpdate);
        ASSERT_TRUE(PumpUntil([&] { return !text.empty(); }));
        EXPECT_EQ(text, Text(175));
        EXPECT_TRUE(dlg->Tasks().Codes().Empty());
        EXPECT_TRUE(exits.empty());
        // Ends this window, so the next case's Start builds a fresh one.
        dlg.reset();
    }
}

TEST_F(SettingsPageTest, ASilentUpdateServerDoesNotHoldUpTheFirstScan) {
    testhttps::SilentServer silent;
    UseServer(silent.Url("sw/"), "1.0.2", silent.Url("k7/"));
    UpdateSetup setup;
    setup.caFile = server.CaFile();
    // The connect timeout makes the check outlast the device scan, so the next two lines show the
    // scan does not wait for it.
    setup.http.connectTimeoutMs = 6000;  // far beyond the scan, however slow the machine
    SettingsPage::SetUpdateSetupForTests(&setup);
    Start();
    // Connected while the check still waits for its answer.
    ASSERT_TRUE(PumpUntil([&] { return ConnectedShown(); }));
    EXPECT_FALSE(Page()->Updates().CheckerIdle());
    // Waits until the check gives up; neither button then shows an offer.
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
    EXPECT_EQ(Software()->GetUpgradeStatus(), 0);
    EXPECT_EQ(Firmware()->GetUpgradeStatus(), 0);
}

TEST_F(SettingsPageTest, APackageThatFailsIsRefusedAndTheButtonOffersItAgain) {
    server.Put("sw/version", "1.0.10");
    struct Case {
        const char* what;
        std::function<void()> serve;
    } cases[] = {
        {"download cut in the middle",
         [&] {
             PutPackage("sw/Keyboard-Software-1.0.10.zip", "Keyboard-Software-1.0.10");
             // An empty ".cut" file beside the package; the case name reads it as the server
             // cutting the download partway.
             server.Put("sw/Keyboard-Software-1.0.10.zip.cut", "");
         }},
        {"not an archive", [&] { server.Put("sw/Keyboard-Software-1.0.10.zip", "not a zip at all"); }},
        {"escapes its folder",
         [&] {
             const std::string zip = home.dir() / "evil.zip";
             // Holds the real program plus an entry named "../../escaped". Counted from Temp(),
             // which is home.data() + "/Keyloom Files/temp", that entry would land at home.data()
             // + "/escaped".
             ASSERT_TRUE(testzip::MakeZip(zip, {{"Keyboard-Software-1.0.10", "#!/bin/sh\ntouch '" + marker + "'\n",
                                                 S_IFREG | 0755},
                                                {"../../escaped", "x"}}));
             server.Put("sw/Keyboard-Software-1.0.10.zip", Slurp(zip));
         }},
        {"no program inside",
         [&] {
             const std::string zip = home.dir() / "empty.zip";
             ASSERT_TRUE(testzip::MakeZip(zip, {{"readme.txt", "nothing to run"}}));
             server.Put("sw/Keyboard-Software-1.0.10.zip", Slurp(zip));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before each case, so only the first case is served a cut download.
        std::remove((server.Root() + "/sw/Keyboard-Software-1.0.10.zip.cut").c_str());
        c.serve();
        Start();
        // Status 1 means the offer stays on the button after the failure.
        ASSERT_TRUE(PumpUntil([&] { return Settled() && Software()->GetUpgradeStatus() == 1; }, 15000));
        EXPECT_TRUE(ZipRequested());
        EXPECT_TRUE(exits.empty());
        EXPECT_FALSE(testsupport::Exists(marker));
        // Afterwards there is no unpacked program and no leftover ".part" file, and nothing has
        // escaped to one or two folders above temp.
        EXPECT_FALSE(testsupport::Exists(Temp() + "/Keyboard-Software-1.0.10"));
        EXPECT_FALSE(testsupport::Exists(Temp() + "/Keyboard-Software-1.0.10.zip.part"));
        EXPECT_FALSE(testsupport::Exists(home.data() + "/escaped"));
        EXPECT_FALSE(testsupport::Exists(home.data() + "/Keyloom Files/escaped"));
        dlg.reset();
        // Empties the temp folder so the next case starts clean.
        fs::remove_all(Temp());
    }
}

TEST_F(SettingsPageTest, ClosingTheWindowCancelsADownloadAndLeavesNoPart) {
    server.Put("sw/version", "1.0.10");
    PutPackage("sw/Keyboard-Software-1.0.10.zip", "Keyboard-Software-1.0.10");
    // 200 KiB of padding is added to the served zip so the transfer lasts long enough to be
    // interrupted.
    server.Put("sw/Keyboard-Software-1.0.10.zip", Slurp(server.Root() + "/sw/Keyboard-Software-1.0.10.zip") +
                                                     std::string(200 * 1024, 'x'));  // long enough to be caught
    // An empty ".slow" file beside the package, which the test relies on to make the download
    // slow.
    server.Put("sw/Keyboard-Software-1.0.10.zip.slow", "");
    Start();
    const std::string part = Temp() + "/Keyboard-Software-1.0.10.zip.part";
    // Once the ".part" file exists, the download is in progress.
    ASSERT_TRUE(PumpUntil([&] { return testsupport::Exists(part); }, 15000));
    dlg->DestroyDialog();
    // Checked right after DestroyDialog returns, without pumping, so the cleanup must finish
    // inside that call.
    EXPECT_FALSE(testsupport::Exists(part));
    EXPECT_FALSE(testsupport::Exists(Temp() + "/Keyboard-Software-1.0.10.zip"));
    EXPECT_TRUE(exits.empty());
    EXPECT_FALSE(testsupport::Exists(marker));
}

TEST_F(SettingsPageTest, AnOlderKeyboardFirmwareGetsTheToolWhichTakesOver) {
    struct Case {
        std::uint16_t keyboard;
        const char* answer;
        bool offered;
    } cases[] = {{0x109, "110", true}, {0x110, "110", false}, {0x105, "10.6", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        keyboard->SetFirmwareVersion(c.keyboard);
        server.Put("k7/version", c.answer);
        PutPackage(std::string("k7/FirmwareUpdateTool-") + c.answer + ".zip",
                   std::string("FirmwareUpdateTool-") + c.answer);
        // The request count before this case, so ZipRequested ignores what earlier cases asked
        // for.
        const std::size_t asked = server.Requests().size();
        Start();
        if (c.offered) {
            // When offered, the tool is downloaded and started without a question, and the program
            // exits.
            ASSERT_TRUE(PumpUntil([&] { return !exits.empty(); }, 20000));
            EXPECT_EQ(Firmware()->GetUpgradeStatus(), 1);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::Exists(marker); }, std::chrono::seconds(5)));
            EXPECT_EQ(Slurp(marker), Temp() + "/FirmwareUpdateTool-" + c.answer);
        } else {
            ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
            // Extra pumping gives any late download time to show up before the check that nothing
            // was asked for.
            HostTestPump(200);
            EXPECT_EQ(Firmware()->GetUpgradeStatus(), 0);
            EXPECT_TRUE(exits.empty());
            EXPECT_FALSE(ZipRequested(asked));
        }
        // Resets the window, the recorded exits and the marker, so each case starts clean.
        dlg.reset();
        exits.clear();
        std::remove(marker.c_str());
    }
}

TEST_F(SettingsPageTest, TheFirmwareButtonAsksFirstAndDownloadsTheToolAnyway) {
    // The keyboard already has this version, so no offer comes at start, yet the button is still
    // shown.
    server.Put("k7/version", "105");  // the keyboard's own version
    PutPackage("k7/FirmwareUpdateTool-105.zip", "FirmwareUpdateTool-105");
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
    ShowSettings();
    EXPECT_EQ(Firmware()->IsVisible(), 1);
    CString text;
    // Declining Text(177) leaves nothing downloaded, even after 200 ms more.
    AnswerBox(CUIMessageBox::kSecond, &text);
    Click(settings::kFirmwareUpdate);
    ASSERT_TRUE(PumpUntil([&] { return !text.empty(); }));
    EXPECT_EQ(text, Text(177));
    HostTestPump(200);
    EXPECT_FALSE(ZipRequested());

    // Agreeing downloads and runs the tool although it is not newer.
    AnswerBox(CUIMessageBox::kFirst);
    Click(settings::kFirmwareUpdate);
    ASSERT_TRUE(PumpUntil([&] { return !exits.empty(); }, 20000));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::Exists(marker); }, std::chrono::seconds(5)));
}

TEST_F(SettingsPageTest, TaskSixteenHandsTheKeyboardToTheShippedToolAndEnds) {
    // The shipped tool lives in the latest program folder's firmware folder under a fixed name. It
    // is the marker script, so the marker shows which file ran.
    const std::string tool = programs.back()->path() + "/firmware/FirmwareUpdateTool-K7";
    testsupport::MakeDirs(programs.back()->path() + "/firmware");
    testsupport::WriteFile(tool, MarkerScript());
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
    // The task is pushed directly, once the window has settled.
    dlg->PushTask(TaskRunFirmwareTool);
    ASSERT_TRUE(PumpUntil([&] { return !exits.empty(); }, 10000));
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return testsupport::Exists(marker); }, std::chrono::seconds(5)));
    EXPECT_EQ(Slurp(marker), tool);
}

TEST_F(SettingsPageTest, ChoosingALanguageStoresItAndRetitlesTheWindow) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
    ShowSettings();
    MComboBox* box = Page()->LanguageBox();
    // Three entries, one per shipped language, starting on 1033.
    ASSERT_EQ(box->GetItemCount(), 3);
    EXPECT_EQ(box->GetCurData(), 1033);
    Click(settings::kLanguage);
    // The click opens a popup list. A short pump lets it lay out before its row rectangles are
    // read, and row 2 is the third shipped language, 2052.
    ASSERT_TRUE(PumpUntil([&] { return box->GetPopup() != nullptr; }));
    const HWND list = box->GetPopup()->GetSafeHwnd();
    HostTestPump(50);
    const CRect row = box->GetListControl()->GetItemRect(2);
    ClickAt(list, row.left + 20, row.CenterPoint().y);
    ASSERT_TRUE(PumpUntil([&] { return CurrentLanguageId.load() == 2052; }));
    EXPECT_EQ(box->GetCurData(), 2052);
    // The choice is kept in the settings file as LCID=2052.
    EXPECT_NE(Slurp(SettingsFilePath()).find("LCID=2052"), std::string::npos);
    // The page and the window now speak the chosen language.
    auto* label = dynamic_cast<MText*>(Page()->Control(settings::kLanguageLabel));
    auto* heading = dynamic_cast<MText*>(dlg->GetControl(kbd::kHeading));
    ASSERT_TRUE(label && heading);
    // The label and the button are now in the new language. The heading is compared with Text(56),
    // read in the current language.
    EXPECT_EQ(label->GetTitle(), CString(L"语言"));
    EXPECT_EQ(Software()->GetTitle(), CString(L"软件更新"));
    EXPECT_EQ(heading->GetTitle(), Text(56));
    HostTestPump(100);
    fs::create_directories("/tmp/shots-settings");
    HostTestSurface(dlg->GetSafeHwnd()).Save(L"/tmp/shots-settings/settings_page_2052.png");
}

TEST_F(SettingsPageTest, TheAutostartEntryFollowsTheCheckBoxAndStartsThisProgram) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
    ShowSettings();
    auto* check = dynamic_cast<CCheckButton*>(Page()->Control(settings::kAutostart));
    ASSERT_NE(check, nullptr);
    // The entry lives under the isolated home's config folder. The box starts unchecked, with no
    // file.
    const std::string entry = platform::AutostartEntryPath("Keyloom");
    EXPECT_EQ(entry, home.config() + "/autostart/Keyloom.desktop");
    EXPECT_EQ(check->GetCheck(), 0);
    EXPECT_FALSE(testsupport::Exists(entry));

    Click(settings::kAutostart);
    ASSERT_TRUE(PumpUntil([&] { return testsupport::Exists(entry); }));
    EXPECT_EQ(check->GetCheck(), 1);
    // What the session starts: this very program, as a desktop entry the
    // session reads.
    const std::string text = Slurp(entry);
    std::smatch exec;
    // The Exec line must hold a quoted path on a line of its own; group 1 is that path.
    ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=\"([^\"]*)\"\n")));
    // It must be this very program, and it must be executable.
    EXPECT_EQ(exec[1].str(), platform::ExecutablePath());
    EXPECT_EQ(access(exec[1].str().c_str(), X_OK), 0);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // Validated only where the desktop-file validator is installed.
    if (testsupport::Exists("/usr/bin/desktop-file-validate")) {
        EXPECT_EQ(testsupport::RunProgram("/usr/bin/desktop-file-validate", {entry}).exitCode, 0);
    }

    // A second click removes the file and clears the box.
    Click(settings::kAutostart);
    ASSERT_TRUE(PumpUntil([&] { return !testsupport::Exists(entry); }));
    EXPECT_EQ(check->GetCheck(), 0);
}

TEST_F(SettingsPageTest, RestoringTheProfileKeysEmptiesTheCurrentProfile) {
    Start();
    ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
    ProfileStore& store = ProfileStore::Instance();
    const int profile = dlg->Rules()->CurrentProfile();
    KeyAssignmentRow row;
    row.profile = profile;
    row.keyCode = 0x04;
    row.macroType = 2;
    row.macroValue = 0x05;
    // One assignment in the current profile; a positive return means it was saved.
    ASSERT_GT(store.SaveKeyAssignment(row), 0);
    ShowSettings();
    // kSecond cancels, so after pumping the single row is still there.
    AnswerBox(CUIMessageBox::kSecond);  // cancelled: kept
    Click(settings::kRestoreKeys);
    HostTestPump(300);
    std::vector<KeyAssignmentRow> rows;
    EXPECT_EQ(store.ListKeyAssignments(profile, 0, rows), 1);

    CString text;
    // kFirst confirms; the box that was answered carries Text(165), and the rows then empty out.
    AnswerBox(CUIMessageBox::kFirst, &text);
    Click(settings::kRestoreKeys);
    ASSERT_TRUE(PumpUntil([&] { return !text.empty(); }));
    EXPECT_EQ(text, Text(165));
    ASSERT_TRUE(PumpUntil([&] { return store.ListKeyAssignments(profile, 0, rows) == 0; }));
}

TEST_F(SettingsPageTest, RestoringFactorySettingsStoresTheLanguageForTheUserAndResetsEverything) {
    struct Case {
        const char* locale;
        int stored;
    } cases[] = {{"en_US.UTF-8", 2052}, {"pt_BR.UTF-8", 1046}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The other locale variables are cleared, so LANG alone decides.
        env.Set("LANGUAGE", std::nullopt);
        env.Set("LC_ALL", std::nullopt);
        env.Set("LC_MESSAGES", std::nullopt);
        env.Set("LANG", c.locale);
        // A non-default exit_mode and autostart switched on give the reset something to undo.
        WriteSettingText(L"exit_mode", L"2");
        SetAutostart(true);
        Start();
        ASSERT_TRUE(PumpUntil([&] { return Settled(); }, 15000));
        // The keyboard's reset count is read first, so the wait below sees the new reset.
        const int resetsBefore = keyboard->Memory().resets;
        ProfileStore& store = ProfileStore::Instance();
        ProfileRow mine;
        mine.name = L"Mine";
        // An extra profile that the reset must remove.
        ASSERT_GT(store.AddProfile(mine), 0);
        ShowSettings();
        auto* check = dynamic_cast<CCheckButton*>(Page()->Control(settings::kAutostart));
        EXPECT_EQ(check->GetCheck(), 1);

        CString text;
        AnswerBox(CUIMessageBox::kFirst, &text);
        Click(settings::kRestoreFactory);
        // Waits for the keyboard reset and for the busy indicator to close.
        ASSERT_TRUE(PumpUntil([&] { return keyboard->Memory().resets > resetsBefore && !dlg->Busy().IsOpen(); },
                              15000));
        EXPECT_EQ(text.empty(), false);
        EXPECT_EQ(ReadLanguageId(), c.stored);
        EXPECT_EQ(CurrentLanguageId.load(), c.stored);
        EXPECT_EQ(Page()->LanguageBox()->GetCurData(), c.stored);
        EXPECT_EQ(Software()->GetTitle(), Text(156));
        EXPECT_EQ(ReadSettingInt(L"exit_mode"), 0);
        EXPECT_FALSE(IsAutostartOn());
        EXPECT_EQ(check->GetCheck(), 0);
        // A fresh database: the three default profiles only.
        std::vector<ProfileRow> profiles;
        // Exactly three profiles remain, so "Mine" is gone.
        EXPECT_EQ(store.ListProfiles(profiles), 3);
        dlg.reset();
        // The language is set back to 1033 for the next case and for later tests.
        WriteLanguageId(1033);
        CurrentLanguageId = 1033;
    }
}

}  // namespace
