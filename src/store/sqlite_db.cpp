/*
 * Runs SQL on one connection: text is prepared into a Statement, parameters are bound, and columns
 * are read after a step that gave a row. One-off queries build a Statement on the stack; repeated
 * ones come from the connection's cache, which hands them out reset. Failures to open, prepare,
 * bind or step throw SqliteError. A Statement refers back to its SqliteDb, so it must not outlive
 * it.
 */
#include "store/sqlite_db.h"

#include <sqlite3.h>

#include <QHash>

namespace pelch::store {

bool SqliteError::damaged() const {
    // Compares the low byte, so extended variants count too: 267 & 0xff is 11, SQLITE_CORRUPT.
    return primary() == SQLITE_CORRUPT || primary() == SQLITE_NOTADB;
}

struct SqliteDb::Cache {
    // Keyed by the pointer, not the text: pass string literals, since a reused buffer would find
    // the statement of its earlier content.
    QHash<const char*, std::shared_ptr<Statement>> statements;
};

SqliteDb::SqliteDb(const QString& path, bool read_only) : cache_(std::make_unique<Cache>()) {
    // NOMUTEX: each connection belongs to one thread at a time; the store orders the threads itself.
    const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        // Copied before the close, because the message belongs to the connection. The destructor
        // does not run when a constructor throws, so the handle is closed here.
        const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteError(code, "open: " + msg);
    }
    sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
    cache_.reset();  // statements first: a connection with live statements does not close
    sqlite3_close_v2(db_);
}

void SqliteDb::fail(int code, const char* during) const {
    const int ext = db_ ? sqlite3_extended_errcode(db_) : code;
    throw SqliteError(ext ? ext : code,
                      std::string(during) + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code)));
}

void SqliteDb::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
}

qint64 SqliteDb::query_int(const char* sql) {
    Statement s(*this, sql);
    return s.step() ? s.integer(0) : 0;
}

QString SqliteDb::query_text(const char* sql) {
    Statement s(*this, sql);
    return s.step() ? s.text(0) : QString();
}

int SqliteDb::changes() const {
    return sqlite3_changes(db_);
}

Statement& SqliteDb::cached(const char* sql) {
    auto it = cache_->statements.find(sql);
    if (it == cache_->statements.end())
        it = cache_->statements.insert(sql, std::make_shared<Statement>(*this, sql));
    (*it)->reset();
    return **it;
}

void SqliteDb::reset_all() {
    for (const std::shared_ptr<Statement>& s : std::as_const(cache_->statements)) s->reset();
}

Statement::Statement(SqliteDb& db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) db.fail(rc, sql);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::reset() {
    // Does nothing until a step has run, so chained bind calls keep the values bound before them.
    if (!needs_reset_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    needs_reset_ = false;
}

Statement& Statement::bind(int index, const QString& text) {
    reset();
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as utf8 is gone on return.
    const int rc = sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) db_.fail(rc, "bind");
    return *this;
}

Statement& Statement::bind(int index, qint64 value) {
    reset();
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) db_.fail(rc, "bind");
    return *this;
}

Statement& Statement::bind_null(int index) {
    reset();
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) db_.fail(rc, "bind");
    return *this;
}

bool Statement::step() {
    // Set before stepping, so that a run that fails is also reset before the next bind.
    needs_reset_ = true;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail(rc, "step");
}

void Statement::run() {
    while (step()) {
    }
}

QString Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The byte count is asked for after the text, so it measures the UTF-8 form; a NULL column
    // gives a null QString.
    return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

qint64 Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

}  // namespace pelch::store
