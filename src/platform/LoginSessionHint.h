// What logind says of the login session this process runs in: whether its screen is locked
// (the session's LockedHint) and whether it is still logged on. The operating-system session
// state reads it in place of the service's events wherever logind answers.
#pragma once

#include <optional>

namespace rdplatform {

class LoginSessionHint {
public:
    struct State {
        bool locked = false;
        // False once logind reports the session as closing.
        bool loggedOn = true;
        bool operator==(const State&) const = default;
    };

    // Asks logind over the system bus (one connection kept for the process), waiting at most
    // kReplyMicroseconds for each answer; empty when there is no system bus, no logind, or no
    // session of this process (or of its user).
    static std::optional<State> Read();

    static constexpr unsigned long long kReplyMicroseconds = 500000;
};

} // namespace rdplatform
