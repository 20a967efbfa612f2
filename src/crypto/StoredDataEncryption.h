// The stored-data encryption: the process-wide key store, which holds key objects under numeric
// IDs and keeps data keys and wrapping keys apart; the factory of its key kinds; and the handle
// through which callers own a stored key (the key leaves the store with the handle's last copy).
// Used by the contact-list key tables, the account and the cloud-storage access.
#pragma once

#include "core/ByteBuffer.h"
#include "crypto/Cipher.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdencrypt {

class CryptoKey;

// Key IDs are 1, 2, 3 ... in the order of adding, never handed out twice; 0 means "no key".
using StoredDataKeyID = int32_t;

class StoredDataEncryptionLowLevel {
public:
    // Error codes of the store's own failures.
    static constexpr int32_t kErrorBadInput = 2;
    static constexpr int32_t kErrorInvalidKey = 3;
    static constexpr int32_t kErrorDataKeyForKeys = 4;
    static constexpr int32_t kErrorWrappingKeyForData = 5;
    static constexpr int32_t kErrorKeyIDInUse = 6;
    static constexpr int32_t kErrorNotOffered = 7;

    // Made on first use, never replaced; lives until the process ends.
    static std::shared_ptr<StoredDataEncryptionLowLevel> Instance();

    StoredDataEncryptionLowLevel(const StoredDataEncryptionLowLevel&) = delete;
    StoredDataEncryptionLowLevel& operator=(const StoredDataEncryptionLowLevel&) = delete;

    StoredDataKeyID CreateAESKey(bool isWrappingKey);
    StoredDataKeyID CreateRSAKey(bool isWrappingKey);
    StoredDataKeyID AddPasswordKey(const std::wstring& password);
    StoredDataKeyID AddLegacyKey(uint32_t value);
    // A new key object on every call, also for the same index.
    StoredDataKeyID AddWellKnownKey(uint32_t index);

    // Data keys only; a wrapping key fails with code 5.
    rdhelper::ByteBuffer EncryptData(StoredDataKeyID keyID, const rdhelper::ByteBuffer& data, BlockCipherMode mode);
    rdhelper::ByteBuffer DecryptData(StoredDataKeyID keyID, const rdhelper::ByteBuffer& data, BlockCipherMode mode);

    // The full packed form of `keyID`, encrypted by the cipher of the wrapping key (code 4 for a
    // data key).
    rdhelper::ByteBuffer ExportSecretKey(StoredDataKeyID wrappingKeyID, StoredDataKeyID keyID, BlockCipherMode mode);
    // The packed public part, unencrypted; empty for kinds without one.
    rdhelper::ByteBuffer ExportPublicKey(StoredDataKeyID keyID);
    // Decrypts with a wrapping key that holds its decryption part (codes 4, 7) and adds the key.
    StoredDataKeyID ImportKey(StoredDataKeyID wrappingKeyID, const rdhelper::ByteBuffer& wrappedKey,
                              BlockCipherMode mode);
    // Adds a packed public key of the wrapping kind; anything else fails with code 3.
    StoredDataKeyID ImportPublicKey(const rdhelper::ByteBuffer& packedKey);

    void RemoveKey(StoredDataKeyID keyID) noexcept;
    bool HasKey(StoredDataKeyID keyID) const;
    // Empty when the ID is not in the store.
    std::shared_ptr<CryptoKey> GetKey(StoredDataKeyID keyID) const;

private:
    StoredDataEncryptionLowLevel() = default;

    StoredDataKeyID AddKey(std::shared_ptr<CryptoKey> key);
    // The key under `keyID`; throws CryptoException (code 3) naming `operation` when it is absent.
    std::shared_ptr<CryptoKey> FindKey(StoredDataKeyID keyID, const char* operation) const;
    // The same for a key that may encrypt data; a wrapping key fails with code 5.
    std::shared_ptr<CryptoKey> FindDataKey(StoredDataKeyID keyID, const char* operation) const;

