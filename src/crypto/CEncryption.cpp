#include "crypto/CEncryption.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/BlockChecksum.h"
#include "crypto/LegacyKeyBlob.h"
#include "crypto/MasterKeyBlobs.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "ipc/Base64.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace rdhelper {

namespace {

using Encryptor = CryptoPP::RSAES_PKCS1v15_Encryptor;
using Decryptor = CryptoPP::RSAES_PKCS1v15_Decryptor;
using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Signer;
using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier;

constexpr uint32_t PublicExponent = 65537;
constexpr uint32_t ChecksumSize = 4;

struct OwnKeys {
    CryptoPP::RSA::PrivateKey exchange;
    CryptoPP::RSA::PrivateKey signature;
};

// Replaced as a whole, so a reader's snapshot never changes under it.
std::mutex g_ownKeysMutex;
std::shared_ptr<const OwnKeys> g_ownKeys;

std::shared_ptr<const OwnKeys> OwnKeysSnapshot()
{
    std::lock_guard lock(g_ownKeysMutex);
    return g_ownKeys;
}

void InstallOwnKeys(std::shared_ptr<const OwnKeys> keys)
{
    std::lock_guard lock(g_ownKeysMutex);
    g_ownKeys = std::move(keys);
}

const CryptoPP::RSA::PrivateKey& OwnKey(const OwnKeys& keys, int keyKind)
{
    return keyKind == CEncryption::KeyKindSignature ? keys.signature : keys.exchange;
}

template <class Key>
bool ValidateWithSharedPool(const Key& key, unsigned level)
{
    try {
        auto shared = GetSharedRandomPool();
        return key.Validate(shared.Pool(), level);
    } catch (const std::exception&) {
        return false;
    }
}

uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

void LogError(const std::wstring& text, int level = LogLevel::Error)
{
    RD_LOG(level, text);
}

} // namespace

struct CEncryption::PeerKeys {
    std::optional<CryptoPP::RSA::PublicKey> exchange;
    std::optional<CryptoPP::RSA::PublicKey> signature;
};

namespace {

bool ReadPeerKey(const uint8_t* blob, uint32_t length, std::optional<CryptoPP::RSA::PublicKey>& slot)
{
    if (blob == nullptr || length <= CEncryption::BlobHeaderSize) {
        LogError(L"Failed: not enough data!");
        return false;
    }
    auto key = legacyblob::ReadPublicKey(blob, length);
    if (!key || key->GetModulus().BitCount() > CEncryption::MaxPeerKeyBits || !ValidateWithSharedPool(*key, 1)) {
        LogError(L"Key failed sanity check!");
        return false;
    }
    slot = std::move(*key);
    return true;
}

} // namespace

CEncryption::CEncryption() : m_peer(std::make_unique<PeerKeys>()) {}

CEncryption::CEncryption(const CEncryption& other) : m_peer(std::make_unique<PeerKeys>(*other.m_peer)) {}

CEncryption& CEncryption::operator=(const CEncryption& other)
{
    if (this != &other)
        *m_peer = *other.m_peer;
    return *this;
}

CEncryption::~CEncryption() = default;

void CEncryption::LoadMasterKeys(bool useTestKeys)
{
    const MasterKeyBlobs blobs = MasterKeyBlobs::Current(useTestKeys);
    ReadPeerKey(blobs.exchange.data(), uint32_t(blobs.exchange.size()), m_peer->exchange);
    ReadPeerKey(blobs.signature.data(), uint32_t(blobs.signature.size()), m_peer->signature);
}

bool CEncryption::ReadPartnerPublicKey(const uint8_t* blob, uint32_t length)
{
    RD_LOG(LogLevel::Verbose, L"Reading partners public key");
    return ReadPeerKey(blob, length, m_peer->exchange);
}

bool CEncryption::ReadPartnerSignatureKey(const uint8_t* blob, uint32_t length)
{
    RD_LOG(LogLevel::Verbose, L"Reading partners signature key");
    return ReadPeerKey(blob, length, m_peer->signature);
}

