#include "desktop/clipboard.h"

#include "core/files.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QStringDecoder>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include "desktop/program_output.h"

#include <QStringList>
#endif

#include <memory>

namespace pelch::desktop {

namespace {

QClipboard* toolkit_clipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    return QGuiApplication::clipboard();
}

// Writes the image bytes as "clip_paste{suffix}" in the private directory; absent when that fails.
std::optional<QString> save_clip(const QByteArray& data, const QString& suffix) {
    const QString dir = private_temp_dir();
    if (dir.isEmpty()) return std::nullopt;
    const QString path = dir + QStringLiteral("/clip_paste") + suffix;
    try {
        write_file_atomically(path, data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> save_as_png(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
    return save_clip(png, QStringLiteral(".png"));
}

QString toolkit_text() {
    const QClipboard* clipboard = toolkit_clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString("");
}

#ifndef Q_OS_WIN

// The program's own clipboard, read as the helper programs would have served it to another program:
// PNG or JPEG bytes as they were put there, else the toolkit's image as PNG.
std::optional<QString> own_clipboard_image() {
    const QClipboard* clipboard = toolkit_clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!mime) return std::nullopt;
    for (const char* type : {"image/png", "image/jpeg"}) {
        const QByteArray data = mime->data(QString::fromLatin1(type));
        const QString suffix = clipboard_image_suffix(data);
        if (suffix.isEmpty()) continue;
        if (auto path = save_clip(data, suffix)) return path;
    }
    if (!mime->hasImage()) return std::nullopt;
    return save_as_png(qvariant_cast<QImage>(mime->imageData()));
}

bool program_owns_clipboard() {
    const QClipboard* clipboard = toolkit_clipboard();
    return clipboard && clipboard->ownsClipboard();
}

struct ClipboardCommand {
    const char* program;
    QStringList args;
};

#endif  // !Q_OS_WIN

}  // namespace

QString clipboard_image_suffix(const QByteArray& data) {
    if (data.startsWith("\x89PNG")) return QStringLiteral(".png");
    if (data.startsWith("\xFF\xD8\xFF") || data.startsWith("GIF")) return QStringLiteral(".jpg");
    return QString();
}

namespace {
std::unique_ptr<QTemporaryDir> g_private_dir;  // UI thread
}  // namespace

QString private_temp_dir() {
    std::unique_ptr<QTemporaryDir>& dir = g_private_dir;
    if (!dir) {
        // QTemporaryDir makes a fresh directory of its own name (mkdtemp), never one that is already there.
        auto made =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/pelch_client-XXXXXX"));
        if (!made->isValid()) return QString();
        QFile::setPermissions(made->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        dir = std::move(made);
    }
    return dir->path();
}

void remove_private_temp_dir() {
    g_private_dir.reset();  // QTemporaryDir removes its directory recursively
}

#ifdef Q_OS_WIN

QString get_clipboard_text() {
    return toolkit_text();
}

std::optional<QString> get_clipboard_image() {
    // Copied files come as a list of names, not as an image: the image is then null.
    const QClipboard* clipboard = toolkit_clipboard();
    if (!clipboard) return std::nullopt;
    return save_as_png(clipboard->image(QClipboard::Clipboard));
}

#else

QString get_clipboard_text() {
    if (program_owns_clipboard()) return toolkit_text();
    const ClipboardCommand commands[] = {
        {"xclip", {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}},
        {"wl-paste", {}},
        {"xsel", {QStringLiteral("--clipboard"), QStringLiteral("--output")}},
    };
    for (const ClipboardCommand& c : commands) {
        const std::optional<QByteArray> out =
            run_for_output(QString::fromLatin1(c.program), c.args, kClipboardTextTimeoutMs);
        if (!out) continue;
        // Every byte that is not UTF-8 becomes U+FFFD; a leading byte-order mark is kept as a character.
        QStringDecoder decode(QStringDecoder::Utf8,
                              QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decode(*out);
        if (!text.isEmpty()) return text;
    }
    return QString("");
}

std::optional<QString> get_clipboard_image() {
    if (program_owns_clipboard()) return own_clipboard_image();
    const ClipboardCommand commands[] = {
        {"xclip",
         {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
          QStringLiteral("image/png"), QStringLiteral("-o")}},
        {"wl-paste", {QStringLiteral("--type"), QStringLiteral("image/png")}},
        {"xclip",
         {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
          QStringLiteral("image/jpeg"), QStringLiteral("-o")}},
    };
    for (const ClipboardCommand& c : commands) {
        const std::optional<QByteArray> out =
            run_for_output(QString::fromLatin1(c.program), c.args, kClipboardImageTimeoutMs);
        if (!out) continue;
        const QString suffix = clipboard_image_suffix(*out);
        if (suffix.isEmpty()) continue;
        if (auto path = save_clip(*out, suffix)) return path;
    }
    return std::nullopt;
}

#endif

}  // namespace pelch::desktop
