#pragma once
// The local media directory: where it is, the names of its files, the extensions under which they are
// looked up, and the content-type tables that choose a downloaded file's extension. No network here.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelch {

// AVATAR_DIR: "~/.pelch_client/avatars", under the home directory in effect at the call.
QString avatar_dir();

// A lookup tries the extensions of its list in order and takes the first file that exists.
inline const QStringList EMOJI_EXTENSIONS{".png", ".gif", ".webp", ".jpg", ".jpeg"};
// Used when the message view draws an attachment.
inline const QStringList ATTACHMENT_EXTENSIONS{".png", ".gif",  ".webp", ".jpg", ".jpeg",
                                               ".mp4", ".webm", ".mp3",  ".wav"};
// Used when the user opens an attachment: a file stored without a known type is still found.
inline const QStringList OPEN_EXTENSIONS{".png", ".gif",  ".webp", ".jpg", ".jpeg",
                                         ".mp4", ".webm", ".mp3",  ".wav", ".bin"};
// A cached file whose extension, lower-cased, is one of these is shown as an image.
inline const QStringList INLINE_IMAGE_EXTENSIONS{".png", ".gif", ".webp", ".jpg", ".jpeg", ".bmp"};

// A path names an image when it ends with one of these extensions, in any mix of case. The letters are
// spelled out as ASCII pairs because a case-insensitive match would also admit Unicode case folds.
inline const QRegularExpression IMAGE_PATH_PATTERN(
    R"(\.(?:[pP][nN][gG]|[jJ][pP][eE]?[gG]|[gG][iI][fF]|[wW][eE][bB][pP]|[bB][mM][pP]|[sS][vV][gG])\z)");

bool is_image_path(const QString& path);  // matches IMAGE_PATH_PATTERN

// True when the identifier may become part of a file name or a request path: not empty, no path
// separator (nor a NUL, which would cut the name short), and neither "." nor "..".
bool is_usable_identifier(const QString& id);

// "emoji_{id}{ext}" and "att_{id}{ext}" (no check of `id` here).
QString emoji_file_name(const QString& emoji_id, const QString& ext);
QString attachment_file_name(const QString& att_id, const QString& ext);

// The first "{dir}/emoji_{id}{ext}" over EMOJI_EXTENSIONS that is an existing file; none for an
// identifier that is not usable.
std::optional<QString> find_cached_emoji(const QString& dir, const QString& emoji_id);
// The same for "att_{id}{ext}" over `extensions` (ATTACHMENT_EXTENSIONS or OPEN_EXTENSIONS).
std::optional<QString> find_cached_attachment(const QString& dir, const QString& att_id,
                                              const QStringList& extensions);

// Extension of a download from its Content-Type (absent header = empty): case-sensitive substring
// tests in table order, the first that holds decides.
QString emoji_extension_for(const QByteArray& content_type);       // default ".png"
QString attachment_extension_for(const QByteArray& content_type);  // default ".bin"

}  // namespace pelch
