#pragma once
// What a download tells its progress display, and the shape of the work a display runs.

#include <QString>

#include <functional>

namespace pelch::updater {

inline constexpr const char* kProgressText = "Downloading update...";

struct UpdateProgress {
    qint64 downloaded = 0;   // bytes received so far
    qint64 total_bytes = 0;  // the announced length; always above 0 in a report
    QString text;            // "Downloading update..."
};

// Takes one report; false when the display no longer takes reports, which stops the download.
using ProgressCallback = std::function<bool(const UpdateProgress&)>;

// The work run under a display: it reports through the callback it is given and returns its success.
using UpdateTask = std::function<bool(const ProgressCallback&)>;

// Whole percent of a report, truncated: 65536 of 1000000 is 6.
int progress_percent(const UpdateProgress& p);
// A byte count in megabytes with one decimal: 1572864 is "1.5".
QString megabytes(qint64 bytes);

}  // namespace pelch::updater
