#include "crypto/BuddyDataEncryption.h"

#include "core/CException.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rdencrypt {

namespace {

constexpr BlockCipherMode kMode = BlockCipherModeCBC;
constexpr uint32_t kMinimumPrefix = 16;

std::shared_ptr<StoredDataKeyHandle> NewDataKey() { return std::make_shared<StoredDataKeyHandle>(false, false); }

} // namespace

void BuddyListKeyStore::Add(uint32_t id, std::shared_ptr<StoredDataKeyHandle> key)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_keys.emplace(id, std::move(key)).second)
        throw BuddyDataException("BuddyListKeyStore: Trying to add existing Key", kErrorKeyExists);
}

bool BuddyListKeyStore::Contains(uint32_t id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_keys.count(id) != 0;
}

void BuddyListKeyStore::Replace(uint32_t id, std::shared_ptr<StoredDataKeyHandle> key)
{
    // The old handle goes after the lock, where its key leaves the key store.
    std::shared_ptr<StoredDataKeyHandle> old = std::move(key);
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_keys[id], old);
}

std::shared_ptr<StoredDataKeyHandle> BuddyListKeyStore::Get(uint32_t id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_keys.find(id);
    if (found == m_keys.end())
        throw BuddyDataException("BuddyListKeyStore: key does not exist", kErrorNoKey);
    return found->second;
}

BuddyDataEncryption::BuddyDataEncryption(const std::wstring& password)
    : m_passwordKey(std::make_shared<StoredDataKeyHandle>(password)),
      m_accountKey(std::make_shared<StoredDataKeyHandle>()),
      m_meetingKey(std::make_shared<StoredDataKeyHandle>())
{
}

BuddyDataEncryption::AccountKeys BuddyDataEncryption::CreateAccountKeys(const std::wstring& password,
                                                                        uint32_t wellKnownKeyIndex)
{
    const StoredDataKeyHandle accountKey(true, true);
    const StoredDataKeyHandle passwordKey(password);
    AccountKeys keys;
    keys.accountKeyByPassword = accountKey.ExportSecretKey(passwordKey, kMode);
    keys.publicKey = accountKey.ExportPublicKey();
    keys.accountKeyByWellKnownKey =
        accountKey.ExportSecretKey(StoredDataKeyHandle::CreateWellKnownKey(wellKnownKeyIndex), kMode);
    keys.dataKeyByAccountKey = StoredDataKeyHandle(false, false).ExportSecretKey(accountKey, kMode);
    return keys;
}

void BuddyDataEncryption::SetAccountKey(const rdhelper::ByteBuffer& wrappedAccountKey)
{
    m_accountKey = std::make_shared<StoredDataKeyHandle>(*m_passwordKey, wrappedAccountKey, kMode);
}

void BuddyDataEncryption::SetAccountKey(const rdhelper::ByteBuffer& wrappedAccountKey, const std::wstring& password)
{
    m_accountKey = std::make_shared<StoredDataKeyHandle>(StoredDataKeyHandle(password), wrappedAccountKey, kMode);
}

// Insert-or-replace is one step under the table's lock: two calls for the same ID at the same
// time must both succeed.
void BuddyDataEncryption::AddPublicKey(uint32_t accountID, const rdhelper::ByteBuffer& packedPublicKey)
{
    m_publicKeys.Replace(accountID, std::make_shared<StoredDataKeyHandle>(packedPublicKey));
}

void BuddyDataEncryption::SetGroupKey(uint32_t groupID, const rdhelper::ByteBuffer& wrappedGroupKey)
{
    m_groupKeys.Replace(groupID, std::make_shared<StoredDataKeyHandle>(*m_accountKey, wrappedGroupKey, kMode));
}

rdhelper::ByteBuffer BuddyDataEncryption::CreateGroupKey(uint32_t groupID)
{
    auto key = NewDataKey();
    rdhelper::ByteBuffer wrapped = key->ExportSecretKey(*m_accountKey, kMode);
    m_groupKeys.Replace(groupID, std::move(key));
    return wrapped;
}

rdhelper::ByteBuffer BuddyDataEncryption::CreateNewGroupKey()
{
    return NewDataKey()->ExportSecretKey(*m_accountKey, kMode);
}

rdhelper::ByteBuffer BuddyDataEncryption::CreateDataKey(StoredDataKeyHandle& key)
{
    StoredDataKeyHandle created(false, false);
    rdhelper::ByteBuffer wrapped = created.ExportSecretKey(*m_accountKey, kMode);
    key = std::move(created);
    return wrapped;
}

rdhelper::ByteBuffer BuddyDataEncryption::EncryptString(uint32_t groupID, const std::wstring& text)
{
    return m_groupKeys.Get(groupID)->EncryptString(text, kMode);
}

std::wstring BuddyDataEncryption::DecryptString(uint32_t groupID, const rdhelper::ByteBuffer& cipherText)
{
    return m_groupKeys.Get(groupID)->DecryptString(cipherText, kMode);
}

rdhelper::ByteBuffer BuddyDataEncryption::ExportAccountKey(const std::wstring& password)
{
    return m_accountKey->ExportSecretKey(StoredDataKeyHandle(password), kMode);
}

void BuddyDataEncryption::SetMeetingKey(const rdhelper::ByteBuffer& wrappedKey)
{
    if (!m_accountKey)
        throw rdhelper::CEncryptionError("no account key to unwrap the meeting key");
    m_meetingKey = std::make_shared<StoredDataKeyHandle>(*m_accountKey, wrappedKey, kMode);
}

rdhelper::ByteBuffer BuddyDataEncryption::DecryptWithMeetingKey(const rdhelper::ByteBuffer& cipherText)
{
    return m_meetingKey->Decrypt(cipherText, kMode);
}

rdhelper::ByteBuffer BuddyDataEncryption::DecryptMeetingPassword(const rdhelper::ByteBuffer& cipherText)
{
    const std::shared_ptr<StoredDataKeyHandle> key = m_meetingKey;
    if (!key)
        throw rdhelper::CEncryptionError("no meeting key");
    return key->Decrypt(cipherText, kMode);
}

std::shared_ptr<CryptoKey> BuddyDataEncryption::GetAccountKey() const
{
    return StoredDataEncryptionLowLevel::Instance()->GetKey(m_accountKey->GetKeyID());
}

bool IsSamePrefix(const rdhelper::ByteBuffer& a, const rdhelper::ByteBuffer& b, uint32_t minimumLength)
{
    const uint32_t shorter = std::min(a.GetLength(), b.GetLength());
    if (shorter < std::max(minimumLength, kMinimumPrefix))
        return false;
    return std::memcmp(a.GetData().get(), b.GetData().get(), shorter) == 0;
}

} // namespace rdencrypt
