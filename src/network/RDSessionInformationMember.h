// The base of the members of a network session's information record, and what a member reads of
// its record: the weak reference to the session's remote session. Each member keeps a
// non-owning reference to its record, which owns the member and outlives it.
#pragma once

#include <memory>

namespace rdasiolib {
class RemoteSession;
}

namespace rdnetwork {

class RDSessionInformationMember {
public:
    RDSessionInformationMember() = default;
    virtual ~RDSessionInformationMember() = default;
    RDSessionInformationMember(const RDSessionInformationMember&) = delete;
    RDSessionInformationMember& operator=(const RDSessionInformationMember&) = delete;

    virtual void Initialize() {}
    virtual void Shutdown() {}
};

class RemoteSessionOwner {
public:
    virtual ~RemoteSessionOwner() = default;
    // Empty once the session has ended.
    virtual std::weak_ptr<rdasiolib::RemoteSession> GetRemoteSession() const = 0;
};

} // namespace rdnetwork
