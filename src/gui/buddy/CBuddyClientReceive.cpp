#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/BaseFeatureFlags.h"
#include "core/CException.h"
#include "gui/buddy/CInvitePartnerToSession.h"
#include "gui/buddy/LoginResponse.h"
#include "gui/buddy/UpgradeAccount.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/ClientFeatureFlags.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>

namespace rdgui {

CBuddyClientReceive::Operation CBuddyClientReceive::OperationFor(uint8_t type)
{
    switch (type) {
    case 1: case 21: case 22: case 57: case 130: case 133: case 139: case 157: return Operation::AccountResponse;
    case 6: case 111: return Operation::UpdateBuddylist;
    case 7: return Operation::RemoveBuddy;
    case 8: return Operation::UpdateCompleteBuddylist;
    case 9: return Operation::ChangedBuddyState;
    case 10: case 112: return Operation::AddGroup;
    case 11: return Operation::MoveBuddy;
    case 12: return Operation::RenameGroup;
    case 13: return Operation::RenameBuddy;
    case 14: return Operation::RemoveGroup;
    case 16: return Operation::ChangeAccount;
    case 19: return Operation::ClearList;
    case 25: return Operation::ChangeProperties;
    case 31: return Operation::MessageToClient;
    case 33: return Operation::ChangedOnlineState;
    case kTypeMessageLayerTimeout: return Operation::MessageLayerTimeout;
    case 41: return Operation::ResetExtCommunication;
    case 43: return Operation::RequestAddBuddy;
    case 44: return Operation::RequestAddGroup;
    case 45: return Operation::RequestDeleteBuddy;
    case 46: return Operation::RequestRenameBuddy;
    case 47: return Operation::RequestChangeBuddyPassword;
    case 70: return Operation::GroupSharingProperties;
    case 58: return Operation::PartnerPacket;
    case 72: return Operation::PelloquinParticipantRequest;
    case 82: return Operation::AccountSessionIdNotFound;
    case 85: return Operation::EntryList;
    case 86: return Operation::GroupShared;
    case 87: return Operation::ChangeSharedGroupPermission;
    case 90: return Operation::CompanyRights;
    case 93: return Operation::SetGroupKey;
    case 120: return Operation::EntryList2;
    case 141: return Operation::InstantSupportData;
    case 20: case 40: case 64: case 65: case 66: case 81: case 99: case 106: case 162: return Operation::Ignored;
    default: return Operation::Unknown;
    }
}

const wchar_t* CBuddyClientReceive::OperationName(Operation operation)
{
    switch (operation) {
    case Operation::AccountResponse: return L"ReceivedAccountResponse";
    case Operation::UpdateBuddylist: return L"UpdateBuddylist";
    case Operation::UpdateCompleteBuddylist: return L"UpdateBuddylist (complete)";
    case Operation::RemoveBuddy: return L"ReceivedRemoveBuddy";
    case Operation::ChangedBuddyState: return L"ReceivedChangedBuddyState";
    case Operation::AddGroup: return L"ReceivedAddGroup";
    case Operation::MoveBuddy: return L"ReceivedMoveBuddy";
    case Operation::RenameGroup: return L"ReceivedRenameGroup";
    case Operation::RenameBuddy: return L"ReceivedRenameBuddy";
    case Operation::RemoveGroup: return L"RemoveGroup";
    case Operation::ChangeAccount: return L"ReceivedChangeAccount";
    case Operation::ClearList: return L"ReceivedClearList";
    case Operation::ChangeProperties: return L"ReceivedChangeProperties";
    case Operation::MessageToClient: return L"ReceivedMessageToClient";
    case Operation::ChangedOnlineState: return L"ReceivedChangedOnlineState";
    case Operation::MessageLayerTimeout: return L"MessageLayerTimeout";
    case Operation::ResetExtCommunication: return L"ReceivedResetExtCommunication";
    case Operation::RequestAddBuddy: return L"ReceivedRequestAddBuddy";
    case Operation::RequestAddGroup: return L"ReceivedRequestAddGroup";
    case Operation::RequestDeleteBuddy: return L"ReceivedRequestDeleteBuddy";
    case Operation::RequestRenameBuddy: return L"ReceivedRequestRenameBuddy";
    case Operation::RequestChangeBuddyPassword: return L"ReceivedRequestChangeBuddyPassword";
    case Operation::GroupSharingProperties: return L"ReceivedGroupSharingProperties";
    case Operation::PelloquinParticipantRequest: return L"ReceivedPelloquinParticipantRequest";
    case Operation::PartnerPacket: return L"ReceivedPartnerPacket";
    case Operation::AccountSessionIdNotFound: return L"ReceivedAccountSessionIdNotFound";
    case Operation::EntryList: return L"ReceivedEntryList";
    case Operation::GroupShared: return L"ReceivedGroupShared";
    case Operation::ChangeSharedGroupPermission: return L"ReceivedChangeSharedGroupPermission";
    case Operation::CompanyRights: return L"ReceivedCompanyRights";
    case Operation::SetGroupKey: return L"ReceivedSetGroupKey";
    case Operation::EntryList2: return L"ReceivedEntryList2";
    case Operation::InstantSupportData: return L"ReceivedInstantSupportData";
    case Operation::Ignored: return L"ignored";
    case Operation::Unknown: break;
    }
    return L"unknown";
}

CBuddyClientReceive::Signal s_BuddyCommandReceived;
std::recursive_mutex CBuddyClientReceive::s_pendingLock;
std::shared_ptr<rdhelper::CDeadlineTimer> CBuddyClientReceive::s_responseTimer;

void CBuddyClientReceive::Initialize()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyClientReceive::Initialize");
    std::lock_guard lock(s_pendingLock);
    if (s_responseTimer)
        return;
    if (boost::asio::io_context* service = rdhelper::CIOService::GetIOService())
        s_responseTimer = std::make_shared<rdhelper::CDeadlineTimer>(*service);
}

