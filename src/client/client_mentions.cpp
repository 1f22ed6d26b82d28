// Mention completion: the users the composer's "@" list offers, and the token a choice puts in.

#include "client/pelch_client.h"

#include "core/ui_thread.h"
#include "ui/pelch_ui.h"

#include <algorithm>

namespace pelch {

namespace {

// The list is a quick pick, not a directory browser: typing more of a name finds the others.
constexpr qsizetype kMentionListLimit = 20;

}  // namespace

QList<MentionCandidate> PelchClient::_on_mention_query(const QString& query) const {
    const QString needle = query.toLower();
    // Labels are ordered case-folded and by code point (UTF-16 units would put characters beyond
    // U+FFFF before U+E000..U+FFFF); alike ones keep the directory's order.
    struct Keyed {
        QList<uint> key;
        MentionCandidate entry;
    };
    QList<Keyed> found;
    for (MentionCandidate& c : directory.users_named(needle)) {
        QList<uint> key = c.username.toLower().toUcs4();  // the label
        found.append({std::move(key), std::move(c)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    QList<MentionCandidate> out;
    for (qsizetype i = 0; i < found.size() && i < kMentionListLimit; ++i) out.append(found[i].entry);
    return out;
}

void PelchClient::insert_mention(const QString& user_id, const QString& username) {
    assert_ui_thread();
    Q_UNUSED(username);  // the token carries the id alone; names are put back when messages are drawn
    if (!ui || !ui->has_composer()) return;
    const QString text = ui->composer_text();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    const QString token = QStringLiteral("<@%1> ").arg(user_id);
    ui->set_composer_text(at >= 0 ? text.left(at) + token : token);
    ui->set_composer_cursor(static_cast<int>(ui->composer_text().size()));
    ui->focus_composer();
    ui->hide_mention_dropdown();
}

}  // namespace pelch
