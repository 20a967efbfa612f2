// One authentication method as a step machine: each step takes the partner's last authentication
// command and may give one to send; the login's loop carries it over the pseudo socket.
#pragma once

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdauthentication {

enum StepResult : int { StepFailed = 0, StepRefused = 1, StepAuthenticated = 2, StepContinue = 6 };

class IAuthenticationMethod {
public:
    IAuthenticationMethod() = default;
    virtual ~IAuthenticationMethod() = default;
    IAuthenticationMethod(const IAuthenticationMethod&) = delete;
    IAuthenticationMethod& operator=(const IAuthenticationMethod&) = delete;

    // `in` is null before the first step; `out` stays null when there is nothing to send.
    virtual int Step(const std::shared_ptr<rdhelper::BCommand>& in, std::shared_ptr<rdhelper::BCommand>& out) = 0;
};

} // namespace rdauthentication
