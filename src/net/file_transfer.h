#pragma once
// Transfers with the service's file server: uploading a file as an attachment, and downloading custom
// emoji images and attachments into the media directory. Blocking; callers choose the thread.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace pelch::net {

// Smaller files are refused before any request: the service rejects them anyway.
inline constexpr qint64 kMinUploadBytes = 5120;
inline constexpr int kUploadTimeoutS = 30;
inline constexpr int kEmojiTimeoutS = 5;
inline constexpr int kAttachmentTimeoutS = 20;

// The upload URLs, tried in this order (from the endpoint settings in effect).
QStringList UPLOAD_CANDIDATES();

// A failed upload; what() is the text the caller logs after "[ERROR] ".
class UploadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A multipart form body with the single part "file": head, the file's bytes, tail. `boundary` must not
// occur in the content.
QByteArray multipart_head(const QByteArray& boundary, const QString& file_name);
QByteArray multipart_tail(const QByteArray& boundary);
QByteArray multipart_file_body(const QByteArray& boundary, const QString& file_name,
                               const QByteArray& content);

// Uploads the file at `path`, read from disk as it goes out, and returns the attachment identifier of the
// first candidate that takes it. Throws UploadError: the file cannot be examined, is too small, or every
// candidate failed (the message then names the last one's failure).
QString upload_image(const QString& path, const QString& token);

// The cached emoji image under `avatar_dir`, downloaded first when none is cached. Absent on any failure,
// an image larger than the emoji size limit among them; `token` is sent only when non-empty.
std::optional<QString> fetch_emoji(const QString& emoji_id, const QString& avatar_dir, const QString& token);

// Downloads the attachment (no cache lookup) into "att_{att_id}{ext}" under `avatar_dir`. Absent on any
// failure, an attachment larger than the attachment size limit among them. The token header is always sent,
// empty when `token` is.
std::optional<QString> download_attachment(const QString& att_id, const QString& avatar_dir,
                                           const QString& token);

}  // namespace pelch::net
