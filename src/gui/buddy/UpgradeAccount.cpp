#include "gui/buddy/UpgradeAccount.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/account/AccountTypes.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

namespace {

// The second new key of the account's key set-up is the first of the well-known keys.
constexpr uint32_t kWellKnownKeyIndex = 0;

uint32_t SendAsAccountRequest(rdhelper::BCommand& command)
{
    // The answers of the upgrade's steps go to the job whatever they say: no box of their own.
    return CBuddyClientSend::SendRequest(command, false, nullptr);
}

bool IsPendingRequest(uint32_t number)
{
    return number != 0 && CBuddyClientReceive::GetPendingChanges().count(int32_t(number)) != 0;
}

// The item is skipped; the rest goes on.
void LogDropped(const std::exception& e) { rdhelper::LogException(L"UpgradeAccount:UpgradeBuddy", e); }

} // namespace

UpgradeAccount::UpgradeAccount(uint32_t accountId, std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption,
                               uint32_t loginNumber, rdhelper::ByteArrayTuple accountBuffer)
    : m_accountId(accountId), m_encryption(std::move(encryption)), m_loginNumber(loginNumber),
      m_accountBuffer(std::move(accountBuffer)), m_createsAccountKeys(false), m_send(SendAsAccountRequest),
      m_awaited(IsPendingRequest)
{
}

UpgradeAccount::UpgradeAccount(uint32_t accountId, const std::wstring& password,
                               std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption, uint32_t loginNumber,
                               rdhelper::ByteArrayTuple accountBuffer)
    : m_accountId(accountId), m_encryption(std::move(encryption)), m_loginNumber(loginNumber),
      m_accountBuffer(std::move(accountBuffer)), m_createsAccountKeys(true), m_send(SendAsAccountRequest),
      m_awaited(IsPendingRequest)
{
    const auto keys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(password, kWellKnownKeyIndex);
    if (m_encryption)
        m_encryption->SetAccountKey(keys.accountKeyByPassword, password);
    const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    const rdhelper::ByteBuffer verifier = rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(accountId), password);

    auto command = std::make_shared<rdhelper::BCommand>(NewRequest(kTypeAccountKeys));
    command->SetParamBuffer(kParamAccountKeyByPassword, keys.accountKeyByPassword.GetTuple());
    command->SetParamBuffer(kParamPublicKey, keys.publicKey.GetTuple());
    command->SetParamBuffer(kParamAccountKeyByWellKnownKey, keys.accountKeyByWellKnownKey.GetTuple());
    command->SetParamBuffer(kParamDataKey, keys.dataKeyByAccountKey.GetTuple());
    command->SetParamBuffer(kParamSalt, salt.GetTuple());
    command->SetParamBuffer(kParamVerifier, verifier.GetTuple());
    m_firstCommand = std::move(command);
}

rdhelper::BCommand UpgradeAccount::NewRequest(uint8_t type) const
{
    // The account form: class 3, parameter 6 the account, 22 the login number and, when there is
    // one, 93 the account buffer.
    return rdhelper::BCommand(type, m_accountId, m_loginNumber, m_accountBuffer);
}

void UpgradeAccount::SetSendFunction(SendFunction send, AwaitedFunction awaited)
{
    std::lock_guard lock(m_mutex);
    m_send = std::move(send);
    m_awaited = std::move(awaited);
}

bool UpgradeAccount::IsStopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

void UpgradeAccount::Start()
{
    {
        std::lock_guard lock(m_mutex);
        m_started = true;
    }
    SendNextCommand();
}

void UpgradeAccount::Reset()
{
    std::lock_guard lock(m_mutex);
    m_groupQueue.clear();
    m_contactQueue.clear();
    m_stopped = false;
    m_finishRequested = false;
    // A request whose answer can still come keeps the job waiting: a second one must not leave
    // beside it. One that timed out or never left frees the job for the new list.
    if (m_waiting && !(m_awaited && m_awaited(m_waitingFor)))
        m_waiting = false;
}

