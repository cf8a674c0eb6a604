#include "store/profile_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/paths.h"
#include "store/table_rows.h"

namespace {

// Step results that count as success for a record operation.
bool IsOk(int rc) { return rc == kSqliteOk || rc == kSqliteRow || rc == kSqliteDone; }

// ---- damaged files ------------------------------------------------------------

// SQLite's words for a file that is not a database or is damaged inside.
bool IsDamage(int rc) {
    rc &= 0xFF;  // extended codes carry the primary one in the low byte
    return rc == kSqliteCorrupt || rc == kSqliteNotADb;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// What SQLite keeps beside a database; they belong to the file they sit beside.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

bool NameTaken(const std::string& path) {
    if (PathExists(path)) return true;
    for (const char* suffix : kCompanionSuffixes)
        if (PathExists(path + suffix)) return true;
    return false;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Renames without ever replacing a file at `to`: 0, or the errno.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without it: a hard link refuses an existing name.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || PathExists(to)) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

enum class CheckVerdict {
    Sound,
    Damaged,         // not a database, or SQLite's integrity check fails
    JournalPending,  // a journal waits to be played back (seen read-only)
    Unknown,         // the check could not run: locked, I/O error
};

// SQLite's quick integrity check of the file, opened with `flags`.
CheckVerdict CheckDatabase(const std::string& path, int flags, std::string& problem) {
    SQLiteDB db;
    if (!db.Open(path, flags, std::string())) {
        if (IsDamage(db.LastOpenResult())) {
            problem = db.LastOpenError();
            return CheckVerdict::Damaged;
        }
        return CheckVerdict::Unknown;
    }
    SQLiteStatement check;
    int rc = db.Prepare(check, "PRAGMA quick_check");
    if (rc == kSqliteOk) rc = check.Step();
    if (rc == kSqliteRow) {
        const std::string first = check.ColumnText(0);
        if (first == "ok") return CheckVerdict::Sound;
        problem = "integrity check: " + first;
        return CheckVerdict::Damaged;
    }
    if (IsDamage(rc)) {
        problem = db.LastErrorText();
        return CheckVerdict::Damaged;
    }
    if ((rc & 0xFF) == kSqliteReadOnly) return CheckVerdict::JournalPending;
    return CheckVerdict::Unknown;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) return false;
    // "x": never over an existing file.
    std::FILE* out = std::fopen(to.c_str(), "wbx");
    bool ok = out != nullptr;
    char buffer[65536];
    while (ok) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n == 0) break;
        ok = std::fwrite(buffer, 1, n, out) == n;
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

// The file and its journal copied beside them and opened as SQLite opens
// them, so the journal is played back into the copy; the originals are not
// touched and the copies go again.
CheckVerdict CheckRolledBackCopy(const std::string& path, std::string& problem) {
    std::string pattern = path + ".check-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return CheckVerdict::Unknown;
    ::close(fd);
    const std::string copy = pattern;
    std::remove(copy.c_str());  // CopyFile makes it afresh
    std::vector<std::string> made;
    bool copied = CopyFile(path, copy);
    if (copied) made.push_back(copy);
    for (const char* suffix : {"-journal", "-wal"}) {
        if (!copied || !PathExists(path + suffix)) continue;
        copied = CopyFile(path + suffix, copy + suffix);
        if (copied) made.push_back(copy + suffix);
    }
    CheckVerdict verdict = CheckVerdict::Unknown;
    std::string why;
    if (copied) verdict = CheckDatabase(copy, kSqliteOpenReadWrite, why);
    for (const std::string& f : made) std::remove(f.c_str());
    std::remove((copy + "-shm").c_str());
    if (verdict == CheckVerdict::Damaged) problem = why.empty() ? problem : why;
    return verdict == CheckVerdict::JournalPending ? CheckVerdict::Unknown : verdict;
}

// Local time as YYYYMMDD-HHMMSS: the user finds the kept file by when it
// happened.
std::string FileStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// The schema, in the order it is created. Kept byte for byte (tabs included)
// so files made by other builds compare equal in sqlite_master.
const std::array<const char*, 17>& SchemaStatements() {
    static const std::array<const char*, 17> statements = {
        "CREATE TABLE IF NOT EXISTS t_configdata(config_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t  profile INTEGER, key TEXT, value TEXT)",
        "CREATE TABLE IF NOT EXISTS t_profile_data(profile INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t  name TEXT, status INTEGER, app TEXT, type INTEGER)",
        "CREATE INDEX IF NOT EXISTS profileindex ON t_profile_data(profile)",
        "CREATE TABLE IF NOT EXISTS t_key_macro_data(key_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\tprofile INTEGER, fn_layer INTEGER, key_code INTEGER, layout_value INTEGER, "
        "layout_desc TEXT, \t\t\t\t\t\t\t\tmacro_type INTEGER, macro_value INTEGER, macro_value2 INTEGER, "
        "macro_value3 INTEGER, macro_desc TEXT)",
        "CREATE INDEX IF NOT EXISTS keyindex ON t_key_macro_data(key_id)",
        "CREATE TABLE IF NOT EXISTS t_key_otherdata(macro_value INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t  macro_desc TEXT, param TEXT, type INTEGER)",
        "CREATE INDEX IF NOT EXISTS otheridindex ON t_key_otherdata(macro_value)",
        "CREATE TABLE IF NOT EXISTS t_macro_data(macro_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t  play_times INTEGER, delay_type INTEGER, delay_time INTEGER, link_count INTEGER, "
        "name TEXT)",
        "CREATE INDEX IF NOT EXISTS macroidindex ON t_macro_data(macro_id)",
        "CREATE TABLE IF NOT EXISTS t_macrorecord(record_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t  macro_id INTEGER, type INTEGER, record_index INTEGER, desc TEXT, value INTEGER, "
        "delay_time INTEGER)",
        "CREATE INDEX IF NOT EXISTS macrorecordindex ON t_macrorecord(record_id)",
        "CREATE TABLE IF NOT EXISTS t_light_data(light_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t\t\t  profile INTEGER, name TEXT, mode INTEGER, brightness INTEGER, speed INTEGER, "
        "\t\t\t\t\t\t\t\t\t\tdirection INTEGER, colorful INTEGER, colorindex INTEGER, "
        "\t\t\t\t\t\t\t\t\t\tcolor_value INTEGER, config_func INTEGER, reserved INTEGER, status INTEGER)",
        "CREATE INDEX IF NOT EXISTS lightindex ON t_light_data(light_id)",
        "CREATE TABLE IF NOT EXISTS t_key_light_data(keylight_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t   profile INTEGER, light_id INTEGER, key_code INTEGER, key_rgb INTEGER)",
        "CREATE INDEX IF NOT EXISTS keylightindex ON t_key_light_data(keylight_id)",
        "CREATE TABLE IF NOT EXISTS t_musiclayer_data(layer_id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "\t\t\t\t\t\t\t\t   profile INTEGER, name TEXT, deviceindex INTEGER, foremode INTEGER, "
        "fore_amplitude INTEGER,\t\t\t\t\t\t\t\t   backmode INTEGER, backb_right INTEGER, sel INTEGER)",
        "CREATE INDEX IF NOT EXISTS musiclayerindex ON t_musiclayer_data(layer_id)",
    };
    return statements;
}

// One prepared statement with its parameters bound in order. Text
// parameters are converted to UTF-8 here and the buffers live as long as
// the query, because SQLite reads them only when the statement is stepped.
class Query {
public:
    Query(SQLiteDB& db, const char* sql) { db.Prepare(stmt_, sql); }
    Query(SQLiteDB& db, const std::string& sql) : Query(db, sql.c_str()) {}
    Query& Int(int value) {
        stmt_.BindInt(++index_, value);
        return *this;
    }
    Query& Text(const CString& text) {
        const std::string& utf8 = texts_.emplace_back(text.ToUtf8());
        stmt_.BindText(++index_, utf8.c_str(), static_cast<int>(utf8.size()));
        return *this;
    }
    int Step() { return stmt_.Step(); }
    bool Run() { return IsOk(Step()); }
    int ColInt(int column) const { return stmt_.ColumnInt(column); }
    CString ColText(int column) const { return CString::FromUtf8(stmt_.ColumnText(column)); }

private:
    SQLiteStatement stmt_;
    std::deque<std::string> texts_;  // deque: references stay valid as it grows
    int index_ = 0;
};

using store_rows::ColumnSet;
using store_rows::ConfigRow;
using store_rows::InsertSql;
using store_rows::Pick;
using store_rows::SelectSql;
using store_rows::Table;
using store_rows::UpdateSql;

// The row from a query written by SelectSql: its result columns are the
// table's list in order.
template <typename Row>
void Read(const Query& q, Row& r) {
    const auto& columns = Table<Row>::columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int at = static_cast<int>(i);
        if (columns[i].intField)
            r.*columns[i].intField = q.ColInt(at);
        else
            r.*columns[i].textField = q.ColText(at);
    }
}

