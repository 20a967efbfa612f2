// The two keys a meeting's session-key blob of version 3 needs, from the secure channel: this
// machine's own signature key and the partner's certificate key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdencrypt {
class CryptoKey;
class SecureNetwork;
} // namespace rdencrypt

namespace rdnetwork::CGatewaySession {

// Own signature key first, the partner's public key second; either may be null.
using KeyPairCallback =
    std::function<void(const std::shared_ptr<rdencrypt::CryptoKey>&, const std::shared_ptr<rdencrypt::CryptoKey>&)>;

// Calls done exactly once: with null keys at once when no front can be made (no machine
// settings), and also when the front drops a request without answering it.
void GetSecureNetworkKeys(uint32_t partnerID, KeyPairCallback done);
// The same over a given front, which is kept alive until the chain ends.
void GetSecureNetworkKeys(const std::shared_ptr<rdencrypt::SecureNetwork>& secureNetwork, uint32_t partnerID,
                          KeyPairCallback done);

} // namespace rdnetwork::CGatewaySession
