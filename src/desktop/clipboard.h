#pragma once
// Reading the system clipboard for the composer's paste: an image saved to a file that can be
// uploaded, or else text. UI thread only.
//
// On Windows the toolkit reads the clipboard. Elsewhere the usual X11 and Wayland clipboard programs
// are run, each with a short time-out, and the first that delivers wins. While this program itself
// owns the clipboard, the toolkit reads it instead: a helper asking for it would get no answer from a
// program whose UI thread is busy waiting for that helper.

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelch::desktop {

// How long each clipboard program may run before it is stopped and counted as failed.
inline constexpr int kClipboardTextTimeoutMs = 300;
inline constexpr int kClipboardImageTimeoutMs = 500;

// The clipboard's text; empty when nothing could be read. Undecodable bytes become U+FFFD.
QString get_clipboard_text();

// The path of a file holding the clipboard's image ("clip_paste.png" or "clip_paste.jpg" in the
// private temporary directory, replaced by the next image of the same suffix), or absent.
std::optional<QString> get_clipboard_image();

// The suffix an image file gets from its first bytes: ".png" for PNG, ".jpg" for JPEG and also for GIF;
// empty for anything else (a bitmap, text, nothing).
QString clipboard_image_suffix(const QByteArray& data);

// The program's private temporary directory: made on first use under the system's temporary directory
// with owner-only access, then reused for the whole run and removed when the program ends. Empty when it
// cannot be made.
QString private_temp_dir();
// Removes that directory with the pasted images in it; the next use makes a new one. The program calls
// it when it ends and on logout: a fast exit runs no destructors, and a pasted screenshot is not to
// outlive the session it was pasted in.
void remove_private_temp_dir();

}  // namespace pelch::desktop
