#pragma once

#include <QString>

namespace pelch {

struct UpdateOutcome {
    bool updated = false;  // an update was installed; the program ends after showing the notes
    QString notes;
};

UpdateOutcome run_update_check();
void show_update_notes(const QString& notes);

}  // namespace pelch