template <typename Row>
void BindColumn(Query& q, const Row& r, std::size_t i) {
    const auto& column = Table<Row>::columns[i];
    if (column.intField)
        q.Int(r.*column.intField);
    else
        q.Text(r.*column.textField);
}

// The picked columns' fields, in the order UpdateSql names them.
template <typename Row, std::size_t N>
void Bind(Query& q, const Row& r, const ColumnSet<Row, N>& set) {
    for (const std::size_t i : set.at) BindColumn(q, r, i);
}

// Inserts every field but the row id: the new id, or 0 on a failure.
template <typename Row>
int InsertRow(SQLiteDB& db, const Row& r) {
    Query q(db, InsertSql<Row>());
    for (std::size_t i = 1; i < Table<Row>::columns.size(); ++i) BindColumn(q, r, i);
    return q.Run() ? static_cast<int>(db.LastInsertId()) : 0;
}

// Every row of a stepped query into `list`, which is emptied first so one
// vector can be reused. Returns the count.
template <typename Row>
int ReadAll(Query& q, std::vector<Row>& list) {
    list.clear();
    while (q.Step() == kSqliteRow) Read(q, list.emplace_back());
    return static_cast<int>(list.size());
}

template <typename Row>
bool ReadFirst(Query& q, Row& row) {
    if (q.Step() != kSqliteRow) return false;
    Read(q, row);
    return true;
}

