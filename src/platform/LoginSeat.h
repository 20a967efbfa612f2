// The local seat ("seat0") as logind keeps it: whether the machine has one, and whose session is
// active at it. The session table takes the console user from here, the login server whether
// anybody sits at the console; both must agree.
#pragma once

#include <cstdint>
#include <string>

namespace rdplatform {

class LoginSeat {
public:
    struct State {
        // A container, a server reached by ssh or a display of its own (Xvfb) has no seat.
        bool seated = false;
        // The user of the seat's active session; -1 when nobody is logged in at it.
        int64_t activeUid = -1;
        bool operator==(const State&) const = default;
    };

    // logind's answer. Below a moved system root (SystemFilesRoot, for tests) the seat file there
    // is read instead, since logind cannot be pointed elsewhere.
    static State Read();
    // The seat file's word: no file means no seat; a file without an active user, nobody at it.
    static State ReadFile(const std::string& seatFile);

    // The X display of the user's logind session that has one (an active session first); empty
    // when the user has none or there is no logind. Below a moved system root the session files
    // there are read.
    static std::string DisplayOfUser(uint32_t uid);
};

} // namespace rdplatform
