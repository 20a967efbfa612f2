// The two key kinds of the stored-data encryption's own: the legacy key, which reads and writes the
// older stored form, and the master keys, RSA public keys to which secret keys can be exported.
#pragma once

#include "crypto/CryptoKeyRSA.h"
#include "crypto/StoredBytesKey.h"

#include <cstdint>

namespace rdencrypt {

// A data key of the legacy cipher. Neither export exists (both throw CryptoException, code 7).
class StoredDataKeyLegacy : public CryptoKey {
public:
    // Value 0: the stored-bytes key itself; any other value: its value key (the value's 4 bytes,
    // least significant first, then the first 12 bytes of the stored-bytes key). Both are taken
    // from the process-wide stored-bytes material when the key is made.
    explicit StoredDataKeyLegacy(uint32_t value);
    ~StoredDataKeyLegacy() override;

    rdhelper::ByteBuffer ExportFullKey() const override;
    rdhelper::ByteBuffer ExportEncryptionKey() const override;

    virtual const rdhelper::StoredBytesKey::Block& GetKeyData() const { return m_key; }

private:
    rdhelper::StoredBytesKey::Block m_key;
};

// A wrapping key that can only encrypt: the public key of master key 0 or 1 (StoredDataMasterKeys)
// with the exponent 65537. It never leaves the process: both exports are empty.
class StoredDataMasterKey : public CryptoKeyRSA {
public:
    // Throws CryptoException (code 9) for an index other than 0 and 1.
    explicit StoredDataMasterKey(uint32_t index);

    rdhelper::ByteBuffer ExportFullKey() const override { return {}; }
    rdhelper::ByteBuffer ExportEncryptionKey() const override { return {}; }
};

} // namespace rdencrypt
