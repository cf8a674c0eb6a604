// Files made by an earlier build, or brought over from another machine, open
// with every row they hold. The fixture (fixtures/made_v1.db, see the README
// there) was written by the store itself; variants of it are made here.
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <tuple>
#include <type_traits>

#include "store_fixture.h"

using namespace storetest;

namespace {

std::string FixtureDb() { return testsupport::SourceDir() + "/tests/store/fixtures/made_v1.db"; }

void CopyFixtureTo(const std::string& path) {
    testsupport::WriteFile(path, testsupport::ReadFile(FixtureDb()));
}

// type, name and statement of every table and index but SQLite's own.
using SchemaEntry = std::tuple<std::string, std::string, std::string>;
std::set<SchemaEntry> Schema(const std::string& path) {
    std::set<SchemaEntry> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'", -1, &st,
                       nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto col = [&](int c) {
            const unsigned char* t = sqlite3_column_text(st, c);
            return std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        };
        out.emplace(col(0), col(1), col(2));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The dump of DumpDatabase without one table's section and its id sequence
// (dropping a table drops that too).
std::string WithoutTable(const std::string& dump, const std::string& table) {
    std::string out;
    bool skipping = false;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        end = end == std::string::npos ? dump.size() : end + 1;
        const std::string line = dump.substr(at, end - at);
        at = end;
        if (line.front() == '[') skipping = line == "[" + table + "]\n";
        if (skipping || line.rfind(table + "|", 0) == 0) continue;
        out += line;
    }
    return out;
}


// Every row the store reads back, field by field, one line a row.
std::string ReadThroughStore(ProfileStore& s) {
    std::string out;
    const auto field = [&](const auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, CString>)
            out += v.ToUtf8();
        else
            out += std::to_string(v);
        out += '|';
    };
    const auto row = [&](const auto&... fields) {
        (field(fields), ...);
        out += '\n';
    };
    std::vector<ProfileRow> profiles;
    s.ListProfiles(profiles);
    for (const ProfileRow& r : profiles) row(r.profile, r.name, r.status, r.app, r.type);
    for (const ProfileRow& p : profiles) {
        for (int layer = 0; layer < 2; ++layer) {
            std::vector<KeyAssignmentRow> keys;
            s.ListKeyAssignments(p.profile, layer, keys);
            for (const KeyAssignmentRow& r : keys)
                row(r.keyId, r.profile, r.fnLayer, r.keyCode, r.layoutValue, r.layoutDesc, r.macroType, r.macroValue,
                    r.macroValue2, r.macroValue3, r.macroDesc);
        }
        std::vector<LightSettingRow> lights;
        s.ListLightSettings(p.profile, lights);
        for (const LightSettingRow& r : lights)
            row(r.lightId, r.profile, r.name, r.mode, r.brightness, r.speed, r.direction, r.colorful, r.colorindex,
                r.colorValue, r.configFunc, r.reserved, r.status);
    }
    for (int id = 1; id <= 2; ++id) {
        CString text, param;
        int kind = -1;
        s.GetKeyOtherData(id, text, param, kind);
        row(id, text, param, kind);
    }
    std::vector<MacroRow> macros;
    s.ListMacros(macros);
    for (const MacroRow& m : macros) {
        row(m.macroId, m.name, m.linkCount, m.playTimes, m.delayType, m.delayTime, s.CountMacroActions(m.macroId));
        std::vector<MacroRecordRow> steps;
        s.ListMacroRecords(m.macroId, steps);
        for (const MacroRecordRow& r : steps)
            row(r.recordId, r.macroId, r.type, r.recordIndex, r.value, r.delayTime, r.desc);
    }
    for (int set : {1, kCustomLightSet}) {
        std::vector<KeyLightRow> colours;
        s.ListKeyLights(set, colours);
        for (const KeyLightRow& r : colours) row(r.keylightId, r.profile, r.lightId, r.keyCode, r.keyRgb);
    }
    MusicLayerRow m;
    s.GetMusicLayer(1, m);
    row(m.layerId, m.profile, m.name, m.deviceindex, m.foremode, m.foreAmplitude, m.backmode, m.backbRight,
        m.selected);
    return out;
}

