// The per-keyboard database: one SQLite file per keyboard model holding
// profiles, key assignments, macros, lighting and the music light.
//
//   rows ............ one record per table; store/table_rows.h maps each
//                     field to its column by name
//   ProfileStore .... the process-wide connection and every record operation
//
// Record operations serialise on one recursive lock, so calls from the UI
// thread, the worker and the filter listener never interleave, and a caller
// can hold the lock over several operations (see Transaction). Failures are
// reported only through results: 0 for inserts, false, an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "store/sqlite_db.h"
#include "tavri/types.h"

struct ProfileRow {
    int profile = 0;
    CString name;
    CString app;  // linked applications, one per line (see SplitAppLinks)
    int type = 0;
    int status = 0;  // 1 for the active profile
};

struct KeyAssignmentRow {
    int keyId = 0;
    int profile = 0;
    int fnLayer = 0;
    int keyCode = 0;
    int layoutValue = 0;
    CString layoutDesc;
    int macroType = 0;  // function kind 0..12
    int macroValue = 0;
    int macroValue2 = 0;
    int macroValue3 = 0;
    CString macroDesc;
};

struct KeyOtherDataRow {
    int macroValue = 0;  // the row id a key's macro_value points to
    CString macroDesc;
    CString param;
    int type = 0;
};

struct MacroRow {
    int macroId = 0;
    CString name;
    int linkCount = 0;
    int playTimes = 0;
    int delayType = 0;
    int delayTime = 0;
};

struct MacroRecordRow {
    int recordId = 0;
    int macroId = 0;
    int type = 0;
    int recordIndex = 0;
    int value = 0;
    int delayTime = 0;
    CString desc;
};

struct LightSettingRow {
    int lightId = 0;
    int profile = 0;
    CString name;
    int mode = 0;
    int brightness = 0;
    int speed = 0;
    int direction = 0;
    int colorful = 0;
    int colorindex = 0;
    int colorValue = 0;
    int configFunc = 0;
    int reserved = 0;
    int status = 0;  // 1 for the active mode
};

struct KeyLightRow {
    int keylightId = 0;
    int profile = 0;
    int lightId = 0;  // colour-set number, not a t_light_data id
    int keyCode = 0;
    int keyRgb = 0;   // COLORREF stored as a signed 32-bit value
};

struct MusicLayerRow {
    int layerId = 0;
    int profile = 0;
    CString name;
    int deviceindex = 0;
    int foremode = 0;
    int foreAmplitude = 0;
    int backmode = 0;
    int backbRight = 0;
    int selected = 0;  // 1 for the selected layer
};

// The most profiles a keyboard's database holds.
constexpr int kMaxProfiles = 200;
// The custom colour set the lighting page writes.
constexpr int kCustomLightSet = 128;
// Function kind of a key that runs a macro.
constexpr int kKeyKindMacro = 3;

// ---- application links ------------------------------------------------------
// A profile may be linked to applications: an X11 WM_CLASS name or a Wayland
// app id each. The profile's `app` column holds them one per line; neither
// kind of name can hold a line break. An empty column links nothing, so
// every older database reads as "no links".
constexpr std::size_t kMaxAppLinkLength = 255;
constexpr std::size_t kMaxAppLinksPerProfile = 64;

// The links of an `app` column: trimmed, empty lines and repeats (compared
// as AppLinkKey does) dropped, in stored order.
std::vector<CString> SplitAppLinks(const CString& column);
CString JoinAppLinks(const std::vector<CString>& apps);
// What links are compared by: trimmed and lower-cased. Desktops disagree on
// the case of the same program's name (X11 class "Firefox", app id "firefox").
CString AppLinkKey(const CString& app);
// Whether `app` may be stored as a link: 1 to kMaxAppLinkLength characters
// once trimmed, no control characters.
bool IsValidAppLink(const CString& app);

// What opening a keyboard's database did about a file it could not use as it
// was: not a database, failing SQLite's integrity check, or unreadable.
enum class DatabaseRecovery {
    None,       // nothing to tell
    Recovered,  // the file was set aside under keptPath and a new one made in its place
    Failed,     // the file could not be set aside (or no new one made): the store is
                // closed, and nothing was deleted
};

struct RecoveryReport {
    DatabaseRecovery outcome = DatabaseRecovery::None;
    std::string databasePath;  // the keyboard's database file
    std::string keptPath;      // where the damaged file is now (empty when it was not moved)
    std::string problem;       // what was wrong with it, in SQLite's or the system's words
};

// Why a database operation failed, in the terms a message needs.
enum class StoreFault {
    None,
    Busy,        // another program held the database longer than the busy timeout
    ReadOnly,    // the file, its folder or the mount allows no writing
    Permission,  // the file or its folder may not be read or opened
    DiskFull,    // no space left (or a quota reached)
    Io,          // the system reported an input/output error
    Damaged,     // not a database, or damaged inside
    Closed,      // no database is open
    Other,
};

