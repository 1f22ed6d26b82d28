#pragma once
// A thin owner of one SQLite connection and its prepared statements. A connection is used by one
// thread at a time; failures throw SqliteError with SQLite's extended result code.

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace pelch::store {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }  // extended result code
    int primary() const { return code_ & 0xff; }
    // The file is no database of ours at all: SQLite finds it damaged or not a database.
    bool damaged() const;

private:
    int code_;
};

class Statement;

class SqliteDb {
public:
    // Opens an existing file for reading and writing (`read_only`: for reading); never creates one.
    SqliteDb(const QString& path, bool read_only);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    void exec(const char* sql);
    // The first column of the first row as an integer (0 without a row).
    qint64 query_int(const char* sql);
    QString query_text(const char* sql);
    // Rows changed by the last statement that wrote.
    int changes() const;
    // A statement kept for the connection's lifetime (prepared on first use).
    Statement& cached(const char* sql);
    // Ends every cached statement's run: one left on a row holds its read snapshot, which keeps the
    // write-ahead log from being folded back and lets it grow without end.
    void reset_all();
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int code, const char* during) const;

private:
    sqlite3* db_ = nullptr;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

class Statement {
public:
    Statement(SqliteDb& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binding starts a new run of the statement; indexes count from 1.
    Statement& bind(int index, const QString& text);
    Statement& bind(int index, qint64 value);
    Statement& bind_null(int index);
    // True while there is a row to read.
    bool step();
    // Runs a statement that gives no rows.
    void run();
    void reset();

    QString text(int column) const;
    qint64 integer(int column) const;
    bool is_null(int column) const;

private:
    SqliteDb& db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool needs_reset_ = false;
};

}  // namespace pelch::store
