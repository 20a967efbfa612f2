// The older public-key layer of partner sessions and of the master connection: 1024-bit RSA with
// PKCS #1 v1.5 padding and MD5 signatures, keys exchanged as CryptoAPI-style blobs (numbers least
// significant byte first). Each object holds a peer's two public keys; the own key pairs are
// process-wide. Failures are reported by result and log line, never by exception.
#pragma once

#include "crypto/SessionKey.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {

class CEncryption {
public:
    static constexpr uint32_t PublicKeyBlobSize = 148;
    static constexpr uint32_t BlobHeaderSize = 20;
    static constexpr uint32_t RsaBlockSize = 128;
    static constexpr uint32_t KeyBits = 1024;
    static constexpr uint32_t ExchangeKeyAlgorithm = 0xA400;
    static constexpr uint32_t SignatureKeyAlgorithm = 0x2400;
    // Peer blobs with a larger modulus are refused: the keys in use are 1024-bit.
    static constexpr uint32_t MaxPeerKeyBits = 4096;

    // Key kinds of ExportPublicKey and SavePrivateKey; any other value means the exchange key.
    static constexpr int KeyKindSignature = 1;

    // Results of the envelope operations.
    enum EnvelopeResult : int {
        EnvelopeEncrypted = 1,
        EnvelopeEncryptionFailed = 2,
        EnvelopeDecrypted = 3,
        EnvelopeSigningFailed = 5,
        EnvelopeDecryptionFailed = 6,
    };

    CEncryption();
    CEncryption(const CEncryption& other);
    CEncryption& operator=(const CEncryption& other);
    virtual ~CEncryption();

    // Peer keys.
    void LoadMasterKeys(bool useTestKeys);
    bool ReadPartnerPublicKey(const uint8_t* blob, uint32_t length);
    bool ReadPartnerSignatureKey(const uint8_t* blob, uint32_t length);

    // Encrypts under the peer's exchange key in place, block by block (117 plain bytes into 128).
    // `length` becomes the cipher length; on failure the buffer and length are unchanged.
    bool RSAEncrypt(uint8_t* buffer, uint32_t& length, uint32_t capacity) const;
    // Reverses the signature bytes in place before checking them with the peer's signature key.
    bool VerifySignature(const uint8_t* data, uint32_t length, uint8_t* signature, uint32_t signatureLength) const;

    // Envelope: cipher length, RSA cipher text, signature length, signature over the cipher text.
    int EncryptAndSign(uint8_t* buffer, uint32_t& length, uint32_t capacity) const;
    int DecryptAndVerifySign(uint8_t* buffer, uint32_t& length, bool verify) const;

    // A received encrypted command: RSA cipher text when its length is a multiple of 128, else a
    // 4-byte checksum and a session-key payload; then `data` and `length` are moved past the
    // checksum before the payload is checked.
    static bool DeCryptBCommand(uint8_t*& data, uint32_t& length, const SessionKeyPtr& sessionKey);

    // Own keys.
    static bool ExportPublicKey(int keyKind, uint8_t* out, uint32_t& length);
    static bool RSADecrypt(uint8_t* buffer, uint32_t& length);
    static bool CreateSignature(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength);
    static void GeneratePrivateKeys();
    static bool SetPrivateKeys(const uint8_t* exchangeKey, uint32_t exchangeLength, const uint8_t* signatureKey,
                               uint32_t signatureLength);
    static bool SavePrivateKey(int keyKind, uint8_t* out, uint32_t& length);
    static bool HasPrivateKeys();
    static int32_t GetPublicKeyChecksum();
    // Set when GeneratePrivateKeys made new pairs, which the master does not know yet; the master
    // login clears it once they were uploaded.
    static bool GetMasterKeysChanged();
    static void SetMasterKeysChanged(bool changed);

    // Decrypts a base64 control password with the private key of a PRIVATEKEYBLOB.
    static bool DecryptWithPrivateKeyBlob(const std::wstring& cipherText, std::wstring& plainText,
                                          const uint8_t* blob, uint32_t blobLength);

private:
    struct PeerKeys;
    std::unique_ptr<PeerKeys> m_peer;
};

} // namespace rdhelper