void UpgradeAccount::AddGroup(uint32_t groupId)
{
    auto command = std::make_shared<rdhelper::BCommand>(NewRequest(kTypeGroup));
    try {
        if (!m_encryption || !m_encryption->GetAccountKey())
            throw rdhelper::CEncryptionError("no account key");
        command->SetParamBuffer(kParamGroupKey, m_encryption->CreateGroupKey(groupId).GetTuple());
    } catch (const rdhelper::CEncryptionError& e) {
        LogDropped(e);
        return;
    }
    command->SetParamU32(kParamGroupId, groupId);
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_groupQueue.push_back(std::move(command));
    }
    SendNextCommand();
}

void UpgradeAccount::AddBuddy(uint32_t contactId, uint32_t groupId, const std::wstring& firstText,
                              const std::wstring& secondText)
{
    auto command = std::make_shared<rdhelper::BCommand>(NewRequest(kTypeContact));
    command->SetParamU32(kParamContactId, contactId);
    try {
        if (!m_encryption && (!firstText.empty() || !secondText.empty()))
            throw rdhelper::CEncryptionError("no encryption");
        if (!firstText.empty())
            command->SetParamBuffer(kParamFirstText, m_encryption->EncryptString(groupId, firstText).GetTuple());
        if (!secondText.empty())
            command->SetParamBuffer(kParamSecondText, m_encryption->EncryptString(groupId, secondText).GetTuple());
    } catch (const rdhelper::CEncryptionError& e) {
        LogDropped(e);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_contactQueue.push_back(std::move(command));
    }
    SendNextCommand();
}

void UpgradeAccount::Finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finishRequested = true;
    }
    SendNextCommand();
}

void UpgradeAccount::AnswerReceived(const rdbuddytypes::BuddyResponse& response)
{
    {
        std::lock_guard lock(m_mutex);
        if (response.errorId != 0) {
            m_stopped = true;
            m_groupQueue.clear();
            m_contactQueue.clear();
        }
        m_waiting = false;
    }
    if (response.errorId != 0)
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"UpgradeAccount::AnswerReceived: Error when upgrading: %1%") %
                                                rdclientbase::HelperFuncs::LogField(
                                                    response.errorText, rdguibackend::ErrorCode::kMaxLoggedMessageLength));
    SendNextCommand();
}

void UpgradeAccount::SendNextCommand()
{
    std::shared_ptr<rdhelper::BCommand> next;
    bool finished = false;
    SendFunction send;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || !m_started || m_waiting)
            return;
        if (m_firstCommand) {
            next = std::move(m_firstCommand);
        } else if (!m_groupQueue.empty()) {
            next = std::move(m_groupQueue.front());
            m_groupQueue.pop_front();
        } else if (!m_contactQueue.empty()) {
            next = std::move(m_contactQueue.front());
            m_contactQueue.pop_front();
        } else if (m_finishRequested) {
            next = std::make_shared<rdhelper::BCommand>(NewRequest(kTypeFinish));
            m_finishRequested = false;
            finished = true;
        }
        if (!next)
            return;
        m_waiting = true;
        m_waitingFor = 0;
        send = m_send;
    }
    // The root may hold the last reference: this job stays alive until it has sent.
    std::shared_ptr<UpgradeAccount> self;
    if (finished) {
        if (const std::shared_ptr<CBListRoot> root = ListRootInstance.Get()) {
            self = root->GetUpgradeAccount();
            if (self.get() == this)
                root->SetUpgradeAccount(nullptr);
        }
        RD_LOG(rdhelper::LogLevel::Info, L"UpgradeAccount::SendNextCommand: Finished Account Upgrade");
    }
    const uint32_t number = send ? send(*next) : 0;
    std::lock_guard lock(m_mutex);
    // An answer that came within the send has already freed the job.
    if (m_waiting && m_waitingFor == 0)
        m_waitingFor = number;
}

} // namespace rdgui
