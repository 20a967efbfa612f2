// The key hierarchy of a signed-in account and the encryption of the secret parts of its
// computers-and-contacts list: the password (or a login token's text) wraps the account's RSA key
// pair, which wraps the group keys and the meeting key; a group key encrypts the passwords and
// notes of its group. Every key is a handle into the stored-data key store, and every key
// operation uses CBC. Built by the account back end at sign-in.
#pragma once

#include "core/ByteBuffer.h"
#include "crypto/StoredDataEncryption.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdencrypt {

class CryptoKey;

// A locked table of key handles by group or account ID; every operation holds the lock throughout.
class BuddyListKeyStore {
public:
    static constexpr int32_t kErrorKeyExists = 1;
    static constexpr int32_t kErrorNoKey = 2;

    // Throws BuddyDataException (code 1) when the ID is present.
    void Add(uint32_t id, std::shared_ptr<StoredDataKeyHandle> key);
    bool Contains(uint32_t id) const;
    // Inserts, replacing an entry of the same ID if there is one.
    void Replace(uint32_t id, std::shared_ptr<StoredDataKeyHandle> key);
    // Throws BuddyDataException (code 2) when the ID is absent.
    std::shared_ptr<StoredDataKeyHandle> Get(uint32_t id) const;

private:
    mutable std::mutex m_mutex;
    std::map<uint32_t, std::shared_ptr<StoredDataKeyHandle>> m_keys;
};

class BuddyDataEncryption {
public:
    // What the account upgrade sends to the server.
    struct AccountKeys {
        rdhelper::ByteBuffer publicKey;
        rdhelper::ByteBuffer accountKeyByPassword;
        rdhelper::ByteBuffer accountKeyByWellKnownKey;
        rdhelper::ByteBuffer dataKeyByAccountKey;
    };

    explicit BuddyDataEncryption(const std::wstring& password);

    // A new account key pair and a new data key in their wrapped forms; nothing is kept.
    static AccountKeys CreateAccountKeys(const std::wstring& password, uint32_t wellKnownKeyIndex);

    // Unwraps with the password key; replaces an earlier account key.
    void SetAccountKey(const rdhelper::ByteBuffer& wrappedAccountKey);
    // Unwraps with a key of `password`, which need not be the one this object was made with.
    void SetAccountKey(const rdhelper::ByteBuffer& wrappedAccountKey, const std::wstring& password);
    void AddPublicKey(uint32_t accountID, const rdhelper::ByteBuffer& packedPublicKey);
    // Unwraps with the account key; replaces an earlier key of the group.
    void SetGroupKey(uint32_t groupID, const rdhelper::ByteBuffer& wrappedGroupKey);
    // A new data key for the group (replacing), returned wrapped by the account key.
    rdhelper::ByteBuffer CreateGroupKey(uint32_t groupID);
    // A new data key wrapped by the account key, not kept; it comes back through SetGroupKey.
    rdhelper::ByteBuffer CreateNewGroupKey();
    // Replaces `key` with a new data key and returns that key wrapped by the account key.
    rdhelper::ByteBuffer CreateDataKey(StoredDataKeyHandle& key);

    rdhelper::ByteBuffer EncryptString(uint32_t groupID, const std::wstring& text);
    std::wstring DecryptString(uint32_t groupID, const rdhelper::ByteBuffer& cipherText);

    // The account key wrapped by a password key of `password` (a login token's text or a new password).
    rdhelper::ByteBuffer ExportAccountKey(const std::wstring& password);
    void SetMeetingKey(const rdhelper::ByteBuffer& wrappedKey);
    rdhelper::ByteBuffer DecryptWithMeetingKey(const rdhelper::ByteBuffer& cipherText);
    // The same, but CEncryptionError also before any meeting key was set.
    rdhelper::ByteBuffer DecryptMeetingPassword(const rdhelper::ByteBuffer& cipherText);

    // Empty before SetAccountKey.
    std::shared_ptr<CryptoKey> GetAccountKey() const;
    std::shared_ptr<StoredDataKeyHandle> GetAccountKeyHandle() const { return m_accountKey; }

private:
    // Set at sign-in and by server commands, not locked; the tables lock themselves.
    std::shared_ptr<StoredDataKeyHandle> m_passwordKey;
    std::shared_ptr<StoredDataKeyHandle> m_accountKey;
    std::shared_ptr<StoredDataKeyHandle> m_meetingKey;
    BuddyListKeyStore m_groupKeys;
    BuddyListKeyStore m_publicKeys;
};

// True when the shorter buffer has at least max(minimumLength, 16) bytes and the two agree over it.
bool IsSamePrefix(const rdhelper::ByteBuffer& a, const rdhelper::ByteBuffer& b, uint32_t minimumLength);

} // namespace rdencrypt
