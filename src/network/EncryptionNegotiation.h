// One encryption negotiation of one session with its partner: made for the session's record and
// role when the partner has identified, it reports its result once through the stored callable.
// The initiator starts it; the responder waits for the partner's first negotiation command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdnetwork {

class RDSessionInformation;

class EncryptionNegotiation {  // one negotiation of one session; owned through shared_ptr
public:
    using Finished = std::function<void(bool success)>;
    // version 1 or 2; role 1 initiator (the active side), 2 responder
    static std::shared_ptr<EncryptionNegotiation> Create(uint32_t version,
        const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished);
    virtual ~EncryptionNegotiation();
    virtual void RequestEncryption();   // the initiator starts
};

} // namespace rdnetwork
