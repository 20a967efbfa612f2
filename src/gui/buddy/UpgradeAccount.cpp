#include "gui/buddy/UpgradeAccount.h"

#include "core/Logging.h"
#include "gui/buddy/CBuddyClientReceive.h"

#include <utility>

namespace rdgui {

UpgradeAccount::UpgradeAccount(uint32_t accountId, std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption,
                               uint32_t sessionId, rdhelper::ByteArrayTuple commandToken)
    : m_accountId(accountId), m_encryption(std::move(encryption)), m_sessionId(sessionId),
      m_commandToken(std::move(commandToken)), m_createsAccountKeys(false)
{
}

UpgradeAccount::UpgradeAccount(uint32_t accountId, const std::wstring&,
                               std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption, uint32_t sessionId,
                               rdhelper::ByteArrayTuple commandToken)
    : m_accountId(accountId), m_encryption(std::move(encryption)), m_sessionId(sessionId),
      m_commandToken(std::move(commandToken)), m_createsAccountKeys(true)
{
}

void UpgradeAccount::BeginListUpgrade() { Record("BeginListUpgrade"); }

void UpgradeAccount::UpgradeGroup(uint32_t groupId) { Record("UpgradeGroup " + std::to_string(groupId)); }

void UpgradeAccount::UpgradeBuddy(uint32_t buddyId, uint32_t groupId, const std::wstring&, const std::wstring&)
{
    Record("UpgradeBuddy " + std::to_string(buddyId) + " " + std::to_string(groupId));
}

void UpgradeAccount::EndListUpgrade() { Record("EndListUpgrade"); }

void UpgradeAccount::Proceed() { Record("Proceed"); }

void UpgradeAccount::AnswerReceived(const rdbuddytypes::BuddyResponse& response)
{
    Record("AnswerReceived " + std::to_string(response.commandType) + " " + std::to_string(response.errorId));
}

std::vector<std::string> UpgradeAccount::GetCalls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

void UpgradeAccount::Record(std::string call)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"UpgradeAccount::" + std::wstring(call.begin(), call.end()));
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
}

} // namespace rdgui