struct StoreError {
    StoreFault fault = StoreFault::None;
    int code = 0;         // SQLite's (extended) result code
    int systemError = 0;  // errno when known
    std::string text;     // SQLite's words
};

// The fault a result code (and the errno behind it) stands for.
StoreFault ClassifyStoreResult(int sqliteCode, int systemError);
// A short English description of the fault for logs and keyloomctl.
std::string DescribeStoreFault(StoreFault fault);

class ProfileStore {
public:
    // The process-wide store, made on first use and closed at exit. Tests and
    // tools may make stores of their own.
    static ProfileStore& Instance();

    ProfileStore();
    virtual ~ProfileStore();
    ProfileStore(const ProfileStore&) = delete;
    ProfileStore& operator=(const ProfileStore&) = delete;

    // ---- lifetime ---------------------------------------------------------
    // <folder>db\<keyboard name>_data_v1.db; a missing file is created with
    // the schema. An existing one is opened with its rows as they are, and
    // the schema statements (all CREATE ... IF NOT EXISTS) run on it, so a
    // table or index an older build did not have is added; nothing is
    // dropped or rewritten, and a file that cannot be written is opened all
    // the same. The result is kept as the open flag.
    //
    // An existing file is checked first ("PRAGMA quick_check"). One that is
    // not a database or fails the check is never deleted: it is renamed, with its -journal, -wal and -shm files, to
    // "<file>.damaged-YYYYMMDD-HHMMSS" (local time; "-2", "-3" ... appended
    // when that name is taken, never replacing a file), and a new database
    // with the schema takes its place, so the caller sees a new keyboard's
    // database (whose default profiles the profile rules then make) instead
    // of one where every operation fails. When the file cannot be moved the
    // open fails. Either way TakeRecovery tells the caller once. The check
    // only reads: a write cut short (its journal beside the file) is tried on
    // a copy first and, when playing the journal back gives a sound file, the
    // file is opened and played back as always, without a report. A file
    // another process has locked is not taken for damaged, and an empty file
    // holds nothing: it gets the schema without a report. A file this user
    // may not read, or something other than a file, is not damaged: it is
    // left where it is and the open fails with a Failed report saying why.
    bool OpenDatabase(const CString& folder, const CString& keyboardName);
    // The report of the last OpenDatabase that met an unusable file, once:
    // the next call gives outcome None until another open meets one.
    RecoveryReport TakeRecovery();
    bool CreateSchema();
    void CloseDatabase();
    void DeleteDatabaseFile(const CString& folder, const CString& keyboardName);
    // Another keyboard's database in place of the open one, as one step under
    // the store's lock: a reader on another thread (a macro playing on the
    // worker) meets the old database or the new one, never none.
    bool SwitchDatabase(const CString& folder, const CString& keyboardName);
    // The same with that keyboard's file deleted first: a new database.
    bool RecreateDatabase(const CString& folder, const CString& keyboardName);
    // The eleven t_configdata rows of a new database; true when all were written.
    bool SeedConfig();

    bool IsDatabaseOpen() const;
    std::string DatabasePath() const;
    static std::string BuildDatabasePath(const CString& folder, const CString& keyboardName);
    void SetDeviceType(int deviceType);
    int DeviceType() const;

    // ---- profiles ---------------------------------------------------------
    int AddProfile(const ProfileRow& row);
    bool DeleteProfile(int id);
    bool RenameProfile(int id, const CString& name);
    bool GetProfileName(int id, CString& name);
    int ListProfiles(std::vector<ProfileRow>& list);
    bool SetActiveProfile(int id);
    int GetActiveProfile();
    // Replaces the profile's application links (the `app` column).
    bool SetProfileApps(int id, const CString& column);

    // ---- key assignments --------------------------------------------------
    // Removes the key's row and, when macro_value or macro_value2 is set,
    // stores the new one: its id, or 0 (nothing stored, or a failure).
    int SaveKeyAssignment(const KeyAssignmentRow& row);
    // The same write, telling a failure apart from "back to default": false
    // on a failed statement; newId is 0 when nothing was stored.
    bool TrySaveKeyAssignment(const KeyAssignmentRow& row, int& newId);
    bool GetKeyAssignment(int profile, int fnLayer, int keyCode, KeyAssignmentRow& row);
    int ListKeyAssignments(int profile, int fnLayer, std::vector<KeyAssignmentRow>& list);
    void DeleteKeyAssignments(int profile);

    // ---- software key functions -------------------------------------------
    int AddKeyOtherData(const CString& text, const CString& param, int kind);
    // Always true; the outputs stay as they were when no row matches.
    bool GetKeyOtherData(int id, CString& text, CString& param, int& kind);

