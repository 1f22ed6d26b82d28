// History of the current channel beyond the live messages: a page of older messages in front of the
// list when the user scrolls up near the top, and the newest messages of a channel that has just become
// current. Both are fetched on worker threads, so the window keeps answering while they travel.

#include "client/pelch_client.h"

#include "core/json_doc.h"
#include "core/json_read.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/reply_fetches.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/rest_api.h"
#include "ui/pelch_ui.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <memory>

namespace pelch {

namespace {

// The `messages` of a history answer, newest first, read by the program's own reader and shared by
// the copies of a page as it goes from the worker to the UI thread. Read-only once made.
class PageMessages {
public:
    PageMessages() = default;
    // Empty for an answer of another shape, and then `listed` (when given) is false. A body that is no
    // JSON at all throws json::JsonError.
    explicit PageMessages(const QByteArray& body, bool* listed = nullptr) {
        if (listed) *listed = false;
        std::shared_ptr<const json::Document> doc = json::parse_document(body);
        const json::Node* list = doc->root().find(QLatin1StringView("messages"));
        if (listed) *listed = list && list->is_list();
        if (!list || !list->is_list()) return;
        doc_ = std::move(doc);
        list_ = list;
    }

    const json::Node::Items& items() const {
        static const json::Node::Items none;
        return list_ ? list_->items() : none;
    }
    bool isEmpty() const { return items().empty(); }

private:
    std::shared_ptr<const json::Document> doc_;
    const json::Node* list_ = nullptr;  // into doc_
};

// Converts a page, oldest first. A history entry's label comes from its `nonce`, not from the moment
// it arrived, and a `replies` member that is no list names no reply. Entries that are no objects are
// skipped; a conversion that fails throws, and nothing of the page is kept.
QList<MessageRecord> convert_page(PelchClient& client, const PageMessages& page, const ChannelRef& into,
                                  PelchClient::ReplyLookup replies) {
    const json::Node::Items& newest_first = page.items();
    QList<MessageRecord> records;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        const json::Node& entry = *it;
        if (!entry.is_object()) continue;
        const json::Node* nonce = entry.find(QLatin1StringView("nonce"));
        const QString date = format_time(nonce ? nonce->to_qt() : QJsonValue(QJsonValue::Undefined));
        const json::Node* named = entry.find(QLatin1StringView("replies"));
        if (named && !named->is_null() && !named->is_list()) {
            // Seldom: the entry is read without the member, as Qt's type where one can be dropped.
            QJsonObject without = entry.to_qt().toObject();
            without.remove(QLatin1String("replies"));
            records.append(client.convert_message(without, date, into, replies));
        } else {
            records.append(client.convert_message(entry, date, into, replies));
        }
    }
    return records;
}

// What a pre-fill worker brings back to the UI thread.
struct NewestPage {
    bool answered = false;  // a list of messages came
    LiveMark asked;         // the live messages when it was asked for
    PageMessages messages;  // newest first, as the service lists them
    QHash<QString, std::shared_ptr<const json::Document>>
        replied;  // the replied-to messages the page names, by id
};

QString lookup_key(const QString& channel_id, const QString& reply_id) {
    return channel_id + '/' + reply_id;
}

// The replied-to messages a page asks for: the first few of each message, each once for the page,
// without those that `known` says need no asking.
QStringList page_reply_ids(const PageMessages& messages, const std::function<bool(const QString&)>& known) {
    QStringList ids;
    QSet<QString> seen;
    for (const json::Node& m : messages.items()) {
        const json::Node* replies = m.find(QLatin1StringView("replies"));
        if (!replies || !replies->is_list()) continue;
        QStringList named;
        for (const json::Node& id : replies->items())
            if (id.is_text()) named.append(id.text());
        for (const QString& id : reply_ids_to_fetch(named)) {
            if (seen.contains(id)) continue;
            seen.insert(id);
            if (!known(id)) ids.append(id);
        }
    }
    return ids;
}

// Worker thread: the replied-to messages `ids`, each fetched once. One that cannot be had is left out,
// and its reply shows no line, as for a live message; it is not asked for again for a while.
QHash<QString, std::shared_ptr<const json::Document>> fetch_replied(const QString& channel_id,
                                                                    const QStringList& ids,
                                                                    const net::Headers& headers,
                                                                    FailedLookups& failed) {
    QHash<QString, std::shared_ptr<const json::Document>> replied;
    for (const QString& id : ids) {
        try {
            const rest::RestResult r = rest::fetch_message(channel_id, id, headers);
            if (r.ok) {
                replied.insert(id, r.document());
                continue;
            }
        } catch (const std::exception&) {
        }
        failed.note_failure(lookup_key(channel_id, id));
    }
    return replied;
}

// UI thread: caches the previews a worker fetched.
void store_replied(PelchClient& client, const QString& channel_id,
                   const QHash<QString, std::shared_ptr<const json::Document>>& replied) {
    for (auto it = replied.cbegin(); it != replied.cend(); ++it) {
        try {
            client._store_reply_preview(it.key(), it.value()->root());
        } catch (const std::exception&) {
            // A replied-to message of the wrong shape: no reply line, as when it cannot be fetched.
            client._failed_previews->note_failure(lookup_key(channel_id, it.key()));
        }
    }
}

// What an older-page worker brings back to the UI thread.
struct OlderPage {
    bool answered = false;  // status 200 with a list of messages
    PageMessages messages;  // newest first
    QHash<QString, std::shared_ptr<const json::Document>>
        replied;                 // the replied-to messages the page names, by id
    bool replies_asked = false;  // the previews the cache lacked were asked for
    QString error;               // a failure of the exchange or of decoding
};

void apply_older(PelchClient& client, const ChannelRef& ref, const OlderPage& page);

// UI thread: the page's replied-to messages whose previews are neither cached nor failed lately are
// fetched on a worker, which then hands the page back to apply_older. False when there are none.
bool fetch_older_replies(PelchClient& client, const ChannelRef& ref, const OlderPage& page) {
    const std::shared_ptr<FailedLookups> failed = client._failed_previews;
    const QStringList ids = page_reply_ids(page.messages, [&](const QString& id) {
        return client.timeline.reply_preview(id) || failed->recently_failed(lookup_key(ref.channel_id, id));
    });
    if (ids.isEmpty()) return false;
    client._request(
        [ref, ids, page, failed, headers = client._get_headers()] {
            OlderPage answered = page;
            answered.replied = fetch_replied(ref.channel_id, ids, headers, *failed);
            answered.replies_asked = true;
            return answered;
        },
        [self = &client, ref](const OlderPage& answered) { apply_older(*self, ref, answered); });
    return true;
}

void log_history_error(const char* what, const std::exception& e) {
    log_line(
        QStringLiteral("[ERROR] %1: %2").arg(QLatin1String(what), net_text(QString::fromUtf8(e.what()))));
}

// UI thread. The previews were fetched by the worker, so converting here never waits for the network.
void apply_newest(PelchClient& client, const ChannelRef& ref, const NewestPage& page) {
    assert_ui_thread();
    if (client._asking_newest == ref) client._asking_newest.reset();
    if (!page.answered) return;
    if (!(client.current_ref() == ref)) return;  // another channel (or the same one chosen again) by now
    client.timeline.clear_reply_previews();
    store_replied(client, ref.channel_id, page.replied);
    QList<MessageRecord> records;
    try {
        records = convert_page(client, page.messages, ref, PelchClient::ReplyLookup::cached_only);
    } catch (const std::exception& e) {
        log_history_error("load history", e);
        return;
    }
    if (client.timeline.fill_newest(ref.generation, records, page.asked)) client.refresh_messages();
}

// UI thread. A page whose channel is no longer current (or was chosen again since) is dropped. Its
// reply previews come from the cache, as a live message's do; only those it lacks are fetched first.
void apply_older(PelchClient& client, const ChannelRef& ref, const OlderPage& page) {
    assert_ui_thread();
    const bool current = client.current_ref() == ref;
    if (current && page.answered && !page.replies_asked && fetch_older_replies(client, ref, page)) return;
    if (client._loading_older_ref == ref) client._loading_older = false;
    if (!current) return;
    // In every case, so that the next turn of the wheel asks again from a view that is up to date.
    client.refresh_messages();
    if (!page.error.isEmpty()) {
        log_line(QStringLiteral("[ERROR] load older: ") + net_text(page.error));
        return;
    }
    if (!page.answered) return;
    if (page.messages.isEmpty()) {
        // The service has nothing older: asking again would not change that.
        client._history_start = PelchClient::HistoryStart{ref, client.timeline.oldest_id()};
        client.refresh_messages();
        return;
    }
    store_replied(client, ref.channel_id, page.replied);
    try {
        const QList<MessageRecord> records =
            convert_page(client, page.messages, ref, PelchClient::ReplyLookup::cached_only);
        if (!records.isEmpty()) client.timeline.prepend(ref.generation, records);
    } catch (const std::exception& e) {
        log_history_error("load older", e);
    }
}

}  // namespace