bool CEncryption::RSAEncrypt(uint8_t* buffer, uint32_t& length, uint32_t capacity) const
{
    if (!m_peer->exchange || (length != 0 && buffer == nullptr))
        return false;
    try {
        auto shared = GetSharedRandomPool();
        auto& pool = shared.Pool();
        if (!m_peer->exchange->Validate(pool, 0))
            return false;
        Encryptor encryptor(*m_peer->exchange);
        const size_t maxPlain = encryptor.FixedMaxPlaintextLength();
        const size_t block = encryptor.FixedCiphertextLength();
        if (maxPlain == 0)
            return false;
        std::vector<uint8_t> cipher;
        cipher.reserve(std::min<uint64_t>(capacity, (uint64_t(length) + maxPlain - 1) / maxPlain * block));
        for (uint64_t offset = 0; offset < length; offset += maxPlain) {
            if (cipher.size() + block > capacity) {
                LogError(L"EncryptRSA: output buffer too small");
                return false;
            }
            const size_t piece = size_t(std::min<uint64_t>(maxPlain, length - offset));
            const size_t at = cipher.size();
            cipher.resize(at + block);
            encryptor.Encrypt(pool, buffer + offset, piece, cipher.data() + at);
            std::reverse(cipher.begin() + at, cipher.end());
        }
        std::copy(cipher.begin(), cipher.end(), buffer);
        length = uint32_t(cipher.size());
        return true;
    } catch (const std::exception& e) {
        LogException(L"Encryption.RSAEncrypt", e);
        return false;
    }
}

bool CEncryption::RSADecrypt(uint8_t* buffer, uint32_t& length)
{
    const auto own = OwnKeysSnapshot();
    if (!own || (length != 0 && buffer == nullptr)) {
        LogError(L"RSADecrypt: invalid private key");
        return false;
    }
    try {
        auto shared = GetSharedRandomPool();
        auto& pool = shared.Pool();
        if (!own->exchange.Validate(pool, 0)) {
            LogError(L"RSADecrypt: invalid private key");
            return false;
        }
        Decryptor decryptor(own->exchange);
        const size_t block = decryptor.FixedCiphertextLength();
        std::vector<uint8_t> cipher(block);
        std::vector<uint8_t> plain(decryptor.FixedMaxPlaintextLength());
        std::vector<uint8_t> out;
        out.reserve(length);
        for (uint64_t offset = 0; offset < length; offset += block) {
            const size_t step = size_t(std::min<uint64_t>(block, length - offset));
            std::reverse_copy(buffer + offset, buffer + offset + step, cipher.begin());
            const CryptoPP::DecodingResult result = decryptor.Decrypt(pool, cipher.data(), step, plain.data());
            if (!result.isValidCoding)
                throw CryptoPP::Exception(CryptoPP::Exception::INVALID_DATA_FORMAT, "RSADecrypt: invalid cipher text");
            out.insert(out.end(), plain.begin(), plain.begin() + result.messageLength);
        }
        std::copy(out.begin(), out.end(), buffer);
        length = uint32_t(out.size());
        return true;
    } catch (const std::exception& e) {
        LogException(L"Encryption.RSADecrypt", e);
        return false;
    }
}

bool CEncryption::CreateSignature(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength)
{
    const auto own = OwnKeysSnapshot();
    if (!own || (length != 0 && data == nullptr))
        return false;
    try {
        auto shared = GetSharedRandomPool();
        auto& pool = shared.Pool();
        if (!own->signature.Validate(pool, 0))
            return false;
        Signer signer(own->signature);
        std::vector<uint8_t> signature(signer.SignatureLength());
        const size_t size = signer.SignMessage(pool, data, length, signature.data());
        if (out == nullptr || outLength < size) {
            outLength = 0;
            return false;
        }
        std::reverse_copy(signature.begin(), signature.begin() + size, out);
        outLength = uint32_t(size);
        return true;
    } catch (const std::exception& e) {
        LogException(L"Encryption.CreateSignature", e);
        return false;
    }
}

bool CEncryption::VerifySignature(const uint8_t* data, uint32_t length, uint8_t* signature,
                                  uint32_t signatureLength) const
{
    if (!m_peer->signature || !ValidateWithSharedPool(*m_peer->signature, 0)) {
        LogError(L"Invalid signature key");
        return false;
    }
    if ((length != 0 && data == nullptr) || (signatureLength != 0 && signature == nullptr))
        return false;
    std::reverse(signature, signature + signatureLength);
    bool verified = false;
    try {
        Verifier verifier(*m_peer->signature);
        verified = verifier.VerifyMessage(data, length, signature, signatureLength);
    } catch (const std::exception&) {
        verified = false;
    }
    if (!verified)
        LogError(L"Failed to verify signature!");
    return verified;
}

