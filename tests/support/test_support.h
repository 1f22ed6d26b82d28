#pragma once
// Small fixtures shared by the tests.

#include "client/records.h"
#include "dev_server.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

class QLabel;
#include <QTemporaryDir>

#include <memory>
#include <mutex>

namespace pelch::test {

// A message of `name` (user `user_id`) at "10:00", as the conversion makes it.
MessageRecord message(const QString& id, const QString& user_id, const QString& name, const QString& content);
// A message with an id, an author whose name is their id, and a text; no date.
MessageRecord record(const QString& id, const QString& user_id = {}, const QString& content = {});

// The pieces of a Ready event. `users` come first, the user themself with "relationship": "User".
QJsonObject ready(const QJsonArray& users, const QJsonArray& servers, const QJsonArray& channels);
QJsonObject ready_user(const QString& id, const QString& username, const QString& display_name = {});
QJsonObject ready_self(const QString& id, const QString& username);     // the user themself
QJsonObject ready_server(const QString& id, const QString& name = {});  // without a name: none given
QJsonObject text_channel(const QString& id, const QString& name, const QString& server_id);

// Writes `data` to `path` (replacing a file there) and gives the path; a test that cannot write its
// own file stops.
QString write_file(const QString& path, const QByteArray& data);
// An attachment with a file name and nothing else.
AttachmentInfo named_attachment(const QString& id, const QString& filename);

// Points HOME at a fresh temporary folder for the fixture's lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
};

// Collects the program's log lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    int count_starting_with(const QString& prefix) const;
    // Waits (processing events) until a line starting with `prefix` was logged `n` times.
    bool wait_for(const QString& prefix, int n = 1, int timeout_ms = 5000) const;
    void clear();

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// A devserver on free local ports with the generated certificates, started; null when it cannot listen.
std::unique_ptr<dev::DevServer> start_devserver(dev::Options options = {});

// "METHOD target" of every request the server recorded, in order.
QStringList request_lines(const dev::DevServer& server);

// A canned answer with this status, body and content type.
dev::CannedResponse answer(int status, const QByteArray& body = {},
                           const QByteArray& content_type = "application/json");

// An image of pseudo-random pixels: every pixel tells where it came from, and PNG cannot shrink it
// (so an upload of it is never refused as too small).
QImage noise_image(int w, int h, quint32 seed);

// Whether a label draws its text as the characters it holds: interpreted markup (tags, entities,
// headings) would draw something narrower than those characters, or taller than one line.
bool draws_as_plain_text(const QLabel* label);

}  // namespace pelch::test
