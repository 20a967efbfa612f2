#include "crypto/StoredDataEncryption.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/StoredDataKeys.h"

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <utility>

namespace rdencrypt {

namespace {

using Store = StoredDataEncryptionLowLevel;

// Made during static initialisation, so that the first Instance call may come from any thread.
std::mutex g_instanceMutex;
std::shared_ptr<Store> g_instance;

} // namespace

std::shared_ptr<Store> Store::Instance()
{
    const std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance.reset(new Store());
    return g_instance;
}

StoredDataKeyID Store::AddKey(std::shared_ptr<CryptoKey> key)
{
    // The ID is taken before the lock, so concurrent additions never share one. 0 stays "no key",
    // also after the counter wraps.
    uint32_t id = ++m_lastKeyID;
    if (id == 0)
        id = ++m_lastKeyID;
    const auto keyID = static_cast<StoredDataKeyID>(id);
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_keys.emplace(keyID, std::move(key)).second)
        throw CryptoException("StoredDataKeyStore: Reuse of Key ID", kErrorKeyIDInUse);
    return keyID;
}

std::shared_ptr<CryptoKey> Store::FindKey(StoredDataKeyID keyID, const char* operation) const
{
    std::shared_ptr<CryptoKey> key = GetKey(keyID);
    if (!key)
        throw CryptoException(
            std::string("StoredDataEncryptionLowLevel::") + operation + ": unknown key ID " + std::to_string(keyID),
            kErrorInvalidKey);
    return key;
}

std::shared_ptr<CryptoKey> Store::FindDataKey(StoredDataKeyID keyID, const char* operation) const
{
    std::shared_ptr<CryptoKey> key = FindKey(keyID, operation);
    if (key->IsWrappingKey())
        throw CryptoException(std::string("StoredDataEncryptionLowLevel::") + operation + ": wrapping key used!",
                              kErrorWrappingKeyForData);
    return key;
}

StoredDataKeyID Store::CreateAESKey(bool isWrappingKey)
{
    return AddKey(StoredDataKeyFactory::CreateAESKey(isWrappingKey));
}

StoredDataKeyID Store::CreateRSAKey(bool isWrappingKey)
{
    return AddKey(StoredDataKeyFactory::CreateRSAKey(isWrappingKey));
}

StoredDataKeyID Store::AddPasswordKey(const std::wstring& password)
{
    return AddKey(StoredDataKeyFactory::CreatePasswordKey(password));
}

StoredDataKeyID Store::AddLegacyKey(uint32_t value) { return AddKey(StoredDataKeyFactory::CreateLegacyKey(value)); }

StoredDataKeyID Store::AddWellKnownKey(uint32_t index)
{
    return AddKey(StoredDataKeyFactory::CreateWellKnownKey(index));
}

rdhelper::ByteBuffer Store::EncryptData(StoredDataKeyID keyID, const rdhelper::ByteBuffer& data, BlockCipherMode mode)
{
    return CreateCipher(FindDataKey(keyID, "EncryptData"), mode)->Encrypt(data);
}

rdhelper::ByteBuffer Store::DecryptData(StoredDataKeyID keyID, const rdhelper::ByteBuffer& data, BlockCipherMode mode)
{
    return CreateCipher(FindDataKey(keyID, "DecryptData"), mode)->Decrypt(data);
}

rdhelper::ByteBuffer Store::ExportSecretKey(StoredDataKeyID wrappingKeyID, StoredDataKeyID keyID,
                                            BlockCipherMode mode)
{
    const auto wrappingKey = FindKey(wrappingKeyID, "ExportSecretKey");
    if (!wrappingKey->IsWrappingKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ExportSecretKey: Data key used for Export!",
                      kErrorDataKeyForKeys);
    const auto key = FindKey(keyID, "ExportSecretKey");
    return CreateCipher(wrappingKey, mode)->Encrypt(key->ExportFullKey());
}

rdhelper::ByteBuffer Store::ExportPublicKey(StoredDataKeyID keyID)
{
    return FindKey(keyID, "ExportPublicKey")->ExportEncryptionKey();
}

