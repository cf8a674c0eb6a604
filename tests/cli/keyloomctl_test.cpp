// The real keyloomctl program, run in a home of its own against the simulated
// keyboard: exit statuses, listings, the trace of every transfer, and bad
// input that leaves the files as they were.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::ProcessResult;

// Splits output at newlines; a final newline gives no empty last line, since getline stops at the
// end of the input.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// "07 FD" -> "07 FD 00 00 00 00 00 00": a trace line's bytes padded to the
// length on the wire.
std::string Pad(const std::string& hex, size_t bytes) {
    // Counts the bytes already given as (length + 1) / 3, since every byte but the last takes two
    // hex digits and a space. "07 FD" is 5 characters, so 2 bytes, and six " 00" are added to
    // reach 8.
    std::string s = hex;
    for (size_t n = (hex.size() + 1) / 3; n < bytes; ++n) s += " 00";
    return s;
}
// Feature writes and reads trace as 8 bytes. Packet lines are 65 bytes with a leading 00, so
// Packet("BB AA 99 88") ends in 60 zero bytes.
std::string Feature(const std::string& hex) { return "W feature " + Pad(hex, 8); }
std::string Read(const std::string& hex) { return "R feature " + Pad(hex, 8); }
std::string Packet(const std::string& hex) { return "W packet " + Pad("00 " + hex, 65); }

// Every file below `dir` with its bytes.
void Snapshot(const std::string& dir, std::map<std::string, std::string>& files) {
    // A folder that cannot be opened adds nothing.
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        // Entries that stat cannot read are skipped. stat follows symbolic links, so a link to a
        // folder is walked like the folder itself.
        if (stat(path.c_str(), &st) != 0) continue;
        // Folders are walked and every other entry is read in full, keyed by its path. Two
        // snapshots are therefore equal only if no file was added, removed or changed.
        if (S_ISDIR(st.st_mode))
            Snapshot(path, files);
        else
            files[path] = testsupport::ReadFile(path);
    }
    closedir(d);
}

// Runs the built keyloomctl inside an isolated home, with each call bounded by 30 s.
class Keyloomctl : public ::testing::Test {
protected:
    // English texts whatever the machine's locale.
    ProcessResult Run(const std::vector<std::string>& args) {
        // Emptying the locale variables and setting LANG=C lets messages be compared as English
        // text.
        return testsupport::RunProgram(testsupport::RuntimeDir() + "/keyloomctl", args,
                                       {{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "C"}}, 30000);
    }
    // Runs a command that must succeed and gives its output lines.
    std::vector<std::string> Ok(const std::vector<std::string>& args) {
        // Fails the test on a non-zero exit or on any stderr text, but still returns the output
        // lines so that later checks report too.
        const ProcessResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << " ... : " << r.err;
        EXPECT_EQ(r.err, "");
        return Lines(r.out);
    }
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> files;
        // Takes a snapshot of the whole isolated home, where the settings and the database live.
        Snapshot(home.dir().path(), files);
        return files;
    }

    testsupport::IsolatedHome home;
};

}  // namespace

