/*
 * Wraps a Crypto++ hash object and keeps its digest once computed. All input passes through Feed,
 * which accepts it only while the stored digest is empty, so that buffer also serves as the
 * finished mark.
 */
#include "crypto/CryptoHash.h"

#include <cryptopp/sha.h>

namespace rdencrypt {

CryptoHash::CryptoHash(std::unique_ptr<CryptoPP::HashTransformation> hash) : m_hash(std::move(hash)) {}

CryptoHash::~CryptoHash() = default;

void CryptoHash::Feed(const uint8_t* data, size_t length)
{
    if (m_digest.IsEmpty() && length != 0)
        m_hash->Update(data, length);
}

void CryptoHash::Update(const rdhelper::ByteBuffer& bytes) { Feed(bytes.GetData().get(), bytes.GetLength()); }

void CryptoHash::Update(const std::string& bytes) { Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

rdhelper::ByteBuffer CryptoHash::GetDigest()
{
    if (m_digest.IsEmpty()) {
        rdhelper::ByteBuffer digest(m_hash->DigestSize());
        // Crypto++ restarts a hash object after Final, so a second call would give the digest of
        // no input; storing the result prevents that.
        m_hash->Final(digest.GetData().get());
        m_digest = std::move(digest);
    }
    return rdhelper::ByteBuffer(m_digest, false);
}

std::shared_ptr<CryptoHash> CryptoHash::Copy() const
{
    // Clone carries over the input fed so far but returns a more general base pointer, hence the
    // cast.
    std::unique_ptr<CryptoPP::HashTransformation> hash(dynamic_cast<CryptoPP::HashTransformation*>(m_hash->Clone()));
    std::shared_ptr<CryptoHash> copy(new CryptoHash(std::move(hash)));
    // Without the stored digest, a copy of a finished hash would count as unfinished.
    copy->m_digest = rdhelper::ByteBuffer(m_digest, false);
    return copy;
}

CryptoHashSHA2_256::CryptoHashSHA2_256() : CryptoHash(std::make_unique<CryptoPP::SHA256>()) {}

CryptoHashSHA2_512::CryptoHashSHA2_512() : CryptoHash(std::make_unique<CryptoPP::SHA512>()) {}

} // namespace rdencrypt