void CBuddyClientReceive::Shutdown()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyClientReceive::Shutdown");
    {
        std::lock_guard lock(s_pendingLock);
        if (s_responseTimer) {
            s_responseTimer->Cancel();
            s_responseTimer.reset();
        }
    }
    s_BuddyCommandReceived.disconnect_all_slots();
    FlushPendingLog();
}

bool CBuddyClientReceive::HasResponseTimer()
{
    std::lock_guard lock(s_pendingLock);
    return s_responseTimer != nullptr;
}

// An emission costs far more than asking whether anyone listens, and a list load raises events
// for every record.
void CBuddyClientReceive::Raise(eCmd event, void* payload)
{
    if (!s_BuddyCommandReceived.empty())
        s_BuddyCommandReceived(event, payload);
}

void CBuddyClientReceive::ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command)
{
    if (!command)
        return;
    if (s_BuddyCommandReceived.empty())
        RD_LOG(rdhelper::LogLevel::Error,
               L"BuddyClientReceive.ProcessCommand: s_BuddyCommandReceived not connected to any slots.");
    const uint8_t type = command->GetType();
    const Operation operation = OperationFor(type);
    if (operation == Operation::Ignored)
        return;
    if (operation == Operation::Unknown) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CBuddyClientReceive::ProcessCommand: Unknown BuddyCommand: %1%") % unsigned(type));
        return;
    }
    // The handlers catch their own failures; this is the last guard of the main thread.
    try {
        Dispatch(operation, command);
    } catch (const std::exception& e) {
        rdhelper::LogException(boost::wformat(L"CBuddyClientReceive::ProcessCommand: BuddyCommand %1%") %
                                   unsigned(type),
                               e);
    }
}

namespace cbuddyclientreceive {
namespace {

// Requests the server has this client make in the account's name.
bool IsDelegatedRequest(CBuddyClientReceive::Operation operation)
{
    using Op = CBuddyClientReceive::Operation;
    return operation == Op::RequestAddBuddy || operation == Op::RequestAddGroup ||
           operation == Op::RequestDeleteBuddy || operation == Op::RequestRenameBuddy ||
           operation == Op::RequestChangeBuddyPassword;
}

} // namespace
} // namespace cbuddyclientreceive