// Bad input is checked against a snapshot taken after setup. Usage errors exit 2 and well-formed
// commands that cannot be carried out exit 1. Each prints nothing on stdout, prints one stderr
// line starting with "keyloomctl: ", and changes no byte below the home.
TEST_F(Keyloomctl, BadInputGetsItsStatusAndOneLineAndTouchesNothing) {
    // A failed first command keeps nothing it wrote: the defaults made for it
    // are undone, so the next command makes them with the first ids. (The
    // file itself stays: another program may already have it open.)
    const ProcessResult first = Run({"--simulate", "profile-switch", "99"});
    // The very first command, run on no database, fails with status 1 on profile 99.
    EXPECT_EQ(first.exitCode, 1);
    const std::vector<std::string> defaults = Ok({"--simulate", "profiles"});
    ASSERT_EQ(defaults.size(), 3u);
    // Rows begin with their id and a tab; comparing two characters works because the ids here are
    // single digits.
    for (size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(defaults[i].substr(0, 2), std::to_string(i + 1) + "\t");

    // A macro and a key row give the later cases records to refer to, and they are part of the
    // snapshot.
    Ok({"--simulate", "macro-add", "M"});
    Ok({"--simulate", "key-set", "4", "2", "5"});
    const std::string file = home.dir() / "p.xml";
    const auto before = Files();

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // The usage errors include a missing value, key codes 0 and 256, a key that is not a number, a
    // value of "0x" with no digits, unknown options, modes and upload targets, and malformed
    // --simulate lists. Ids that do not exist, a missing import file and firmware with no keyboard
    // exit 1.
    const Case cases[] = {
        {{"bogus"}, 2},
        {{"--simulate", "--frobnicate", "profiles"}, 2},
        {{"--simulate", "key-set", "4", "2"}, 2},
        {{"--simulate", "key-set", "x", "2", "5"}, 2},
        {{"--simulate", "key-set", "256", "2", "5"}, 2},
        {{"--simulate", "key-set", "0", "2", "5"}, 2},
        {{"--simulate", "key-set", "4", "13", "5"}, 2},
        {{"--simulate", "key-set", "4", "7", "16"}, 2},
        {{"--simulate", "key-set", "4", "2", "0x"}, 2},
        {{"--simulate", "keys", "--layer=a"}, 2},
        {{"--simulate", "keys", "--times=3"}, 2},
        {{"--simulate", "light-set", "4", "glow=3"}, 2},
        {{"--simulate", "light-set", "4", "brightness=256"}, 2},
        {{"--simulate", "custom-colors", "4=red"}, 2},
        {{"--simulate", "custom-colors", "300=0xFF"}, 2},
        {{"--simulate", "upload", "everything"}, 2},
        {{"--simulate", "upload", "keys", "--key=0"}, 2},
        {{"--simulate", "macro-add-step", "1", "2", "65"}, 2},
        {{"--simulate=201,7", "firmware"}, 2},
        {{"--simulate=201,0,asleep", "firmware"}, 2},
        {{"--simulate=201+201,1", "firmware"}, 2},
        {{"--simulate=201,0+", "firmware"}, 2},
        {{"--simulate=201,0+999", "firmware"}, 1},
        {{"--simulate", "profile-switch", "99"}, 1},
        {{"--simulate", "profile-rename", "99", "X"}, 1},
        {{"--simulate", "profile-delete", "99"}, 1},
        {{"--simulate", "macro-steps", "7"}, 1},
        {{"--simulate", "macro-add-step", "7", "2", "65", "10"}, 1},
        {{"--simulate", "key-set", "4", "3", "42"}, 1},
        {{"--simulate", "keys", "--profile=99"}, 1},
        {{"--simulate", "light-set", "99", "brightness=1"}, 1},
        {{"--simulate", "export-profile", "99", file}, 1},
        {{"--simulate", "import-profile", home.dir() / "missing.xml"}, 1},
        {{"--simulate=999", "firmware"}, 1},
        {{"firmware"}, 1},  // no keyboard on the machine's bus
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        // SCOPED_TRACE prints this case's command line with any of its failures.
        SCOPED_TRACE(line);
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.status);
        EXPECT_EQ(r.out, "");
        const auto err = Lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("keyloomctl: ", 0), 0u);
        // File contents must be byte for byte the same as in the snapshot.
        EXPECT_TRUE(Files() == before);
    }
}

