#include "store/history_store.h"

#include "core/files.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/ui_thread.h"
#include "store/sqlite_db.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace pelch::store {

namespace {

// Marks the file as this program's database ("PLCH"), so that another program's file is told apart.
constexpr qint64 kApplicationId = 0x504c4348;
// The log is folded back into the database every 256 pages (1 MiB) and cut back to 1 MiB afterwards:
// live batches are small, and a larger log only costs disk.
constexpr const char* kWalCheckpointPragma = "PRAGMA wal_autocheckpoint=256";
constexpr const char* kWalLimitPragma = "PRAGMA journal_size_limit=1048576";
// A writer waits this long for another connection's lock before giving up on a batch.
constexpr const char* kWriterBusyPragma = "PRAGMA busy_timeout=2000";
// A read for the UI never waits long: it shows nothing rather than stall.
constexpr const char* kReaderBusyPragma = "PRAGMA busy_timeout=50";

const char* const kSchema =
    "CREATE TABLE messages("
    " channel_id TEXT NOT NULL, seq INTEGER NOT NULL, msg_id TEXT NOT NULL, user_id TEXT NOT NULL,"
    " name TEXT NOT NULL, content TEXT NOT NULL, date_str TEXT NOT NULL, reply_text TEXT NOT NULL,"
    " mentions_me INTEGER NOT NULL, reactions TEXT NOT NULL, attachments TEXT NOT NULL,"
    " follows_previous INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY(channel_id, seq)) WITHOUT ROWID;"
    "CREATE UNIQUE INDEX messages_by_id ON messages(msg_id, channel_id);"
    "CREATE TABLE users("
    " user_id TEXT PRIMARY KEY, username TEXT NOT NULL, discriminator TEXT NOT NULL,"
    " display_name TEXT NOT NULL, avatar TEXT, pronouns TEXT) WITHOUT ROWID;";

// Version 1 had no continuity: its rows follow nothing that is known.
const char* const kMigrateFrom1 =
    "ALTER TABLE messages ADD COLUMN follows_previous INTEGER NOT NULL DEFAULT 0;";

// The message, then whether it follows the row before it (column 9).
const char* const kMessageColumns =
    "msg_id, user_id, name, content, date_str, reply_text, mentions_me, reactions, attachments, "
    "follows_previous";
constexpr int kFollowsColumn = 9;

// Writes wait this long for more to join their batch: one transaction for a burst of live messages
// costs far less than one each.
constexpr int kBatchDelayMs = 50;

enum State { kOpening, kOpen, kOff };

// A file that opens but is not a database of this schema.
struct ForeignFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The folder or the disk refuses: the store goes off.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

QString compact(const QJsonArray& a) {
    if (a.isEmpty()) return QStringLiteral("[]");
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

QJsonArray parse_array(const QString& text) {
    if (text.size() <= 2) return {};  // "[]", the usual case, is not parsed
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

// [[emoji, [user, ...]], ...]: a JSON object would not keep the order.
QString reactions_text(const OrderedMap<QString, QStringList>& reactions) {
    QJsonArray out;
    for (const auto& [emoji, users] : reactions)
        out.append(QJsonArray{emoji, QJsonArray::fromStringList(users)});
    return compact(out);
}

OrderedMap<QString, QStringList> parse_reactions(const QString& text) {
    OrderedMap<QString, QStringList> out;
    for (const QJsonValue& v : parse_array(text)) {
        const QJsonArray pair = v.toArray();
        QStringList users;
        for (const QJsonValue& u : pair.at(1).toArray()) users.append(u.toString());
        out.insert(pair.at(0).toString(), users);
    }
    return out;
}

QString attachments_text(const QList<AttachmentInfo>& attachments) {
    QJsonArray out;
    for (const AttachmentInfo& a : attachments) out.append(a.object);
    return compact(out);
}

QList<AttachmentInfo> parse_attachments(const QString& text) {
    QList<AttachmentInfo> out;
    for (const QJsonValue& v : parse_array(text)) out.append(AttachmentInfo{v.toObject()});
    return out;
}

void bind_message(Statement& s, int first, const MessageEntry& m) {
    const MessageRecord& r = m.record;
    s.bind(first, r.user_id)
        .bind(first + 1, r.name)
        .bind(first + 2, r.content)
        .bind(first + 3, r.date_str)
        .bind(first + 4, r.reply_text)
        .bind(first + 5, qint64(r.mentions_me))
        .bind(first + 6, reactions_text(r.reactions))
        .bind(first + 7, attachments_text(m.attachments));
}

MessageEntry read_message(const Statement& s) {
    MessageEntry m;
    MessageRecord& r = m.record;
    r.msg_id = s.text(0);
    r.user_id = s.text(1);
    r.name = s.text(2);
    r.content = s.text(3);
    r.date_str = s.text(4);
    r.reply_text = s.text(5);
    r.mentions_me = s.integer(6) != 0;
    r.reactions = parse_reactions(s.text(7));
    m.attachments = parse_attachments(s.text(8));
    return m;
}

QString companion(const QString& path, const char* suffix) {
    return path + QLatin1String(suffix);
}

}  // namespace

QString HistoryStore::path_for_user(const QString& user_id) {
    if (user_id.isEmpty()) return {};
    // Identifiers are letters and digits; anything else is not put into a file name as it stands.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9_-]{1,64}\\z"));
    const QString name =
        plain.match(user_id).hasMatch()
            ? user_id
            : QString::fromLatin1(
                  QCryptographicHash::hash(user_id.toUtf8(), QCryptographicHash::Sha256).toHex());
    // Beside the media folder, not in it: the media folder holds downloads only.
    return QFileInfo(avatar_dir()).path() + QStringLiteral("/history_") + name + QStringLiteral(".db");
}

// What the writer and the readers share.
struct HistoryStore::Shared {
    std::atomic<int> state{kOpening};
    // Counts the files the store has had: a reader whose connection is older opens the new one.
    std::atomic<int> file_generation{0};

    std::mutex read_mutex;
    std::unique_ptr<SqliteDb> reader;  // under read_mutex
    int reader_generation = -1;

    void close_reader() {
        std::lock_guard lock(read_mutex);
        reader.reset();
    }
};

// The store's thread and everything only it touches.
class HistoryStore::Writer {
public:
    Writer(const QString& path, StoreOptions options, std::shared_ptr<Shared> shared)
        : path_(path), options_(options), shared_(std::move(shared)) {
        ctx_ = new QObject;
        ctx_->moveToThread(&thread_);
        thread_.setObjectName(QStringLiteral("history store"));
        thread_.start();
        post([this] {
            batch_timer_ = new QTimer;  // the store thread's own
            batch_timer_->setSingleShot(true);
            batch_timer_->setInterval(kBatchDelayMs);
            QObject::connect(batch_timer_, &QTimer::timeout, batch_timer_, [this] { flush(); });
            open();
        });
    }

    ~Writer() {
        post([this] {
            take_inbox();
            if (shared_->state == kOpen && !pending_.empty()) flush();
            delete batch_timer_;  // nothing runs on this thread after this call
            db_.reset();
            QThread::currentThread()->quit();
            std::lock_guard lock(ended_mutex_);
        });
        thread_.wait();
        // The thread's end, seen through a lock the race detector knows (the toolkit's wait is not).
        std::lock_guard lock(ended_mutex_);
        delete ctx_;
    }

    void post(std::function<void()> fn) { post_to(ctx_, std::move(fn)); }

    // Any thread: an operation for the next batch. Waking the store thread costs the caller more than
    // queuing the operation, so it is woken once per batch (to start the batch's timer); what comes
    // until the batch is written only joins the inbox.
    void queue(std::function<void(Writer&)> op) {
        {
            std::lock_guard lock(inbox_mutex_);
            inbox_.push_back(std::move(op));
            if (batch_started_) return;
            batch_started_ = true;
        }
        post([this] {
            if (!batch_timer_->isActive()) batch_timer_->start();
        });
    }

    // Store thread from here on. What the inbox holds goes behind what is pending, in order; every
    // step that must see the operations queued before it takes the inbox first.
    void take_inbox() {
        std::vector<std::function<void(Writer&)>> ops;
        {
            std::lock_guard lock(inbox_mutex_);
            ops.swap(inbox_);
            batch_started_ = false;
        }
        if (shared_->state == kOff) return;
        for (auto& op : ops) pending_.push_back(std::move(op));
    }

    void flush() {
        batch_timer_->stop();
        take_inbox();
        if (pending_.empty()) return;
        std::vector<std::function<void(Writer&)>> ops;
        ops.swap(pending_);
        if (shared_->state != kOpen) return;
        try {
            db_->exec("BEGIN IMMEDIATE");
            for (auto& op : ops) op(*this);
            for (const StoredUser& u : std::as_const(users_)) write_user(u);
            users_.clear();
            for (const QString& channel : std::as_const(touched_)) trim(channel);
            touched_.clear();
            db_->reset_all();
            db_->exec("COMMIT");
        } catch (const SqliteError& e) {
            touched_.clear();
            users_.clear();
            try {
                if (db_) db_->reset_all();
                if (db_) db_->exec("ROLLBACK");
            } catch (const SqliteError&) {
            }
            if (e.damaged()) {
                move_aside(QString::fromUtf8(e.what()));
                open();
            } else {
                turn_off(QString::fromUtf8(e.what()));
            }
            return;
        }
    }

    void open() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                open_file();
                shared_->file_generation.fetch_add(1);
                shared_->state = kOpen;
                return;
            } catch (const SqliteError& e) {
                if (!e.damaged() || attempt > 0) return turn_off(QString::fromUtf8(e.what()));
                move_aside(QString::fromUtf8(e.what()));
            } catch (const ForeignFile& e) {
                if (attempt > 0) return turn_off(QString::fromUtf8(e.what()));
                move_aside(QString::fromUtf8(e.what()));
            } catch (const Refused& e) {
                return turn_off(QString::fromUtf8(e.what()));
            }
        }
    }

    void turn_off(const QString& reason) {
        db_.reset();
        pending_.clear();
        shared_->close_reader();
        if (shared_->state.exchange(kOff) != kOff)
            log_line(QStringLiteral("[ERROR] history store disabled: %1").arg(reason));
    }

    // A reader found the file damaged: it is replaced, unless that happened already meanwhile.
    void recover(int generation, const QString& reason) {
        if (shared_->state != kOpen || shared_->file_generation != generation) return;
        move_aside(reason);
        open();
    }

    // Writes what is queued and closes both connections: the last one to close folds the log back
    // into the database and removes it.
    void close() {
        if (shared_->state == kOff) return;
        flush();
        shared_->state = kOff;
        shared_->close_reader();
        db_.reset();
    }

    void remove_files() {
        take_inbox();
        db_.reset();
        pending_.clear();
        shared_->close_reader();
        QFile::remove(path_);
        QFile::remove(companion(path_, "-wal"));
        QFile::remove(companion(path_, "-shm"));
        // Copies moved aside hold the same user's history.
        const QFileInfo info(path_);
        const QString pattern = info.fileName() + QStringLiteral(".bad-*");
        for (const QFileInfo& f : QDir(info.path()).entryInfoList({pattern}, QDir::Files | QDir::Hidden))
            QFile::remove(f.filePath());
    }

    void load_users(const std::function<void(const QList<StoredUser>&)>& done) {
        if (shared_->state != kOpen) return;
        QList<StoredUser> users;
        try {
            Statement s(*db_,
                        "SELECT user_id, username, discriminator, display_name, avatar, pronouns FROM users");
            while (s.step()) {
                StoredUser stored;
                stored.first = s.text(0);
                UserEntry& u = stored.second;
                u.username = s.text(1);
                u.discriminator = s.text(2);
                u.display_name = s.text(3);
                if (!s.is_null(4)) {
                    const QJsonArray boxed = parse_array(s.text(4));
                    if (!boxed.isEmpty()) u.avatar = boxed.first();
                }
                if (!s.is_null(5)) u.pronouns = s.text(5);
                users.append(stored);
            }
        } catch (const SqliteError& e) {
            if (e.damaged()) return recover(shared_->file_generation, QString::fromUtf8(e.what()));
            return turn_off(QString::fromUtf8(e.what()));
        }
        done(users);
    }

    // --- Operations inside a batch's transaction --------------------------------------------------
    void append(const QString& channel, const MessageEntry& m, bool follows) {
        if (m.record.msg_id.isEmpty() || channel.isEmpty()) return;  // nothing could name it again
        if (!update_in_place(channel, m)) {
            const std::optional<qint64> last = max_seq(channel);
            insert(channel, last.value_or(-1) + 1, m, follows && last.has_value());
        }
        touched_.insert(channel);
    }

    void replace_newest(const QString& channel, const QList<MessageEntry>& messages) {
        QList<MessageEntry> list;
        for (const MessageEntry& m : messages)
            if (!m.record.msg_id.isEmpty()) list.append(m);
        if (list.isEmpty() || channel.isEmpty()) return;
        qint64 start = 0;
        bool first_follows = false;
        if (const auto first = seq_of(channel, list.first().record.msg_id)) {
            // The first keeps what was known of its predecessor.
            start = *first;
            first_follows = follows_at(channel, start);
            db_->cached("DELETE FROM messages WHERE channel_id = ?1 AND seq >= ?2")
                .bind(1, channel)
                .bind(2, start)
                .run();
        } else {
            // What was stored does not reach these: it stays, older, behind a hole. A message listed
            // here that was stored before goes to its new place, and the one after its old place no
            // longer knows its predecessor.
            for (const MessageEntry& m : list) {
                const std::optional<qint64> old = seq_of(channel, m.record.msg_id);
                if (!old) continue;
                db_->cached("DELETE FROM messages WHERE channel_id = ?1 AND seq = ?2")
                    .bind(1, channel)
                    .bind(2, *old)
                    .run();
                db_->cached(
                       "UPDATE messages SET follows_previous = 0 WHERE channel_id = ?1 AND seq = (SELECT "
                       "min(seq) FROM messages WHERE channel_id = ?1 AND seq > ?2)")
                    .bind(1, channel)
                    .bind(2, *old)
                    .run();
            }
            start = max_seq(channel).value_or(-1) + 1;
        }
        for (qsizetype i = 0; i < list.size(); ++i) insert(channel, start++, list[i], i > 0 || first_follows);
        touched_.insert(channel);
    }

    void prepend(const QString& channel, const QString& before_id, const QList<MessageEntry>& page) {
        const auto anchor = seq_of(channel, before_id);
        if (!anchor) return;  // the store does not reach that far: nothing to join the page to
        const bool at_oldest = min_seq(channel) == anchor;
        const qint64 k = page.size();
        if (!at_oldest) confirm_before(channel, *anchor, page);
        bool placed = false;  // the previous entry of the page went in just before this one
        for (qint64 i = 0; i < k; ++i) {
            const MessageEntry& m = page[i];
            if (m.record.msg_id.isEmpty() || update_in_place(channel, m)) {
                placed = false;
                continue;
            }
            if (at_oldest) insert(channel, *anchor - k + i, m, placed);
            placed = at_oldest;
        }
        if (placed) set_follows(channel, *anchor);
        touched_.insert(channel);
    }

    void remove(const QString& msg_id) {
        // The message after it follows it no more surely than it followed its own predecessor.
        struct Row {
            QString channel;
            qint64 seq;
        };
        QList<Row> holes;
        Statement& find =
            db_->cached("SELECT channel_id, seq FROM messages WHERE msg_id = ?1 AND follows_previous = 0");
        find.bind(1, msg_id);
        while (find.step()) holes.append({find.text(0), find.integer(1)});
        db_->cached("DELETE FROM messages WHERE msg_id = ?1").bind(1, msg_id).run();
        for (const Row& row : holes)
            db_->cached(
                   "UPDATE messages SET follows_previous = 0 WHERE channel_id = ?1 AND seq = (SELECT "
                   "min(seq) FROM messages WHERE channel_id = ?1 AND seq > ?2)")
                .bind(1, row.channel)
                .bind(2, row.seq)
                .run();
    }

    void edit(const QString& msg_id, const QString& content) {
        db_->cached("UPDATE messages SET content = ?2 WHERE msg_id = ?1")
            .bind(1, msg_id)
            .bind(2, content)
            .run();
    }

    // The same rules as the message list: a reaction is appended (again, if there); a removal takes one
    // occurrence away, and an emoji left without users goes.
    void change_reaction(const QString& msg_id, const QString& emoji, const QString& user, bool add) {
        struct Row {
            QString channel;
            qint64 seq;
            QString reactions;
        };
        QList<Row> rows;
        Statement& find = db_->cached("SELECT channel_id, seq, reactions FROM messages WHERE msg_id = ?1");
        find.bind(1, msg_id);
        while (find.step()) rows.append({find.text(0), find.integer(1), find.text(2)});
        for (const Row& row : rows) {
            OrderedMap<QString, QStringList> reactions = parse_reactions(row.reactions);
            if (add) {
                reactions[emoji].append(user);
            } else {
                QStringList* users = reactions.find(emoji);
                if (users) users->removeOne(user);
                if (!users || users->isEmpty()) reactions.erase(emoji);
            }
            db_->cached("UPDATE messages SET reactions = ?3 WHERE channel_id = ?1 AND seq = ?2")
                .bind(1, row.channel)
                .bind(2, row.seq)
                .bind(3, reactions_text(reactions))
                .run();
        }
    }

    // The newest of a batch's entries for a user is written once, when the batch ends.
    void put_user(const StoredUser& u) { users_.insert(u.first, u); }

    void write_user(const StoredUser& stored) {
        const UserEntry& u = stored.second;
        Statement& s = db_->cached(
            "INSERT OR REPLACE INTO users(user_id, username, discriminator, display_name, avatar, pronouns)"
            " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        s.bind(1, stored.first).bind(2, u.username).bind(3, u.discriminator).bind(4, u.display_name);
        // Boxed in an array: any JSON value, also a bare string or number, reads back as it was.
        if (u.avatar)
            s.bind(5, compact(QJsonArray{*u.avatar}));
        else
            s.bind_null(5);
        if (u.pronouns.isNull())
            s.bind_null(6);
        else
            s.bind(6, u.pronouns);
        s.run();
    }

private:
    void open_file() {
        db_.reset();
        const QFileInfo info(path_);
        if (!make_dirs(info.path(), true))
            throw Refused("cannot create the folder " + info.path().toStdString());
        // A link here or among the file's companions would have SQLite write wherever it points.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            if (const std::optional<QString> link = symbolic_link_on_path(companion(path_, suffix)))
                throw Refused(printable(*link).toStdString() + " is a symbolic link");
        // Owner-only before SQLite writes a byte; its log and index files take the same mode.
        const QByteArray native = QFile::encodeName(path_);
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw Refused(std::string("cannot open the file: ") + std::strerror(errno));
        ::fchmod(fd, 0600);
        ::close(fd);
        for (const char* suffix : {"-wal", "-shm"}) {
            const QByteArray extra = QFile::encodeName(companion(path_, suffix));
            ::chmod(extra.constData(), 0600);  // left by an earlier run; missing is fine
        }

        db_ = std::make_unique<SqliteDb>(path_, false);
        db_->exec(kWriterBusyPragma);
        if (options_.max_page_count > 0)
            db_->exec(QByteArray("PRAGMA max_page_count=" + QByteArray::number(options_.max_page_count))
                          .constData());
        // The first read of the file: random bytes fail here as "not a database".
        const qint64 app = db_->query_int("PRAGMA application_id");
        const qint64 version = db_->query_int("PRAGMA user_version");
        const qint64 objects = db_->query_int("SELECT count(*) FROM sqlite_schema");
        const bool fresh = app == 0 && version == 0 && objects == 0;
        const bool old = app == kApplicationId && version == 1;
        if (!fresh && !old && (app != kApplicationId || version != HistoryStore::kSchemaVersion))
            throw ForeignFile(QStringLiteral("holds another schema (application %1, version %2)")
                                  .arg(app)
                                  .arg(version)
                                  .toStdString());
        if (db_->query_text("PRAGMA journal_mode=WAL").compare(QLatin1String("wal"), Qt::CaseInsensitive) !=
            0)
            throw Refused("the write-ahead log cannot be used");
        db_->exec("PRAGMA synchronous=NORMAL");  // a killed process loses nothing committed
        db_->exec(kWalCheckpointPragma);
        db_->exec(kWalLimitPragma);
        if (fresh) {
            db_->exec("BEGIN IMMEDIATE");
            db_->exec(kSchema);
            db_->exec(QByteArray("PRAGMA application_id=" + QByteArray::number(kApplicationId)).constData());
            db_->exec(QByteArray("PRAGMA user_version=" + QByteArray::number(HistoryStore::kSchemaVersion))
                          .constData());
            db_->exec("COMMIT");
        }
        if (old) {
            db_->exec("BEGIN IMMEDIATE");
            db_->exec(kMigrateFrom1);
            db_->exec(QByteArray("PRAGMA user_version=" + QByteArray::number(HistoryStore::kSchemaVersion))
                          .constData());
            db_->exec("COMMIT");
        }
    }

    void move_aside(const QString& reason) {
        db_.reset();
        shared_->close_reader();
        shared_->file_generation.fetch_add(1);
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
        const QString aside = path_ + QStringLiteral(".bad-") + stamp;
        if (!QFile::rename(path_, aside)) QFile::remove(path_);
        QFile::remove(companion(path_, "-wal"));
        QFile::remove(companion(path_, "-shm"));
        log_line(QStringLiteral("[ERROR] history store: %1 %2; moved aside as %3")
                     .arg(QFileInfo(path_).fileName(), reason, QFileInfo(aside).fileName()));
    }

    bool update_in_place(const QString& channel, const MessageEntry& m) {
        Statement& s = db_->cached(
            "UPDATE messages SET user_id = ?3, name = ?4, content = ?5, date_str = ?6, reply_text = ?7,"
            " mentions_me = ?8, reactions = ?9, attachments = ?10 WHERE channel_id = ?1 AND msg_id = ?2");
        s.bind(1, channel).bind(2, m.record.msg_id);
        bind_message(s, 3, m);
        s.run();
        return db_->changes() > 0;
    }

    void insert(const QString& channel, qint64 seq, const MessageEntry& m, bool follows) {
        // Replacing: a message listed twice keeps its newest place.
        Statement& s = db_->cached(
            "INSERT OR REPLACE INTO messages(channel_id, seq, msg_id, user_id, name, content, date_str,"
            " reply_text, mentions_me, reactions, attachments, follows_previous) VALUES(?1, ?2, ?3, ?4, ?5,"
            " ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        s.bind(1, channel).bind(2, seq).bind(3, m.record.msg_id);
        bind_message(s, 4, m);
        s.bind(12, qint64(follows));
        s.run();
    }

    bool follows_at(const QString& channel, qint64 seq) {
        Statement& s =
            db_->cached("SELECT follows_previous FROM messages WHERE channel_id = ?1 AND seq = ?2");
        s.bind(1, channel).bind(2, seq);
        const bool follows = s.step() && s.integer(0) != 0;
        s.reset();
        return follows;
    }

    void set_follows(const QString& channel, qint64 seq) {
        db_->cached("UPDATE messages SET follows_previous = 1 WHERE channel_id = ?1 AND seq = ?2")
            .bind(1, channel)
            .bind(2, seq)
            .run();
    }

    // A page of the service that lists, newest first, the very messages stored just before `anchor`
    // shows that they follow each other: rows written without that knowledge (an older file, a
    // reconnect) gain it.
    void confirm_before(const QString& channel, qint64 anchor, const QList<MessageEntry>& page) {
        struct Row {
            qint64 seq;
            QString msg_id;
        };
        QList<Row> before;
        Statement& s = db_->cached(
            "SELECT seq, msg_id FROM messages WHERE channel_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3");
        s.bind(1, channel).bind(2, anchor).bind(3, qint64(page.size()));
        while (s.step()) before.append({s.integer(0), s.text(1)});
        s.reset();
        qint64 next = anchor;
        qsizetype j = 0;
        for (qsizetype i = page.size() - 1; i >= 0 && j < before.size(); --i) {
            if (page[i].record.msg_id.isEmpty()) continue;
            if (page[i].record.msg_id != before[j].msg_id) break;
            set_follows(channel, next);
            next = before[j++].seq;
        }
    }

    std::optional<qint64> seq_of(const QString& channel, const QString& msg_id) {
        Statement& s = db_->cached("SELECT seq FROM messages WHERE msg_id = ?1 AND channel_id = ?2");
        s.bind(1, msg_id).bind(2, channel);
        if (!s.step()) return std::nullopt;
        return s.integer(0);
    }

    std::optional<qint64> max_seq(const QString& channel) {
        Statement& s = db_->cached("SELECT max(seq) FROM messages WHERE channel_id = ?1");
        s.bind(1, channel);
        if (!s.step() || s.is_null(0)) return std::nullopt;
        return s.integer(0);
    }

    std::optional<qint64> min_seq(const QString& channel) {
        Statement& s = db_->cached("SELECT min(seq) FROM messages WHERE channel_id = ?1");
        s.bind(1, channel);
        if (!s.step() || s.is_null(0)) return std::nullopt;
        return s.integer(0);
    }

    void trim(const QString& channel) {
        static const QByteArray sql =
            "DELETE FROM messages WHERE channel_id = ?1 AND seq < (SELECT seq FROM messages WHERE channel_id "
            "= ?1"
            " ORDER BY seq DESC LIMIT 1 OFFSET " +
            QByteArray::number(HistoryStore::kMessagesPerChannel - 1) + ")";
        db_->cached(sql.constData()).bind(1, channel).run();
    }

    const QString path_;
    const StoreOptions options_;
    std::shared_ptr<Shared> shared_;
    QThread thread_;
    QObject* ctx_ = nullptr;
    std::mutex ended_mutex_;

    std::mutex inbox_mutex_;  // guards the inbox and its mark (any thread)
    std::vector<std::function<void(Writer&)>> inbox_;
    bool batch_started_ = false;  // the store thread was woken for what the inbox holds

    // Store thread only.
    std::unique_ptr<SqliteDb> db_;
    std::vector<std::function<void(Writer&)>> pending_;
    QTimer* batch_timer_ = nullptr;
    QSet<QString> touched_;
    QHash<QString, StoredUser> users_;
};

HistoryStore::HistoryStore(const QString& path, StoreOptions options)
    : path_(path), shared_(std::make_shared<Shared>()) {
    writer_ = std::make_unique<Writer>(path_, options, shared_);
}

HistoryStore::~HistoryStore() {
    writer_.reset();
    shared_->close_reader();
}

bool HistoryStore::enabled() const {
    return shared_->state != kOff;
}

void HistoryStore::queue(std::function<void(Writer&)> op) {
    if (shared_->state == kOff) return;
    writer_->queue(std::move(op));
}

void HistoryStore::append(const QString& channel_id, const MessageEntry& message, bool follows) {
    queue([channel_id, message, follows](Writer& w) { w.append(channel_id, message, follows); });
}

void HistoryStore::replace_newest(const QString& channel_id, const QList<MessageEntry>& messages) {
    queue([channel_id, messages](Writer& w) { w.replace_newest(channel_id, messages); });
}

void HistoryStore::prepend(const QString& channel_id, const QString& before_id,
                           const QList<MessageEntry>& page) {
    queue([channel_id, before_id, page](Writer& w) { w.prepend(channel_id, before_id, page); });
}

void HistoryStore::remove(const QString& msg_id) {
    queue([msg_id](Writer& w) { w.remove(msg_id); });
}

void HistoryStore::edit(const QString& msg_id, const QString& content) {
    queue([msg_id, content](Writer& w) { w.edit(msg_id, content); });
}

void HistoryStore::react(const QString& msg_id, const QString& emoji_id, const QString& user_id) {
    queue([=](Writer& w) { w.change_reaction(msg_id, emoji_id, user_id, true); });
}

void HistoryStore::unreact(const QString& msg_id, const QString& emoji_id, const QString& user_id) {
    queue([=](Writer& w) { w.change_reaction(msg_id, emoji_id, user_id, false); });
}

void HistoryStore::put_users(const QList<StoredUser>& users) {
    if (users.isEmpty()) return;
    queue([users](Writer& w) {
        for (const StoredUser& u : users) w.put_user(u);
    });
}

QList<MessageEntry> HistoryStore::read(const QString& channel_id,
                                       const std::function<QList<MessageEntry>(SqliteDb&)>& query) {
    if (shared_->state != kOpen || channel_id.isEmpty()) return {};
    std::lock_guard lock(shared_->read_mutex);
    if (shared_->state != kOpen) return {};  // closed meanwhile: no connection is opened again
    const int generation = shared_->file_generation;
    try {
        if (!shared_->reader || shared_->reader_generation != generation) {
            shared_->reader.reset();
            shared_->reader = std::make_unique<SqliteDb>(path_, false);
            shared_->reader_generation = generation;
            shared_->reader->exec(kReaderBusyPragma);
            shared_->reader->exec("PRAGMA query_only=1");
        }
        QList<MessageEntry> out = query(*shared_->reader);
        shared_->reader->reset_all();  // no snapshot is held between reads
        return out;
    } catch (const SqliteError& e) {
        shared_->reader.reset();
        if (e.damaged()) {
            Writer* w = writer_.get();
            const QString reason = QString::fromUtf8(e.what());
            w->post([w, generation, reason] { w->recover(generation, reason); });
        }
        return {};  // a busy or failing read shows nothing; the service's answer still comes
    }
}

namespace {

// Newest first from `s`, oldest first out. With `runs`, the rows end after the first one that does
// not follow its predecessor (it is still taken: the hole lies before it).
QList<MessageEntry> read_back(Statement& s, bool runs) {
    QList<MessageEntry> out;
    while (s.step()) {
        out.append(read_message(s));
        if (runs && s.integer(kFollowsColumn) == 0) break;
    }
    s.reset();
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

QList<MessageEntry> HistoryStore::newest(const QString& channel_id, int n) {
    return newest_of(channel_id, n, false);
}

QList<MessageEntry> HistoryStore::newest_run(const QString& channel_id, int n) {
    return newest_of(channel_id, n, true);
}

QList<MessageEntry> HistoryStore::newest_of(const QString& channel_id, int n, bool up_to_a_hole) {
    if (n <= 0) return {};
    return read(channel_id, [&](SqliteDb& db) {
        static const QByteArray sql = QByteArray("SELECT ") + kMessageColumns +
                                      " FROM messages WHERE channel_id = ?1 ORDER BY seq DESC LIMIT ?2";
        Statement& s = db.cached(sql.constData());
        s.bind(1, channel_id).bind(2, qint64(n));
        return read_back(s, up_to_a_hole);
    });
}

QList<MessageEntry> HistoryStore::older_run(const QString& channel_id, const QString& before_id, int n) {
    if (n <= 0 || before_id.isEmpty()) return {};
    return read(channel_id, [&](SqliteDb& db) -> QList<MessageEntry> {
        Statement& anchor =
            db.cached("SELECT seq, follows_previous FROM messages WHERE msg_id = ?1 AND channel_id = ?2");
        anchor.bind(1, before_id).bind(2, channel_id);
        if (!anchor.step()) return {};
        const qint64 seq = anchor.integer(0);
        const bool follows = anchor.integer(1) != 0;
        anchor.reset();
        if (!follows) return {};
        static const QByteArray sql =
            QByteArray("SELECT ") + kMessageColumns +
            " FROM messages WHERE channel_id = ?1 AND seq < ?2 ORDER BY seq DESC LIMIT ?3";
        Statement& s = db.cached(sql.constData());
        s.bind(1, channel_id).bind(2, seq).bind(3, qint64(n));
        return read_back(s, true);
    });
}

QList<MessageEntry> HistoryStore::newer_run(const QString& channel_id, const QString& after_id, int n) {
    if (n <= 0 || after_id.isEmpty()) return {};
    return read(channel_id, [&](SqliteDb& db) -> QList<MessageEntry> {
        Statement& anchor = db.cached("SELECT seq FROM messages WHERE msg_id = ?1 AND channel_id = ?2");
        anchor.bind(1, after_id).bind(2, channel_id);
        if (!anchor.step()) return {};
        const qint64 seq = anchor.integer(0);
        anchor.reset();
        static const QByteArray sql =
            QByteArray("SELECT ") + kMessageColumns +
            " FROM messages WHERE channel_id = ?1 AND seq > ?2 ORDER BY seq ASC LIMIT ?3";
        Statement& s = db.cached(sql.constData());
        s.bind(1, channel_id).bind(2, seq).bind(3, qint64(n));
        QList<MessageEntry> out;
        // The first message that does not follow its predecessor lies behind a hole: the run ends before it.
        while (s.step() && s.integer(kFollowsColumn) != 0) out.append(read_message(s));
        s.reset();
        return out;
    });
}

void HistoryStore::load_users(std::function<void(const QList<StoredUser>&)> done) {
    Writer* w = writer_.get();
    w->post([w, done = std::move(done)] { w->load_users(done); });
}

void HistoryStore::remove_database() {
    shared_->state = kOff;
    shared_->close_reader();
    Writer* w = writer_.get();
    w->post([w] { w->remove_files(); });
}

bool HistoryStore::sync(int timeout_ms) {
    return run_on_writer([](Writer& w) { w.flush(); }, timeout_ms);
}

bool HistoryStore::close(int timeout_ms) {
    return run_on_writer([](Writer& w) { w.close(); }, timeout_ms);
}

bool HistoryStore::run_on_writer(std::function<void(Writer&)> step, int timeout_ms) {
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    Writer* w = writer_.get();
    // Queued behind every operation queued so far: they are all pending or written by then.
    w->post([w, done, step = std::move(step)] {
        step(*w);
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done->done; });
}

}  // namespace pelch::store
