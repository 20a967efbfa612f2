// One-shot SHA-2 digests: fed byte buffers or strings, finished by the first GetDigest, after
// which input is ignored. Made by the hash factory of the secure connection and by the login.
#pragma once

#include "core/ByteBuffer.h"

#include <memory>
#include <string>

namespace CryptoPP {
class HashTransformation;
} // namespace CryptoPP

namespace rdencrypt {

class CryptoHash {
public:
    virtual ~CryptoHash();
    CryptoHash(const CryptoHash&) = delete;
    CryptoHash& operator=(const CryptoHash&) = delete;

    void Update(const rdhelper::ByteBuffer& bytes);
    // The string's bytes without a terminator.
    void Update(const std::string& bytes);
    // Finishes on the first call; each call returns a new copy of the digest.
    rdhelper::ByteBuffer GetDigest();
    // A hash in the same state, fed and finished apart from this one.
    std::shared_ptr<CryptoHash> Copy() const;

protected:
    explicit CryptoHash(std::unique_ptr<CryptoPP::HashTransformation> hash);

private:
    void Feed(const uint8_t* data, size_t length);

    std::unique_ptr<CryptoPP::HashTransformation> m_hash;
    rdhelper::ByteBuffer m_digest;
};

class CryptoHashSHA2_256 : public CryptoHash {
public:
    static constexpr uint32_t kDigestLength = 32;
    CryptoHashSHA2_256();
};

class CryptoHashSHA2_512 : public CryptoHash {
public:
    static constexpr uint32_t kDigestLength = 64;
    CryptoHashSHA2_512();
};

} // namespace rdencrypt