// A listing has one record per line with fields separated by tabs; a profile row holds the id, the
// name, an empty field, 0 and the active flag.
TEST_F(Keyloomctl, ListsRecordsAsTabSeparatedFieldsInTheirOrder) {
    EXPECT_EQ(Ok({"--simulate", "profiles"}),
              (std::vector<std::string>{"1\tProfile 1\t\t0\t1", "2\tProfile 2\t\t0\t0", "3\tProfile 3\t\t0\t0"}));
    EXPECT_EQ(Ok({"--simulate", "profile-add", "Work"}), std::vector<std::string>{"4"});
    // profile-add without a name gets the next default name, "Profile 4", even though its id is 5.
    EXPECT_EQ(Ok({"--simulate", "profile-add"}), std::vector<std::string>{"5"});
    // The tab inside the name is listed as a space, so a name cannot add fields to its row.
    Ok({"--simulate", "profile-rename", "4", "Play\ttime"});
    Ok({"--simulate", "profile-switch", "4"});
    EXPECT_EQ(Ok({"--simulate", "profiles"}),
              (std::vector<std::string>{"1\tProfile 1\t\t0\t0", "2\tProfile 2\t\t0\t0", "3\tProfile 3\t\t0\t0",
                                        "4\tPlay time\t\t0\t1", "5\tProfile 4\t\t0\t0"}));
    // Deleting the active profile makes the one before it active.
    Ok({"--simulate", "profile-delete", "4"});
    EXPECT_EQ(Ok({"--simulate", "profiles"})[2], "3\tProfile 3\t\t0\t1");

    EXPECT_EQ(Ok({"--simulate", "macro-add", "Burst", "--times=3", "--delay-type=3", "--delay-time=50"}),
              std::vector<std::string>{"1"});
    Ok({"--simulate", "macro-add-step", "1", "2", "65", "20", "A down"});
    Ok({"--simulate", "macro-add-step", "1", "3", "0x41", "30"});
    // A macro row holds the id, the name and 0, then the times, the delay type and the delay time.
    EXPECT_EQ(Ok({"--simulate", "macros"}), std::vector<std::string>{"1\tBurst\t0\t3\t3\t50"});
    // "0x41" is stored as 65, the same value as the first step; the second step, added without a
    // description, ends in an empty field.
    EXPECT_EQ(Ok({"--simulate", "macro-steps", "1"}),
              (std::vector<std::string>{"1\t1\t2\t0\t65\t20\tA down", "2\t1\t3\t1\t65\t30\t"}));

    // Keys of the active profile (3) unless --profile is given.
    Ok({"--simulate", "key-set", "4", "2", "5", "to B"});
    Ok({"--simulate", "key-set", "6", "3", "1"});
    Ok({"--simulate", "key-set", "7", "2", "9", "--profile=2", "--layer=1"});
    // Key rows have 11 fields, with the key code in the fourth and the value in the eighth. The
    // type 3 key with value 1 shows "Burst", macro 1's name, in its last field. The key set with
    // --profile=2 --layer=1 is not in this listing.
    EXPECT_EQ(Ok({"--simulate", "keys"}),
              (std::vector<std::string>{"1\t3\t0\t4\t0\t\t2\t5\t0\t0\tto B", "2\t3\t0\t6\t0\t\t3\t1\t0\t0\tBurst"}));
    EXPECT_EQ(Ok({"--simulate", "keys", "--profile=2", "--layer=1"}),
              std::vector<std::string>{"3\t2\t1\t7\t0\t\t2\t9\t0\t0\t"});
    Ok({"--simulate", "key-reset", "4"});
    // key-reset removes key 4's row, leaving only key 6's.
    EXPECT_EQ(Ok({"--simulate", "keys"}).size(), 1u);
}

TEST_F(Keyloomctl, TracePrintsTheBytesOfEveryTransfer) {
    // firmware traces one feature write and one read, then prints the version.
    EXPECT_EQ(Ok({"--simulate", "--trace", "firmware"}),
              (std::vector<std::string>{Feature("07 FD"), Read("07 01 05"), "0x0105"}));

    Ok({"--simulate", "key-set", "4", "2", "5"});
    Ok({"--simulate", "key-set", "5", "7", "2"});  // Ctrl + C
    std::vector<std::string> expected = {Feature("07 FB 01"), Read("07"), Read("07"), Read("07"), Read("07"),
                                         Feature("07 FA 01 01 04 01 05 01"), Feature("07 F1 01 01 05 01 E0 01"),
                                         Feature("07 00 06 01 06 81 E0 81")};
    while (expected.size() < 8 + 26) expected.push_back(Feature("07 00"));
    EXPECT_EQ(Ok({"--simulate", "--trace", "upload", "keys"}), expected);

    // The keyboard keeps its memory between runs: the slot table now names
    // both keys, and key 4 keeps its remap slot.
    const auto state = Ok({"--simulate", "sim-state"});
    EXPECT_NE(std::find(state.begin(), state.end(), "remap_slot 1 key=4 target=5"), state.end());
    Ok({"--simulate", "key-set", "4", "2", "6"});
    // With --key=4 only key 4 is written, after the same table write and four reads; the reads now
    // return what the previous upload left.
    EXPECT_EQ(Ok({"--simulate", "--trace", "upload", "keys", "--key=4"}),
              (std::vector<std::string>{Feature("07 FB 01"), Read("07 00 05"), Read("07"), Read("07 04"), Read("07"),
                                        Feature("07 FA 01 01 04 01 06 01")}));
}

