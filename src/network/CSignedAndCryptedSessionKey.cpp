/*
 * Builds and opens the versioned blobs that carry a session cipher's key and IV between two
 * clients. The Create() functions lay out IDs and key material, sign them, encrypt the result and
 * put a version number in front. On the way back FromBinaryData() picks the class by that number,
 * and DecryptAndCheck() undoes the steps in the order length, decryption, IDs, signature, key
 * installation, stopping at the first that fails. Outcomes are kept in m_State, so a caller reads
 * the state before it uses the blob or the cipher. Local buffers that held plain key bytes are
 * overwritten.
 */
#include "network/CSignedAndCryptedSessionKey.h"

#include "core/ByteBuffer.h"
#include "core/Logging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "crypto/CSymmetricEncryption.h"
#include "crypto/CipherStoredData.h"
#include "crypto/SignatureRSA.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

namespace rdnetwork {

namespace {

constexpr uint32_t kVersionSize = 4;
constexpr uint32_t kKeyOffset = 8;
constexpr uint32_t kSignatureSizeV1 = 128;
constexpr uint32_t kSignatureSizeV3 = 256;
// What follows the version number has a fixed size: 260 - 4 = 256 bytes in version 1 and 516 - 4 =
// 512 in version 3. A cipher text of another length is refused when a blob is made, which lets the
// readers insist on the exact blob size.
constexpr uint32_t kCipherTextSizeV1 = CSignedAndCryptedSessionKey::kBlobSizeV1 - kVersionSize;
constexpr uint32_t kCipherTextSizeV3 = CSignedAndCryptedSessionKey::kBlobSizeV3 - kVersionSize;

// Written byte by byte, lowest first, so the blob is the same on hosts of either byte order:
// version 3 becomes 03 00 00 00.
void PutU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at)
{
    // Widened before the shift: a byte of 0x80 or more would, as a promoted int, be shifted into
    // the sign bit.
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Key material must not linger in freed memory.
void Wipe(uint8_t* data, size_t length)
{
    // The volatile access keeps the compiler from dropping these stores as writes to memory that
    // nobody reads again.
    volatile uint8_t* bytes = data;
    while (length--)
        *bytes++ = 0;
}

// Covers early returns and exceptions as well as the normal end. It does not own `data`, so it has
// to be declared after the buffer's owner: destruction runs in reverse, and the wipe then comes
// before the memory is released.
struct WipeOnExit {
    uint8_t* data;
    size_t length;
    ~WipeOnExit() { Wipe(data, length); }
};

void LogError(const std::wstring& text)
{
    RD_LOG(rdhelper::LogLevel::Error, text);
}

// The sender and receiver IDs at the start of a decrypted signed part; the sender is compared first.
int32_t CheckIDs(const uint8_t* plain, uint32_t senderID, uint32_t receiverID)
{
    if (GetU32(plain) != senderID)
        return CSignedAndCryptedSessionKey::StateWrongSender;
    if (GetU32(plain + 4) != receiverID)
        return CSignedAndCryptedSessionKey::StateWrongReceiver;
    return CSignedAndCryptedSessionKey::StateReady;
}

// The IDs and the cipher's encryption key and IV into the first 56 bytes of `out`.
bool WriteSignedPart(uint8_t* out, uint32_t senderID, uint32_t receiverID, const rdhelper::CSymmetricEncryption* cipher)
{
    PutU32(out, senderID);
    PutU32(out + 4, receiverID);
    // In: the room for key and IV; out: the bytes written. Demanding the exact size keeps a cipher
    // with shorter key material from being signed with an unfilled remainder. The 8 bytes of IDs
    // and 48 of key material make up the 56 signed ones.
    uint32_t room = rdhelper::CAESEncryption::KeyMaterialSize;
    return cipher && cipher->GetKey(out + kKeyOffset, room) && room == rdhelper::CAESEncryption::KeyMaterialSize;
}

} // namespace

bool CSignedAndCryptedSessionKey::InstallCipher(const uint8_t* signedPart)
{
    // The new cipher is in m_Cipher before the key import has succeeded, so a non-null
    // GetEncryption() proves nothing by itself; the callers turn a false result into
    // StateWrongData.
    m_Cipher = std::make_shared<rdhelper::CAESEncryption>();
    return m_Cipher->SetKey(signedPart + kKeyOffset, rdhelper::CAESEncryption::KeyMaterialSize);
}

std::shared_ptr<CSignedAndCryptedSessionKey> SignedAndCryptedSessionKey::FromBinaryData(
    uint32_t length, const std::shared_ptr<uint8_t[]>& data)
{
    // Fewer than 4 bytes cannot hold the version number that is read next.
    if (length <= kVersionSize - 1 || !data)
        return std::make_shared<CSignedAndCryptedSessionKey>();

    std::shared_ptr<CSignedAndCryptedSessionKey> key;
    const uint32_t version = GetU32(data.get());
    switch (version) {
    case 1:
        key = std::make_shared<CSignedAndCryptedSessionKeyV1>();
        key->m_State = CSignedAndCryptedSessionKey::StateLoaded;
        break;
    case 2:
        key = std::make_shared<CSignedAndCryptedSessionKeyV2>();
        key->m_State = CSignedAndCryptedSessionKey::StateWrongData;
        LogError(L"SignedAndCryptedSessionKey::FromBinaryData(): unexpected version 2");
        break;
    case 3:
        key = std::make_shared<CSignedAndCryptedSessionKeyV3>();
        key->m_State = CSignedAndCryptedSessionKey::StateLoaded;
        break;
    default:
        key = std::make_shared<CSignedAndCryptedSessionKey>();
        key->m_State = CSignedAndCryptedSessionKey::StateUnknownVersion;
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"SignedAndCryptedSessionKey::FromBinaryData(): unknown version %1%") % version);
        break;
    }
    // Attached for unknown and unexpected versions too, so the caller can still get at the bytes.
    // The length is not judged here; DecryptAndCheck() compares it with the exact blob size.
    key->SetBinaryData(length, data);
    return key;
}

