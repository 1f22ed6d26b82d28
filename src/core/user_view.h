#pragma once

#include <QString>

namespace pelch {

// What the user directory gives for one user id.
struct UserView {
    QString username;
    QString discriminator;
    QString display_name;
};

}  // namespace pelch