void PelchClient::load_older_messages() {
    assert_ui_thread();
    const ChannelRef ref = current_ref();
    const QString oldest_id = timeline.oldest_id();  // null while the list is empty
    if (ref.channel_id.isEmpty() || oldest_id.isNull()) return;
    if (_at_history_start()) return;
    if (_loading_older && _loading_older_ref == ref) return;
    if (_older_from_store(ref, oldest_id)) {
        refresh_messages_now();  // the user is scrolling into it: no merge delay
        return;
    }
    _loading_older = true;
    _loading_older_ref = ref;
    _request(
        [ref, oldest_id, headers = _get_headers()] {
            OlderPage page;
            try {
                const rest::RestResult r = rest::older_messages(ref.channel_id, oldest_id, headers);
                if (r.ok) page.messages = PageMessages(r.response.body, &page.answered);
            } catch (const std::exception& e) {
                page.error = QString::fromUtf8(e.what());
            }
            return page;
        },
        [this, ref](const OlderPage& page) { apply_older(*this, ref, page); });
}

void PelchClient::load_newer_messages() {
    assert_ui_thread();
    if (!timeline.detached()) return;
    if (ui) ui->keep_view_top();
    if (_newer_from_store(current_ref(), timeline.newest_id())) {
        refresh_messages_now();  // the user is scrolling into it: no merge delay
        return;
    }
    _ask_newest_page();
}

