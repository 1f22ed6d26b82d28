/*
 * Keeps the login session on disk between runs and brings up the main window. load_config() fills
 * the session fields from one JSON file in the user's home, save_config() writes them back and
 * remove_config() deletes the file. The session has to be in place before start(), because the
 * history store opened there is chosen by session_user_id. start() then builds the window around
 * callbacks that lead its events to the client, and lets the connection follow a little later.
 */
#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/settings.h"
#include "ui/pelch_ui.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pelch {

namespace {

QString config_dir() {
    return QDir::homePath() + "/.pelch_client";
}
QString config_path() {
    return config_dir() + "/config.json";
}

// The session file's bytes, read at start. The folder and the file are narrowed back to their owner
// when others may read them; a file that another user owns, or that a link stands for, is not taken.
std::optional<QByteArray> read_session_file() {
    const QString path = config_path();
    if (const std::optional<QString> link = symbolic_link_on_path(path)) {
        log_line(
            QStringLiteral("[ERROR] session file not read: %1 is a symbolic link").arg(printable(*link)));
        return std::nullopt;
    }
#ifndef Q_OS_WIN
    struct stat st {};
    const QByteArray dir = QFile::encodeName(config_dir());
    // 077 covers the group and other bits: a folder with mode 0755 leaves 055 and is set to 0700,
    // one with 0700 leaves 0 and is not touched. Another user's folder is left as it is.
    if (::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(dir.constData(), 0700);
    // Opened without following a link, so that what is checked is what is read.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NONBLOCK keeps the open from waiting when a pipe stands at this path; the S_ISREG test
    // below then turns it away. A missing file, as on a first start, ends here without a log line.
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        log_line(
            QStringLiteral("[ERROR] session file not read: %1 belongs to another user").arg(printable(path)));
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    QFile f;
    // Once open, f owns fd and closes it when it goes out of scope; after a failed open the
    // descriptor still has to be closed by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return f.readAll();
#else
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
#endif
}

// A missing member, a null or a number gives "", so a partial file leaves a field empty instead of
// failing the load.
QString string_member(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString("");
}

}  // namespace

// The three fields change together or not at all: without a readable file holding a JSON object
// they keep what they had. Broken JSON gives a null document, which isObject() turns away.
void PelchClient::load_config() {
    const std::optional<QByteArray> bytes = read_session_file();
    if (!bytes) return;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject()) return;
    const QJsonObject o = doc.object();
    session_token = string_member(o, "token");
    session_user_id = string_member(o, "user_id");
    session_username = string_member(o, "username");
}

void PelchClient::save_config() {
    try {
        if (!make_dirs(config_dir(), true)) return;
        json::Object o;
        o.add("token", json::text_or_null(session_token))
            .add("user_id", json::text_or_null(session_user_id))
            .add("username", json::text_or_null(session_username));
        write_file_atomically(config_path(), json::write(o));
    } catch (const std::exception&) {
        // A lost session file only means the next start asks for a login again.
    }
}

void PelchClient::remove_config() {
    QFile::remove(config_path());  // a missing file is no error
}

// The callbacks hold a bare `this`, without the check that post_ui() makes, so none may be called
// once the client is gone.
UiCallbacks PelchClient::window_callbacks() {
    UiCallbacks cbs;
    cbs.on_send_text = [this](const QString& text) { send_text(text); };
    cbs.on_server_select = [this](int idx) { select_server(idx); };
    cbs.on_channel_select = [this](int idx) { select_channel(idx); };
    cbs.on_attach = [this] { attach_file(); };
    cbs.on_search = [this](const QString& query) { open_search(query); };
    cbs.on_logout = [this] { logout(); };
    cbs.on_paste = [this](QInputEvent* event) { return on_paste(event); };
    cbs.on_context_menu = [this](const QString& msg_id, int x, int y) { _on_context_menu(msg_id, x, y); };
    cbs.on_cancel_reply = [this] { _cancel_reply(); };
    cbs.on_mention_query = [this](const QString& query) { return _on_mention_query(query); };
    cbs.on_mention_select = [this](const QString& user_id, const QString& username) {
        insert_mention(user_id, username);
    };
    cbs.on_open_attachment = [this](const QString& att_id, const std::optional<QString>& path) {
        _open_attachment(att_id, path);
    };
    cbs.on_open_profile = [this](const QString& user_id) { _show_user_profile(user_id); };
    cbs.on_scroll_up = [this] { load_older_messages(); };
    cbs.on_jump_to_newest = [this] { _jump_to_newest(); };
    cbs.on_load_newer = [this] { load_newer_messages(); };
    cbs.on_pictures_failed = [this] { refresh_messages(); };
    return cbs;
}

void PelchClient::start() {
    assert_ui_thread();
    _open_history_store();
    ui = std::make_unique<PelchUI>(window_callbacks());
    ui->show();
    // Posted, not called, so that start() returns before the connection begins; if the client is
    // destroyed within the delay, the call is dropped.
    post_ui_later(timing().connect_delay_ms, [this] { _connect_ws(); });
}

}  // namespace pelch