// One insert or update through the store in every table it writes.
void WriteThroughStore(ProfileStore& s) {
    ProfileRow p;
    p.name = L"Later";
    const int profile = s.AddProfile(p);
    s.SetProfileApps(profile, L"firefox\nsome-game");
    s.SetActiveProfile(profile);
    KeyAssignmentRow k;
    k.profile = profile;
    k.keyCode = 0x2B;
    k.layoutValue = 143;
    k.layoutDesc = L"tab";
    k.macroType = 7;
    k.macroValue = s.AddKeyOtherData(L"Open", L"/usr/bin/true", 9);
    k.macroValue3 = 5;
    k.macroDesc = L"Open";
    s.SaveKeyAssignment(k);
    LightSettingRow l;
    s.GetLightSetting(1, 2, l);
    l.brightness = 1;
    l.speed = 2;
    l.colorValue = 0x123456;
    l.configFunc = 3;
    l.reserved = 4;
    s.UpdateLightSetting(1, 2, l);
    l.profile = profile;
    l.mode = 5;
    s.AddLightSetting(l);
    s.SaveKeyLights({KeyLightRow{0, profile, kCustomLightSet, 0x10, -5}});
    MacroRow m;
    s.GetMacro(1, m);
    m.playTimes = 9;
    m.delayType = 2;
    m.delayTime = 7;
    s.UpdateMacroPlayback(m);
    m.name = L"Copy";
    m.linkCount = 2;
    s.AddMacro(m);
    s.AddMacroRecord(MacroRecordRow{0, 2, 1, 1, 0x2C, 5, L"Space"});
    MusicLayerRow music;
    s.GetMusicLayer(1, music);
    music.deviceindex = 1;
    music.foremode = 4;
    music.foreAmplitude = 250;
    music.backbRight = 60;
    s.UpdateMusicLayer(music);
}

// Every table of the file made again with its columns in reverse order and
// one more column among them (as a later build might add); rows and id
// sequences kept.
void ReorderColumns(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto strings = [&](const std::string& sql, int column) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, column);
            out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
        sqlite3_finalize(st);
        return out;
    };
    std::string script;
    for (const std::string& t :
         strings("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", 0)) {
        const std::vector<std::string> names = strings("PRAGMA table_info(" + t + ")", 1);
        const std::vector<std::string> types = strings("PRAGMA table_info(" + t + ")", 2);
        const std::vector<std::string> keys = strings("PRAGMA table_info(" + t + ")", 5);
        std::vector<std::string> defs;
        std::string list;
        for (size_t i = names.size(); i-- > 0;) {
            defs.push_back(names[i] + (keys[i] == "1" ? " INTEGER PRIMARY KEY AUTOINCREMENT" : " " + types[i]));
            list += (list.empty() ? "" : ", ") + names[i];
        }
        defs.insert(defs.begin() + static_cast<long>(defs.size() / 2), "later_note TEXT DEFAULT 'later'");
        std::string table;
        for (const std::string& d : defs) table += (table.empty() ? "" : ", ") + d;
        const std::vector<std::string> seq = strings("SELECT seq FROM sqlite_sequence WHERE name = '" + t + "'", 0);
        script += "CREATE TABLE reordered(" + table + ");INSERT INTO reordered(" + list + ") SELECT " + list +
                  " FROM " + t + ";DROP TABLE " + t + ";ALTER TABLE reordered RENAME TO " + t + ";";
        if (!seq.empty()) script += "UPDATE sqlite_sequence SET seq = " + seq[0] + " WHERE name = '" + t + "';";
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

}  // namespace

class UpgradeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The test's own store made an empty file: the fixture takes its place.
        store_.CloseDatabase();
        std::remove(DbPath().c_str());
        CopyFixtureTo(DbPath());
        before_ = DumpDatabase(DbPath());
        schema_ = Schema(DbPath());
        ASSERT_NE(before_.find("[t_musiclayer_data]\n1|"), std::string::npos) << "fixture missing or empty";
    }

    std::string before_;
    std::set<SchemaEntry> schema_;
};

