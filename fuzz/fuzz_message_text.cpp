// The message text's cuts: tokens (text, shortcodes, links), emoji runs and the mention rewrite, over
// any text, UTF-16 with lone surrogates included. Checks the promises the drawing relies on.
#include "core/emoji_runs.h"
#include "core/message_tokens.h"
#include "core/text_format.h"
#include "core/user_view.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pelch;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is read: UTF-8 as it comes off the wire, or raw UTF-16.
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = static_cast<qsizetype>(size - 1);
    const QString text =
        (data[0] & 1) ? QString::fromUtf8(rest, n) : QString(reinterpret_cast<const QChar*>(rest), n / 2);

    // Tokens cover the text in order, none empty, and agree with the listing form.
    qsizetype at = 0;
    QList<MessageToken> visited;
    visit_message_tokens(text, [&](MessageToken::Kind kind, qsizetype start, qsizetype length) {
        check(length > 0 && start >= at && start + length <= text.size());
        if (kind == MessageToken::Kind::shortcode) {
            check(start == at + 1 && text.at(start - 1) == u':' && text.at(start + length) == u':');
            at = start + length + 1;
        } else {
            check(start == at);
            at = start + length;
        }
        visited.append(MessageToken{kind, text.mid(start, length)});
    });
    check(at == text.size());
    check(visited == message_tokens(text));

    // Emoji runs are ordered, non-empty, inside the text and never split a surrogate pair.
    qsizetype last_end = 0;
    for (const EmojiRun& r : emoji_runs(text)) {
        check(r.start >= last_end && r.end > r.start && r.end <= text.size());
        check(!text.at(r.start).isLowSurrogate() || r.start == 0 || !text.at(r.start - 1).isHighSurrogate());
        last_end = r.end;
    }

    const QHash<QString, QString> channels{{QStringLiteral("c1"), QStringLiteral("general")}};
    parse_mentions(text, channels, [](const QString& id) {
        UserView v;
        if (id == QLatin1String("u1")) v.username = QStringLiteral("ann");
        return v;
    });
    first_code_points(text, 200);
    return 0;
}
