/*
 * Collects the spans that visit_message_tokens reports into a list, copying the text of each.
 */
#include "core/message_tokens.h"

namespace pelch {

QList<MessageToken> message_tokens(const QString& text) {
    QList<MessageToken> out;
    visit_message_tokens(text, [&](MessageToken::Kind kind, qsizetype start, qsizetype length) {
        out.append({kind, text.mid(start, length)});
    });
    return out;
}

}  // namespace pelch