// Two keyboards plugged in at once: both are listed, and the one addressed
// is the one written to and traced, in its own command set.
TEST_F(Keyloomctl, TwoSimulatedKeyboardsAreListedAndTheAddressedOneIsTraced) {
    // A '+' in --simulate lists several simulated keyboards; each devices line has 9 tab-separated
    // fields, with the device type in the seventh.
    const auto devices = Ok({"--simulate=201,0+101,0", "devices"});
    std::set<std::string> types;
    for (const std::string& line : devices) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
        ASSERT_EQ(fields.size(), 9u) << line;
        types.insert(fields[6]);
    }
    EXPECT_EQ(types, (std::set<std::string>{"201", "101"}));

    // --device-type=101 picks that keyboard, whose trace starts with an output report.
    const auto k3 = Ok({"--simulate=201,0+101,0", "--device-type=101", "--trace", "upload", "light", "--mode-changed"});
    ASSERT_FALSE(k3.empty());
    EXPECT_EQ(k3[0].rfind("W out 00 88", 0), 0u) << k3[0];
    // Without --device-type, the command goes to the keyboard traced through feature reports.
    const auto k7 = Ok({"--simulate=201,0+101,0", "--trace", "upload", "light"});
    ASSERT_FALSE(k7.empty());
    EXPECT_EQ(k7[0].rfind("W feature 07 F7", 0), 0u) << k7[0];
}

// Behind a receiver with the keyboard asleep the version request reaches
// nobody: a failure, not a version made of the request's own bytes.
TEST_F(Keyloomctl, AKeyboardAsleepBehindItsReceiverDoesNotAnswer) {
    EXPECT_EQ(Ok({"--simulate=201,1", "--trace", "firmware"}),
              (std::vector<std::string>{Feature("07 FD"), Read("07 01 05"), "0x0105"}));
    // The ",asleep" suffix keeps the keyboard behind its receiver from answering: both reads fail,
    // the exit status is 1 and stderr says so.
    const ProcessResult r = Run({"--simulate=201,1,asleep", "--trace", "firmware"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{Feature("07 FD"), "R feature FAILED", "R feature FAILED"}));
    EXPECT_EQ(r.err, "keyloomctl: the keyboard did not answer the version request\n");
}

