// Moves an older account's contacts list into the account on the server: the account's new key
// material first (when made with the password), then every group, then every contact, encrypted,
// then a closing request. The requests leave strictly one at a time: the next only after the
// server answered the one before, and nothing after an error answer.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdencrypt {
class BuddyDataEncryption;
}

namespace rdbuddytypes {
struct BuddyResponse;
}

namespace rdgui {

class UpgradeAccount {
public:
    // Request types and the parameters of their own.
    static constexpr uint8_t kTypeAccountKeys = 102;
    static constexpr uint8_t kTypeContact = 103;
    static constexpr uint8_t kTypeGroup = 104;
    static constexpr uint8_t kTypeFinish = 105;
    static constexpr uint8_t kParamAccountKeyByPassword = 90;
    static constexpr uint8_t kParamPublicKey = 91;
    static constexpr uint8_t kParamAccountKeyByWellKnownKey = 96;
    static constexpr uint8_t kParamSalt = 97;
    static constexpr uint8_t kParamVerifier = 99;
    static constexpr uint8_t kParamDataKey = 200;
    static constexpr uint8_t kParamGroupKey = 89;
    static constexpr uint8_t kParamGroupId = 17;
    static constexpr uint8_t kParamContactId = 18;
    static constexpr uint8_t kParamFirstText = 35;
    static constexpr uint8_t kParamSecondText = 36;

    // Hands a request on and returns its number (0 when it could not leave).
    using SendFunction = std::function<uint32_t(rdhelper::BCommand&)>;
    // Whether the answer to a request of that number may still come.
    using AwaitedFunction = std::function<bool(uint32_t)>;

    // A job that only moves the list.
    UpgradeAccount(uint32_t accountId, std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption,
                   uint32_t loginNumber, rdhelper::ByteArrayTuple accountBuffer = {});
    // A job that first gives the account its new keys, made from the password and installed in
    // `encryption`; the password is not kept.
    UpgradeAccount(uint32_t accountId, const std::wstring& password,
                   std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption, uint32_t loginNumber,
                   rdhelper::ByteArrayTuple accountBuffer);

    // The sign-in is complete: requests may leave.
    void Start();
    // A complete list follows: what was queued is dropped and an earlier error forgotten.
    void Reset();
    void AddGroup(uint32_t groupId);
    void AddBuddy(uint32_t contactId, uint32_t groupId, const std::wstring& firstText, const std::wstring& secondText);
    // The list is complete: the closing request follows the queues.
    void Finish();
    // The server's answer to one of the upgrade's requests (types 102 to 104).
    void AnswerReceived(const rdbuddytypes::BuddyResponse& response);

    // By default requests go through the account requests of the list and their answers are
    // awaited while the request is pending there.
    void SetSendFunction(SendFunction send, AwaitedFunction awaited);

    uint32_t GetAccountID() const { return m_accountId; }
    uint32_t GetSessionID() const { return m_loginNumber; }
    const std::shared_ptr<rdencrypt::BuddyDataEncryption>& GetEncryption() const { return m_encryption; }
    const rdhelper::ByteArrayTuple& GetCommandToken() const { return m_accountBuffer; }
    // Made with the password: the account's new keys go first.
    bool CreatesAccountKeys() const { return m_createsAccountKeys; }
    bool IsStopped() const;

private:
    rdhelper::BCommand NewRequest(uint8_t type) const;
    void SendNextCommand();

    const uint32_t m_accountId;
    const std::shared_ptr<rdencrypt::BuddyDataEncryption> m_encryption;
    const uint32_t m_loginNumber;
    const rdhelper::ByteArrayTuple m_accountBuffer;
    const bool m_createsAccountKeys;

    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<rdhelper::BCommand>> m_groupQueue;
    std::deque<std::shared_ptr<rdhelper::BCommand>> m_contactQueue;
    std::shared_ptr<rdhelper::BCommand> m_firstCommand;
    bool m_stopped = false;
    bool m_finishRequested = false;
    bool m_started = false;
    // A request left and its answer has not come: nothing else may leave.
    bool m_waiting = false;
    uint32_t m_waitingFor = 0;
    SendFunction m_send;
    AwaitedFunction m_awaited;
};

} // namespace rdgui