// Version 1

int32_t CSignedAndCryptedSessionKeyV1::CreateSignedData(uint32_t senderID, uint32_t receiverID,
                                                        const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher,
                                                        uint32_t& length, std::shared_ptr<uint8_t[]>& data)
{
    std::shared_ptr<uint8_t[]> bytes(new uint8_t[kSignedDataSizeV1]());
    if (!WriteSignedPart(bytes.get(), senderID, receiverID, cipher.get())) {
        Wipe(bytes.get(), kSignedDataSizeV1);
        return StateWrongData;
    }
    // Capacity in, signature length out. The signature goes directly behind the part it covers, at
    // offset 56, and 56 + 128 gives the 184 bytes; a signature of another size would not fit that
    // layout and is refused.
    uint32_t room = kSignatureSizeV1;
    if (!rdhelper::CEncryption::CreateSignature(bytes.get(), kSignedPartSize, bytes.get() + kSignedPartSize, room) ||
        room != kSignatureSizeV1) {
        Wipe(bytes.get(), kSignedDataSizeV1);
        LogError(L"CSignedAndCryptedSessionKeyV1::CreateSignedData: CreateSignature failed");
        return StateSignatureFailed;
    }
    // The output arguments are set on success only; after another result the caller's length and
    // data are as before.
    length = kSignedDataSizeV1;
    data = std::move(bytes);
    return StateReady;
}

std::shared_ptr<CSignedAndCryptedSessionKeyV1> CSignedAndCryptedSessionKeyV1::Create(
    const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher, uint32_t senderID, uint32_t receiverID)
{
    auto key = std::make_shared<CSignedAndCryptedSessionKeyV1>();
    uint32_t signedLength = 0;
    std::shared_ptr<uint8_t[]> signedData;
    key->m_State = CreateSignedData(senderID, receiverID, cipher, signedLength, signedData);
    // StateReady also implies that `cipher` is not null, as WriteSignedPart() refuses a null one;
    // the RSAEncrypt() call below relies on it.
    if (key->m_State != StateReady)
        return key;
    const WipeOnExit wipeSigned{signedData.get(), signedLength};

    // The encryption works in place: 184 plain bytes go in at offset 4 and 256 bytes come out, so
    // the blob needs its full 260 bytes from the start.
    std::shared_ptr<uint8_t[]> blob(new uint8_t[kBlobSizeV1]());
    PutU32(blob.get(), 1);
    std::memcpy(blob.get() + kVersionSize, signedData.get(), signedLength);
    uint32_t length = signedLength;
    // A receiver key of another size than the legacy 1024 bits gives a cipher text the blob
    // cannot carry.
    if (!cipher->RSAEncrypt(blob.get() + kVersionSize, length, kCipherTextSizeV1) || length != kCipherTextSizeV1) {
        // The blob may still contain the plain key at this point, or part of it.
        Wipe(blob.get(), kBlobSizeV1);
        key->m_State = StateCryptFailed;
        return key;
    }
    key->SetBinaryData(kBlobSizeV1, std::move(blob));
    return key;
}