// A damaged database is named with where it was kept, once; the next run
// works on the new one.
TEST_F(Keyloomctl, ADamagedDatabaseIsReportedWithTheKeptFile) {
    // The first command creates the database; its file name ends in "_data_v1.db", which is 11
    // characters.
    Ok({"--simulate", "profiles"});
    std::string db;
    for (const auto& [path, bytes] : Files())
        if (path.size() > 11 && path.compare(path.size() - 11, 11, "_data_v1.db") == 0) db = path;
    ASSERT_FALSE(db.empty());
    const std::string garbage = "definitely not a database\n";
    testsupport::WriteFile(db, garbage);

    const ProcessResult r = Run({"--simulate", "profiles"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const auto err = Lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    std::smatch m;
    // The message names the damaged file and the path it was moved to, a path ending in
    // ".damaged-" followed by eight digits, a dash and six digits.
    ASSERT_TRUE(std::regex_match(err[0], m, std::regex("keyloomctl: the database (.*) was damaged \\(.*\\); it is kept as (.*\\.damaged-[0-9]{8}-[0-9]{6}) and a new one was made in its place")))
        << err[0];
    EXPECT_EQ(m[1].str(), db);
    // The kept copy holds exactly the bytes that were written over the database.
    EXPECT_EQ(testsupport::ReadFile(m[2].str()), garbage);

    // The new database starts again with the three default profiles, and that run leaves the kept
    // copy untouched.
    EXPECT_EQ(Ok({"--simulate", "profiles"}),
              (std::vector<std::string>{"1\tProfile 1\t\t0\t1", "2\tProfile 2\t\t0\t0", "3\tProfile 3\t\t0\t0"}));
    EXPECT_EQ(testsupport::ReadFile(m[2].str()), garbage);
}

// Something at the database's place that is not a file is not damage: it
// is named for what it is and left there.
TEST_F(Keyloomctl, ADatabaseThatIsNotAFileIsReportedAndLeftAlone) {
    const std::string dbFolder = home.data() + "/Keyloom Files/db";
    // A directory is made at the exact path the database file would take.
    testsupport::MakeDirs(dbFolder + "/Keyloom K7_data_v1.db");
    const ProcessResult r = Run({"--simulate", "profiles"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot be used (it is not a regular file)"), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((dbFolder + "/Keyloom K7_data_v1.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Unlike real damage, this makes no ".damaged-" copy.
    for (const auto& [path, bytes] : Files()) EXPECT_EQ(path.find(".damaged-"), std::string::npos) << path;
}

TEST_F(Keyloomctl, TraceTimeGivesTheMillisecondsSinceThePreviousTransfer) {
    // --trace-time puts "+" and the milliseconds since the previous transfer, with one decimal, in
    // front of each transfer line.
    const auto lines = Ok({"--simulate=201,1", "--trace-time", "factory-reset"});
    ASSERT_EQ(lines.size(), 2u);
    const std::regex stamped(R"(\+(\d+\.\d) (W .*))");
    std::smatch m0, m1;
    ASSERT_TRUE(std::regex_match(lines[0], m0, stamped)) << lines[0];
    ASSERT_TRUE(std::regex_match(lines[1], m1, stamped)) << lines[1];
    // Two packets are traced; the first stamp is not checked, only the gap before the second.
    EXPECT_EQ(m0[2].str(), Packet("BB AA 99 88 AA AA AA AA AA AA"));
    EXPECT_EQ(m1[2].str(), Packet("BB AA 99 88"));
    // The receiver is given its 1.6 s between the two packets.
    EXPECT_GE(std::stod(m1[1].str()), 1600.0);
    const auto state = Ok({"--simulate=201,1", "sim-state"});
    // The simulator counts the reset it received.
    EXPECT_NE(std::find(state.begin(), state.end(), "resets 1"), state.end());
}

TEST_F(Keyloomctl, LightingCommandsMakeTheDefaultsAndUploadTheActiveMode) {
    // A fresh database gets its lighting rows first, one of them active.
    const auto first = Ok({"--simulate", "--trace", "upload", "light"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].rfind("W feature 07 F7 ", 0), 0u) << first[0];
    const auto rows = Ok({"--simulate", "light"});
    ASSERT_FALSE(rows.empty());
    int active = 0;
    for (const std::string& r : rows) {
        // Tabs are turned into newlines so that Lines splits the fields; each row has 13, the last
        // being the active flag.
        const auto fields = Lines(std::regex_replace(r, std::regex("\t"), "\n"));
        ASSERT_EQ(fields.size(), 13u) << r;
        active += fields[12] == "1";
    }
    EXPECT_EQ(active, 1);

    Ok({"--simulate", "light-set", "4", "brightness=5", "speed=3", "color=0x123456"});
    Ok({"--simulate", "light-mode", "4"});
    // After light-set and light-mode 4, the upload is one feature write with exactly these bytes.
    EXPECT_EQ(Ok({"--simulate", "--trace", "upload", "light"}),
              std::vector<std::string>{Feature("07 F7 03 00 56 34 04 12")});
    const auto state = Ok({"--simulate", "sim-state"});
    // Mode 4 carries the colour in place of the speed, which stays as the
    // first upload left it.
    const auto light = std::find_if(state.begin(), state.end(),
                                    [](const std::string& l) { return l.rfind("light ", 0) == 0; });
    ASSERT_NE(light, state.end());
    EXPECT_EQ(light->rfind("light mode=4 brightness=4 ", 0), 0u) << *light;
    EXPECT_NE(light->find(" colorindex=0 color=0x123456 "), std::string::npos) << *light;

    // The output-report keyboard: the mode after a mode change, else the
    // parameters.
    const auto mode = Ok({"--simulate=101", "--trace", "upload", "light", "--mode-changed"});
    ASSERT_EQ(mode.size(), 1u);
    EXPECT_EQ(mode[0].rfind("W out 00 88 00 ", 0), 0u) << mode[0];
    const auto params = Ok({"--simulate=101", "--trace", "upload", "light"});
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].rfind("W out 00 89 00 ", 0), 0u) << params[0];

    Ok({"--simulate=101", "custom-colors", "4=0x0000FF", "5=0x00FF00"});
    const auto custom = Ok({"--simulate=101", "--trace", "upload", "custom"});
    // The custom colour upload is 8 output reports of the same kind.
    ASSERT_EQ(custom.size(), 8u);
    for (const std::string& line : custom) EXPECT_EQ(line.rfind("W out 00 8B ", 0), 0u) << line;
}

TEST_F(Keyloomctl, CheckFirmwareComparesTheVersionDigits) {
    const struct {
        const char* server;
        const char* answer;
    } cases[] = {{"106", "update-available"}, {"105", "up-to-date"}, {"00000000106", "up-to-date"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(Ok({"--simulate", "--sim-firmware=0105", "check-firmware", c.server}),
                  std::vector<std::string>{c.answer});
    }
    // --sim-firmware also takes a 0x prefix, and firmware prints the version in that form.
    EXPECT_EQ(Ok({"--simulate", "--sim-firmware=0x0109", "firmware"}), std::vector<std::string>{"0x0109"});
}

TEST_F(Keyloomctl, ProfilesAndMacrosGoThroughExchangeFiles) {
    Ok({"--simulate", "key-set", "4", "2", "5", "to B"});
    Ok({"--simulate", "macro-add", "Burst"});
    Ok({"--simulate", "macro-add-step", "1", "2", "65", "20"});
    // Exchange files are XML, written to and read from the given paths.
    const std::string profile = home.dir() / "profile.xml";
    const std::string macro = home.dir() / "macro.xml";
    Ok({"--simulate", "export-profile", "1", profile});
    Ok({"--simulate", "export-macro", "1", macro});
    ASSERT_TRUE(testsupport::Exists(profile));

    // import-profile prints the new profile's id, 4 after the three defaults, and makes that
    // profile active.
    EXPECT_EQ(Ok({"--simulate", "import-profile", profile}), std::vector<std::string>{"4"});
    EXPECT_EQ(Ok({"--simulate", "profiles"}).back().substr(0, 2), "4\t");
    const auto keys = Ok({"--simulate", "keys"});  // the imported profile is the active one
    ASSERT_EQ(keys.size(), 1u);
    // The imported profile carries profile 1's key 4 with type 2 and value 5.
    EXPECT_NE(keys[0].find("\t4\t0\t\t2\t5\t"), std::string::npos) << keys[0];

    // The imported macro gets the next id, 2, and keeps its one step.
    EXPECT_EQ(Ok({"--simulate", "import-macro", macro}), std::vector<std::string>{"2"});
    EXPECT_EQ(Ok({"--simulate", "macro-steps", "2"}).size(), 1u);

    testsupport::WriteFile(home.dir() / "junk.xml", "not xml");
    const ProcessResult r = Run({"--simulate", "import-profile", home.dir() / "junk.xml"});
    EXPECT_EQ(r.exitCode, 1);
    // The refused import adds no profile, so there are still four.
    EXPECT_EQ(Ok({"--simulate", "profiles"}).size(), 4u);
}

// An import that is refused says why, and leaves the profiles as they were.
TEST_F(Keyloomctl, RefusedImportsNameTheirCause) {
    const auto before = Ok({"--simulate", "profiles"});
    const std::string fifo = home.dir() / "pipe.xml";
    // Puts a FIFO, made with mode 0600, at the import path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fn = home.dir() / "fn.xml";
    // Writes a key item with key_code 255, which the import refuses for its value.
    testsupport::WriteFile(fn, "<profile><keyitems><item key_code=\"255\" macro_type=\"2\" macro_value=\"5\"/></keyitems></profile>");
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "not a regular file"},
        {fn, "a key item holds a value a key may not have"},
    };
    for (const auto& [path, cause] : cases) {
        const ProcessResult r = Run({"--simulate", "import-profile", path});
        EXPECT_EQ(r.exitCode, 1);
        // The error is one line: the program name, the path and the cause.
        EXPECT_EQ(r.err, "keyloomctl: " + path + ": " + cause + "\n");
    }
    // Neither refused import changed the profile listing.
    EXPECT_EQ(Ok({"--simulate", "profiles"}), before);
}
