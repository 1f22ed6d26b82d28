/*
 * Turns identifiers into file names of the media directory, finds the files stored under them, and
 * picks extensions from Content-Type values. Both lookups go through find_cached, which checks the
 * identifier before it builds a path; the file-name builders do not check, so their callers have
 * to. The "emoji_" and "att_" prefixes in the lookups must stay equal to those in the builders, or
 * a file stored under a built name would not be found.
 */
#include "core/media_cache.h"

#include <QDir>
#include <QFileInfo>

namespace pelch {

namespace {

struct ContentTypeRule {
    QByteArrayList needles;  // any of them
    const char* ext;
};

QString extension_for(const QByteArray& content_type, const std::initializer_list<ContentTypeRule>& rules,
                      const char* fallback) {
    for (const ContentTypeRule& rule : rules)
        for (const QByteArray& needle : rule.needles)
            if (content_type.contains(needle)) return QString::fromLatin1(rule.ext);
    return QString::fromLatin1(fallback);
}

std::optional<QString> find_cached(const QString& dir, const QString& prefix, const QString& id,
                                   const QStringList& extensions) {
    if (!is_usable_identifier(id)) return std::nullopt;
    for (const QString& ext : extensions) {
        const QString path = dir + '/' + prefix + id + ext;
        // A link is not the program's file: whoever planted it chose what it shows.
        const QFileInfo info(path);
        // isFile() follows links, so a link to a regular file would pass without the second test.
        // A link is skipped and the next extension is tried.
        if (info.isFile() && !info.isSymbolicLink()) return path;
    }
    return std::nullopt;
}

}  // namespace

QString avatar_dir() {
    return QDir::homePath() + "/.pelch_client/avatars";
}

bool is_image_path(const QString& path) {
    return IMAGE_PATH_PATTERN.match(path).hasMatch();
}

bool is_usable_identifier(const QString& id) {
    if (id.isEmpty() || id == "." || id == "..") return false;
    if (id.contains('/') || id.contains(QChar(0))) return false;
#ifdef _WIN32
    // Windows also takes a backslash as a path separator, so an identifier such as a\b would point
    // into a subdirectory there. Elsewhere it is an ordinary character of a name.
    if (id.contains('\\')) return false;
#endif
    return true;
}

QString emoji_file_name(const QString& emoji_id, const QString& ext) {
    return "emoji_" + emoji_id + ext;
}

QString attachment_file_name(const QString& att_id, const QString& ext) {
    return "att_" + att_id + ext;
}

std::optional<QString> find_cached_emoji(const QString& dir, const QString& emoji_id) {
    return find_cached(dir, "emoji_", emoji_id, EMOJI_EXTENSIONS);
}

std::optional<QString> find_cached_attachment(const QString& dir, const QString& att_id,
                                              const QStringList& extensions) {
    return find_cached(dir, "att_", att_id, extensions);
}

QString emoji_extension_for(const QByteArray& content_type) {
    return extension_for(content_type, {{{"gif"}, ".gif"}, {{"webp"}, ".webp"}, {{"jpeg", "jpg"}, ".jpg"}},
                         ".png");
}

QString attachment_extension_for(const QByteArray& content_type) {
    // "image/jpeg" passes the gif and webp rules and gives ".jpg". "audio/mpeg" holds none of the
    // needles and gives ".bin", which OPEN_EXTENSIONS covers and ATTACHMENT_EXTENSIONS does not.
    return extension_for(content_type,
                         {{{"gif"}, ".gif"},
                          {{"webp"}, ".webp"},
                          {{"jpeg", "jpg"}, ".jpg"},
                          {{"png"}, ".png"},
                          {{"webm"}, ".webm"},
                          {{"mp4"}, ".mp4"},
                          {{"svg"}, ".svg"}},
                         ".bin");
}

}  // namespace pelch
