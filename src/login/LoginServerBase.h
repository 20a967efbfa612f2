// The incoming side's login base: it turns the network side's incoming-connection command into a
// login with its connection parameters, pseudo socket and thread.
#pragma once

#include "login/CLogin.h"

#include <cstdint>

namespace rdshared {

class IRunServer {
public:
    virtual ~IRunServer() = default;
    virtual void runServer() = 0;
};

class LoginServerBase : public CLogin, public IRunServer {
public:
    using CLogin::CLogin;

    // Fills the connection parameters from the command, binds the session's pseudo socket, reads
    // the derived class's own parameters and starts the login thread. Called once, before the
    // login is added to the registry, after SetSelf.
    virtual void ConnectionIncoming(const rdhelper::BCommand& command, uint32_t sessionId);
    virtual void ReadIncomingParameters(const rdhelper::BCommand& command);

    // The incoming side's information command: the common part and its own values.
    std::shared_ptr<rdhelper::BCommand> MakeIncomingInfoCommand() const;

    // Reads commands until the connection mode arrives; false when the socket closed first.
    bool ReadConnectionMode(uint32_t& mode);
};

} // namespace rdshared
