// The running upgrade of an older account's stored data to group-key encryption. For now it
// keeps the calls it is given, in order, so that the list update and the tests can see them;
// the requests it will send come with the buddy requests.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdencrypt {
class BuddyDataEncryption;
}

namespace rdbuddytypes {
struct BuddyResponse;
}

namespace rdgui {

class UpgradeAccount {
public:
    // A job that only re-encrypts what the list holds.
    UpgradeAccount(uint32_t accountId, std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption, uint32_t sessionId,
                   rdhelper::ByteArrayTuple commandToken = {});
    // A job that first gives the account its new keys, made from the password; the password is
    // not kept.
    UpgradeAccount(uint32_t accountId, const std::wstring& password,
                   std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption, uint32_t sessionId,
                   rdhelper::ByteArrayTuple commandToken);

    void BeginListUpgrade();
    void UpgradeGroup(uint32_t groupId);
    void UpgradeBuddy(uint32_t buddyId, uint32_t groupId, const std::wstring& password, const std::wstring& note);
    void EndListUpgrade();
    void Proceed();
    // The server's answer to one of the upgrade's requests (types 102 to 104).
    void AnswerReceived(const rdbuddytypes::BuddyResponse& response);

    uint32_t GetAccountID() const { return m_accountId; }
    uint32_t GetSessionID() const { return m_sessionId; }
    const std::shared_ptr<rdencrypt::BuddyDataEncryption>& GetEncryption() const { return m_encryption; }
    const rdhelper::ByteArrayTuple& GetCommandToken() const { return m_commandToken; }
    // Made with the password: the account's new keys go first.
    bool CreatesAccountKeys() const { return m_createsAccountKeys; }
    // One line per call: "BeginListUpgrade", "UpgradeGroup 5", "UpgradeBuddy 7 5", ...,
    // "AnswerReceived 103 0" (request type, error); the texts of a buddy are left out.
    std::vector<std::string> GetCalls() const;

private:
    void Record(std::string call);

    const uint32_t m_accountId;
    const std::shared_ptr<rdencrypt::BuddyDataEncryption> m_encryption;
    const uint32_t m_sessionId;
    const rdhelper::ByteArrayTuple m_commandToken;
    const bool m_createsAccountKeys;
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};

} // namespace rdgui
