// The database file, the wrappers and the record operations, on real files.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <atomic>
#include <thread>

#include "store_fixture.h"

using namespace storetest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Returns every entry name readdir gives for the folder, "." and ".." included, in no set order. A
// folder that cannot be opened yields an empty list, so scans for forbidden names over it find
// nothing.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Uses its own read-only connection, separate from the store's, to return the table or index names
// (by type) that sqlite_master lists. SQLite's internal sqlite_ objects are left out, so a result
// compares exactly against the schema the store creates.
std::set<std::string> SchemaNames(const std::string& path, const std::string& type) {
    std::set<std::string> names;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", -1, &st,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on how long
    // type's buffer lives.
    sqlite3_bind_text(st, 1, type.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return names;
}

// Builds a key row for one profile, Fn layer and key code. macroDesc is always "desc" so text
// round-trips can be checked. value2 defaults to 0; with value also 0 this is the back-to-default
// case tested further down.
KeyAssignmentRow Key(int profile, int layer, int code, int type, int value, int value2 = 0) {
    KeyAssignmentRow r;
    r.profile = profile;
    r.fnLayer = layer;
    r.keyCode = code;
    r.macroType = type;
    r.macroValue = value;
    r.macroValue2 = value2;
    r.macroDesc = L"desc";
    return r;
}

// Builds one step of a macro at position index. The delay is fixed at 10, the text at "A", and the
// value defaults to 4.
MacroRecordRow Step(int macro, int type, int index, int value = 4) {
    MacroRecordRow r;
    r.macroId = macro;
    r.type = type;
    r.recordIndex = index;
    r.value = value;
    r.delayTime = 10;
    r.desc = L"A";
    return r;
}

}  // namespace

// ---- the file -----------------------------------------------------------------

TEST_F(StoreTest, NewFileGetsNineTablesAndEightIndexesAtTheDocumentedPath) {
    // The path is the data folder, then "db/", then the keyboard name followed by "_data_v1.db".
    EXPECT_EQ(DbPath(), DataFolder() + "db/K-Test_data_v1.db");
    EXPECT_TRUE(testsupport::Exists(DbPath()));
    // Set equality means an extra table fails the test just as a missing one does.
    EXPECT_EQ(SchemaNames(DbPath(), "table"),
              (std::set<std::string>{"t_configdata", "t_profile_data", "t_key_macro_data", "t_key_otherdata",
                                     "t_macro_data", "t_macrorecord", "t_light_data", "t_key_light_data",
                                     "t_musiclayer_data"}));
    EXPECT_EQ(SchemaNames(DbPath(), "index"),
              (std::set<std::string>{"profileindex", "keyindex", "otheridindex", "macroidindex", "macrorecordindex",
                                     "lightindex", "keylightindex", "musiclayerindex"}));
    // Nothing but the schema in a new file.
    EXPECT_EQ(QueryText(DbPath(), "SELECT count(*) FROM t_configdata"), "0");
    EXPECT_EQ(QueryText(DbPath(), "SELECT count(*) FROM t_profile_data"), "0");
}

TEST_F(StoreTest, KeyboardNameCannotLeadOutOfTheDbFolder) {
    // The C++ literal is ..\..\x/y, and each backslash and slash becomes "_", giving .._.._x_y.
    // The name stays a single path segment inside db/, although its dots remain.
    EXPECT_EQ(ProfileStore::BuildDatabasePath(L"/data/", L"..\\..\\x/y"), "/data/db/.._.._x_y_data_v1.db");
}

// An earlier build's file without a table gets it on opening (more in
// upgrade_test.cpp), and the rows of the others stay.
TEST_F(StoreTest, ExistingFileWithAMissingTableGetsItBack) {
    ProfileRow p;
    p.name = L"kept";
    ASSERT_EQ(store_.AddProfile(p), 1);
    store_.CloseDatabase();
    // The table is dropped through a separate raw connection while the store is closed, as a file
    // from an earlier build would lack it.
    ExecRaw(DbPath(), "DROP TABLE t_macro_data");

    // Reopening must recreate the missing table without touching the others. CreateMacro returning
    // 1 shows the recreated table starts empty.
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    EXPECT_EQ(store_.CreateMacro(L"m"), 1);
    MacroRow m;
    EXPECT_TRUE(store_.GetMacro(1, m));
    // Id 2 for the next profile and the name "kept" for id 1 show the old profile row survived,
    // rather than the file being replaced.
    EXPECT_EQ(store_.AddProfile(p), 2);
    CString name;
    EXPECT_TRUE(store_.GetProfileName(1, name));
    EXPECT_EQ(name, L"kept");
    store_.CloseDatabase();
    // Checked through a fresh connection after closing, so the recreated table and its index are
    // on disk and not only in the store's connection.
    EXPECT_EQ(SchemaNames(DbPath(), "table").count("t_macro_data"), 1u);
    EXPECT_EQ(SchemaNames(DbPath(), "index").count("macroidindex"), 1u);
}

