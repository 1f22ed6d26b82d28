#pragma once

#include <QString>

namespace pelch {

// What the user directory gives for one user id.
struct UserView {
    QString username;
    QString discriminator;
    QString display_name;

    // The name to show for the user: the display name, else the user name.
    QString label() const { return display_name.isEmpty() ? username : display_name; }
};

}  // namespace pelch
