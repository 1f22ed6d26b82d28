#pragma once
// The devserver's small in-memory world: users, servers, channels, custom emoji, the messages of
// each channel and the session tokens. Thread-safe: the routes use it on the server's thread, tests
// from theirs.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

namespace pelch::dev {

struct LoginResult {
    QString token;
    QString user_id;
    QString username;
};

class World {
public:
    // Older history of the general channel, before the hand-written messages at its end.
    static constexpr int kOlderHistory = 320;
    // Seeded with the demo world, whose general channel holds `older_history` messages before those.
    explicit World(int older_history = kOlderHistory);

    QJsonObject ready_event() const;
    void set_ready_event(const QJsonObject& ready);

    // --- Accounts ---
    std::optional<LoginResult> login(const QString& email, const QString& password) const;
    void add_token(const QString& token, const QString& user_id);
    QString user_for_token(const QString& token) const;  // empty when unknown
    QJsonObject user(const QString& user_id) const;      // empty when unknown
    // The user objects of the authors of `messages`, each once.
    QJsonArray authors_of(const QList<QJsonObject>& messages) const;
    std::optional<QString> profile(const QString& user_id) const;  // the profile text

    // --- Messages ---
    // A new message as the service makes it: fresh `_id`, mentions from "<@id>" tokens, attachments
    // known to the world as objects (others as bare ids). Stored and returned.
    QJsonObject post_message(const QString& channel_id, const QString& author_id, const QString& content,
                             const QJsonArray& attachment_ids, const QStringList& reply_ids);
    void add_message(const QString& channel_id, QJsonObject message);  // gets an `_id` when it has none
    std::optional<QJsonObject> message(const QString& channel_id, const QString& message_id) const;
    std::optional<QJsonObject> edit_message(const QString& channel_id, const QString& message_id,
                                            const QString& content);
    bool delete_message(const QString& channel_id, const QString& message_id);
    // A user's reaction counts once, as the service has it: false when the user had reacted so already,
    // absent when the world does not hold the message.
    std::optional<bool> add_reaction(const QString& channel_id, const QString& message_id,
                                     const QString& emoji_id, const QString& user_id);
    QList<QJsonObject> messages(const QString& channel_id) const;  // oldest first
    // At most `limit`, newest first, older than `before_id` when it names a message of the channel.
    QList<QJsonObject> history(const QString& channel_id, int limit, const QString& before_id) const;
    // Case-insensitive substring of the content, newest first.
    QList<QJsonObject> search(const QString& channel_id, const QString& query) const;

    // Files that messages may refer to (uploads register theirs here).
    void add_attachment(const QJsonObject& attachment);

private:
    QString next_message_id();  // under mutex_

    mutable std::mutex mutex_;
    QJsonObject ready_;
    QHash<QString, QJsonObject> users_;
    QHash<QString, QString> profiles_;
    QHash<QString, QString> tokens_;               // token -> user id
    QHash<QString, QList<QJsonObject>> channels_;  // channel id -> messages, oldest first
    QHash<QString, QJsonObject> attachments_;
    int next_id_ = 100;
};

}  // namespace pelch::dev