    std::map<StoredDataKeyID, std::shared_ptr<CryptoKey>> m_keys;
    mutable std::mutex m_mutex;
    std::atomic<uint32_t> m_lastKeyID{0};
};

// The key kinds of the store, each a new object.
namespace StoredDataKeyFactory {

std::shared_ptr<CryptoKey> CreateAESKey(bool isWrappingKey);
std::shared_ptr<CryptoKey> CreateRSAKey(bool isWrappingKey);
std::shared_ptr<CryptoKey> CreatePasswordKey(const std::wstring& password);
std::shared_ptr<CryptoKey> CreateLegacyKey(uint32_t value);
// A packed RSA or AES key; any other type fails with code 3.
std::shared_ptr<CryptoKey> ImportKey(const rdhelper::ByteBuffer& packedKey);
// The built-in master key 0 or 1; any other index fails with code 9.
std::shared_ptr<CryptoKey> CreateWellKnownKey(uint32_t index);

} // namespace StoredDataKeyFactory

class StoredDataKeyHandle {
public:
    // Owns one key ID: removes it from the store when the last handle that shares it goes.
    class ScopedKeyID {
    public:
        explicit ScopedKeyID(StoredDataKeyID keyID);
        ~ScopedKeyID();
        ScopedKeyID(const ScopedKeyID&) = delete;
        ScopedKeyID& operator=(const ScopedKeyID&) = delete;

        StoredDataKeyID GetKeyID() const { return m_keyID; }

    private:
        // Held so that a handle that outlives the store's own pointer at exit still finds it.
        std::shared_ptr<StoredDataEncryptionLowLevel> m_store;
        StoredDataKeyID m_keyID;
    };

    // A handle without a key.
    StoredDataKeyHandle() = default;
    // A new 2048-bit RSA pair or 16-byte AES key.
    StoredDataKeyHandle(bool isRSA, bool isWrappingKey);
    explicit StoredDataKeyHandle(const rdhelper::ByteBuffer& packedPublicKey);
    // Fails with "StoredDataKeyHandle: invalid wrapping key" (code 3) when `wrappingKey` has no key.
    StoredDataKeyHandle(const StoredDataKeyHandle& wrappingKey, const rdhelper::ByteBuffer& wrappedKey,
                        BlockCipherMode mode);
    explicit StoredDataKeyHandle(const std::wstring& password);

    static StoredDataKeyHandle CreateLegacyKey(uint32_t value);
    static StoredDataKeyHandle CreateWellKnownKey(uint32_t index);

    // Each fails with "StoredDataKeyHandle: no key set" (code 3) on a handle without a key.
    rdhelper::ByteBuffer Encrypt(const rdhelper::ByteBuffer& data, BlockCipherMode mode) const;
    rdhelper::ByteBuffer Decrypt(const rdhelper::ByteBuffer& data, BlockCipherMode mode) const;
    // The text up to its first NUL as UTF-8, followed by one NUL byte. A text that cannot be
    // converted fails with code 2.
    rdhelper::ByteBuffer EncryptString(const std::wstring& text, BlockCipherMode mode) const;
    // The plaintext up to its first NUL byte, read as UTF-8 (invalid UTF-8 gives "").
    std::wstring DecryptString(const rdhelper::ByteBuffer& data, BlockCipherMode mode) const;
    rdhelper::ByteBuffer ExportSecretKey(const StoredDataKeyHandle& wrappingKey, BlockCipherMode mode) const;
    rdhelper::ByteBuffer ExportPublicKey() const;

    // Removes the key from the store for every copy at once; the handle keeps reporting its ID.
    void DeleteKey();
    // The handle has an ID and the store still holds it.
    bool IsValid() const;
    StoredDataKeyID GetKeyID() const;

private:
    explicit StoredDataKeyHandle(StoredDataKeyID keyID);
    StoredDataKeyID RequireKeyID() const;

    std::shared_ptr<ScopedKeyID> m_keyID;
};

} // namespace rdencrypt