void CBuddyClientReceive::Dispatch(Operation operation, const std::shared_ptr<rdhelper::BCommand>& command)
{
    // A request made in the account's name needs a signed-in account to speak for.
    if (cbuddyclientreceive::IsDelegatedRequest(operation) && !IsAccountLoggedIn()) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CBuddyClientReceive::ProcessCommand: BuddyCommand %1% dropped, no account signed in") %
                   unsigned(command->GetType()));
        return;
    }
    switch (operation) {
    case Operation::AccountResponse:
        ReceivedAccountResponse(*command);
        return;
    case Operation::MessageLayerTimeout:
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Timeout for MessageLayerCommand no. %1%") %
                                              command->GetParamU32(kParamMessageLayerCommand).value);
        return;
    case Operation::RemoveGroup:
        ReceivedRemoveGroup(*command);
        return;
    case Operation::UpdateBuddylist:
        UpdateBuddylist(*command, false, command->GetParamBool(kParamSelectLast).value);
        return;
    case Operation::UpdateCompleteBuddylist:
        UpdateBuddylist(*command, true, false);
        return;
    case Operation::RemoveBuddy:
        ReceivedRemoveBuddy(*command);
        return;
    case Operation::ChangedBuddyState:
        ReceivedChangedBuddyState(*command);
        return;
    case Operation::AddGroup:
        ReceivedAddGroup(*command);
        return;
    case Operation::MoveBuddy:
        ReceivedMoveBuddy(*command);
        return;
    case Operation::RenameGroup:
        ReceivedRenameGroup(*command);
        return;
    case Operation::RenameBuddy:
        ReceivedRenameBuddy(*command);
        return;
    case Operation::ClearList:
        ReceivedClearList(*command);
        return;
    case Operation::ChangeProperties:
        ReceivedChangeProperties(*command);
        return;
    case Operation::ChangedOnlineState:
        ReceivedChangedOnlineState(*command);
        return;
    case Operation::GroupSharingProperties:
        ReceivedGroupSharingProperties(*command);
        return;
    case Operation::GroupShared:
        ReceivedGroupShared(*command);
        return;
    case Operation::ChangeSharedGroupPermission:
        ReceivedChangeSharedGroupPermission(*command);
        return;
    case Operation::SetGroupKey:
        ReceivedSetGroupKey(*command);
        return;
    case Operation::PelloquinParticipantRequest:
        CInvitePartnerToSession::ReceivedPelloquinParticipantRequest(*command);
        return;
    case Operation::PartnerPacket:
        CInvitePartnerToSession::ReceivedPartnerPacket(*command);
        return;
    case Operation::ChangeAccount:
        ReceivedChangeAccount(*command);
        return;
    case Operation::MessageToClient:
        ReceivedMessageToClient(*command);
        return;
    case Operation::ResetExtCommunication:
        ReceivedResetExtCommunication(*command);
        return;
    case Operation::RequestAddBuddy:
        ReceivedRequestAddBuddy(*command);
        return;
    case Operation::RequestAddGroup:
        ReceivedRequestAddGroup(*command);
        return;
    case Operation::RequestDeleteBuddy:
        ReceivedRequestDeleteBuddy(*command);
        return;
    case Operation::RequestRenameBuddy:
        ReceivedRequestRenameBuddy(*command);
        return;
    case Operation::RequestChangeBuddyPassword:
        ReceivedRequestChangeBuddyPassword(*command);
        return;
    case Operation::AccountSessionIdNotFound:
        ReceivedAccountSessionIdNotFound(*command);
        return;
    case Operation::EntryList:
        ReceivedEntryList(*command);
        return;
    case Operation::CompanyRights:
        ReceivedCompanyRights(*command);
        return;
    case Operation::EntryList2:
        ReceivedEntryList2(*command);
        return;
    case Operation::InstantSupportData:
        ReceivedInstantSupportData(*command);
        return;
    default:
        NotBuiltYet(operation, command->GetType());
    }
}

