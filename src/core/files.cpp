/*
 * Creates folders and replaces files whole, keeping the program's own files off symbolic links.
 * write_file_atomically builds an AtomicFile, whose constructor checks the path before it opens
 * anything; write must come before commit, and both return false on a file that did not open,
 * which the function turns into an exception.
 */
#include "core/files.h"

#include "core/log.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace pelch {

// Makes the missing parents first: for a/b/c with only a present, b comes before c. The recursion
// ends at an existing folder or at a root, which is its own parent. The last look at the disk
// decides, so a folder that another process made meanwhile counts as success.
bool make_dirs(const QString& path, bool owner_only) {
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir()) return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !make_dirs(parent, owner_only)) return false;
    const QFileDevice::Permissions owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (owner_only)
        QDir().mkdir(clean, owner);  // exactly these, whatever the umask
    else
        QDir().mkdir(clean);
    return QFileInfo(clean).isDir();
}

std::optional<QString> symbolic_link_on_path(const QString& path) {
    // Folders the user arranges (a linked ~/.local, a home reached through a link) are theirs to arrange.
    const QString program_dir = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.pelch_client"));
    QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added slash keeps a sibling such as ~/.pelch_client2 from counting as inside.
    const bool inside = at == program_dir || at.startsWith(program_dir + '/');
    while (true) {
        if (QFileInfo(at).isSymbolicLink()) return at;
        const QString parent = QFileInfo(at).path();
        if (!inside || at == program_dir || parent == at) return std::nullopt;
        at = parent;
    }
}

QString printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters below 0x20, DEL and 0x80 to 0x9f: a line feed becomes \x0a.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

AtomicFile::AtomicFile(const QString& path, QFileDevice::Permissions permissions) : file_(path) {
    // The toolkit's save file would write to a link's target, and create it when the link dangles.
    if (const std::optional<QString> link = symbolic_link_on_path(path)) {
        refused_ = QStringLiteral("%1 is a symbolic link").arg(*link);
        log_line(QStringLiteral("[ERROR] not writing %1: %2 is a symbolic link")
                     .arg(printable(path), printable(*link)));
        // file_ stays closed, so write and commit fail and error() gives refused_.
        return;
    }
    if (file_.open(QIODevice::WriteOnly)) file_.setPermissions(permissions);
}

bool AtomicFile::write(const char* data, qint64 size) {
    return file_.isOpen() && file_.write(data, size) == size;
}

bool AtomicFile::commit() {
    return file_.isOpen() && file_.commit();
}

void write_file_atomically(const QString& path, const QByteArray& data,
                           QFileDevice::Permissions permissions) {
    AtomicFile file(path, permissions);
    if (!file.write(data.constData(), data.size()) || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.error().toStdString());
}

}  // namespace pelch
