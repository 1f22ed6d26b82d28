#pragma once
// The REST operations of the chat service: exact methods, URLs, bodies and success tests.
// Each is one blocking attempt; a failed exchange throws net::HttpError.

#include "core/json.h"
#include "core/json_doc.h"
#include "net/http.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace pelch::rest {

using net::Headers;
using net::HttpResponse;

struct RestResult {
    HttpResponse response;
    bool ok = false;  // the operation's success test

    // The answer as a JSON object; throws json::JsonError when it is not one.
    QJsonObject json() const;
    // The same in the program's own tree (the object is its root).
    std::shared_ptr<const json::Document> document() const;
    // "{status} {body}" for failure log lines.
    QString describe() const;
};

// Where new messages of a channel are posted: POST_API_BASE + "/channels/{channel_id}/messages".
QString channel_messages_url(const QString& channel_id);

// Body of Send message and Edit message: content, attachments, and replies only when replying.
json::Object message_body(const QString& content, const QStringList& attachment_ids,
                          const QString& reply_to_id);

// UTF-8 bytes other than ASCII letters, digits and "_.-~/" become %XX (upper-case hex).
QString encode_reaction_emoji(const QString& emoji);

// Login decodes its answer whatever the status: the caller reads `token`, `user_id`, `username`, `error`.
// ok = status 200 and a non-empty text `token` (a body that is no JSON object makes ok false).
RestResult login(const QString& email, const QString& password);
RestResult send_message(const QString& api_url, const Headers& headers, const json::Object& body);
RestResult edit_message(const QString& channel_id, const QString& message_id, const Headers& headers,
                        const json::Object& body);
RestResult delete_message(const QString& channel_id, const QString& message_id, const Headers& headers);
// Neither status nor answer is looked at; only a failed exchange throws.
void add_reaction(const QString& channel_id, const QString& message_id, const QString& emoji,
                  const Headers& headers);
RestResult fetch_message(const QString& channel_id, const QString& message_id, const Headers& headers);
RestResult older_messages(const QString& channel_id, const QString& oldest_id, const Headers& headers);
// The newest 50 messages of a channel with their authors, for a channel that has just become current.
RestResult newest_messages(const QString& channel_id, const Headers& headers);
RestResult search_messages(const QString& channel_id, const QString& query, const Headers& headers);
RestResult user_profile(const QString& user_id, const Headers& headers);

}  // namespace pelch::rest
