#pragma once
// The self-update: at start the program compares its installed version with the update server's; a
// packaged build downloads a newer executable beside itself under a progress display, checks its
// signature, records the new version and hands the swap to a short script that outlives the program.

#include "update/update_progress.h"

#include <QString>

#include <future>
#include <optional>

namespace pelch::updater {

inline constexpr const char* kUserAgent = "PelchUpdater/1.0";

struct UpdateOutcome {
    bool updated = false;  // an update was installed; the program ends after showing the notes
    QString notes;
};

UpdateOutcome check_update();
// The same in two steps, so that the caller can set other things up while the server's answer is on
// its way: the first logs "Checking for updates..." and asks for the server's version on a thread of
// its own; the second takes that answer (`get_remote_version`'s) and does the rest.
std::future<std::optional<QString>> start_update_check();
UpdateOutcome finish_update_check(const std::optional<QString>& remote_version);
// Shows the notes of an installed update and returns once they have been dismissed (update_notes.cpp).
void show_update_info(const QString& info);

std::optional<QString> get_remote_version();  // stripped; absent on any failure
QString get_local_version();                  // stripped; "0.0.0" when there is no readable file
QString get_update_info();                    // stripped; empty on any failure
// Whether `remote` sorts strictly above `local`, comparing code point by code point: versions are
// compared as text, never as numbers.
bool version_is_newer(const QString& remote, const QString& local);

// Streams `url` to `dest` (created or emptied) in chunks of 65536 bytes, reporting after each chunk
// while the server announced a length. False (logged) on any failure, or when `progress_callback`
// stops taking reports; a partly written `dest` is left in place.
bool download_file(const QString& url, const QString& dest, const ProgressCallback& progress_callback);
// Whether the file at `path`, downloaded from `url`, carries a valid signature under the build's key
// for the announced `version` (update_signature.h).
bool download_is_signed(const QString& url, const QString& path, const QString& version);
// Writes the version file (through a temporary name and a rename). Throws std::runtime_error.
void save_version(const QString& version);

QString local_state_dir();  // ~/.local/share/pelch_client
QString version_file();     // its version.txt
QString binary_url();       // the executable on the update server, for this operating system

// The executable this run would replace: only a packaged build has one.
std::optional<QString> get_binary_path();
// Starts the script that moves `new_path` over `old_path` and starts it, half a second from now.
void replace_binary_with_helper(const QString& old_path, const QString& new_path);

// "[pelch-updater] " + msg on standard output.
void log(const QString& msg);

}  // namespace pelch::updater