int FirstInt(Query& q) { return q.Step() == kSqliteRow ? q.ColInt(0) : 0; }

const std::string& ListMacroRecordsSql() {
    static const std::string sql = SelectSql<MacroRecordRow>("WHERE macro_id = ? ORDER BY record_index ASC");
    return sql;
}

}  // namespace

// ---- lifetime ---------------------------------------------------------------

ProfileStore& ProfileStore::Instance() {
    static ProfileStore store;
    return store;
}

ProfileStore::ProfileStore() {
    db_.SetFailureHook([this](const SQLiteDB::Failure& f) {
        StoreError e;
        e.code = f.code;
        e.systemError = f.systemError;
        e.text = f.text;
        e.fault = ClassifyStoreResult(f.code, f.systemError);
        if (e.fault == StoreFault::None || e.fault == StoreFault::Closed || e.fault == StoreFault::Other) return;
        std::function<void(const StoreError&)> listener;
        {
            std::lock_guard<std::mutex> l(listenerLock_);
            listener = listener_;
        }
        if (listener) listener(e);
    });
}

void ProfileStore::SetFailureListener(std::function<void(const StoreError&)> listener) {
    std::lock_guard<std::mutex> l(listenerLock_);
    listener_ = std::move(listener);
}

ProfileStore::~ProfileStore() {
    if (open_) db_.Close();
}

std::string ProfileStore::BuildDatabasePath(const CString& folder, const CString& keyboardName) {
    // The name comes from config.xml and becomes part of a path: a separator
    // in it must not lead out of the db folder.
    CString name = keyboardName;
    for (wchar_t& c : name)
        if (c == L'/' || c == L'\\' || c == L'\0') c = L'_';
    CString path;
    path.Format(L"%sdb\\%s_data_v1.db", folder.c_str(), name.c_str());
    return platform::NativePath(path);
}

bool ProfileStore::OpenDatabase(const CString& folder, const CString& keyboardName) {
    Guard g(lock_);
    path_ = BuildDatabasePath(folder, keyboardName);
    bool ok;
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0) {
        if (db_.IsOpen()) {
            ok = true;
        } else if (S_ISREG(st.st_mode) && st.st_size == 0) {
            // Left by a run that ended before its first write: nothing in it
            // to keep, and without the schema every operation would fail.
            ok = CreateSchema();
        } else {
            bool movable = true;
            const std::string problem = OpenAndCheck(movable);
            if (problem.empty()) {
                ok = true;
                CompleteSchema();
            } else if (movable) {
                ok = SetAsideAndRecreate(problem);
            } else {
                recovery_ = RecoveryReport{DatabaseRecovery::Failed, path_, {}, problem};
                ok = false;
            }
        }
    } else {
        ok = CreateSchema();
    }
    open_ = ok;
    return ok;
}

std::string ProfileStore::OpenAndCheck(bool& movable) {
    movable = true;
    // A file this user may not read or write (its mode, another owner, a
    // folder without access) is not damaged: it stays where it is, and the
    // open fails with the reason. Only SQLite's own verdict sets a file aside.
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        movable = false;
        return "it is not a regular file";
    }
    if (access(path_.c_str(), R_OK) != 0) {
        const int e = errno;
        movable = false;
        if (e == EACCES || e == EPERM) return "permission denied: this user may not read the file";
        return ErrnoText(e);
    }
    // The check looks without touching: read only, so SQLite neither plays a
    // journal back into the file nor deletes one it cannot use.
    std::string problem;
    CheckVerdict verdict = CheckDatabase(path_, kSqliteOpenReadOnly, problem);
    if (verdict == CheckVerdict::JournalPending ||
        (verdict == CheckVerdict::Damaged && (PathExists(path_ + "-journal") || PathExists(path_ + "-wal")))) {
        // A write that was cut short leaves the file half changed and its
        // journal beside it; opening it plays the journal back, as SQLite
        // always does. Whether that gives a sound file is tried on a copy.
        verdict = CheckRolledBackCopy(path_, problem);
    }
    if (verdict == CheckVerdict::Damaged) return problem;
    // Sound, or the check could not say (another process holds a lock): the
    // file is used as it always was.
    if (!db_.Open(path_, kSqliteOpenReadWrite | kSqliteOpenFullMutex, key_)) {
        movable = false;  // not the file's fault (no memory, no descriptors, a folder): it stays
        return db_.LastOpenError().empty() ? std::string("the file cannot be opened") : db_.LastOpenError();
    }
    return {};
}