void PelchClient::_jump_to_newest() {
    assert_ui_thread();
    if (!timeline.detached()) return;
    if (ui) ui->scroll_view_to_end();  // where the newest page will show
    _ask_newest_page();
}

void PelchClient::_ask_newest_page() {
    const ChannelRef ref = current_ref();
    if (_asking_newest == ref) return;
    _asking_newest = ref;
    _prefill_channel(ref);
}

bool PelchClient::_at_history_start() const {
    return _history_start && _history_start->ref == current_ref() &&
           _history_start->first_id == timeline.oldest_id();
}

void PelchClient::_prefill_channel(const ChannelRef& ref) {
    // Without a session the service shows nothing.
    if (ref.channel_id.isEmpty() || session_token.isEmpty()) return;
    // The worker holds copies only; the client is used on the UI thread, through the liveness check
    // of the hand-off, so a client that is gone by then is never touched.
    _request(
        [ref, asked = timeline.live_mark(), headers = _get_headers(), failed = _failed_previews] {
            NewestPage page;
            page.asked = asked;
            try {
                const rest::RestResult r = rest::newest_messages(ref.channel_id, headers);
                if (r.ok) page.messages = PageMessages(r.response.body);
            } catch (const std::exception& e) {
                log_history_error("load history", e);
            }
            page.answered = !page.messages.isEmpty();
            // The cache is started over when the page is applied: only previews that failed lately are
            // not asked for again.
            if (page.answered) {
                const QStringList ids = page_reply_ids(page.messages, [&](const QString& id) {
                    return failed->recently_failed(lookup_key(ref.channel_id, id));
                });
                page.replied = fetch_replied(ref.channel_id, ids, headers, *failed);
            }
            return page;
        },
        // Also without a page: the list may ask again.
        [this, ref](const NewestPage& page) { apply_newest(*this, ref, page); });
}

}  // namespace pelch
