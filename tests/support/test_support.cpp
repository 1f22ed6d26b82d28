/*
 * Makes the data that tests feed in, such as message records, the JSON of a Ready, files, canned
 * answers and images, and the fixtures that watch or redirect the program around them. The data
 * builders keep no state between calls. TempHome and LogCapture instead change something the whole
 * process shares, HOME and the log observer, in their constructors and change it again in their
 * destructors. LogCapture gathers lines through its observer under a mutex, and its queries take
 * the same lock.
 */
#include "support/test_support.h"

#include "core/log.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>

namespace pelch::test {

MessageRecord message(const QString& id, const QString& user_id, const QString& name,
                      const QString& content) {
    MessageRecord r;
    r.msg_id = id;
    r.user_id = user_id;
    r.name = name;
    r.content = content;
    r.date_str = "10:00";
    return r;
}

MessageRecord record(const QString& id, const QString& user_id, const QString& content) {
    MessageRecord r;
    r.msg_id = id;
    r.user_id = user_id;
    r.name = user_id;
    r.content = content;
    return r;
}

QJsonObject ready(const QJsonArray& users, const QJsonArray& servers, const QJsonArray& channels) {
    return QJsonObject{{"users", users}, {"servers", servers}, {"channels", channels}};
}

QJsonObject ready_user(const QString& id, const QString& username, const QString& display_name) {
    // An empty display name leaves the key out altogether, rather than sending an empty string.
    QJsonObject u{{"_id", id}, {"username", username}};
    if (!display_name.isEmpty()) u.insert("display_name", display_name);
    return u;
}

QJsonObject ready_self(const QString& id, const QString& username) {
    return QJsonObject{{"_id", id}, {"username", username}, {"relationship", "User"}};
}

QJsonObject ready_server(const QString& id, const QString& name) {
    QJsonObject s{{"_id", id}};
    // Tests for null, not for empty: the default argument leaves the key out, while QString("")
    // gives a server whose name is "".
    if (!name.isNull()) s.insert("name", name);
    return s;
}

QJsonObject text_channel(const QString& id, const QString& name, const QString& server_id) {
    return QJsonObject{{"_id", id}, {"name", name}, {"channel_type", "TextChannel"}, {"server", server_id}};
}

QString write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

AttachmentInfo named_attachment(const QString& id, const QString& filename) {
    AttachmentInfo a = AttachmentInfo::from_id(id);
    a.object.insert("filename", filename);
    return a;
}

TempHome::TempHome() : old_home_(qgetenv("HOME")) {
    qputenv("HOME", dir_.path().toUtf8());
}
// Runs before the members are destroyed, so HOME no longer points at the folder when `dir_`
// deletes it.
TempHome::~TempHome() {
    qputenv("HOME", old_home_);
}

LogCapture::LogCapture() {
    set_log_observer([this](const QString& line) {
        std::lock_guard lock(mutex_);
        lines_.append(line);
    });
}
LogCapture::~LogCapture() {
    // The observer holds `this`, so it must not stay set once the object is gone.
    set_log_observer({});
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int LogCapture::count_starting_with(const QString& prefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const QString& l : lines_)
        if (l.startsWith(prefix)) ++n;
    return n;
}

// Counts all lines since construction or the last clear(), including those logged before the call:
// with `n` 2 and one match present, one more is enough. The lock is held only during each count,
// so logging goes on between the polls. The count comes before the deadline check, so lines
// already there succeed even with a timeout of 0.
bool LogCapture::wait_for(const QString& prefix, int n, int timeout_ms) const {
    QDeadlineTimer deadline(timeout_ms);
    while (count_starting_with(prefix) < n) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::unique_ptr<dev::DevServer> start_devserver(dev::Options options) {
    auto server = std::make_unique<dev::DevServer>(std::move(options));
    if (!server->start()) return nullptr;
    return server;
}

QStringList request_lines(const dev::DevServer& server) {
    QStringList out;
    for (const dev::RecordedRequest& r : server.requests())
        out.append(QString::fromUtf8(r.method + ' ' + r.target));
    return out;
}

dev::CannedResponse answer(int status, const QByteArray& body, const QByteArray& content_type) {
    dev::CannedResponse c;
    c.status = status;
    c.body = body;
    c.content_type = content_type;
    return c;
}

bool draws_as_plain_text(const QLabel* label) {
    const QFontMetrics fm(label->font());
    const QSize hint = label->sizeHint();
    // For "<b>x</b>" the metrics measure eight characters, while a label that interprets it needs
    // the width of one. With a line height of 16, a hint of 31 passes and 32 does not.
    return hint.width() >= fm.horizontalAdvance(label->text()) && hint.height() < 2 * fm.height();
}

QImage noise_image(int w, int h, quint32 seed) {
    QImage image(w, h, QImage::Format_RGB32);
    quint32 x = seed * 2654435761u + 1;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Unsigned arithmetic wraps at 32 bits, so a seed gives the same pixels on each run.
            // The low bits of such a generator repeat quickly, so the upper 24 become the colour:
            // seed 0 starts `x` at 1, the first step gives 1015568748, and the pixel is
            // 0xff3c8859.
            x = x * 1664525u + 1013904223u;
            image.setPixel(col, row, 0xff000000u | (x >> 8));
        }
    return image;
}

}  // namespace pelch::test
