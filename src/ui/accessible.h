#pragma once
// Names and descriptions that assistive technology reads for the program's controls.

#include <QString>
#include <QWidget>

namespace pelch {

inline void describe(QWidget* w, const QString& name, const QString& description) {
    w->setAccessibleName(name);
    w->setAccessibleDescription(description);
}

}  // namespace pelch