StoredDataKeyID Store::ImportKey(StoredDataKeyID wrappingKeyID, const rdhelper::ByteBuffer& wrappedKey,
                                 BlockCipherMode mode)
{
    const auto wrappingKey = FindKey(wrappingKeyID, "ImportKey");
    if (!wrappingKey->IsWrappingKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ImportKey: Data key used for Import!",
                              kErrorDataKeyForKeys);
    if (!wrappingKey->IsDecryptionKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ImportKey: No decryption key available!",
                              kErrorNotOffered);
    const rdhelper::ByteBuffer packed = CreateCipher(wrappingKey, mode)->Decrypt(wrappedKey);
    return AddKey(StoredDataKeyFactory::ImportKey(packed));
}

StoredDataKeyID Store::ImportPublicKey(const rdhelper::ByteBuffer& packedKey)
{
    auto key = StoredDataKeyFactory::ImportKey(packedKey);
    if (!key->IsWrappingKey() || key->IsDecryptionKey())
        throw CryptoException("StoredDataEncryptionLowLevel::ImportPublicKey: not a valid key to import!",
                              kErrorInvalidKey);
    return AddKey(std::move(key));
}

void Store::RemoveKey(StoredDataKeyID keyID) noexcept
{
    // The key object itself is released outside the lock.
    std::shared_ptr<CryptoKey> removed;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_keys.find(keyID);
    if (found != m_keys.end()) {
        removed = std::move(found->second);
        m_keys.erase(found);
    }
}

bool Store::HasKey(StoredDataKeyID keyID) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.count(keyID) != 0;
}

std::shared_ptr<CryptoKey> Store::GetKey(StoredDataKeyID keyID) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_keys.find(keyID);
    return found != m_keys.end() ? found->second : nullptr;
}

namespace StoredDataKeyFactory {

std::shared_ptr<CryptoKey> CreateAESKey(bool isWrappingKey) { return std::make_shared<CryptoKeyAES>(isWrappingKey); }

std::shared_ptr<CryptoKey> CreateRSAKey(bool isWrappingKey) { return std::make_shared<CryptoKeyRSA>(isWrappingKey); }

std::shared_ptr<CryptoKey> CreatePasswordKey(const std::wstring& password)
{
    return std::make_shared<CryptoKeyPassword>(password);
}

std::shared_ptr<CryptoKey> CreateLegacyKey(uint32_t value) { return std::make_shared<StoredDataKeyLegacy>(value); }

std::shared_ptr<CryptoKey> ImportKey(const rdhelper::ByteBuffer& packedKey)
{
    switch (CryptoKey::GetKeyType(packedKey)) {
    case KeyTypeRSA:
        return std::make_shared<CryptoKeyRSA>(packedKey);
    case KeyTypeAES:
        return std::make_shared<CryptoKeyAES>(packedKey);
    default:
        throw CryptoException("StoredDataKeyFactory::ImportKey: invalid keytype", Store::kErrorInvalidKey);
    }
}

std::shared_ptr<CryptoKey> CreateWellKnownKey(uint32_t index)
{
    constexpr int32_t kErrorNoSuchKey = 9;
    if (index > 1)
        throw CryptoException("StoredDataKeyFactory::CreateWellKnownKey: unknown key", kErrorNoSuchKey);
    return std::make_shared<StoredDataMasterKey>(index);
}

} // namespace StoredDataKeyFactory

StoredDataKeyHandle::ScopedKeyID::ScopedKeyID(StoredDataKeyID keyID) : m_store(Store::Instance()), m_keyID(keyID) {}

StoredDataKeyHandle::ScopedKeyID::~ScopedKeyID() { m_store->RemoveKey(m_keyID); }

StoredDataKeyHandle::StoredDataKeyHandle(StoredDataKeyID keyID)
{
    try {
        m_keyID = std::make_shared<ScopedKeyID>(keyID);
    } catch (...) {
        Store::Instance()->RemoveKey(keyID);
        throw;
    }
}

StoredDataKeyHandle::StoredDataKeyHandle(bool isRSA, bool isWrappingKey)
    : StoredDataKeyHandle(isRSA ? Store::Instance()->CreateRSAKey(isWrappingKey)
                                : Store::Instance()->CreateAESKey(isWrappingKey))
{
}

StoredDataKeyHandle::StoredDataKeyHandle(const rdhelper::ByteBuffer& packedPublicKey)
    : StoredDataKeyHandle(Store::Instance()->ImportPublicKey(packedPublicKey))
{
}

namespace {

StoredDataKeyID WrappingKeyID(const StoredDataKeyHandle& wrappingKey)
{
    if (wrappingKey.GetKeyID() == 0)
        throw CryptoException("StoredDataKeyHandle: invalid wrapping key", Store::kErrorInvalidKey);
    return wrappingKey.GetKeyID();
}

} // namespace

