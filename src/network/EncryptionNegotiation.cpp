/*
 * Chooses the negotiation class for a protocol version and hooks it up to the session's incoming
 * commands before handing it out. A missing session or a version other than the two known ones
 * gives null, and then the finished callable is never called.
 */
#include "network/EncryptionNegotiation.h"

#include "network/EncryptionNegotiationBase.h"
#include "network/NegotiateEncryptionV1.h"
#include "network/NegotiateEncryptionV2.h"
#include "network/RDSessionInformation.h"

namespace rdnetwork {

std::shared_ptr<EncryptionNegotiation> EncryptionNegotiation::Create(uint32_t version,
                                                                     const std::shared_ptr<RDSessionInformation>& session,
                                                                     uint32_t role, Finished finished)
{
    if (!session)
        return nullptr;
    std::shared_ptr<NegotiateEncryptionBase> negotiation;
    if (version == kVersion1)
        negotiation = std::make_shared<NegotiateEncryptionV1>(session, role, std::move(finished));
    else if (version == kVersion2)
        negotiation = NegotiateEncryptionV2::Create(session, role, std::move(finished));
    else
        return nullptr;
    // Needs the finished shared_ptr, because the filter tracks the object weakly; a constructor
    // could not do this yet.
    NegotiateEncryptionBase::ConnectFilter(negotiation);
    return negotiation;
}

EncryptionNegotiation::~EncryptionNegotiation() = default;

void EncryptionNegotiation::RequestEncryption() {}

} // namespace rdnetwork
