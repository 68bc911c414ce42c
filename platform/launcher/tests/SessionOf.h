#pragma once
// The launcher's account for a test user, without a display.

#include "LocalUser.h"
#include "launcher.h"

inline launcher::Session sessionOf(const LocalUser& user) {
    launcher::Session s;
    s.uid = user.uid;
    s.gid = user.gid;
    s.user = user.name;
    s.home = user.home;
    return s;
}