StoredDataKeyHandle::StoredDataKeyHandle(const StoredDataKeyHandle& wrappingKey, const rdhelper::ByteBuffer& wrappedKey,
                                         BlockCipherMode mode)
    : StoredDataKeyHandle(Store::Instance()->ImportKey(WrappingKeyID(wrappingKey), wrappedKey, mode))
{
}

StoredDataKeyHandle::StoredDataKeyHandle(const std::wstring& password)
    : StoredDataKeyHandle(Store::Instance()->AddPasswordKey(password))
{
}

StoredDataKeyHandle StoredDataKeyHandle::CreateLegacyKey(uint32_t value)
{
    return StoredDataKeyHandle(Store::Instance()->AddLegacyKey(value));
}

StoredDataKeyHandle StoredDataKeyHandle::CreateWellKnownKey(uint32_t index)
{
    return StoredDataKeyHandle(Store::Instance()->AddWellKnownKey(index));
}

StoredDataKeyID StoredDataKeyHandle::RequireKeyID() const
{
    if (!m_keyID)
        throw CryptoException("StoredDataKeyHandle: no key set", Store::kErrorInvalidKey);
    return m_keyID->GetKeyID();
}

rdhelper::ByteBuffer StoredDataKeyHandle::Encrypt(const rdhelper::ByteBuffer& data, BlockCipherMode mode) const
{
    return Store::Instance()->EncryptData(RequireKeyID(), data, mode);
}

rdhelper::ByteBuffer StoredDataKeyHandle::Decrypt(const rdhelper::ByteBuffer& data, BlockCipherMode mode) const
{
    return Store::Instance()->DecryptData(RequireKeyID(), data, mode);
}

rdhelper::ByteBuffer StoredDataKeyHandle::EncryptString(const std::wstring& text, BlockCipherMode mode) const
{
    const StoredDataKeyID keyID = RequireKeyID();
    // Two texts that cannot be converted must not both become the empty secret.
    boost::system::error_code ec;
    // Up to the first NUL, copied only when there is one.
    const size_t end = text.find(L'\0');
    const std::string utf8 = rdhelper::WStringToUtf8WithError(end == std::wstring::npos ? text : text.substr(0, end), ec);
    if (ec)
        throw CryptoException("StoredDataKeyHandle::EncryptString: text cannot be converted to UTF-8",
                              Store::kErrorBadInput);
    const rdhelper::ByteArrayTuple bytes = rdhelper::ConvertStringToByteArrayTuple(utf8, true);
    return Store::Instance()->EncryptData(keyID, rdhelper::ByteBuffer(bytes.data, bytes.length, true), mode);
}

std::wstring StoredDataKeyHandle::DecryptString(const rdhelper::ByteBuffer& data, BlockCipherMode mode) const
{
    const rdhelper::ByteBuffer plain = Decrypt(data, mode);
    if (plain.IsEmpty())
        return {};
    // The NUL also ends text of the legacy cipher, whose zero padding stays on the plaintext.
    const char* bytes = reinterpret_cast<const char*>(plain.GetData().get());
    const size_t length = std::find(bytes, bytes + plain.GetLength(), '\0') - bytes;
    return rdhelper::Utf82WString(std::string(bytes, length));
}

rdhelper::ByteBuffer StoredDataKeyHandle::ExportSecretKey(const StoredDataKeyHandle& wrappingKey,
                                                          BlockCipherMode mode) const
{
    const StoredDataKeyID keyID = RequireKeyID();
    return Store::Instance()->ExportSecretKey(WrappingKeyID(wrappingKey), keyID, mode);
}

rdhelper::ByteBuffer StoredDataKeyHandle::ExportPublicKey() const
{
    return Store::Instance()->ExportPublicKey(RequireKeyID());
}

void StoredDataKeyHandle::DeleteKey()
{
    if (m_keyID)
        Store::Instance()->RemoveKey(m_keyID->GetKeyID());
}

bool StoredDataKeyHandle::IsValid() const { return m_keyID && Store::Instance()->HasKey(m_keyID->GetKeyID()); }

StoredDataKeyID StoredDataKeyHandle::GetKeyID() const { return m_keyID ? m_keyID->GetKeyID() : 0; }

} // namespace rdencrypt
