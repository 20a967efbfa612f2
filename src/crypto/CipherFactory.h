// Factories of the secure connection: once the peers agree on a cipher and a hash by identifier,
// every key, cipher and hash of that connection is made through the two factories, which have no
// state and may be used from any thread.
#pragma once

#include "core/ByteBuffer.h"
#include "crypto/CipherSymetricAuthenticatedBase.h"
#include "crypto/CryptoHash.h"
#include "crypto/CryptoKeyAES.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdencrypt {

// Identifiers as they travel in the hello and handshake; 0 is never one of them.
enum CipherIdentifier : uint32_t {
    CipherIdentifierAESEAX = 1,
    CipherIdentifierAESCCM = 2,
    CipherIdentifierAESGCM = 3,
};

enum HashIdentifier : uint32_t {
    HashIdentifierSHA2_256 = 1,
    HashIdentifierSHA2_512 = 2,
};

class CipherFactory {
public:
    virtual ~CipherFactory() = default;

    // The cipher's constructor checks the key (code 6 for a key of another kind).
    virtual std::shared_ptr<CipherSymetricAuthenticatedBase> CreateCipher(
        const std::shared_ptr<CryptoKey>& key) const = 0;
    virtual std::shared_ptr<CryptoKey> CreateKey(const rdhelper::ByteBuffer& packed) const = 0;
    // A data key from handshake key material; throws (code 3) when there is too little of it.
    virtual std::shared_ptr<CryptoKey> CreateKeyFromRandomData(const rdhelper::ByteBuffer& randomData) const = 0;
    virtual std::shared_ptr<CryptoKey> CreateRandomKey() const = 0;
};

template <class CipherClass, class KeyClass>
class CipherFactoryTemplate : public CipherFactory {
public:
    std::shared_ptr<CipherSymetricAuthenticatedBase> CreateCipher(
        const std::shared_ptr<CryptoKey>& key) const override
    {
        return std::make_shared<CipherClass>(key);
    }

    std::shared_ptr<CryptoKey> CreateKey(const rdhelper::ByteBuffer& packed) const override
    {
        return std::make_shared<KeyClass>(packed);
    }

    std::shared_ptr<CryptoKey> CreateKeyFromRandomData(const rdhelper::ByteBuffer& randomData) const override
    {
        return std::make_shared<KeyClass>(false, randomData);
    }

    std::shared_ptr<CryptoKey> CreateRandomKey() const override { return std::make_shared<KeyClass>(false); }
};

class HashFactory {
public:
    virtual std::shared_ptr<CryptoHash> CreateHash() const = 0;
    virtual ~HashFactory() = default;
};

template <class HashClass>
class HashFactoryTemplate : public HashFactory {
public:
    std::shared_ptr<CryptoHash> CreateHash() const override { return std::make_shared<HashClass>(); }
};

// A new factory for the identifier; empty for one we do not know.
std::shared_ptr<CipherFactory> CreateCipherFactory(uint32_t identifier);
std::shared_ptr<HashFactory> CreateHashFactory(uint32_t identifier);

// Our choice from the identifiers the peer offers: the first of our preferences (GCM, EAX, CCM;
// SHA-512, SHA-256) that the peer offers too, or 0 when there is none.
uint32_t ChooseCipherIdentifier(std::vector<uint32_t> offered);
uint32_t ChooseHashIdentifier(std::vector<uint32_t> offered);

} // namespace rdencrypt