bool ProfileStore::SetAsideAndRecreate(const std::string& problem) {
    recovery_ = RecoveryReport{DatabaseRecovery::Failed, path_, {}, problem};
    db_.Close();
    const std::string base = path_ + ".damaged-" + FileStamp();
    std::string kept = base;
    for (int n = 2; NameTaken(kept); ++n) kept = base + "-" + std::to_string(n);

    if (const int e = RenameNoReplace(path_, kept)) {
        recovery_.problem += "; it could not be set aside (" + ErrnoText(e) + ")";
        return false;
    }
    std::vector<std::string> moved;
    for (const char* suffix : kCompanionSuffixes) {
        if (!PathExists(path_ + suffix)) continue;
        if (const int e = RenameNoReplace(path_ + suffix, kept + suffix)) {
            // Its journal must never meet a new file of the old name: put
            // everything back as it was.
            for (const std::string& s : moved) RenameNoReplace(kept + s, path_ + s);
            RenameNoReplace(kept, path_);
            recovery_.problem += std::string("; its ") + suffix + " file could not be set aside (" + ErrnoText(e) + ")";
            return false;
        }
        moved.push_back(suffix);
    }
    recovery_.keptPath = kept;
    if (!CreateSchema()) {
        // Only the half-made new file goes; the kept one stays.
        const std::string why = db_.LastOpenError().empty() ? db_.LastErrorText() : db_.LastOpenError();
        db_.Close();
        std::remove(path_.c_str());
        std::remove((path_ + "-journal").c_str());
        recovery_.problem += "; no new database could be made" + (why.empty() ? std::string() : " (" + why + ")");
        return false;
    }
    recovery_.outcome = DatabaseRecovery::Recovered;
    return true;
}

RecoveryReport ProfileStore::TakeRecovery() {
    Guard g(lock_);
    RecoveryReport report = recovery_;
    recovery_ = RecoveryReport{};
    return report;
}

bool ProfileStore::CreateSchema() {
    Guard g(lock_);
    if (db_.IsOpen()) return true;
    if (!db_.Open(path_, kSqliteOpenReadWrite | kSqliteOpenCreate | kSqliteOpenFullMutex, key_)) return false;
    bool ok = true;
    for (const char* statement : SchemaStatements())
        if (db_.Execute(statement) != kSqliteOk) ok = false;
    return ok;
}

void ProfileStore::CompleteSchema() {
    // A file made by an older build may lack a table or an index that today's
    // operations need; without it every write there would fail quietly. The
    // statements only create what is missing (IF NOT EXISTS) and never touch
    // a row. A file that cannot be written (read-only, locked) is still used
    // as it is, so their failures do not fail the open.
    for (const char* statement : SchemaStatements()) db_.Execute(statement);
}

void ProfileStore::CloseDatabase() {
    Guard g(lock_);
    db_.Close();
    open_ = false;
}

bool ProfileStore::SwitchDatabase(const CString& folder, const CString& keyboardName) {
    Guard g(lock_);
    // Closed first: opening while a database is open keeps the old one.
    CloseDatabase();
    return OpenDatabase(folder, keyboardName);
}

bool ProfileStore::RecreateDatabase(const CString& folder, const CString& keyboardName) {
    Guard g(lock_);
    // Closed even when the last open failed half-way: a handle left open
    // would keep the deleted file and skip creating the new one.
    CloseDatabase();
    DeleteDatabaseFile(folder, keyboardName);
    return OpenDatabase(folder, keyboardName);
}

void ProfileStore::DeleteDatabaseFile(const CString& folder, const CString& keyboardName) {
    const std::string path = BuildDatabasePath(folder, keyboardName);
    std::remove(path.c_str());
    // A journal left by an interrupted run would otherwise be played back
    // into the fresh file that takes this name.
    std::remove((path + "-journal").c_str());
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
}

bool ProfileStore::SeedConfig() {
    static const std::array<std::pair<const wchar_t*, const wchar_t*>, 11> rows = {{
        {L"version", L"1.0.1"},
        {L"keyboard_layout", L"1"},
        {L"fn_layer", L"0"},
        {L"lightmode", L"1"},
        {L"sleep_light", L"1"},
        {L"userlight", L"0"},
        {L"customlight_run", L"0"},
        {L"gamemode", L"0"},
        {L"disable_alttab", L"0"},
        {L"disable_altf4", L"0"},
        {L"disable_win", L"0"},
    }};
    Guard g(lock_);
    SQLiteAutoTransaction tx(db_);
    bool ok = true;
    for (const auto& [key, value] : rows)
        if (InsertRow(db_, ConfigRow{.profile = 1, .key = key, .value = value}) == 0) ok = false;
    return ok;
}

bool ProfileStore::IsDatabaseOpen() const {
    Guard g(lock_);
    return open_;
}

std::string ProfileStore::DatabasePath() const {
    Guard g(lock_);
    return path_;
}

