// The manager of the remote-support sessions, one per process. Until remote support is built it
// manages nothing; its accessor logs each call.
#pragma once

#include <memory>

namespace rdremotesupport {

class RemoteSupportSessionManager {
public:
    // Made on first use.
    static std::shared_ptr<RemoteSupportSessionManager> getInstance();

private:
    RemoteSupportSessionManager() = default;
};

} // namespace rdremotesupport
