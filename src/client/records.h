#pragma once
// Records shared by the client's parts.

#include "core/message_record.h"
#include "core/user_entry.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelch {

// A submission the service did not take: what the composer held before it, to be put back so that
// the next Return tries the same thing again.
struct UnsentSubmission {
    QString channel_id;
    QString text;  // as typed: an image path stays a path, its upload is not among the attachments
    QString reply_to_id;
    QString reply_line;                        // what the reply line showed of it
    QStringList attachment_ids;                // pending before the submission, in order
    QHash<QString, QString> attachment_paths;  // id -> local path
};

}  // namespace pelch