int CEncryption::EncryptAndSign(uint8_t* buffer, uint32_t& length, uint32_t capacity) const
{
    if (uint64_t(length) + 4 > capacity || (length != 0 && buffer == nullptr))
        return EnvelopeEncryptionFailed;
    std::vector<uint8_t> envelope(capacity);
    std::copy(buffer, buffer + length, envelope.begin() + 4);
    uint32_t cipherLength = length;
    if (!RSAEncrypt(envelope.data() + 4, cipherLength, capacity - 4))
        return EnvelopeEncryptionFailed;
    StoreLE32(envelope.data(), cipherLength);
    // No room left for the signature length field is a signing failure, not a wrap-around.
    if (uint64_t(cipherLength) + 8 > capacity)
        return EnvelopeSigningFailed;
    uint32_t signatureLength = capacity - cipherLength - 8;
    if (!CreateSignature(envelope.data() + 4, cipherLength, envelope.data() + cipherLength + 8, signatureLength))
        return EnvelopeSigningFailed;
    StoreLE32(envelope.data() + cipherLength + 4, signatureLength);
    const uint32_t total = cipherLength + signatureLength + 8;
    std::copy(envelope.begin(), envelope.begin() + total, buffer);
    length = total;
    return EnvelopeEncrypted;
}

int CEncryption::DecryptAndVerifySign(uint8_t* buffer, uint32_t& length, bool verify) const
{
    const uint64_t total = length;
    if (buffer == nullptr || total < 4)
        return EnvelopeDecryptionFailed;
    const uint64_t cipherLength = LoadLE32(buffer);
    if (cipherLength < 1 || cipherLength + 4 > total || total - cipherLength - 4 < 4)
        return EnvelopeDecryptionFailed;
    const uint64_t signatureLength = LoadLE32(buffer + cipherLength + 4);
    if (signatureLength > total - cipherLength - 8)
        return EnvelopeDecryptionFailed;
    if (verify && !VerifySignature(buffer + 4, uint32_t(cipherLength), buffer + cipherLength + 8, uint32_t(signatureLength)))
        return EnvelopeDecryptionFailed;
    std::vector<uint8_t> plain(buffer + 4, buffer + 4 + cipherLength);
    uint32_t plainLength = uint32_t(cipherLength);
    if (!RSADecrypt(plain.data(), plainLength))
        return EnvelopeDecryptionFailed;
    std::copy(plain.begin(), plain.begin() + plainLength, buffer);
    length = plainLength;
    return EnvelopeDecrypted;
}

bool CEncryption::DeCryptBCommand(uint8_t*& data, uint32_t& length, const SessionKeyPtr& sessionKey)
{
    if (length % RsaBlockSize == 0) {
        if (!RSADecrypt(data, length)) {
            LogError(L"CEncryption::DeCryptBCommand(): decrypt CMD_BUDDY_ENCRYPTED failed!", LogLevel::Critical);
            return false;
        }
        return true;
    }
    if (!sessionKey) {
        LogError(L"CEncryption::DeCryptBCommand(): sessionKey is NULL", LogLevel::Critical);
        return false;
    }
    if (length < ChecksumSize || data == nullptr) {
        LogError(L"CEncryption::DeCryptBCommand(): no checksum");
        return false;
    }
    const uint32_t stored = LoadLE32(data);
    data += ChecksumSize;
    length -= ChecksumSize;
    if (!DecryptWithSessionKey(data, length, *sessionKey)) {
        LogError(L"CEncryption::DeCryptBCommand(): payload is not a whole number of blocks");
        return false;
    }
    const uint32_t computed = ComputeBlockChecksum(data, length);
    if (computed != stored) {
        if (GetLogLevel() <= LogLevel::Error)
            Log(boost::wformat(L"CEncryption::DeCryptBCommand(): decrypt checksum error, dataChecksum = %1% checksum = %2%")
                    % computed % stored,
                LogLevel::Error);
        return false;
    }
    return true;
}

bool CEncryption::ExportPublicKey(int keyKind, uint8_t* out, uint32_t& length)
{
    const auto own = OwnKeysSnapshot();
    if (!own || out == nullptr || length < PublicKeyBlobSize)
        return false;
    uint8_t blob[PublicKeyBlobSize];
    const uint32_t algorithm = keyKind == KeyKindSignature ? SignatureKeyAlgorithm : ExchangeKeyAlgorithm;
    if (!legacyblob::WritePublicKey(CryptoPP::RSA::PublicKey(OwnKey(*own, keyKind)), algorithm, blob))
        return false;
    std::memcpy(out, blob, PublicKeyBlobSize);
    length = PublicKeyBlobSize;
    return true;
}

void CEncryption::GeneratePrivateKeys()
{
    RD_LOG(LogLevel::Info, L"Generating new RSA private/public key pair");
    try {
        RDAutoSeededRandomPool pool(false, 32);
        auto keys = std::make_shared<OwnKeys>();
        keys->exchange.Initialize(pool, KeyBits, PublicExponent);
        keys->signature.Initialize(pool, KeyBits, PublicExponent);
        InstallOwnKeys(std::move(keys));
    } catch (const std::exception& e) {
        LogException(L"Encryption.GeneratePrivateKeys", e);
    }
    SetMasterKeysChanged(true);
}