// Every table of the fixture holds rows, they read back through the store as
// they were written, and opening changed nothing in the file.
TEST_F(UpgradeTest, TodaysFileOpensWithEveryRowUnchanged) {
    for (const char* table : {"t_configdata", "t_profile_data", "t_key_macro_data", "t_key_otherdata",
                                     "t_macro_data", "t_macrorecord", "t_light_data", "t_key_light_data",
                                     "t_musiclayer_data"})
        EXPECT_NE(QueryText(DbPath(), std::string("SELECT count(*) FROM ") + table), "0") << table;

    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    EXPECT_EQ(store_.TakeRecovery().outcome, DatabaseRecovery::None);

    std::vector<ProfileRow> profiles;
    ASSERT_EQ(store_.ListProfiles(profiles), 4);
    EXPECT_EQ(profiles[3].name, L"Spiel \u00e9\u00e8 \u6e38\u620f");
    EXPECT_EQ(profiles[3].app, L"/usr/bin/some game");
    EXPECT_EQ(store_.GetActiveProfile(), 2);

    KeyAssignmentRow key;
    ASSERT_TRUE(store_.GetKeyAssignment(1, 1, 0x3A, key));
    EXPECT_EQ(key.macroType, kKeyKindMacro);
    EXPECT_EQ(key.macroValue, 1);
    ASSERT_TRUE(store_.GetKeyAssignment(4, 0, 0x1E, key));
    EXPECT_EQ(key.macroValue2, 2);
    CString text, param;
    int kind = 0;
    store_.GetKeyOtherData(1, text, param, kind);
    EXPECT_EQ(param, L"/usr/bin/xterm -e top");
    EXPECT_EQ(kind, 7);

    MacroRow macro;
    ASSERT_TRUE(store_.GetMacro(1, macro));
    EXPECT_EQ(macro.name, L"Burst");
    EXPECT_EQ(macro.playTimes, 3);
    std::vector<MacroRecordRow> steps;
    ASSERT_EQ(store_.ListMacroRecords(1, steps), 4);
    EXPECT_EQ(steps[2].value, 0x06);
    EXPECT_EQ(steps[3].delayTime, 40);
    EXPECT_EQ(store_.CountMacroActions(1), 2);

    std::vector<LightSettingRow> lights;
    EXPECT_EQ(store_.ListLightSettings(2, lights), 3);
    EXPECT_EQ(store_.GetActiveLightMode(1), 2);
    std::vector<KeyLightRow> colours;
    ASSERT_EQ(store_.ListKeyLights(kCustomLightSet, colours), 3);
    EXPECT_EQ(static_cast<unsigned>(colours[0].keyRgb), 0xFF0000FFu);
    EXPECT_EQ(store_.GetSelectedMusicLayer(), 1);
    store_.CloseDatabase();

    EXPECT_EQ(DumpDatabase(DbPath()), before_);
    EXPECT_EQ(Schema(DbPath()), schema_);
    // Reading wrote nothing: the file is the fixture byte for byte.
    EXPECT_TRUE(testsupport::ReadFile(DbPath()) == testsupport::ReadFile(FixtureDb()));

    // The id sequences come along: a new profile does not take the deleted one's id.
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    ProfileRow p;
    p.name = L"new";
    EXPECT_EQ(store_.AddProfile(p), 6);
}

// Rows are read and written by column name: a file whose tables hold their
// columns in another order, and one column more, reads and takes writes just
// as the file the store made.
TEST_F(UpgradeTest, ColumnsInAnotherOrderOrOneMoreReadAndWriteTheSame) {
    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    const std::string made = ReadThroughStore(store_);
    WriteThroughStore(store_);
    const std::string madeWritten = ReadThroughStore(store_);
    store_.CloseDatabase();
    ASSERT_NE(made.find("|Burst|"), std::string::npos) << made;
    ASSERT_NE(made, madeWritten);

    std::remove(DbPath().c_str());
    CopyFixtureTo(DbPath());
    ReorderColumns(DbPath());
    ASSERT_EQ(QueryText(DbPath(), "SELECT name FROM pragma_table_info('t_light_data') WHERE cid = 0"), "status");
    ASSERT_EQ(QueryText(DbPath(), "SELECT name FROM pragma_table_info('t_profile_data') WHERE cid = 2"),
              "later_note");

    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    EXPECT_EQ(store_.TakeRecovery().outcome, DatabaseRecovery::None);
    EXPECT_EQ(ReadThroughStore(store_), made);
    WriteThroughStore(store_);
    EXPECT_EQ(ReadThroughStore(store_), madeWritten);
    store_.CloseDatabase();
    // The column the store does not know is left to its default.
    EXPECT_EQ(QueryText(DbPath(), "SELECT group_concat(DISTINCT later_note) FROM t_profile_data"), "later");
}

