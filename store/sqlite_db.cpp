/*
 * Wraps one SQLite connection, its compiled statements and BEGIN/END pairs, passing SQLite's
 * result codes through unchanged. Open closes any earlier connection, keeps the open error, sets
 * the busy timeout and turns synchronous writes off. Prepare links each statement to its SQLiteDB,
 * so a failed Prepare, Execute or Step all go through RecordFailure, which stores the Failure and
 * calls the hook. SQLiteAutoTransaction only issues BEGIN, END and ROLLBACK through Execute. A
 * connection with statements not yet finalized cannot be closed, so statements are finalized
 * before Close.
 */
#include "store/sqlite_db.h"

#include <sqlite3.h>

#include <cstring>

// These checks tie the header's plain numbers to sqlite3.h, so code that includes only the header
// uses the real codes and flags.
static_assert(kSqliteMisuse == SQLITE_MISUSE && kSqliteRow == SQLITE_ROW && kSqliteDone == SQLITE_DONE);
static_assert(kSqliteCorrupt == SQLITE_CORRUPT && kSqliteNotADb == SQLITE_NOTADB && kSqliteReadOnly == SQLITE_READONLY &&
              kSqliteOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(kSqliteBusy == SQLITE_BUSY && kSqliteLocked == SQLITE_LOCKED && kSqliteIoErr == SQLITE_IOERR &&
              kSqliteFull == SQLITE_FULL && kSqliteCantOpen == SQLITE_CANTOPEN && kSqliteAuth == SQLITE_AUTH &&
              kSqlitePerm == SQLITE_PERM);
static_assert(kSqliteOpenReadWrite == SQLITE_OPEN_READWRITE && kSqliteOpenCreate == SQLITE_OPEN_CREATE &&
              kSqliteOpenFullMutex == SQLITE_OPEN_FULLMUTEX);

SQLiteDB::~SQLiteDB() {
    if (db_) {
        // Interrupting first stops any statement still running on another thread before the handle
        // is closed.
        sqlite3_interrupt(db_);
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool SQLiteDB::Open(const std::string& pathUtf8, int flags, const std::string& key) {
    if (db_) {
        sqlite3_interrupt(db_);
        sqlite3_close(db_);
        db_ = nullptr;
    }
    openResult_ = sqlite3_open_v2(pathUtf8.c_str(), &db_, flags, nullptr);
    // The extended code, for example SQLITE_IOERR_READ (266) rather than SQLITE_IOERR (10), is
    // kept whenever a handle exists to ask.
    if (openResult_ != SQLITE_OK && db_) openResult_ = sqlite3_extended_errcode(db_);
    if (openResult_ != SQLITE_OK) {
        // A failed open may still hand out a handle that carries the error.
        openError_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(openResult_);
        // Without a handle no errno is known, so 0 is stored.
        openSystemError_ = db_ ? sqlite3_system_errno(db_) : 0;
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    openError_.clear();
    openSystemError_ = 0;
    // A successful open starts with no recorded failure from the previous connection.
    failure_ = Failure{};
    // The stored timeout is applied on every open, so a SetBusyTimeout made while closed still
    // takes effect.
    sqlite3_busy_timeout(db_, busyTimeoutMs_);
    // No build with encryption is used; a key would be applied here.
    (void)key;
    Execute("PRAGMA synchronous = OFF; ");
    return true;
}

void SQLiteDB::SetBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = milliseconds;
    if (db_) sqlite3_busy_timeout(db_, milliseconds);
}

bool SQLiteDB::InTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

bool SQLiteDB::IsReadOnly() const { return db_ && sqlite3_db_readonly(db_, "main") == 1; }

bool SQLiteDB::Close() {
    if (!db_) return true;
    // SQLite refuses while statements on this connection are not finalized; the handle is kept so
    // the caller can finalize them and retry.
    if (sqlite3_close(db_) != SQLITE_OK) return false;
    db_ = nullptr;
    return true;
}

int SQLiteDB::Prepare(SQLiteStatement& statement, const char* text) {
    // Any statement the object held before is dropped first, even when the call then fails as
    // misuse.
    statement.Finalize();
    if (!db_ || !text) return SQLITE_MISUSE;
    // The length counts the terminating NUL, so SQLite compiles the whole string.
    const int rc = sqlite3_prepare_v2(db_, text, static_cast<int>(std::strlen(text) + 1), &statement.stmt_, nullptr);
    if (rc != SQLITE_OK) {
        RecordFailure(rc);
        sqlite3_finalize(statement.stmt_);
        statement.stmt_ = nullptr;
    }
    statement.owner_ = this;
    return rc;
}

void SQLiteDB::RecordFailure(int rc) {
    if (!db_) return;
    const int extended = sqlite3_extended_errcode(db_);
    // The extended code belongs to this failure only when its primary part agrees.
    failure_.code = (extended & 0xFF) == (rc & 0xFF) ? extended : rc;
    failure_.systemError = sqlite3_system_errno(db_);
    failure_.text = sqlite3_errmsg(db_);
    // The hook runs on the thread that hit the failure, after failure_ is updated.
    if (failureHook_) failureHook_(failure_);
}

int SQLiteDB::Execute(const char* text) {
    if (!db_ || !text) return SQLITE_MISUSE;
    const int rc = sqlite3_exec(db_, text, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) RecordFailure(rc);
    return rc;
}

std::int64_t SQLiteDB::LastInsertId() const { return db_ ? sqlite3_last_insert_rowid(db_) : -1; }

int SQLiteDB::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }

std::string SQLiteDB::LastErrorText() const { return db_ ? sqlite3_errmsg(db_) : std::string(); }

int SQLiteDB::LastErrorCode() const { return db_ ? sqlite3_extended_errcode(db_) : 0; }

int SQLiteDB::LastSystemError() const { return db_ ? sqlite3_system_errno(db_) : 0; }

SQLiteStatement::~SQLiteStatement() { Finalize(); }

int SQLiteStatement::BindInt(int index, int value) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_int(stmt_, index, value);
}

int SQLiteStatement::BindText(int index, const char* utf8, int byteLength) {
    if (!stmt_) return SQLITE_MISUSE;
    return sqlite3_bind_text(stmt_, index, utf8, byteLength, SQLITE_STATIC);
}

int SQLiteStatement::Step() {
    if (!stmt_) return SQLITE_MISUSE;
    const int rc = sqlite3_step(stmt_);
    // Only "done" marks the statement as ready to run afresh; a row leaves it mid-result.
    reset_ = rc == SQLITE_DONE ? 1 : 0;
    // Rows and completion are normal outcomes; every other code is recorded on the owning
    // connection.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && owner_) owner_->RecordFailure(rc);
    return rc;
}

int SQLiteStatement::ColumnInt(int column) const { return stmt_ ? sqlite3_column_int(stmt_, column) : 0; }

const char* SQLiteStatement::ColumnText(int column) const {
    const unsigned char* t = stmt_ ? sqlite3_column_text(stmt_, column) : nullptr;
    // A NULL column or a missing statement both read as "", so callers never get a null pointer.
    return t ? reinterpret_cast<const char*>(t) : "";
}

void SQLiteStatement::Finalize() {
    if (stmt_) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    // The flag is set even when nothing was compiled.
    reset_ = 1;
}

SQLiteAutoTransaction::SQLiteAutoTransaction(SQLiteDB& db) : db_(db) {
    // On a closed connection nothing is begun, and the destructor then issues nothing.
    if (db_.IsOpen()) Begin();
}

SQLiteAutoTransaction::~SQLiteAutoTransaction() {
    if (begun_) db_.Execute("END");
}

int SQLiteAutoTransaction::Begin() {
    if (begun_) return SQLITE_OK;
    const int rc = db_.Execute("BEGIN");
    begun_ = rc == SQLITE_OK;
    return rc;
}

int SQLiteAutoTransaction::Commit() {
    if (!begun_) return SQLITE_MISUSE;
    // The flag is cleared before END, so the destructor never ends the transaction a second time,
    // even when END fails.
    begun_ = false;
    return db_.Execute("END");
}

int SQLiteAutoTransaction::Rollback() {
    if (!begun_) return SQLITE_MISUSE;
    begun_ = false;
    return db_.Execute("ROLLBACK");
}
