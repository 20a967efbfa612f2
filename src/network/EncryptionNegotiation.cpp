#include "network/EncryptionNegotiation.h"

namespace rdnetwork {

std::shared_ptr<EncryptionNegotiation> EncryptionNegotiation::Create(uint32_t, const std::shared_ptr<RDSessionInformation>&,
                                                                     uint32_t, Finished)
{
    return std::make_shared<EncryptionNegotiation>();
}

EncryptionNegotiation::~EncryptionNegotiation() = default;

void EncryptionNegotiation::RequestEncryption() {}

} // namespace rdnetwork
