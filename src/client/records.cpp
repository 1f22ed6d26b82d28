#include "client/records.h"

namespace pelch {

bool same_user(const UserEntry& a, const UserEntry& b) {
    return a.username == b.username && a.discriminator == b.discriminator &&
           a.display_name == b.display_name && a.pronouns == b.pronouns &&
           a.pronouns.isNull() == b.pronouns.isNull() && a.avatar == b.avatar;
}

}  // namespace pelch