namespace {
std::atomic<bool> g_MasterKeysChanged{false};
}

bool CEncryption::GetMasterKeysChanged()
{
    return g_MasterKeysChanged;
}

void CEncryption::SetMasterKeysChanged(bool changed)
{
    g_MasterKeysChanged = changed;
}

bool CEncryption::SetPrivateKeys(const uint8_t* exchangeKey, uint32_t exchangeLength, const uint8_t* signatureKey,
                                 uint32_t signatureLength)
{
    auto keys = std::make_shared<OwnKeys>();
    try {
        if (exchangeKey == nullptr || signatureKey == nullptr)
            throw CryptoPP::Exception(CryptoPP::Exception::INVALID_ARGUMENT, "no key data");
        CryptoPP::ArraySource exchange(exchangeKey, exchangeLength, true);
        keys->exchange.Load(exchange);
        CryptoPP::ArraySource signature(signatureKey, signatureLength, true);
        keys->signature.Load(signature);
    } catch (const std::exception& e) {
        LogException(L"Encryption.SetPrivateKeys", e);
        return false;
    }
    if (!ValidateWithSharedPool(keys->exchange, 1) || !ValidateWithSharedPool(keys->signature, 1)) {
        LogError(L"Validation of saved private key failed!");
        return false;
    }
    InstallOwnKeys(std::move(keys));
    return true;
}

bool CEncryption::SavePrivateKey(int keyKind, uint8_t* out, uint32_t& length)
{
    const auto own = OwnKeysSnapshot();
    if (!own || out == nullptr)
        return false;
    const CryptoPP::RSA::PrivateKey& key = OwnKey(*own, keyKind);
    if (!ValidateWithSharedPool(key, 0))
        return false;
    try {
        CryptoPP::ByteQueue stored;
        key.Save(stored);
        const uint32_t room = length;
        length = uint32_t(stored.Get(out, room));
        return stored.MaxRetrievable() == 0 && length < room;
    } catch (const std::exception& e) {
        LogException(L"Encryption.SavePrivateKey", e);
        return false;
    }
}

bool CEncryption::HasPrivateKeys()
{
    return OwnKeysSnapshot() != nullptr;
}

int32_t CEncryption::GetPublicKeyChecksum()
{
    uint8_t exchange[PublicKeyBlobSize];
    uint8_t signature[PublicKeyBlobSize];
    uint32_t exchangeLength = PublicKeyBlobSize;
    uint32_t signatureLength = PublicKeyBlobSize;
    if (!ExportPublicKey(0, exchange, exchangeLength) || !ExportPublicKey(KeyKindSignature, signature, signatureLength))
        return 0;
    return int32_t(uint32_t(ComputeByteSum(exchange, exchangeLength)) + uint32_t(ComputeByteSum(signature, signatureLength)));
}

bool CEncryption::DecryptWithPrivateKeyBlob(const std::wstring& cipherText, std::wstring& plainText,
                                            const uint8_t* blob, uint32_t blobLength)
{
    const auto key = legacyblob::ReadPrivateKey(blob, blobLength);
    if (!key || !ValidateWithSharedPool(*key, 1)) {
        LogError(L"Could not parse private key BLOB");
        return false;
    }
    if (!ValidateWithSharedPool(*key, 0)) {
        LogError(L"RSADecrypt: invalid private key");
        return false;
    }
    // Any failure of the decryption itself is reported like the others: this is a bool API.
    try {
        std::string cipher = Base64Decode(WStringToUtf8(cipherText));
        std::reverse(cipher.begin(), cipher.end());
        Decryptor decryptor(*key);
        std::vector<uint8_t> plain(decryptor.FixedMaxPlaintextLength());
        CryptoPP::DecodingResult result;
        {
            auto shared = GetSharedRandomPool();
            result = decryptor.Decrypt(shared.Pool(), reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(),
                                       plain.data());
        }
        if (!result.isValidCoding) {
            LogError(L"CEncryption::DecryptWithPrivateKeyBlob: decryption failed");
            return false;
        }
        plainText = Utf82WString(std::string(plain.begin(), plain.begin() + result.messageLength));
        return true;
    } catch (const std::exception& e) {
        LogException(L"Encryption.DecryptWithPrivateKeyBlob", e);
        return false;
    }
}

} // namespace rdhelper