// A file without one of today's tables or indexes (an earlier build's) gets
// exactly what the schema statements make, and everything else stays as it was.
TEST_F(UpgradeTest, AMissingTableOrIndexIsCreatedAndNothingElseChanges) {
    for (const SchemaEntry& entry : schema_) {
        const auto& [type, name, sql] = entry;
        SCOPED_TRACE(name);
        std::remove(DbPath().c_str());
        CopyFixtureTo(DbPath());
        ExecRaw(DbPath(), (type == "table" ? "DROP TABLE " : "DROP INDEX ") + name);
        // Dropping a table takes its index along; the rest must come back too.
        const std::string kept = type == "table" ? WithoutTable(before_, name) : before_;
        ASSERT_EQ(WithoutTable(DumpDatabase(DbPath()), name), kept);

        ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
        EXPECT_EQ(store_.TakeRecovery().outcome, DatabaseRecovery::None);
        if (name == "t_macro_data") {
            // The operations on the new table work.
            EXPECT_EQ(store_.CreateMacro(L"after"), 1);
        }
        store_.CloseDatabase();

        EXPECT_EQ(Schema(DbPath()), schema_);
        const std::string after = DumpDatabase(DbPath());
        if (type == "table") {
            EXPECT_EQ(WithoutTable(after, name), kept);
        } else {
            EXPECT_EQ(after, before_);
        }
    }
}

// What the schema does not name (a later build's table, index or column) is
// left alone, rows included.
TEST_F(UpgradeTest, TablesIndexesAndColumnsTheSchemaDoesNotNameAreKept) {
    ExecRaw(DbPath(),
            "CREATE TABLE t_later(id INTEGER PRIMARY KEY, note TEXT);"
            "INSERT INTO t_later(note) VALUES ('kept');"
            "CREATE INDEX laterindex ON t_later(note);"
            "ALTER TABLE t_profile_data ADD COLUMN colour INTEGER DEFAULT 7;");
    const std::string dump = DumpDatabase(DbPath());
    const std::set<SchemaEntry> schema = Schema(DbPath());

    ASSERT_TRUE(store_.OpenDatabase(GetUserDataFolder(), kKeyboard));
    std::vector<ProfileRow> profiles;
    EXPECT_EQ(store_.ListProfiles(profiles), 4);
    store_.CloseDatabase();

    EXPECT_EQ(DumpDatabase(DbPath()), dump);
    EXPECT_EQ(Schema(DbPath()), schema);
}

// A file brought from another machine lies under another user's folder and
// may be read-only there; it opens all the same, with the same rows, and the
// profile rules find its profiles instead of making the defaults.
TEST_F(UpgradeTest, AFileFromAnotherMachineOpensTheSame) {
    const std::string otherHome = home_.dir() / "home/andere.benutzer \u00e4/.local/share";
    env_.Set("XDG_DATA_HOME", otherHome);
    const CString folder = GetUserDataFolder();
    ASSERT_NE(folder.ToUtf8().find("andere.benutzer"), std::string::npos);
    ASSERT_TRUE(CreateFolderPath(folder + L"db"));
    const std::string moved = ProfileStore::BuildDatabasePath(folder, kKeyboard);
    CopyFixtureTo(moved);

    const auto opensWithItsRows = [&] {
        ProfileStore store;
        if (!store.OpenDatabase(folder, kKeyboard)) return 1;
        if (store.TakeRecovery().outcome != DatabaseRecovery::None) return 2;
        FakeList list;
        FakePrompt prompt;
        FakeHooks hooks;
        ProfileRules rules(store, list, prompt, hooks);
        rules.BuildProfileList();
        if (list.GetCount() != 4 || rules.CurrentProfile() != 2) return 3;
        MacroRow m;
        if (!store.GetMacro(1, m) || m.name != L"Burst") return 4;
        std::vector<KeyLightRow> colours;
        if (store.ListKeyLights(1, colours) != 3) return 5;
        store.CloseDatabase();
        return 0;
    };
    EXPECT_EQ(opensWithItsRows(), 0);
    EXPECT_EQ(DumpDatabase(moved), before_);

    // Read-only, opened by another user (as root a read-only file would be
    // written all the same): the folders on the way must be readable.
    chmod(moved.c_str(), 0444);
    for (std::string d = folder.ToUtf8() + "db"; d.size() >= home_.dir().path().size(); d = d.substr(0, d.rfind('/')))
        chmod(d.c_str(), 0755);
    EXPECT_EQ(RunUnprivileged(opensWithItsRows), 0);
    EXPECT_EQ(DumpDatabase(moved), before_);
}