// Files that exist but are no usable database are set aside byte for byte,
// with what SQLite keeps beside them, and a new database takes their place:
// the profile rules then make the defaults of a new keyboard, and the caller
// hears of it once.
TEST_F(StoreTest, DamagedFilesAreKeptAsideAndANewDatabaseMade) {
    ProfileRow p;
    p.name = L"a";
    // Forty rows grow the file past 8192 bytes, so its first half and its first 100 bytes are each
    // a non-trivial truncation of a real database.
    for (int i = 0; i < 40; ++i) store_.AddProfile(p);
    store_.CloseDatabase();
    const std::string good = ReadFile(DbPath());
    ASSERT_GT(good.size(), 8192u);
    // A real database with one page of its table overwritten.
    const size_t pageSize = std::stoul(QueryText(DbPath(), "PRAGMA page_size"));
    const std::string rootPage = QueryText(DbPath(), "SELECT rootpage FROM sqlite_master WHERE name = 't_profile_data'");
    std::string corrupted = good;
    // SQLite numbers pages from 1, so page N starts at (N-1) times the page size. For example,
    // root page 3 with 4096-byte pages starts at offset 8192.
    const size_t at = (std::stoul(rootPage) - 1) * pageSize;
    ASSERT_LT(at + 64, corrupted.size());
    // Overwrites the first 64 bytes of the table's root page, where SQLite keeps the page header,
    // with a filler byte. The file header stays intact, so only reading the table reveals the
    // damage.
    corrupted.replace(at, 64, std::string(64, '\xA5'));

    struct Case {
        const char* name;
        std::string bytes;
        // When not null, this text is written to the path plus "-journal" before opening.
        const char* journal;  // written beside it when not null
    };
    const Case cases[] = {
        {"text file", "this is not a database, just some text\n", nullptr},
        {"text file with a journal", "still not a database\n", "a journal that belongs to it"},
        {"truncated", good.substr(0, good.size() / 2), nullptr},
        {"header only", good.substr(0, 100), nullptr},
        {"corrupted page", corrupted, nullptr},
    };
    // Escapes each regex metacharacter of DbPath by prefixing a backslash ($& is the matched
    // character). It then appends ".damaged-", an 8-digit and a 6-digit stamp, and an optional
    // "-N" counter.
    const std::regex keptName(std::regex_replace(DbPath(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              R"(\.damaged-\d{8}-\d{6}(-\d+)?)");
    // Maps each reported kept path to the bytes written for that case. A failed emplace would mean
    // a later recovery reused, and so overwrote, an earlier kept file.
    std::map<std::string, std::string> kept;  // path -> bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the database path. This is possible because the previous iteration
        // closed the store at its end.
        WriteFile(DbPath(), c.bytes);
        if (c.journal) WriteFile(DbPath() + "-journal", c.journal);

        // Opening succeeds despite the damage because the store moves the file aside and creates a
        // new one. TakeRecovery hands over the report and clears it, as the second call below
        // shows.
        ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
        const RecoveryReport report = store_.TakeRecovery();
        EXPECT_EQ(report.outcome, DatabaseRecovery::Recovered);
        EXPECT_EQ(report.databasePath, DbPath());
        EXPECT_FALSE(report.problem.empty());
        EXPECT_TRUE(std::regex_match(report.keptPath, keptName)) << report.keptPath;
        EXPECT_TRUE(kept.emplace(report.keptPath, c.bytes).second) << "a kept file was replaced";
        EXPECT_EQ(ReadFile(report.keptPath), c.bytes);
        if (c.journal) {
            // The journal moves with its file, under the kept path plus "-journal", and none is
            // left beside the new database.
            EXPECT_EQ(ReadFile(report.keptPath + "-journal"), c.journal);
            EXPECT_FALSE(testsupport::Exists(DbPath() + "-journal"));
        }
        // Told once.
        EXPECT_EQ(store_.TakeRecovery().outcome, DatabaseRecovery::None);

        // A new keyboard's database: the schema, and the default profiles
        // as the rules make them.
        EXPECT_EQ(SchemaNames(DbPath(), "table").size(), 9u);
        FakeList list;
        FakePrompt prompt;
        FakeHooks hooks;
        // The rules run against fakes for the list, the prompt and the hooks. Building the list on
        // the fresh database writes the new-keyboard defaults: three profiles, and the 11 config
        // rows that SeedConfig also writes.
        ProfileRules rules(store_, list, prompt, hooks);
        rules.BuildProfileList();
        EXPECT_EQ(list.GetCount(), 3);
        EXPECT_EQ(QueryText(DbPath(), "SELECT count(*) FROM t_configdata"), "11");

        // The next open finds a sound file and has nothing to tell.
        Reopen();
        EXPECT_EQ(store_.TakeRecovery().outcome, DatabaseRecovery::None);
        std::vector<ProfileRow> rows;
        EXPECT_EQ(store_.ListProfiles(rows), 3);
        store_.CloseDatabase();
    }
    // Every kept file is still there with its own bytes.
    EXPECT_EQ(kept.size(), std::size(cases));
    for (const auto& [path, bytes] : kept) EXPECT_EQ(ReadFile(path), bytes) << path;
}

// A write cut short leaves the file half changed with its journal beside
// it: SQLite plays the journal back on opening, which is no damage and no
// reason to set anything aside.
TEST_F(StoreTest, AWriteCutShortIsPlayedBackNotSetAside) {
    ProfileRow p;
    p.name = L"before";
    ASSERT_EQ(store_.AddProfile(p), 1);
    store_.CloseDatabase();
    // A dump of the whole content before the interrupted write; the recovered file must match it
    // exactly.
    const std::string before = DumpDatabase(DbPath());
    // A forked child can die in the middle of a transaction. _exit skips destructors and atexit
    // handlers, so the connection is never closed and the rollback journal stays on disk.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A big write that cannot stay in the cache, ended by the process
        // dying before its END.
        sqlite3* db = nullptr;
        // Exit codes 1 and 2 mark a failed open or a failed BEGIN/UPDATE. Exit 0, checked by the
        // parent, means the transaction really started.
        if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) _exit(1);
        // A one-page cache forces SQLite to spill changed pages into the database file before any
        // commit, so the file on disk is truly half changed. Renaming every profile to 'during' is
        // the change that must later be undone.
        if (sqlite3_exec(db, "PRAGMA cache_size = 1; BEGIN; UPDATE t_profile_data SET name = 'during';", nullptr,
                         nullptr, nullptr) != SQLITE_OK)
            _exit(2);
        // Each insert adds 600 hex characters from 300 random bytes, far more than a one-page
        // cache holds. The inserts only serve to force spilling, so their results are not checked.
        for (int i = 0; i < 3000; ++i)
            sqlite3_exec(db, "INSERT INTO t_profile_data(name) VALUES (hex(randomblob(300)))", nullptr, nullptr, nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A journal still on disk and a non-empty file are the preconditions for the playback path;
    // without them the test would not exercise it.
    ASSERT_TRUE(testsupport::Exists(DbPath() + "-journal"));
    ASSERT_NE(ReadFile(DbPath()).size(), 0u);

    // A hot journal is not damage. The report must be None, the name must read "before" again, and
    // the dump must equal the one taken before, so the spilled pages were rolled back.
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    const RecoveryReport report = store_.TakeRecovery();
    EXPECT_EQ(report.outcome, DatabaseRecovery::None) << report.problem;
    std::vector<ProfileRow> rows;
    ASSERT_EQ(store_.ListProfiles(rows), 1);
    EXPECT_EQ(rows[0].name, L"before");
    store_.CloseDatabase();
    EXPECT_EQ(DumpDatabase(DbPath()), before);
    // No ".damaged-" copy may appear in the db folder.
    for (const std::string& name : ListDir(DataFolder() + "db"))
        EXPECT_EQ(name.find(".damaged-"), std::string::npos) << name;
    // No name containing ".check-" may remain in the db folder either.
    for (const std::string& name : ListDir(DataFolder() + "db"))
        EXPECT_EQ(name.find(".check-"), std::string::npos) << name;
}

// A kept file never takes the name of another one: the name gets a counter.
TEST_F(StoreTest, KeptNamesAlreadyTakenGetACounter) {
    store_.CloseDatabase();
    // Whatever second the recovery happens in, its plain name is taken
    // (by a file, or by a file's journal).
    std::vector<std::string> taken;
    // The plain kept name depends on the local-time second of the recovery. Claiming the current
    // second and the next four keeps the test valid if the clock ticks before the store runs.
    const std::time_t now = std::time(nullptr);
    for (int s = 0; s < 5; ++s) {
        const std::time_t t = now + s;
        std::tm local {};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string name = DbPath() + ".damaged-" + stamp;
        // Even s claims the bare name, odd s only that name plus "-journal". A name therefore
        // counts as taken when either the file or its journal exists; s=1, for example, leaves
        // only "<db>.damaged-<stamp>-journal".
        WriteFile(s % 2 ? name + "-journal" : name, "older " + std::to_string(s));
        taken.push_back(s % 2 ? name + "-journal" : name);
    }
    WriteFile(DbPath(), "garbage");
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    const RecoveryReport report = store_.TakeRecovery();
    ASSERT_EQ(report.outcome, DatabaseRecovery::Recovered);
    // The plain name is taken and no "-1" name was created, so the expected suffix "-2" shows the
    // counter after the plain name is 2.
    EXPECT_EQ(report.keptPath.substr(report.keptPath.size() - 2), "-2") << report.keptPath;
    EXPECT_EQ(ReadFile(report.keptPath), "garbage");
    // Each older file still holds "older N", so none was overwritten by the recovery.
    for (int s = 0; s < 5; ++s) EXPECT_EQ(ReadFile(taken[static_cast<size_t>(s)]), "older " + std::to_string(s));
}

// An empty file holds nothing to keep: it simply becomes the database.
TEST_F(StoreTest, EmptyFileGetsTheSchemaWithoutAReport) {
    store_.CloseDatabase();
    // A zero-byte file gets the schema in place, with no report and nothing moved aside; the first
    // profile then gets id 1.
    WriteFile(DbPath(), "");
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    EXPECT_EQ(store_.TakeRecovery().outcome, DatabaseRecovery::None);
    EXPECT_EQ(SchemaNames(DbPath(), "table").size(), 9u);
    ProfileRow p;
    p.name = L"a";
    EXPECT_EQ(store_.AddProfile(p), 1);
}

// A file this user cannot read (its mode, another owner) is not damaged:
// whether or not its folder would let it be moved, it stays where it is, the
// open fails and says that permission is the problem.
TEST_F(StoreTest, UnreadableFileIsReportedAndNeverSetAside) {
    ProfileRow p;
    p.name = L"kept";
    ASSERT_EQ(store_.AddProfile(p), 1);
    store_.CloseDatabase();
    const std::string original = ReadFile(DbPath());
    const std::string db = DataFolder() + "db";
    // Sets the db folder and each parent to 0755, up to the temporary home, so the unprivileged
    // child can reach the file. Each pass cuts the last component at its final '/', and the loop
    // stops once d is shorter than the home path.
    for (std::string d = db; d.size() >= home_.dir().path().size(); d = d.substr(0, d.rfind('/'))) chmod(d.c_str(), 0755);
    // Mode 0000 makes the file unreadable for the unprivileged child, while its bytes stay intact
    // for the final comparison.
    chmod(DbPath().c_str(), 0000);

    // The file must stay put in a read-only folder (0555), where a move is impossible, and equally
    // in a writable one (0755), where it would succeed.
    for (const bool folderWritable : {false, true}) {
        SCOPED_TRACE(folderWritable ? "the user's folder" : "a read-only folder");
        chmod(db.c_str(), folderWritable ? 0755 : 0555);
        // When the test runs as root, the folder also changes owner: 65534 in the round traced as
        // the user's folder, and root in the read-only round.
        if (geteuid() == 0) {
            const unsigned owner = folderWritable ? 65534 : 0;
            ASSERT_EQ(chown(db.c_str(), owner, owner), 0);
        }
        // The child's return value names the first failed check. 1 means the open succeeded; 2,
        // the outcome was not Failed; 3, a kept path was set; 4, the problem lacks "permission
        // denied"; 5, the store still counts as open or accepted a write. 0 is a pass.
        const int refused = RunUnprivileged([&] {
            ProfileStore s;
            if (s.OpenDatabase(GetUserDataFolder(), kKeyboard)) return 1;
            const RecoveryReport r = s.TakeRecovery();
            if (r.outcome != DatabaseRecovery::Failed) return 2;
            if (!r.keptPath.empty()) return 3;
            if (r.problem.find("permission denied") == std::string::npos) return 4;
            if (s.IsDatabaseOpen() || s.AddProfile(ProfileRow{}) != 0) return 5;
            return 0;
        });
        EXPECT_EQ(refused, 0);
        for (const std::string& name : ListDir(db)) EXPECT_EQ(name.find(".damaged-"), std::string::npos) << name;
    }
    // Restoring read permission lets the parent compare bytes; unchanged content shows the file
    // was neither moved nor rewritten.
    chmod(DbPath().c_str(), 0644);
    EXPECT_EQ(ReadFile(DbPath()), original);
}

// Neither is a folder or a pipe where the database should be: it is left
// alone and named for what it is.
TEST_F(StoreTest, SomethingOtherThanAFileIsReportedAndLeftAlone) {
    store_.CloseDatabase();
    std::remove(DbPath().c_str());
    // A directory occupies the database path, so the open must fail with a Failed report naming
    // "not a regular file". It keeps no path, and the directory is still there afterwards.
    ASSERT_EQ(mkdir(DbPath().c_str(), 0755), 0);
    EXPECT_FALSE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    const RecoveryReport r = store_.TakeRecovery();
    EXPECT_EQ(r.outcome, DatabaseRecovery::Failed);
    EXPECT_NE(r.problem.find("not a regular file"), std::string::npos) << r.problem;
    EXPECT_TRUE(r.keptPath.empty());
    struct stat st {};
    ASSERT_EQ(stat(DbPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(StoreTest, MissingDbFolderLeavesTheStoreClosed) {
    store_.CloseDatabase();
    // This folder has no db/ subfolder, so the open fails. The store must then stay closed and
    // must not create the folder.
    const CString elsewhere = GetUserDataFolder() + L"nowhere/";
    EXPECT_FALSE(store_.OpenDatabase(elsewhere, kKeyboard));
    EXPECT_FALSE(store_.IsDatabaseOpen());
    EXPECT_FALSE(store_.Database().IsOpen());
    ProfileRow p;
    EXPECT_EQ(store_.AddProfile(p), 0);
    // The vector starts with one element, so the test sees ListProfiles clear its output even on a
    // closed store, where it returns 0.
    std::vector<ProfileRow> rows(1);
    EXPECT_EQ(store_.ListProfiles(rows), 0);
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(testsupport::Exists(elsewhere.ToUtf8() + "db"));
}

TEST_F(StoreTest, ReadOnlyFileCanBeReadButNotWritten) {
    ProfileRow p;
    p.name = L"kept";
    ASSERT_EQ(store_.AddProfile(p), 1);
    store_.CloseDatabase();
    // The child is another user: the file and the folders on its way must be readable.
    chmod(DbPath().c_str(), 0444);
    for (std::string d = DataFolder() + "db"; d.size() >= home_.dir().path().size(); d = d.substr(0, d.rfind('/')))
        chmod(d.c_str(), 0755);
    const std::string before = DumpDatabase(DbPath());

    // Reads must work: one row named "kept". Each write is refused: AddProfile and
    // SaveKeyAssignment return 0, and RenameProfile returns false. Any code other than 0 names the
    // failed check.
    const int failed = RunUnprivileged([&] {
        ProfileStore ro;
        if (!ro.OpenDatabase(GetUserDataFolder(), kKeyboard)) return 1;
        std::vector<ProfileRow> rows;
        if (ro.ListProfiles(rows) != 1 || rows[0].name != L"kept") return 2;
        if (ro.AddProfile(p) != 0) return 3;
        if (ro.RenameProfile(1, L"changed")) return 4;
        if (ro.SaveKeyAssignment(Key(1, 0, 4, 2, 5)) != 0) return 5;
        ro.SaveKeyLights({KeyLightRow{0, 1, 128, 4, 255}});
        return 0;
    });
    EXPECT_EQ(failed, 0);
    // The dump after the child ran equals the one before, so none of the attempted writes reached
    // the file.
    EXPECT_EQ(DumpDatabase(DbPath()), before);
}

TEST_F(StoreTest, DeleteDatabaseFileRemovesTheFileAndAStaleJournal) {
    store_.CloseDatabase();
    // A leftover journal with no database beside it must be removed too, so a later open does not
    // find it.
    WriteFile(DbPath() + "-journal", "stale");
    store_.DeleteDatabaseFile(GetUserDataFolder(), kKeyboard);
    EXPECT_FALSE(testsupport::Exists(DbPath()));
    EXPECT_FALSE(testsupport::Exists(DbPath() + "-journal"));
    // Opening again creates a new file with the schema.
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    EXPECT_EQ(SchemaNames(DbPath(), "table").size(), 9u);
}

TEST_F(StoreTest, TextsAreStoredAsUtf8) {
    ProfileRow p;
    // Ä is stored as C3 84, the quotes, ampersand and angle brackets as single ASCII bytes, and
    // U+1F600 as F0 9F 98 80. Wide-character text is written as UTF-8 and read back unchanged.
    p.name = L"Ä \"q\" & <x> \U0001F600";
    ASSERT_EQ(store_.AddProfile(p), 1);
    EXPECT_EQ(QueryText(DbPath(), "SELECT hex(name) FROM t_profile_data"),
              "C38420227122202620" "3C783E20F09F9880");
    CString back;
    ASSERT_TRUE(store_.GetProfileName(1, back));
    EXPECT_EQ(back, p.name);
}

// ---- wrappers ---------------------------------------------------------------

TEST(SQLiteWrapperTest, ClosedConnectionAndFailedCompileReportMisuse) {
    // Neither the unopened connection nor the uncompiled statement reaches SQLite: each call
    // returns kSqliteMisuse, and LastInsertId returns -1.
    SQLiteDB db;
    SQLiteStatement st;
    EXPECT_EQ(db.Prepare(st, "SELECT 1"), kSqliteMisuse);
    EXPECT_EQ(db.Execute("SELECT 1"), kSqliteMisuse);
    EXPECT_EQ(db.LastInsertId(), -1);
    EXPECT_EQ(st.BindInt(1, 1), kSqliteMisuse);
    EXPECT_EQ(st.Step(), kSqliteMisuse);

    ASSERT_TRUE(db.Open(":memory:", kSqliteOpenReadWrite | kSqliteOpenCreate | kSqliteOpenFullMutex, ""));
    // A null SQL string is misuse. A compile error returns some non-Ok code and leaves the
    // statement uncompiled, after which binds and steps are misuse again.
    EXPECT_EQ(db.Prepare(st, nullptr), kSqliteMisuse);
    EXPECT_NE(db.Prepare(st, "SELECT * FROM no_such_table"), kSqliteOk);
    EXPECT_FALSE(st.IsCompiled());
    EXPECT_EQ(st.BindText(1, "x", 1), kSqliteMisuse);
    EXPECT_EQ(st.Step(), kSqliteMisuse);

    ASSERT_EQ(db.Prepare(st, "SELECT 7, NULL"), kSqliteOk);
    // IsReset is 1 before the first step, 0 while rows are pending, and 1 again once Step returns
    // Done. ColumnText of a NULL column gives an empty string rather than a null pointer.
    EXPECT_EQ(st.IsReset(), 1);
    EXPECT_EQ(st.Step(), kSqliteRow);
    EXPECT_EQ(st.IsReset(), 0);
    EXPECT_EQ(st.ColumnInt(0), 7);
    EXPECT_STREQ(st.ColumnText(1), "");
    EXPECT_EQ(st.Step(), kSqliteDone);
    EXPECT_EQ(st.IsReset(), 1);
}

TEST(SQLiteWrapperTest, NestedAutoTransactionLeavesTheOuterOneOpen) {
    SQLiteDB db;
    ASSERT_TRUE(db.Open(":memory:", kSqliteOpenReadWrite | kSqliteOpenCreate | kSqliteOpenFullMutex, ""));
    ASSERT_EQ(db.Execute("CREATE TABLE t(a)"), kSqliteOk);
    SQLiteAutoTransaction outer(db);
    ASSERT_TRUE(outer.IsBegun());
    {
        // A transaction opened while another is active does not begin one of its own. Its
        // destruction therefore neither commits nor ends the outer transaction.
        SQLiteAutoTransaction inner(db);
        EXPECT_FALSE(inner.IsBegun());
        db.Execute("INSERT INTO t VALUES (1)");
    }
    // Still inside the outer transaction, so this undoes the inner insert.
    EXPECT_EQ(outer.Rollback(), kSqliteOk);
    SQLiteStatement st;
    db.Prepare(st, "SELECT count(*) FROM t");
    st.Step();
    EXPECT_EQ(st.ColumnInt(0), 0);
}

// ---- profiles -----------------------------------------------------------------

TEST_F(StoreTest, ProfilesAddRenameActivateAndDelete) {
    ProfileRow p;
    p.name = L"one";
    // The stored status and type do not come from the row passed in: a new profile starts
    // inactive, with type 0.
    p.status = 1;  // ignored: a new profile is never active
    p.type = 7;    // ignored: always 0
    ASSERT_EQ(store_.AddProfile(p), 1);
    p.name = L"two";
    ASSERT_EQ(store_.AddProfile(p), 2);

    // Five stale rows in the output must be replaced by exactly the two stored profiles.
    std::vector<ProfileRow> rows(5);  // stale content must go
    ASSERT_EQ(store_.ListProfiles(rows), 2);
    EXPECT_EQ(rows[0].name, L"one");
    EXPECT_EQ(rows[0].status, 0);
    EXPECT_EQ(rows[0].type, 0);
    // With no active profile, GetActiveProfile returns 0.
    EXPECT_EQ(store_.GetActiveProfile(), 0);

    EXPECT_TRUE(store_.SetActiveProfile(1));
    EXPECT_TRUE(store_.SetActiveProfile(2));
    EXPECT_EQ(store_.GetActiveProfile(), 2);
    // Activating profile 2 clears profile 1's flag, so the status column sums to exactly 1.
    EXPECT_EQ(QueryText(DbPath(), "SELECT sum(status) FROM t_profile_data"), "1");

    EXPECT_TRUE(store_.RenameProfile(1, L"uno"));
    CString name = L"stale";
    EXPECT_TRUE(store_.GetProfileName(1, name));
    EXPECT_EQ(name, L"uno");
    // A missing id returns false and empties the output instead of leaving "stale" in it.
    name = L"stale";
    EXPECT_FALSE(store_.GetProfileName(9, name));
    EXPECT_TRUE(name.empty());
}

TEST_F(StoreTest, DeleteProfileKeepsTheProfilesOtherRows) {
    ProfileRow p;
    ASSERT_EQ(store_.AddProfile(p), 1);
    ASSERT_GT(store_.SaveKeyAssignment(Key(1, 0, 4, 2, 5)), 0);
    LightSettingRow l;
    l.profile = 1;
    l.mode = 2;
    ASSERT_GT(store_.AddLightSetting(l), 0);
    store_.SaveKeyLights({KeyLightRow{0, 1, 128, 4, 255}});

    // Deleting the profile removes only its t_profile_data row. Its key assignments, light
    // settings and set-128 key lights remain.
    EXPECT_TRUE(store_.DeleteProfile(1));
    std::vector<ProfileRow> rows;
    EXPECT_EQ(store_.ListProfiles(rows), 0);
    std::vector<KeyAssignmentRow> keys;
    EXPECT_EQ(store_.ListKeyAssignments(1, 0, keys), 1);
    EXPECT_EQ(store_.CountLightSettings(1), 1);
    std::vector<KeyLightRow> lights;
    EXPECT_EQ(store_.ListKeyLights(128, lights), 1);
}

// ---- key assignments --------------------------------------------------------

TEST_F(StoreTest, SaveKeyAssignmentReplacesDeletesOrIgnores) {
    KeyAssignmentRow k = Key(1, 0, 4, 2, 5);
    k.layoutValue = 3;
    k.layoutDesc = L"lay";
    k.macroValue3 = 9;
    // Every field given must round-trip through GetKeyAssignment, including the layout fields and
    // macroValue3, and the returned id is the row's keyId.
    const int first = store_.SaveKeyAssignment(k);
    ASSERT_GT(first, 0);
    KeyAssignmentRow got;
    ASSERT_TRUE(store_.GetKeyAssignment(1, 0, 4, got));
    EXPECT_EQ(got.keyId, first);
    EXPECT_EQ(got.layoutValue, 3);
    EXPECT_EQ(got.layoutDesc, L"lay");
    EXPECT_EQ(got.macroType, 2);
    EXPECT_EQ(got.macroValue, 5);
    EXPECT_EQ(got.macroValue3, 9);
    EXPECT_EQ(got.macroDesc, L"desc");

    // A second save of the same key replaces the row.
    k.macroValue = 6;
    // Saving the same profile, layer and key again replaces the row with a new, higher id. Only
    // one row is left, holding the new value.
    EXPECT_GT(store_.SaveKeyAssignment(k), first);
    std::vector<KeyAssignmentRow> rows;
    ASSERT_EQ(store_.ListKeyAssignments(1, 0, rows), 1);
    EXPECT_EQ(rows[0].macroValue, 6);

    // Only macro_value2 set still stores a row.
    EXPECT_GT(store_.SaveKeyAssignment(Key(1, 0, 5, 12, 0, 3)), 0);

    // Key code 0 changes nothing.
    const std::string before = DumpDatabase(DbPath());
    // Key code 0 is rejected with 0 and leaves the whole database content unchanged.
    EXPECT_EQ(store_.SaveKeyAssignment(Key(1, 0, 0, 2, 7)), 0);
    EXPECT_EQ(DumpDatabase(DbPath()), before);

    // Both values 0: back to default, the row goes and nothing is inserted.
    EXPECT_EQ(store_.SaveKeyAssignment(Key(1, 0, 4, 1, 0, 0)), 0);
    EXPECT_FALSE(store_.GetKeyAssignment(1, 0, 4, got));
    int id = -1;
    // TrySaveKeyAssignment returns true and id 0 for that same delete. This separates success from
    // failure, which SaveKeyAssignment's 0 alone cannot.
    EXPECT_TRUE(store_.TrySaveKeyAssignment(Key(1, 0, 4, 1, 0, 0), id));
    EXPECT_EQ(id, 0);
    // Only the key-5 row remains after key 4 went back to default.
    EXPECT_EQ(store_.ListKeyAssignments(1, 0, rows), 1);
}

TEST_F(StoreTest, KeyAssignmentsAreKeptPerProfileAndLayer) {
    store_.SaveKeyAssignment(Key(1, 0, 4, 2, 5));
    store_.SaveKeyAssignment(Key(1, 1, 4, 2, 6));
    store_.SaveKeyAssignment(Key(2, 0, 4, 2, 7));
    std::vector<KeyAssignmentRow> rows;
    ASSERT_EQ(store_.ListKeyAssignments(1, 1, rows), 1);
    EXPECT_EQ(rows[0].macroValue, 6);
    // Deleting by profile clears both of profile 1's layers but not profile 2's row.
    store_.DeleteKeyAssignments(1);
    EXPECT_EQ(store_.ListKeyAssignments(1, 0, rows), 0);
    EXPECT_EQ(store_.ListKeyAssignments(1, 1, rows), 0);
    EXPECT_EQ(store_.ListKeyAssignments(2, 0, rows), 1);
}

TEST_F(StoreTest, KeyOtherDataForAMissingIdLeavesTheOutputs) {
    // The stored text, the empty parameter and the kind 9 come back as given, and the parameter's
    // "p" is overwritten with "".
    const int id = store_.AddKeyOtherData(L"www.example.org", L"", 9);
    ASSERT_GT(id, 0);
    CString text, param = L"p";
    int kind = 0;
    EXPECT_TRUE(store_.GetKeyOtherData(id, text, param, kind));
    EXPECT_EQ(text, L"www.example.org");
    EXPECT_EQ(param, L"");
    EXPECT_EQ(kind, 9);

    text = L"t";
    param = L"p";
    kind = 42;
    // An id with no row still returns true but leaves all three outputs as they were.
    EXPECT_TRUE(store_.GetKeyOtherData(id + 100, text, param, kind));
    EXPECT_EQ(text, L"t");
    EXPECT_EQ(param, L"p");
    EXPECT_EQ(kind, 42);
}

// ---- macros -------------------------------------------------------------------

TEST_F(StoreTest, DeleteMacroRemovesItsStepsAndTheKeysOfEveryProfile) {
    const int m = store_.CreateMacro(L"m");
    const int other = store_.CreateMacro(L"other");
    ASSERT_GT(m, 0);
    // Two macros with steps. The macro's id is assigned to keys in two profiles and layers as kind
    // kKeyKindMacro, and once as kind 2, which is no macro reference.
    store_.AddMacroRecords({Step(m, 2, 0), Step(m, 3, 1), Step(other, 2, 0)});
    store_.SaveKeyAssignment(Key(1, 0, 4, kKeyKindMacro, m));
    store_.SaveKeyAssignment(Key(2, 1, 5, kKeyKindMacro, m));
    store_.SaveKeyAssignment(Key(1, 0, 6, kKeyKindMacro, other));
    store_.SaveKeyAssignment(Key(1, 0, 7, 2, m));  // a key function whose value happens to equal the id

    // Deleting the macro removes its header, its steps and every kKeyKindMacro key pointing at it
    // in any profile or layer. The kind-2 key and the other macro's step and key stay.
    EXPECT_TRUE(store_.DeleteMacro(m));
    MacroRow row;
    EXPECT_FALSE(store_.GetMacro(m, row));
    std::vector<MacroRecordRow> steps;
    EXPECT_EQ(store_.ListMacroRecords(m, steps), 0);
    EXPECT_EQ(store_.ListMacroRecords(other, steps), 1);
    KeyAssignmentRow k;
    EXPECT_FALSE(store_.GetKeyAssignment(1, 0, 4, k));
    EXPECT_FALSE(store_.GetKeyAssignment(2, 1, 5, k));
    EXPECT_TRUE(store_.GetKeyAssignment(1, 0, 6, k));
    EXPECT_TRUE(store_.GetKeyAssignment(1, 0, 7, k));
}

TEST_F(StoreTest, MacroHeaderOperations) {
    const int id = store_.CreateMacro(L"rec");
    MacroRow m;
    ASSERT_TRUE(store_.GetMacro(id, m));
    // A new macro starts with play times 1, delay type 1, delay time 0 and link count 0.
    EXPECT_EQ(m.playTimes, 1);
    EXPECT_EQ(m.delayType, 1);
    EXPECT_EQ(m.delayTime, 0);
    EXPECT_EQ(m.linkCount, 0);

    m.playTimes = 5;
    m.delayType = 3;
    m.delayTime = 25;
    m.name = L"ignored";
    // UpdateMacroPlayback writes the playback fields but not the name, which stays as RenameMacro
    // then sets it.
    EXPECT_TRUE(store_.UpdateMacroPlayback(m));
    EXPECT_TRUE(store_.RenameMacro(id, L"renamed"));
    int times = 0;
    EXPECT_TRUE(store_.GetMacroPlayTimes(id, times));
    EXPECT_EQ(times, 5);
    // GetMacroPlayTimes returns false for an id with no macro.
    EXPECT_FALSE(store_.GetMacroPlayTimes(id + 1, times));

    MacroRow copy;
    copy.name = L"copy";
    copy.playTimes = 2;
    copy.delayType = 2;
    copy.delayTime = 7;
    copy.linkCount = 4;
    // AddMacro stores every given field, link count included, unlike CreateMacro's defaults. In
    // the listing below the created macro comes first and the copy second.
    const int copyId = store_.AddMacro(copy);
    std::vector<MacroRow> all;
    ASSERT_EQ(store_.ListMacros(all), 2);
    EXPECT_EQ(all[0].name, L"renamed");
    EXPECT_EQ(all[0].delayTime, 25);
    EXPECT_EQ(all[1].macroId, copyId);
    EXPECT_EQ(all[1].linkCount, 4);
    EXPECT_EQ(all[1].delayType, 2);
}

TEST_F(StoreTest, StepsComeInRecordIndexOrderAndKindOneIsNoAction) {
    const int m = store_.CreateMacro(L"m");
    // Steps are inserted in the order 3, 0, 2, 1, with value equal to index. Only index 2 gets
    // kind 1.
    for (int index : {3, 0, 2, 1}) ASSERT_GT(store_.AddMacroRecord(Step(m, index == 2 ? 1 : 2, index, index)), 0);
    // Nine stale entries must be replaced by exactly the four steps, sorted by record index
    // whatever the insert order.
    std::vector<MacroRecordRow> steps(9);
    ASSERT_EQ(store_.ListMacroRecords(m, steps), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(steps[static_cast<size_t>(i)].recordIndex, i);
        EXPECT_EQ(steps[static_cast<size_t>(i)].value, i);
        EXPECT_EQ(steps[static_cast<size_t>(i)].desc, L"A");
    }
    // CountMacroActions skips kind-1 steps, so four steps with one of kind 1 count 3. A macro of
    // only kind-1 steps counts 0.
    EXPECT_EQ(store_.CountMacroActions(m), 3);

    const int onlyDelays = store_.CreateMacro(L"d");
    store_.AddMacroRecords({Step(onlyDelays, 1, 0), Step(onlyDelays, 1, 1)});
    EXPECT_EQ(store_.CountMacroActions(onlyDelays), 0);
    EXPECT_TRUE(store_.DeleteMacroRecords(m));
    EXPECT_EQ(store_.CountMacroActions(m), 0);
}

// ---- lighting -----------------------------------------------------------------

TEST_F(StoreTest, LightSettingsUpdateAndActiveModeAcrossProfiles) {
    LightSettingRow l;
    l.profile = 1;
    l.name = L"wave";
    l.mode = 3;
    l.brightness = 4;
    l.status = 1;
    // Three settings: profile 1 mode 3 active, profile 1 mode 5 inactive, and profile 2 mode 3
    // active.
    const int id = store_.AddLightSetting(l);
    ASSERT_GT(id, 0);
    l.mode = 5;
    l.status = 0;
    store_.AddLightSetting(l);
    l.profile = 2;
    l.mode = 3;
    l.status = 1;
    store_.AddLightSetting(l);

    LightSettingRow upd;
    upd.brightness = 9;
    upd.speed = 2;
    upd.direction = 1;
    upd.colorful = 1;
    upd.colorindex = 6;
    upd.colorValue = 0x00FF00;
    upd.configFunc = 0x1F;
    upd.reserved = 8;
    upd.name = L"not written";
    upd.status = 0;
    // The setting is addressed by profile 1 and mode 3, and the brightness, colour, config and
    // reserved fields are written. The name "wave" and the active status stay as stored, as the
    // reads below show.
    EXPECT_TRUE(store_.UpdateLightSetting(1, 3, upd));
    LightSettingRow got;
    ASSERT_TRUE(store_.GetLightSetting(1, 3, got));
    EXPECT_EQ(got.lightId, id);
    EXPECT_EQ(got.name, L"wave");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.brightness, 9);
    EXPECT_EQ(got.colorValue, 0x00FF00);
    EXPECT_EQ(got.configFunc, 0x1F);
    EXPECT_EQ(got.reserved, 8);

    // Activating a mode of profile 1 clears the active flag of profile 2 too.
    EXPECT_TRUE(store_.SetActiveLightMode(1, 5));
    EXPECT_EQ(store_.GetActiveLightMode(1), 5);
    EXPECT_EQ(store_.GetActiveLightMode(2), 0);
    std::vector<LightSettingRow> rows;
    EXPECT_EQ(store_.ListLightSettings(1, rows), 2);
    EXPECT_EQ(store_.CountLightSettings(2), 1);
    EXPECT_EQ(store_.CountLightSettings(3), 0);
}

TEST_F(StoreTest, KeyColoursOfSet128AreSharedAndDeletedTogether) {
    // SaveKeyLights returns how many rows it stored, here 3. 0xFFFFFFFF passes through int as -1
    // and comes back as the same COLORREF.
    EXPECT_EQ(store_.SaveKeyLights({{0, 1, 128, 4, 0x0000FF}, {0, 2, 128, 5, static_cast<int>(0xFFFFFFFF)},
                                    {0, 1, 129, 4, 0x00FF00}}),
              3);
    std::vector<KeyLightRow> rows;
    ASSERT_EQ(store_.ListKeyLights(128, rows), 2);
    EXPECT_EQ(rows[1].profile, 2);
    EXPECT_EQ(static_cast<COLORREF>(rows[1].keyRgb), 0xFFFFFFFFu);
    // DeleteCustomKeyLights removes the set-128 rows of every profile; the set-129 row stays.
    EXPECT_TRUE(store_.DeleteCustomKeyLights());
    EXPECT_EQ(store_.ListKeyLights(128, rows), 0);
    EXPECT_EQ(store_.ListKeyLights(129, rows), 1);
}

TEST_F(StoreTest, MusicLayerIsTheOneRecordOfProfileOne) {
    // With no music layer, the count is 0 and the selected layer is 0.
    EXPECT_EQ(store_.CountMusicLayers(), 0);
    EXPECT_EQ(store_.GetSelectedMusicLayer(), 0);
    // The first layer gets id 1 on profile 1, device index 0 and the given fore mode. Its defaults
    // are fore amplitude 300, back mode 0 and back brightness 100.
    ASSERT_EQ(store_.AddMusicLayer(L"Music 1", 17), 1);
    EXPECT_TRUE(store_.SelectMusicLayer());
    EXPECT_EQ(store_.GetSelectedMusicLayer(), 1);
    MusicLayerRow m;
    ASSERT_TRUE(store_.GetMusicLayer(1, m));
    EXPECT_EQ(m.profile, 1);
    EXPECT_EQ(m.name, L"Music 1");
    EXPECT_EQ(m.deviceindex, 0);
    EXPECT_EQ(m.foremode, 17);
    EXPECT_EQ(m.foreAmplitude, 300);
    EXPECT_EQ(m.backmode, 0);
    EXPECT_EQ(m.backbRight, 100);

    // The update ignores layerId and writes to layer 1, so the count stays 1 and layer 1 shows the
    // new values.
    m.layerId = 77;  // the update always goes to layer 1
    m.foremode = 2;
    m.foreAmplitude = 150;
    m.backbRight = 40;
    EXPECT_TRUE(store_.UpdateMusicLayer(m));
    ASSERT_TRUE(store_.GetMusicLayer(1, m));
    EXPECT_EQ(m.foremode, 2);
    EXPECT_EQ(m.foreAmplitude, 150);
    EXPECT_EQ(m.backbRight, 40);
    EXPECT_EQ(store_.CountMusicLayers(), 1);
}

// ---- locking and transactions -----------------------------------------------

TEST_F(StoreTest, ConcurrentInsertsGetTheirOwnIds) {
    constexpr int kPerThread = 200;
    std::vector<int> a, b;
    // Each thread saves 200 keys on its own layer and lists between saves. Interleaved reads and
    // writes would then expose one thread taking the other's insert id.
    auto work = [&](std::vector<int>& ids, int layer) {
        for (int i = 0; i < kPerThread; ++i) {
            ids.push_back(store_.SaveKeyAssignment(Key(1, layer, i + 1, 2, i + 1)));
            std::vector<KeyAssignmentRow> rows;
            store_.ListKeyAssignments(1, layer, rows);
        }
    };
    std::thread t1(work, std::ref(a), 0);
    std::thread t2(work, std::ref(b), 1);
    t1.join();
    t2.join();
    // Each thread got back the ids of exactly the rows it wrote.
    for (const auto& [layer, ids] : {std::pair{0, &a}, std::pair{1, &b}}) {
        std::vector<KeyAssignmentRow> rows;
        ASSERT_EQ(store_.ListKeyAssignments(1, layer, rows), kPerThread);
        std::set<int> stored;
        for (const KeyAssignmentRow& r : rows) stored.insert(r.keyId);
        EXPECT_EQ(stored, std::set<int>(ids->begin(), ids->end()));
    }
}

// A keyboard switch while a macro plays on another thread: every read finds
// a database with the macro, the old one or the new one. (The gap a split
// close-then-open leaves is too short for a reader to hit reliably; this
// shows the switch sound under readers, for the sanitizer runs too.)
TEST_F(StoreTest, ASwitchOfDatabaseIsOneStepForReadersOnOtherThreads) {
    const CString folder = GetUserDataFolder();
    const CString other = L"K-Other";
    // Each keyboard's database gets the macro with id 1 and three steps, so every read should see
    // three steps whichever database is current.
    for (const CString& keyboard : {other, kKeyboard}) {
        ASSERT_TRUE(store_.SwitchDatabase(folder, keyboard));
        MacroRow m;
        m.name = L"M";
        ASSERT_EQ(store_.AddMacro(m), 1);
        for (int i = 0; i < 3; ++i) ASSERT_GT(store_.AddMacroRecord(Step(1, 2, i)), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, missed{0};
    // Counts every read that does not see three steps; a switch that left a reader with no
    // database or an empty one would show as a miss.
    std::thread reader([&] {
        while (!stop.load()) {
            std::vector<MacroRecordRow> steps;
            if (store_.ListMacroRecords(1, steps) != 3) ++missed;
            ++reads;
        }
    });
    // Three hundred switches alternate between the two keyboards while the reader runs.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(store_.SwitchDatabase(folder, i % 2 ? kKeyboard : other));
    stop = true;
    reader.join();
    EXPECT_EQ(missed.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT(reads.load(), 0);
    // A new database for a keyboard in the same step.
    ASSERT_TRUE(store_.RecreateDatabase(folder, kKeyboard));
    std::vector<MacroRecordRow> steps;
    EXPECT_EQ(store_.ListMacroRecords(1, steps), 0);
}

TEST_F(StoreTest, TransactionUndoesUnlessCommitted) {
    ProfileRow p;
    {
        // Without Commit, leaving the scope undoes both the profile and the macro, across two
        // tables.
        ProfileStore::Transaction tx(store_);
        ASSERT_GT(store_.AddProfile(p), 0);
        ASSERT_GT(store_.CreateMacro(L"m"), 0);
    }
    std::vector<ProfileRow> rows;
    EXPECT_EQ(store_.ListProfiles(rows), 0);
    std::vector<MacroRow> macros;
    EXPECT_EQ(store_.ListMacros(macros), 0);
    {
        ProfileStore::Transaction tx(store_);
        store_.AddProfile(p);
        // A committed profile survives a reopen.
        EXPECT_TRUE(tx.Commit());
    }
    Reopen();
    EXPECT_EQ(store_.ListProfiles(rows), 1);
}

TEST_F(StoreTest, SeedConfigWritesElevenRowsOfProfileOne) {
    EXPECT_TRUE(store_.SeedConfig());
    // Eleven config rows, all for profile 1, with these keys and values in this order.
    EXPECT_EQ(QueryText(DbPath(), "SELECT count(*) FROM t_configdata WHERE profile = 1"), "11");
    EXPECT_EQ(QueryText(DbPath(), "SELECT group_concat(key || '=' || value, ',') FROM t_configdata"),
              "version=1.0.1,keyboard_layout=1,fn_layer=0,lightmode=1,sleep_light=1,userlight=0,"
              "customlight_run=0,gamemode=0,disable_alttab=0,disable_altf4=0,disable_win=0");
}

// A failed write says why, in terms a message can use, and the listener
// hears of each failure that loses the user's change.
TEST_F(StoreTest, FailuresCarryTheirCause) {
    std::vector<StoreFault> heard;
    // The listener records each fault the store reports. Each failed AddProfile below must report
    // exactly one fault.
    store_.SetFailureListener([&heard](const StoreError& e) { heard.push_back(e.fault); });
    ProfileRow p;
    p.name = L"first";
    ASSERT_EQ(store_.AddProfile(p), 1);

    struct Case {
        const char* setUp;
        const char* tearDown;
        StoreFault fault;
    };
    const Case cases[] = {
        // SQLite's own size limit reports what a full disk reports.
        {"PRAGMA max_page_count = 1", "PRAGMA max_page_count = 1073741823", StoreFault::DiskFull},
        // A connection that may only read, as one on a read-only file.
        {"PRAGMA query_only = 1", "PRAGMA query_only = 0", StoreFault::ReadOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setUp);
        heard.clear();
        ASSERT_EQ(store_.Database().Execute(c.setUp), kSqliteOk);
        ProfileRow big;
        big.name = CString(20000, L'n');
        // The refused insert returns id 0. LastError carries the case's fault, and the listener
        // hears that fault once.
        EXPECT_EQ(store_.AddProfile(big), 0);
        EXPECT_EQ(store_.LastError().fault, c.fault);
        EXPECT_EQ(heard, std::vector<StoreFault>{c.fault});
        ASSERT_EQ(store_.Database().Execute(c.tearDown), kSqliteOk);
    }
    // A refused row of another kind is nothing the user must be told of.
    heard.clear();
    // A raw statement on a missing table fails with LastError Other, and the listener hears
    // nothing of it.
    EXPECT_FALSE(store_.Database().Execute("INSERT INTO no_such_table VALUES (1)") == kSqliteOk);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(store_.LastError().fault, StoreFault::Other);
}
