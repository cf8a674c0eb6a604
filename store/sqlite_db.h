// Thin wrappers over one SQLite connection, one compiled statement and one
// BEGIN ... END pair. SQLite's result codes pass through unchanged; 21
// (SQLITE_MISUSE) stands for "no connection" or "nothing compiled".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

constexpr int kSqliteOk = 0;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteMisuse = 21;
constexpr int kSqliteNotADb = 26;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteAuth = 23;
constexpr int kSqlitePerm = 3;
constexpr int kSqliteRow = 100;
constexpr int kSqliteDone = 101;

// Open flags as the store uses them (SQLITE_OPEN_READWRITE, _CREATE, _FULLMUTEX).
constexpr int kSqliteOpenReadOnly = 0x00001;
constexpr int kSqliteOpenReadWrite = 0x00002;
constexpr int kSqliteOpenCreate = 0x00004;
constexpr int kSqliteOpenFullMutex = 0x10000;

// How long a statement waits for another connection's lock (another
// keyloomctl, the window) before SQLite reports "busy". Every connection gets
// it on open: without it a read that meets a writer fails at once.
constexpr int kDefaultBusyTimeoutMs = 10000;

class SQLiteStatement;

class SQLiteDB {
public:
    SQLiteDB() = default;
    virtual ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    // Closes any open connection first. False when SQLite cannot open the
    // file; the key is applied only when it is not empty.
    bool Open(const std::string& pathUtf8, int flags, const std::string& key);
    // False (the handle is kept) when SQLite refuses to close.
    bool Close();
    bool IsOpen() const { return db_ != nullptr; }
    // Applies now and to every later Open of this object.
    void SetBusyTimeout(int milliseconds);
    int BusyTimeout() const { return busyTimeoutMs_; }
    // True while a BEGIN has not been ended on this connection.
    bool InTransaction() const;
    // True when SQLite opened the file without write access (its mode, a
    // read-only folder for the journal, a read-only mount).
    bool IsReadOnly() const;

    int Prepare(SQLiteStatement& statement, const char* text);
    int Execute(const char* text);
    // -1 when no connection is open.
    std::int64_t LastInsertId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE; 0 when closed.
    int Changes() const;
    // SQLite's text for the last failure on this connection (empty when closed).
    std::string LastErrorText() const;
    // SQLite's extended result code of the last failure (0 when closed), and
    // the errno of the last failed system call (0 when none is known).
    int LastErrorCode() const;
    int LastSystemError() const;
    // The last statement, BEGIN or END that failed on this connection, kept
    // until the next failure or ClearFailure: SQLite's extended code, the
    // errno behind it and SQLite's words. Code 0 when none failed.
    struct Failure {
        int code = 0;
        int systemError = 0;
        std::string text;
    };
    const Failure& LastFailure() const { return failure_; }
    void ClearFailure() { failure_ = Failure{}; }
    // Called (on the failing thread) with every failure as it is recorded.
    void SetFailureHook(std::function<void(const Failure&)> hook) { failureHook_ = std::move(hook); }
    // The result code and text of the last Open (0 and "" after a success).
    int LastOpenResult() const { return openResult_; }
    const std::string& LastOpenError() const { return openError_; }
    int LastOpenSystemError() const { return openSystemError_; }

private:
    sqlite3* db_ = nullptr;
    int openResult_ = 0;
    std::string openError_;
    int openSystemError_ = 0;
    int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
    Failure failure_;
    std::function<void(const Failure&)> failureHook_;

    friend class SQLiteStatement;
    void RecordFailure(int rc);
};

class SQLiteStatement {
public:
    SQLiteStatement() = default;
    virtual ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    // Parameters count from 1. The text is bound without a copy: the buffer
    // must stay alive until the statement has been stepped.
    int BindInt(int index, int value);
    int BindText(int index, const char* utf8, int byteLength);
    int Step();
    // Columns count from 0; a NULL text column reads as "".
    int ColumnInt(int column) const;
    const char* ColumnText(int column) const;
    void Finalize();

    bool IsCompiled() const { return stmt_ != nullptr; }
    // 1 after construction, after Finalize and after a step that reported
    // "done": the statement can be bound and run afresh.
    int IsReset() const { return reset_; }

private:
    friend class SQLiteDB;
    sqlite3_stmt* stmt_ = nullptr;
    SQLiteDB* owner_ = nullptr;  // where a failed step is recorded
    int reset_ = 1;
};

// BEGIN on construction, END on Commit or destruction. "begun" is set only
// when BEGIN succeeded, so a transaction nested in an open one (whose BEGIN
// SQLite refuses) never ends the outer one.
class SQLiteAutoTransaction {
public:
    explicit SQLiteAutoTransaction(SQLiteDB& db);
    virtual ~SQLiteAutoTransaction();
    SQLiteAutoTransaction(const SQLiteAutoTransaction&) = delete;
    SQLiteAutoTransaction& operator=(const SQLiteAutoTransaction&) = delete;

    int Begin();
    int Commit();
    // Undoes everything since BEGIN and clears the flag.
    int Rollback();
    bool IsBegun() const { return begun_; }

private:
    SQLiteDB& db_;
    bool begun_ = false;
};