void CBuddyClientReceive::ReceivedRemoveGroup(const rdhelper::BCommand& command)
{
    uint32_t groupId = command.GetParamU32(kParamGroupId).value;
    Raise(eRemoveGroup, &groupId);
}

namespace cbuddyclientreceive {
namespace {

uint32_t ClientFeatureFlags()
{
    // No setting touches the upgrade's bit: without settings the edition's mask answers alike.
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? rdclientbase::GetClientFeatureFlags(*settings) : rdhelper::GetBaseClientFeatureFlags();
}

std::shared_ptr<UpgradeAccount> MakeUpgrade(const CBListRoot& root, const rdbuddytypes::tAccountProperties& account)
{
    namespace LogLevel = rdhelper::LogLevel;
    switch (ChooseAccountUpgrade(ClientFeatureFlags(), account.accountFlags)) {
    case AccountUpgradeKind::WithoutPassword:
        RD_LOG(LogLevel::Info, L"CBuddyClientReceive::ReceivedLoginResponse: Start AccountUpgrade");
        return std::make_shared<UpgradeAccount>(account.accountId, root.GetEncryption(), account.sessionId,
                                                account.commandToken);
    case AccountUpgradeKind::WithPassword: {
        RD_LOG(LogLevel::Info, L"CBuddyClientReceive::ReceivedLoginResponse: Continue AccountUpgrade");
        std::wstring password = root.GetAccountPassword();
        std::shared_ptr<UpgradeAccount> upgrade;
        try {
            upgrade = std::make_shared<UpgradeAccount>(account.accountId, password, root.GetEncryption(),
                                                       account.sessionId, account.commandToken);
        } catch (const rdhelper::CEncryptionError& e) {
            // Without the new keys nothing of the list can move: the sign-in goes on without it.
            rdhelper::LogException(L"CBuddyClientReceive::ReceivedLoginResponse: AccountUpgrade", e);
        }
        WipePassword(password);
        return upgrade;
    }
    case AccountUpgradeKind::None:
        break;
    }
    return nullptr;
}

} // namespace
} // namespace cbuddyclientreceive

void CBuddyClientReceive::ReceivedLoginResponse(const rdhelper::BCommand& command)
{
    // The list and its listeners live on the main thread. A process without a main-thread loop
    // (a tool, a test) has no other thread to hand it to.
    if (!CMainThreadCall::IsMainThread() && CMainThreadCall::GetLoop()) {
        auto copy = std::make_shared<rdhelper::BCommand>(command);
        if (!CMainThreadCall::Post([copy] { ReceivedLoginResponse(*copy); }))
            RD_LOG(rdhelper::LogLevel::Error, L"CBuddyClientReceive::ReceivedLoginResponse: no main thread, dropped");
        return;
    }
    try {
        // Requests of an earlier sign-in are forgotten without a time-out; their handlers are
        // released outside the lock.
        std::map<int32_t, PendingChange> dropped;
        {
            std::lock_guard lock(s_pendingLock);
            if (s_responseTimer)
                s_responseTimer->Cancel();
            dropped.swap(m_pendingchanges);
        }
        dropped.clear();

        const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
        if (!root)
            return;
        rdbuddytypes::tAccountProperties account = root->GetAccountData();
        ApplyLoginResponse(command, account);
        root->SetAccountData(account, false);
        Raise(eAccountProperty, nullptr);

        if (auto upgrade = cbuddyclientreceive::MakeUpgrade(*root, account))
            root->SetUpgradeAccount(std::move(upgrade));

        root->ClearList();
        UpdateBuddylist(command, true, false);
        if (const auto upgrade = root->GetUpgradeAccount())
            upgrade->Start();
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Account Login complete, inCompany = %1%, with rights %2%") %
                                             (account.companyId != 0 ? 1 : 0) % account.companyRights);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CBuddyClientReceive::ReceivedLoginResponse", e);
    }
}

void CBuddyClientReceive::NotBuiltYet(Operation operation, uint8_t type)
{
    RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"CBuddyClientReceive::ProcessCommand: BuddyCommand %1% to %2%") %
                                            unsigned(type) % OperationName(operation));
}

} // namespace rdgui