void CSignedAndCryptedSessionKeyV1::DecryptAndCheck(const rdhelper::CEncryption& cipher, uint32_t senderID,
                                                    uint32_t receiverID)
{
    // The exact length guards the fixed-size copy below, since FromBinaryData() accepts a blob of
    // just 4 bytes.
    if (m_DataLength != kBlobSizeV1 || !m_Data) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CSignedAndCryptedSessionKeyV1::DecryptAndCheck(): wrong datalen=%1%") % m_DataLength);
        m_State = StateWrongData;
        return;
    }
    // Decrypted in a copy: the blob's bytes are shared with whoever handed them in.
    uint8_t plain[kCipherTextSizeV1];
    const WipeOnExit wipe{plain, sizeof plain};
    std::memcpy(plain, m_Data.get() + kVersionSize, kCipherTextSizeV1);
    // Shrinks from 256 to the 184 bytes of signed data when the decryption succeeds; with another
    // length the offsets used below do not apply.
    uint32_t length = kCipherTextSizeV1;
    if (!rdhelper::CEncryption::RSADecrypt(plain, length)) {
        m_State = StateCryptFailed;
        return;
    }
    if (length != kSignedDataSizeV1) {
        m_State = StateWrongData;
        return;
    }
    m_State = CheckIDs(plain, senderID, receiverID);
    if (m_State != StateReady)
        return;
    if (!cipher.VerifySignature(plain, kSignedPartSize, plain + kSignedPartSize, kSignatureSizeV1)) {
        LogError(L"CSignedAndCryptedSessionKeyV1::DecryptAndCheck: VerifySignature failed");
        m_State = StateSignatureFailed;
        return;
    }
    // Reached after the IDs and the signature have been accepted, so a blob refused earlier leaves
    // m_Cipher untouched.
    m_State = InstallCipher(plain) ? StateReady : StateWrongData;
}

// Version 2

std::shared_ptr<CSignedAndCryptedSessionKeyV2> CSignedAndCryptedSessionKeyV2::Create(
    const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher, uint32_t senderID, uint32_t receiverID,
    const std::shared_ptr<rdhelper::CSymmetricEncryption>& sharedCipher)
{
    auto key = std::make_shared<CSignedAndCryptedSessionKeyV2>();
    uint32_t signedLength = 0;
    std::shared_ptr<uint8_t[]> signedData;
    key->m_State = CSignedAndCryptedSessionKeyV1::CreateSignedData(senderID, receiverID, cipher, signedLength,
                                                                    signedData);
    if (key->m_State != StateReady)
        return key;
    const WipeOnExit wipeSigned{signedData.get(), signedLength};

    std::shared_ptr<uint8_t[]> blob(new uint8_t[kBlobSizeV2]());
    PutU32(blob.get(), 2);
    std::memcpy(blob.get() + kVersionSize, signedData.get(), signedLength);
    // The length does not change here, hence the blob of 4 + 184 = 188 bytes. A missing shared
    // cipher counts as a failed encryption, and the blob, which then still holds the plain key, is
    // wiped.
    if (!sharedCipher || !sharedCipher->Crypt(blob.get() + kVersionSize, signedLength, 0)) {
        Wipe(blob.get(), kBlobSizeV2);
        key->m_State = StateCryptFailed;
        return key;
    }
    key->SetBinaryData(kBlobSizeV2, std::move(blob));
    return key;
}

// Version 3

