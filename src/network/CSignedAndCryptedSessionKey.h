// The session cipher's key handed from one meeting participant to another: the sender's AES key
// and IV bound to both client IDs, signed by the sender and encrypted for the receiver, in a
// versioned blob. Version 1 uses the legacy 1024-bit RSA pairs, version 2 a cipher both sides
// already share, version 3 the 2048-bit signature key and the receiver's RSA key. Nothing throws:
// every operation ends in a state, and only state 1 after a check means the cipher is usable.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class CAESEncryption;
class CEncryption;
class CSymmetricEncryption;
} // namespace rdhelper

namespace rdencrypt {
class CryptoKey;
} // namespace rdencrypt

namespace rdnetwork {

class CSignedAndCryptedSessionKey {
public:
    enum State : int32_t {
        StateNone = 0,
        // Blob created, or blob checked and its cipher installed.
        StateReady = 1,
        StateCryptFailed = 2,
        // A blob or plaintext of the wrong length, a key that could not be exported or imported,
        // or a version-2 blob given to the reader.
        StateWrongData = 3,
        StateSignatureFailed = 4,
        StateWrongSender = 5,
        StateWrongReceiver = 6,
        StateUnknownVersion = 7,
        // Read from a blob and not yet checked.
        StateLoaded = 8,
    };

    // The signed part: sender ID, receiver ID, AES key and IV.
    static constexpr uint32_t kSignedPartSize = 56;
    static constexpr uint32_t kSignedDataSizeV1 = 184;
    static constexpr uint32_t kSignedDataSizeV3 = 312;
    static constexpr uint32_t kBlobSizeV1 = 260;
    static constexpr uint32_t kBlobSizeV2 = 188;
    static constexpr uint32_t kBlobSizeV3 = 516;

    // An object of no version: state 0 and no data.
    CSignedAndCryptedSessionKey() = default;

    int32_t GetState() const { return m_State; }
    int32_t GetVersion() const { return m_Version; }
    // Length and the bytes, shared with whoever handed them in.
    rdhelper::ByteArrayTuple GetBinaryData() const { return {m_DataLength, m_Data}; }
    // The cipher a successful check installed; its first context holds the sender's key and IV.
    std::shared_ptr<rdhelper::CAESEncryption> GetEncryption() const { return m_Cipher; }

protected:
    explicit CSignedAndCryptedSessionKey(int32_t version) : m_Version(version) {}

    void SetBinaryData(uint32_t length, std::shared_ptr<uint8_t[]> data)
    {
        m_DataLength = length;
        m_Data = std::move(data);
    }
    // Installs a new cipher and loads the key and IV of the signed part (at offset 8) into its
    // first context; false when that fails.
    bool InstallCipher(const uint8_t* signedPart);

    uint32_t m_DataLength = 0;
    std::shared_ptr<uint8_t[]> m_Data;
    std::shared_ptr<rdhelper::CAESEncryption> m_Cipher;
    int32_t m_State = StateNone;
    int32_t m_Version = 0;

    friend class SignedAndCryptedSessionKey;
};

class CSignedAndCryptedSessionKeyV1 : public CSignedAndCryptedSessionKey {
public:
    CSignedAndCryptedSessionKeyV1() : CSignedAndCryptedSessionKey(1) {}

    // `cipher` gives its encryption key and IV and, as a CEncryption, holds the receiver's legacy
    // public key. The result always exists; state 1, 2, 3 or 4.
    static std::shared_ptr<CSignedAndCryptedSessionKeyV1> Create(const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher,
                                                                 uint32_t senderID, uint32_t receiverID);
    // The 184 bytes of IDs, key, IV and the legacy MD5 signature by this computer; 1, 3 or 4.
    static int32_t CreateSignedData(uint32_t senderID, uint32_t receiverID,
                                    const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher, uint32_t& length,
                                    std::shared_ptr<uint8_t[]>& data);

    // `cipher` holds the sender's legacy signature key; decrypts with this computer's private key.
    void DecryptAndCheck(const rdhelper::CEncryption& cipher, uint32_t senderID, uint32_t receiverID);
};

class CSignedAndCryptedSessionKeyV2 : public CSignedAndCryptedSessionKey {
public:
    CSignedAndCryptedSessionKeyV2() : CSignedAndCryptedSessionKey(2) {}

    // As version 1, with the signed data run through the first context of `sharedCipher` (its
    // key stream continues) in place of the RSA encryption.
    static std::shared_ptr<CSignedAndCryptedSessionKeyV2> Create(const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher,
                                                                 uint32_t senderID, uint32_t receiverID,
                                                                 const std::shared_ptr<rdhelper::CSymmetricEncryption>& sharedCipher);
};

class CSignedAndCryptedSessionKeyV3 : public CSignedAndCryptedSessionKey {
public:
    CSignedAndCryptedSessionKeyV3() : CSignedAndCryptedSessionKey(3) {}

    // Signs with `ownSignatureKey` (RSA-PSS with SHA-512; it must be 2048 bits, for a 256-byte
    // signature) and encrypts for `receiverPublicKey` (RSA-OAEP; its cipher text of the 312
    // bytes must be 512 bytes, as for 1024, 2048 and 4096 bits). Other keys give state 4 or 2.
    static std::shared_ptr<CSignedAndCryptedSessionKeyV3> Create(const std::shared_ptr<rdhelper::CSymmetricEncryption>& cipher,
                                                                 uint32_t senderID, uint32_t receiverID,
                                                                 const std::shared_ptr<rdencrypt::CryptoKey>& receiverPublicKey,
                                                                 const std::shared_ptr<rdencrypt::CryptoKey>& ownSignatureKey);

    void DecryptAndCheck(const std::shared_ptr<rdencrypt::CryptoKey>& senderSignatureKey,
                         const std::shared_ptr<rdencrypt::CryptoKey>& ownPrivateKey, uint32_t senderID,
                         uint32_t receiverID);
};

class SignedAndCryptedSessionKey {
public:
    // Never fails: the result's version and state say what was found. Versions 1 and 3 share
    // `data` and are in state 8; version 2 (which has no reader) gives state 3, any other version
    // a base object in state 7, and fewer than 4 bytes a base object in state 0 without data.
    static std::shared_ptr<CSignedAndCryptedSessionKey> FromBinaryData(uint32_t length,
                                                                       const std::shared_ptr<uint8_t[]>& data);
};

} // namespace rdnetwork