    // ---- lighting -----------------------------------------------------------
    int CountLightSettings(int profile);
    int AddLightSetting(const LightSettingRow& row);
    bool UpdateLightSetting(int profile, int mode, const LightSettingRow& row);
    bool SetActiveLightMode(int profile, int mode);
    int GetActiveLightMode(int profile);
    bool GetLightSetting(int profile, int mode, LightSettingRow& row);
    int ListLightSettings(int profile, std::vector<LightSettingRow>& list);
    int SaveKeyLights(const std::vector<KeyLightRow>& rows);
    bool DeleteCustomKeyLights();
    int ListKeyLights(int lightId, std::vector<KeyLightRow>& list);

    // ---- macros -------------------------------------------------------------
    int CreateMacro(const CString& name);
    int AddMacro(const MacroRow& row);
    bool RenameMacro(int id, const CString& name);
    bool UpdateMacroPlayback(const MacroRow& row);
    // Also removes the macro's steps and every key row (any profile) running it.
    bool DeleteMacro(int id);
    bool GetMacroPlayTimes(int id, int& times);
    bool GetMacro(int id, MacroRow& row);
    int ListMacros(std::vector<MacroRow>& list);
    int AddMacroRecord(const MacroRecordRow& row);
    // False when any insert failed (inside the caller's transaction, which
    // then should not be committed).
    bool AddMacroRecords(const std::vector<MacroRecordRow>& rows);
    int ListMacroRecords(int macroId, std::vector<MacroRecordRow>& list);
    bool DeleteMacroRecords(int macroId);
    // Steps whose kind is not 1.
    int CountMacroActions(int macroId);

    // ---- music light (layer 1 of profile 1, shared by all profiles) ---------
    int CountMusicLayers();
    int AddMusicLayer(const CString& name, int foremode);
    bool GetMusicLayer(int layerId, MusicLayerRow& row);
    bool UpdateMusicLayer(const MusicLayerRow& row);
    bool SelectMusicLayer();
    int GetSelectedMusicLayer();

    // Holds the store lock and one BEGIN for several record operations, so
    // nothing of another thread lands inside it. Ends with Commit; anything
    // else (Rollback, destruction) undoes what was written. When a
    // transaction is already open on the connection the writes join it.
    //
    // A write transaction takes the database's write lock at BEGIN
    // (IMMEDIATE): what it reads stays true until it commits, and another
    // process that writes waits at its own BEGIN. A deferred one that has
    // read could not wait for the lock (SQLite reports "busy" at once to
    // avoid a deadlock) and would fail half-way. A read transaction only
    // gives its reads one snapshot, and works on a read-only file.
    class Transaction {
    public:
        enum class Mode { Write, Read };
        explicit Transaction(ProfileStore& store, Mode mode = Mode::Write);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        // True when this began a transaction or joined one already open;
        // false when BEGIN failed (closed, read-only, locked too long).
        bool Active() const { return begun_ || joined_; }
        // SQLite's result of BEGIN (0 when joined).
        int BeginResult() const { return beginResult_; }
        // False when BEGIN or END failed (then rolled back). Joined to an
        // outer transaction, true: that one decides.
        bool Commit();
        void Rollback();

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        SQLiteDB& db_;
        bool begun_ = false;
        bool joined_ = false;
        int beginResult_ = 0;
    };

    // The profile list read with its outcome: false when the read failed
    // (locked too long, unreadable), which is not the same as a new
    // database's empty list.
    bool ReadProfiles(std::vector<ProfileRow>& list);
    // The stored active profile (0 when none is marked); false when the read failed.
    bool ReadActiveProfile(int& id);
    // What went wrong with the last failed operation on the connection:
    // SQLite's extended result code and text, and the system's errno.
    StoreError LastError() const;
    // Told of every failure that means the user's changes are not being
    // kept (locked too long, read-only, permission, full disk, I/O error,
    // damage), on the thread that met it, with the store's lock held: it
    // should only pass the news on. Empty: nobody is told.
    void SetFailureListener(std::function<void(const StoreError&)> listener);

    // The connection itself, for tools that run their own statements.
    SQLiteDB& Database() { return db_; }

private:
    using Guard = std::lock_guard<std::recursive_mutex>;

    // Opens the existing file and checks it; empty when it is usable (the
    // connection then stays open), else what is wrong. `movable` is false
    // when the problem is not the file's (it is left where it is).
    std::string OpenAndCheck(bool& movable);
    // Runs the schema statements on an opened existing file; failures ignored.
    void CompleteSchema();
    // Sets the file aside and makes a new one; fills the report.
    bool SetAsideAndRecreate(const std::string& problem);

    SQLiteDB db_;
    mutable std::recursive_mutex lock_;
    std::string path_;
    std::string key_;
    std::string rekey_;
    int deviceType_ = 0;
    bool open_ = false;
    RecoveryReport recovery_;
    std::mutex listenerLock_;
    std::function<void(const StoreError&)> listener_;
};
