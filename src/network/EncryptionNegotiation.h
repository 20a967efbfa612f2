// One agreement on a session's key with the partner, as the session's routing handler sees it:
// made for the session's record and role once the partner has identified itself, started on the
// active side, and reporting its result once through the callable it was given. The versions
// derive from NegotiateEncryptionBase.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdnetwork {

class RDSessionInformation;

class EncryptionNegotiation {  // one negotiation of one session; owned through shared_ptr
public:
    using Finished = std::function<void(bool success)>;

    static constexpr uint32_t kVersion1 = 1;
    static constexpr uint32_t kVersion2 = 2;
    static constexpr uint32_t kRoleInitiator = 1;
    static constexpr uint32_t kRoleResponder = 2;

    // Values of the record's EncryptionStatus.
    static constexpr uint32_t kStatusNoKey = 0;
    static constexpr uint32_t kStatusKeyInPlace = 1;
    static constexpr uint32_t kStatusSetBySessionSetUp = 2;
    static constexpr uint32_t kStatusAwaitingConfirmation = 3;

    // Transport commands of the negotiation.
    static constexpr uint16_t kCmdRequestEncryption = 93;
    static constexpr uint16_t kCmdConfirmEncryption = 94;
    static constexpr uint16_t kCmdEncryptionRequestFailed = 95;
    static constexpr uint16_t kCmdRequestNoEncryption = 96;
    static constexpr uint16_t kCmdRequestEncryption2 = 114;

    // version 1 or 2; role 1 initiator (the active side), 2 responder. Any other version, or no
    // session, gives an empty pointer and connects nothing. The caller keeps the only owning
    // pointer; once it lets go, the negotiation no longer sees the session's commands.
    static std::shared_ptr<EncryptionNegotiation> Create(uint32_t version,
        const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished);
    virtual ~EncryptionNegotiation();
    virtual void RequestEncryption();   // the initiator starts
};

} // namespace rdnetwork
