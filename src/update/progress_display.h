#pragma once
// The displays under which the update's download runs. Each starts the task itself, shows each report
// as it arrives, and returns the task's success once the task has ended and the display has closed; a
// display that stops taking reports stops the task. None of them logs anything.

#include "update/update_progress.h"

#include <QString>

#include <optional>

namespace pelch::updater {

inline constexpr const char* kProgressTitle = "Pelch Client Update";

// The most native display there is: on Linux a dialog program when one is installed, else the
// toolkit window, else the terminal. False when the task did not run, failed or was stopped.
bool run_with_progress(const UpdateTask& func);

bool _show_progress_zenity(const UpdateTask& task);
bool _show_progress_kdialog(const UpdateTask& task);
bool _show_progress_window(const UpdateTask& task);  // progress_window.cpp
bool _show_progress_text(const UpdateTask& task);

// The path of an executable file named `cmd` in a folder of PATH, or absent.
std::optional<QString> _find_on_path(const QString& cmd);

}  // namespace pelch::updater