void ProfileStore::SetDeviceType(int deviceType) {
    Guard g(lock_);
    deviceType_ = deviceType;
}

int ProfileStore::DeviceType() const {
    Guard g(lock_);
    return deviceType_;
}

// ---- profiles ---------------------------------------------------------------

// ---- application links --------------------------------------------------------
CString AppLinkKey(const CString& app) {
    CString key = app;
    key.Trim();
    for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return key;
}

bool IsValidAppLink(const CString& app) {
    CString t = app;
    t.Trim();
    if (t.empty() || t.size() > kMaxAppLinkLength) return false;
    for (const wchar_t c : t)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<CString> SplitAppLinks(const CString& column) {
    std::vector<CString> apps;
    std::vector<CString> keys;
    std::size_t start = 0;
    while (start <= column.size()) {
        std::size_t end = column.find(L'\n', start);
        if (end == CString::npos) end = column.size();
        CString line = column.substr(start, end - start);
        line.Trim();
        const CString key = AppLinkKey(line);
        if (IsValidAppLink(line) && std::find(keys.begin(), keys.end(), key) == keys.end() &&
            apps.size() < kMaxAppLinksPerProfile) {
            apps.push_back(line);
            keys.push_back(key);
        }
        start = end + 1;
    }
    return apps;
}

CString JoinAppLinks(const std::vector<CString>& apps) {
    CString column;
    for (const CString& a : apps) {
        if (!column.empty()) column += L'\n';
        column += a;
    }
    return column;
}

int ProfileStore::AddProfile(const ProfileRow& row) {
    Guard g(lock_);
    // A new profile is neither active nor of a kind, whatever the row says.
    return InsertRow(db_, ProfileRow{.name = row.name, .app = row.app, .type = 0, .status = 0});
}

bool ProfileStore::SetProfileApps(int id, const CString& column) {
    Guard g(lock_);
    Query q(db_, "UPDATE t_profile_data SET app = ? WHERE profile = ?");
    return q.Text(column).Int(id).Run() && db_.Changes() > 0;
}

bool ProfileStore::DeleteProfile(int id) {
    Guard g(lock_);
    Query q(db_, "DELETE FROM t_profile_data WHERE profile = ?");
    return q.Int(id).Run();
}

bool ProfileStore::RenameProfile(int id, const CString& name) {
    Guard g(lock_);
    Query q(db_, "UPDATE t_profile_data SET name = ? WHERE profile = ?");
    return q.Text(name).Int(id).Run();
}

bool ProfileStore::GetProfileName(int id, CString& name) {
    name.clear();
    Guard g(lock_);
    Query q(db_, "SELECT name FROM t_profile_data WHERE profile = ?");
    q.Int(id);
    if (q.Step() != kSqliteRow) return false;
    name = q.ColText(0);
    return true;
}

int ProfileStore::ListProfiles(std::vector<ProfileRow>& list) {
    Guard g(lock_);
    Query q(db_, SelectSql<ProfileRow>(""));
    return ReadAll(q, list);
}

bool ProfileStore::SetActiveProfile(int id) {
    Guard g(lock_);
    Query clear(db_, "UPDATE t_profile_data SET status = ?");
    clear.Int(0).Step();
    Query set(db_, "UPDATE t_profile_data SET status = ? WHERE profile = ?");
    return set.Int(1).Int(id).Run();
}

int ProfileStore::GetActiveProfile() {
    Guard g(lock_);
    Query q(db_, "SELECT profile FROM t_profile_data WHERE status = ?");
    q.Int(1);
    return FirstInt(q);
}

// ---- key assignments --------------------------------------------------------

bool ProfileStore::TrySaveKeyAssignment(const KeyAssignmentRow& row, int& newId) {
    newId = 0;
    if (row.keyCode == 0) return true;
    Guard g(lock_);
    {
        Query del(db_, "DELETE FROM t_key_macro_data WHERE profile = ? and fn_layer = ? and key_code = ?");
        if (!del.Int(row.profile).Int(row.fnLayer).Int(row.keyCode).Run()) return false;
    }
    if (row.macroValue == 0 && row.macroValue2 == 0) return true;
    newId = InsertRow(db_, row);
    return newId != 0;
}

int ProfileStore::SaveKeyAssignment(const KeyAssignmentRow& row) {
    int id = 0;
    TrySaveKeyAssignment(row, id);
    return id;
}

bool ProfileStore::GetKeyAssignment(int profile, int fnLayer, int keyCode, KeyAssignmentRow& row) {
    Guard g(lock_);
    Query q(db_, SelectSql<KeyAssignmentRow>("WHERE profile = ? and fn_layer = ? and key_code = ?"));
    q.Int(profile).Int(fnLayer).Int(keyCode);
    return ReadFirst(q, row);
}

int ProfileStore::ListKeyAssignments(int profile, int fnLayer, std::vector<KeyAssignmentRow>& list) {
    Guard g(lock_);
    Query q(db_, SelectSql<KeyAssignmentRow>("WHERE profile = ? and fn_layer = ?"));
    q.Int(profile).Int(fnLayer);
    return ReadAll(q, list);
}

void ProfileStore::DeleteKeyAssignments(int profile) {
    // Taken like every other operation: it costs nothing and keeps a worker's
    // statement from running between this one's prepare and step.
    Guard g(lock_);
    Query q(db_, "DELETE FROM t_key_macro_data WHERE profile = ?");
    q.Int(profile).Step();
}

// ---- software key functions -------------------------------------------------

int ProfileStore::AddKeyOtherData(const CString& text, const CString& param, int kind) {
    Guard g(lock_);
    return InsertRow(db_, KeyOtherDataRow{.macroDesc = text, .param = param, .type = kind});
}

bool ProfileStore::GetKeyOtherData(int id, CString& text, CString& param, int& kind) {
    Guard g(lock_);
    Query q(db_, SelectSql<KeyOtherDataRow>("WHERE macro_value = ?"));
    q.Int(id);
    KeyOtherDataRow row;
    if (ReadFirst(q, row)) {
        text = row.macroDesc;
        param = row.param;
        kind = row.type;
    }
    return true;
}

// ---- lighting ---------------------------------------------------------------

int ProfileStore::CountLightSettings(int profile) {
    Guard g(lock_);
    Query q(db_, "select count(*) FROM t_light_data WHERE profile = ?");
    q.Int(profile);
    return FirstInt(q);
}

int ProfileStore::AddLightSetting(const LightSettingRow& r) {
    Guard g(lock_);
    return InsertRow(db_, r);
}

bool ProfileStore::UpdateLightSetting(int profile, int mode, const LightSettingRow& r) {
    Guard g(lock_);
    // The settings of the mode; which profile and mode they belong to, its
    // name and whether it is active stay as stored.
    static constexpr auto kSettings = Pick<LightSettingRow>("brightness", "speed", "direction", "colorful",
                                                           "colorindex", "color_value", "config_func", "reserved");
    Query q(db_, UpdateSql(kSettings, "WHERE profile = ? AND mode = ?"));
    Bind(q, r, kSettings);
    q.Int(profile).Int(mode);
    return q.Run();
}

bool ProfileStore::SetActiveLightMode(int profile, int mode) {
    Guard g(lock_);
    Query clear(db_, "UPDATE t_light_data SET status = ?");
    clear.Int(0).Step();
    Query set(db_, "UPDATE t_light_data SET status = ? WHERE profile = ? and mode = ?");
    return set.Int(1).Int(profile).Int(mode).Run();
}

int ProfileStore::GetActiveLightMode(int profile) {
    Guard g(lock_);
    Query q(db_, "SELECT mode FROM t_light_data WHERE profile = ? and status = ?");
    q.Int(profile).Int(1);
    return FirstInt(q);
}

bool ProfileStore::GetLightSetting(int profile, int mode, LightSettingRow& row) {
    Guard g(lock_);
    Query q(db_, SelectSql<LightSettingRow>("WHERE profile = ? AND mode = ?"));
    q.Int(profile).Int(mode);
    return ReadFirst(q, row);
}

int ProfileStore::ListLightSettings(int profile, std::vector<LightSettingRow>& list) {
    Guard g(lock_);
    Query q(db_, SelectSql<LightSettingRow>("WHERE profile = ?"));
    q.Int(profile);
    return ReadAll(q, list);
}

int ProfileStore::SaveKeyLights(const std::vector<KeyLightRow>& rows) {
    Guard g(lock_);
    SQLiteAutoTransaction tx(db_);
    for (const KeyLightRow& r : rows) InsertRow(db_, r);
    return static_cast<int>(rows.size());
}

bool ProfileStore::DeleteCustomKeyLights() {
    Guard g(lock_);
    Query q(db_, "DELETE FROM t_key_light_data WHERE light_id = ?");
    return q.Int(kCustomLightSet).Run();
}

int ProfileStore::ListKeyLights(int lightId, std::vector<KeyLightRow>& list) {
    Guard g(lock_);
    Query q(db_, SelectSql<KeyLightRow>("WHERE light_id = ?"));
    q.Int(lightId);
    return ReadAll(q, list);
}

// ---- macros -----------------------------------------------------------------

int ProfileStore::CreateMacro(const CString& name) {
    Guard g(lock_);
    return InsertRow(db_, MacroRow{.name = name, .linkCount = 0, .playTimes = 1, .delayType = 1, .delayTime = 0});
}

int ProfileStore::AddMacro(const MacroRow& r) {
    Guard g(lock_);
    return InsertRow(db_, r);
}

bool ProfileStore::RenameMacro(int id, const CString& name) {
    Guard g(lock_);
    Query q(db_, "UPDATE t_macro_data SET name = ? WHERE macro_id = ?");
    return q.Text(name).Int(id).Run();
}

bool ProfileStore::UpdateMacroPlayback(const MacroRow& r) {
    Guard g(lock_);
    static constexpr auto kPlayback = Pick<MacroRow>("play_times", "delay_type", "delay_time");
    Query q(db_, UpdateSql(kPlayback, "WHERE macro_id = ?"));
    Bind(q, r, kPlayback);
    return q.Int(r.macroId).Run();
}

bool ProfileStore::DeleteMacro(int id) {
    Guard g(lock_);
    {
        Query q(db_, "DELETE FROM t_macro_data WHERE macro_id = ?");
        if (!q.Int(id).Run()) return false;
    }
    {
        Query q(db_, "DELETE FROM t_macrorecord WHERE macro_id = ?");
        q.Int(id).Step();
    }
    Query q(db_, "DELETE FROM t_key_macro_data WHERE macro_type = ? and macro_value = ?");
    return q.Int(kKeyKindMacro).Int(id).Run();
}

bool ProfileStore::GetMacroPlayTimes(int id, int& times) {
    Guard g(lock_);
    Query q(db_, "SELECT play_times FROM t_macro_data WHERE macro_id = ?");
    q.Int(id);
    if (q.Step() != kSqliteRow) return false;
    times = q.ColInt(0);
    return true;
}

bool ProfileStore::GetMacro(int id, MacroRow& row) {
    Guard g(lock_);
    Query q(db_, SelectSql<MacroRow>("WHERE macro_id = ?"));
    q.Int(id);
    return ReadFirst(q, row);
}

int ProfileStore::ListMacros(std::vector<MacroRow>& list) {
    Guard g(lock_);
    Query q(db_, SelectSql<MacroRow>(""));
    return ReadAll(q, list);
}

int ProfileStore::AddMacroRecord(const MacroRecordRow& row) {
    Guard g(lock_);
    return InsertRow(db_, row);
}

bool ProfileStore::AddMacroRecords(const std::vector<MacroRecordRow>& rows) {
    Guard g(lock_);
    if (!db_.IsOpen()) return false;
    SQLiteAutoTransaction tx(db_);
    bool ok = true;
    for (const MacroRecordRow& r : rows) ok = InsertRow(db_, r) != 0 && ok;
    return ok;
}

int ProfileStore::ListMacroRecords(int macroId, std::vector<MacroRecordRow>& list) {
    Guard g(lock_);
    Query q(db_, ListMacroRecordsSql());
    q.Int(macroId);
    return ReadAll(q, list);
}

bool ProfileStore::DeleteMacroRecords(int macroId) {
    Guard g(lock_);
    Query q(db_, "DELETE FROM t_macrorecord WHERE macro_id = ?");
    return q.Int(macroId).Run();
}

int ProfileStore::CountMacroActions(int macroId) {
    Guard g(lock_);
    Query q(db_, ListMacroRecordsSql());
    q.Int(macroId);
    MacroRecordRow step;
    int count = 0;
    while (q.Step() == kSqliteRow) {
        Read(q, step);
        if (step.type != 1) ++count;
    }
    return count;
}

// ---- music light ------------------------------------------------------------

int ProfileStore::CountMusicLayers() {
    Guard g(lock_);
    Query q(db_, "select count(*) FROM t_musiclayer_data WHERE profile = ?");
    q.Int(1);
    return FirstInt(q);
}

int ProfileStore::AddMusicLayer(const CString& name, int foremode) {
    Guard g(lock_);
    return InsertRow(db_, MusicLayerRow{.profile = 1,
                                        .name = name,
                                        .deviceindex = 0,
                                        .foremode = foremode,
                                        .foreAmplitude = 300,
                                        .backmode = 0,
                                        .backbRight = 100,
                                        .selected = 0});
}

bool ProfileStore::GetMusicLayer(int layerId, MusicLayerRow& row) {
    Guard g(lock_);
    Query q(db_, SelectSql<MusicLayerRow>("WHERE layer_id = ?"));
    q.Int(layerId);
    return ReadFirst(q, row);
}

bool ProfileStore::UpdateMusicLayer(const MusicLayerRow& r) {
    Guard g(lock_);
    static constexpr auto kSettings =
        Pick<MusicLayerRow>("deviceindex", "foremode", "fore_amplitude", "backmode", "backb_right");
    Query q(db_, UpdateSql(kSettings, "WHERE layer_id = ?"));
    Bind(q, r, kSettings);
    // The one shared record is layer 1, whatever the row says.
    return q.Int(1).Run();
}

bool ProfileStore::SelectMusicLayer() {
    Guard g(lock_);
    Query clear(db_, "UPDATE t_musiclayer_data SET sel = ? WHERE profile = ?");
    clear.Int(0).Int(1).Step();
    Query set(db_, "UPDATE t_musiclayer_data SET sel = ? WHERE profile = ? AND layer_id = ?");
    return set.Int(1).Int(1).Int(1).Run();
}

int ProfileStore::GetSelectedMusicLayer() {
    Guard g(lock_);
    Query q(db_, "SELECT layer_id FROM t_musiclayer_data WHERE profile = ? AND sel = ?");
    q.Int(1).Int(1);
    return FirstInt(q);
}

// ---- transactions -----------------------------------------------------------

namespace {

// BEGIN and END wait up to the busy timeout each time; a writer that holds
// the lock longer than that gets this many more chances before the
// operation is reported as failed.
constexpr int kBusyRetries = 3;

bool IsBusy(int rc) { return (rc & 0xFF) == kSqliteBusy || (rc & 0xFF) == kSqliteLocked; }

int ExecuteRetrying(SQLiteDB& db, const char* text) {
    int rc = db.Execute(text);
    for (int attempt = 0; attempt < kBusyRetries && IsBusy(rc); ++attempt) rc = db.Execute(text);
    return rc;
}

}  // namespace

ProfileStore::Transaction::Transaction(ProfileStore& store, Mode mode) : lock_(store.lock_), db_(store.db_) {
    if (!db_.IsOpen()) {
        beginResult_ = kSqliteMisuse;
        return;
    }
    if (db_.InTransaction()) {
        joined_ = true;
        return;
    }
    beginResult_ = ExecuteRetrying(db_, mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN");
    begun_ = beginResult_ == kSqliteOk;
}

ProfileStore::Transaction::~Transaction() { Rollback(); }

bool ProfileStore::Transaction::Commit() {
    if (joined_) return true;
    if (!begun_) return false;
    begun_ = false;
    // END waits for the readers of other connections to finish.
    if (ExecuteRetrying(db_, "END") == kSqliteOk) return true;
    // END can fail (a full disk, a read-only file); the writes must not stay
    // pending on the connection for whatever runs next.
    db_.Execute("ROLLBACK");
    return false;
}

void ProfileStore::Transaction::Rollback() {
    if (!begun_) return;
    begun_ = false;
    db_.Execute("ROLLBACK");
}

// ---- outcomes -----------------------------------------------------------------

bool ProfileStore::ReadProfiles(std::vector<ProfileRow>& list) {
    Guard g(lock_);
    list.clear();
    Query q(db_, SelectSql<ProfileRow>(""));
    int rc;
    while ((rc = q.Step()) == kSqliteRow) Read(q, list.emplace_back());
    if (rc == kSqliteDone) return true;
    list.clear();
    return false;
}

bool ProfileStore::ReadActiveProfile(int& id) {
    Guard g(lock_);
    id = 0;
    Query q(db_, "SELECT profile FROM t_profile_data WHERE status = ?");
    q.Int(1);
    const int rc = q.Step();
    if (rc == kSqliteRow) id = q.ColInt(0);
    return rc == kSqliteRow || rc == kSqliteDone;
}

StoreError ProfileStore::LastError() const {
    Guard g(lock_);
    StoreError e;
    if (!db_.IsOpen()) {
        e.code = db_.LastOpenResult();
        e.systemError = db_.LastOpenSystemError();
        e.text = db_.LastOpenError();
        e.fault = e.code == 0 ? StoreFault::Closed : ClassifyStoreResult(e.code, e.systemError);
        return e;
    }
    const SQLiteDB::Failure& f = db_.LastFailure();
    e.code = f.code;
    e.systemError = f.systemError;
    e.text = f.text;
    e.fault = ClassifyStoreResult(f.code, f.systemError);
    return e;
}

StoreFault ClassifyStoreResult(int code, int systemError) {
    if (systemError == ENOSPC || systemError == EDQUOT) return StoreFault::DiskFull;
    switch (code & 0xFF) {
        case kSqliteOk: return StoreFault::None;
        case kSqliteBusy:
        case kSqliteLocked: return StoreFault::Busy;
        case kSqliteReadOnly: return StoreFault::ReadOnly;
        case kSqliteFull: return StoreFault::DiskFull;
        case kSqlitePerm:
        case kSqliteAuth: return StoreFault::Permission;
        case kSqliteCorrupt:
        case kSqliteNotADb: return StoreFault::Damaged;
        case kSqliteMisuse: return StoreFault::Closed;
        case kSqliteCantOpen:
        case kSqliteIoErr:
            if (systemError == EACCES || systemError == EPERM) return StoreFault::Permission;
            if (systemError == EROFS) return StoreFault::ReadOnly;
            return (code & 0xFF) == kSqliteIoErr ? StoreFault::Io : StoreFault::Other;
        default: return StoreFault::Other;
    }
}

std::string DescribeStoreFault(StoreFault fault) {
    switch (fault) {
        case StoreFault::None: return "no error";
        case StoreFault::Busy: return "another program kept the database locked too long";
        case StoreFault::ReadOnly: return "the database is read-only";
        case StoreFault::Permission: return "permission denied";
        case StoreFault::DiskFull: return "the disk is full";
        case StoreFault::Io: return "an input/output error";
        case StoreFault::Damaged: return "the database is damaged";
        case StoreFault::Closed: return "no database is open";
        case StoreFault::Other: break;
    }
    return "the database reported an error";
}