std::shared_ptr<CSignedAndCryptedSessionKeyV3> CSignedAndCryptedSessionKeyV3::Create(
    const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher, uint32_t senderID, uint32_t receiverID,
    const std::shared_ptr<rdencrypt::CryptoKey>& receiverPublicKey,
    const std::shared_ptr<rdencrypt::CryptoKey>& ownSignatureKey)
{
    auto key = std::make_shared<CSignedAndCryptedSessionKeyV3>();
    rdhelper::ByteBuffer plain(kSignedDataSizeV3);
    uint8_t* bytes = plain.GetData().get();
    const WipeOnExit wipe{bytes, kSignedDataSizeV3};
    if (!WriteSignedPart(bytes, senderID, receiverID, cipher.get())) {
        key->m_State = StateWrongData;
        return key;
    }

    // Each failing step stops here with its state: nothing half-made may pass as a blob.
    try {
        const rdhelper::ByteBuffer signature =
            rdencrypt::SignatureRSA_SHA2_512(ownSignatureKey).Sign(rdhelper::ByteBuffer(plain.GetData(), kSignedPartSize, true));
        // Checked before the copy, which reads 256 bytes from the signature whatever its length.
        if (signature.GetLength() != kSignatureSizeV3) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CSignedAndCryptedSessionKeyV3::Create(): signature of %1% bytes") %
                       signature.GetLength());
            key->m_State = StateSignatureFailed;
            return key;
        }
        std::memcpy(bytes + kSignedPartSize, signature.GetData().get(), kSignatureSizeV3);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CSignedAndCryptedSessionKeyV3::Create(): Sign()", e);
        key->m_State = StateSignatureFailed;
        return key;
    }

    rdhelper::ByteBuffer cipherText;
    try {
        cipherText = rdencrypt::CipherRSA(receiverPublicKey).Encrypt(plain);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CSignedAndCryptedSessionKeyV3::Create(): Encrypt()", e);
        key->m_State = StateCryptFailed;
        return key;
    }
    if (cipherText.GetLength() != kCipherTextSizeV3) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CSignedAndCryptedSessionKeyV3::Create(): cipher text of %1% bytes") %
                   cipherText.GetLength());
        key->m_State = StateCryptFailed;
        return key;
    }

    // Left uninitialised because the 4 + 512 bytes written next fill it completely.
    std::shared_ptr<uint8_t[]> blob(new uint8_t[kBlobSizeV3]);
    PutU32(blob.get(), 3);
    std::memcpy(blob.get() + kVersionSize, cipherText.GetData().get(), kCipherTextSizeV3);
    key->SetBinaryData(kBlobSizeV3, std::move(blob));
    key->m_State = StateReady;
    return key;
}

void CSignedAndCryptedSessionKeyV3::DecryptAndCheck(const std::shared_ptr<rdencrypt::CryptoKey>& senderSignatureKey,
                                                    const std::shared_ptr<rdencrypt::CryptoKey>& ownPrivateKey,
                                                    uint32_t senderID, uint32_t receiverID)
{
    if (m_DataLength != kBlobSizeV3 || !m_Data) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): wrong datalen=%1%") % m_DataLength);
        m_State = StateWrongData;
        return;
    }
    rdhelper::ByteBuffer plain;
    try {
        plain = rdencrypt::CipherRSA(ownPrivateKey)
                    .Decrypt(rdhelper::ByteBuffer(m_Data.get() + kVersionSize, kCipherTextSizeV3));
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Decrypt()", e);
        m_State = StateCryptFailed;
        return;
    }
    uint8_t* bytes = plain.GetData().get();
    // Uses the length that came out and stands before the size check, so a plaintext of the wrong
    // size is wiped too.
    const WipeOnExit wipe{bytes, plain.GetLength()};
    if (plain.GetLength() != kSignedDataSizeV3) {
        m_State = StateWrongData;
        return;
    }
    // A blob meant for another pair of clients ends here in state 5 or 6 without its signature
    // being looked at.
    m_State = CheckIDs(bytes, senderID, receiverID);
    if (m_State != StateReady)
        return;
    try {
        if (!rdencrypt::SignatureRSA_SHA2_512(senderSignatureKey)
                 .Verify(rdhelper::ByteBuffer(plain.GetData(), kSignedPartSize, true),
                         rdhelper::ByteBuffer(bytes + kSignedPartSize, kSignatureSizeV3))) {
            LogError(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck: Verify failed");
            m_State = StateSignatureFailed;
            return;
        }
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Verify()", e);
        m_State = StateSignatureFailed;
        return;
    }
    m_State = InstallCipher(bytes) ? StateReady : StateWrongData;
}

} // namespace rdnetwork
