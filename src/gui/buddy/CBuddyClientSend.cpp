#include "gui/buddy/CBuddyClientSend.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/InstantSupportData.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"
#include "gui/buddy/AccountOptions.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/ParamListWriters.h"
#include "session/ClientFeatureFlags.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <memory>
#include <utility>

namespace rdgui {

void CBuddyClientSend::SendOnlineStateSettings(bool includeHideFlag)
{
    namespace CK = rdclientbase::ClientSettingsKeys;
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get();
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    if (!link || !settings) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CBuddyClientSend::SendOnlineStateSettings: no IPC link or settings");
        return;
    }
    rdhelper::BCommand command(kOnlineState, rdhelper::BCommand::ClassAccount);
    command.SetParamU32(kParamOwnId, uint32_t(settings->GetInt(CK::kClientIdOfSession)));
    if (includeHideFlag)
        command.SetParamBool(kParamHideOnlineState, settings->GetBool(CK::kHideOnlineStateOfRD));
    command.SetParamU32(kParamFeatures, rdclientbase::GetClientFeatureFlags(*settings));
    command.SetParamU32(kParamExtendedFeatures,
                        rdclientbase::GetExtendedFeatureFlags(*settings, link->IsConnectedToService()));
    command.SetParamU32(rdhelper::BCommand::ParamRequestId, rdhelper::BCommand::NextRequestId());
    link->SendCommand(command, rdinterprocessbase::InterProcessBase::ProcessTypeService, {}, 0, false);
}

namespace {

std::shared_ptr<CBListRoot> Root() { return ListRootInstance.Get(); }

bool UpgradeRunning()
{
    const std::shared_ptr<CBListRoot> root = Root();
    return root && root->GetUpgradeAccount() != nullptr;
}

bool UsesGroupKeys(const CBListRoot& root) { return (root.GetAccountFlags() & CBListRoot::kAccountFlagGroupKeys) != 0; }

// The account constructor: type, class 3, the signed-in account's ID, session and token.
rdhelper::BCommand AccountCommand(uint8_t type)
{
    const std::shared_ptr<CBListRoot> root = Root();
    const rdbuddytypes::tAccountProperties account = root ? root->GetAccountData() : rdbuddytypes::tAccountProperties{};
    return rdhelper::BCommand(type, account.accountId, account.sessionId, account.commandToken);
}

rdhelper::BCommand BuddyChange(uint32_t buddyId)
{
    rdhelper::BCommand command = AccountCommand(CBuddyClientSend::kTypeChangeBuddy);
    command.SetParamU32(CBuddyClientSend::kParamBuddyId, buddyId);
    return command;
}

// A protected text of a buddy, encrypted under its group's key. Never sent in the clear: when the
// encryption gives nothing for a text that has something, the request is not sent.
uint32_t SendProtectedChange(uint32_t buddyId, uint8_t id, const std::wstring& text, const wchar_t* name)
{
    const std::shared_ptr<CBListRoot> root = Root();
    if (!root || root->GetUpgradeAccount())
        return 0;
    const std::shared_ptr<CBListGroup> group = root->GetGroupByBuddyID(buddyId);
    if (!group)
        return 0;
    rdhelper::BCommand command = BuddyChange(buddyId);
    if (!CBuddyClientSend::EncryptForGroup(command, id, text, group->GetID()) && !text.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"CBuddyClientSend::") + name + L": encryption failed, not sent");
        return 0;
    }
    return CBuddyClientSend::SendRequest(command, true, nullptr);
}

} // namespace

bool CBuddyClientSend::HasMonitoringService(const rdinterprocessbase::InterProcessBase& link)
{
    // The service lets a process initialise only once it has authenticated.
    return link.GetState() == rdinterprocessbase::InterProcessBase::Initialized &&
           (link.GetDestinationMask(true) & kMaskMonitoring) != 0;
}

uint32_t CBuddyClientSend::GetOwnHalvornId()
{
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    return settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0;
}

uint32_t CBuddyClientSend::SendRequest(rdhelper::BCommand& command, bool showBox, std::shared_ptr<void> holder)
{
    uint32_t requestId = command.GetParamU32(rdhelper::BCommand::ParamRequestId).value;
    if (requestId == 0) {
        requestId = rdhelper::BCommand::NextRequestId();
        command.SetParamU32(rdhelper::BCommand::ParamRequestId, requestId);
    }
    uint32_t itemId = command.GetParamU32(kParamBuddyId).value;
    if (itemId == 0)
        itemId = command.GetParamU32(kParamItem).value;
    // Registered first, so that an answer that comes at once finds its entry.
    if (!CBuddyClientReceive::AddPendingChange(int32_t(requestId), command.GetType(), showBox, itemId,
                                               std::move(holder)))
        return 0;
    command.SetParamU32(kParamDeliveryMode, kDeliveryMaster);
    command.SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassAccount);
    if (const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get())
        link->SendCommand(command, kMaskNetwork, {}, 0, false);
    else
        RD_LOG(rdhelper::LogLevel::Warning, L"CBuddyClientSend::SendRequest: no IPC link");
    return requestId;
}

bool CBuddyClientSend::EncryptForGroup(rdhelper::BCommand& command, uint8_t id, const std::wstring& text,
                                       uint32_t groupId)
{
    const std::shared_ptr<CBListRoot> root = Root();
    if (!root)
        return false;
    rdhelper::ByteArrayTuple cipher = root->EncryptString(text, groupId);
    if (cipher.length == 0)
        return false;
    command.SetParamBuffer(id, std::move(cipher));
    return true;
}

void CBuddyClientSend::WriteConnectionProperties(const tConnectionProperties& properties, rdhelper::BCommand& command)
{
    for (int i = 0; i < 11; ++i)
        if (properties.values[std::size_t(i)] != 0)
            command.SetParamU32(tConnectionProperties::kIds[i], uint32_t(properties.values[std::size_t(i)]));
}

uint32_t CBuddyClientSend::RequestAddBuddy(uint32_t halvornId, const std::wstring& accountName, uint32_t accountId,
                                           const std::wstring& alias, const std::wstring& groupName,
                                           uint32_t groupId, BuddyAddData& data, bool onlyFlagged)
{
    const std::shared_ptr<CBListRoot> root = Root();
    if (!root || root->GetUpgradeAccount())
        return 0;
    const bool groupKeys = UsesGroupKeys(*root);
    const std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption = root->GetEncryption();
    if (groupKeys && !encryption) {
        RD_LOG(rdhelper::LogLevel::Error, L"CBuddyClientSend::RequestAddBuddy: encryption is NULL!");
        return 0;
    }
    rdencrypt::StoredDataKeyHandle newGroupKey;
    rdhelper::BCommand command = AccountCommand(kTypeAddBuddy);
    try {
        command.SetParamString(kParamName, alias);
        if (groupId == 0)
            groupId = root->GetGroupIDByName(groupName, onlyFlagged);
        if (groupId != 0) {
            command.SetParamU32(kParamGroupId, groupId);
        } else if (!groupName.empty()) {
            command.SetParamString(kParamGroupName, groupName);
            if (groupKeys) {
                const rdhelper::ByteBuffer wrapped = encryption->CreateDataKey(newGroupKey);
                command.SetParamBuffer(kParamGroupKey, rdhelper::ByteArrayTuple(wrapped.GetLength(), wrapped.GetData()));
            }
        }
        if (halvornId != 0) {
            command.SetParamU32(kParamPartner, halvornId);
            command.SetParamBool(kParamHadConnection,
                                 CConnectionHistoryManager::GetInstance()->HadConnectionWith(halvornId));
        } else {
            if (!accountName.empty())
                command.SetParamString(kParamAccountName, accountName);
            if (accountId != 0)
                command.SetParamU32(kParamContactAccountId, accountId);
        }
        command.SetParamU32(kParamSmartAccessIn, data.smartAccessIn);
        const auto protect = [&](uint8_t id, const std::wstring& text) {
            if (text.empty())
                return;
            if (!groupKeys) {
                EncryptForGroup(command, id, text, groupId);
                return;
            }
            // Throws on a missing key: nothing then leaves, and never the text in the clear.
            const rdhelper::ByteBuffer cipher = newGroupKey.IsValid()
                                                    ? newGroupKey.EncryptString(text, rdencrypt::BlockCipherModeCBC)
                                                    : encryption->EncryptString(groupId, text);
            command.SetParamBuffer(id, rdhelper::ByteArrayTuple(cipher.GetLength(), cipher.GetData()));
        };
        protect(kParamNote, data.note);
        protect(kParamPassword, data.password);
        data.password.clear();
    } catch (const rdhelper::CEncryptionError& e) {
        rdhelper::LogException(L"CBuddyClientSend::RequestAddBuddy: encryption error ", e);
        return 0;
    }
    WriteConnectionProperties(data.connectionProperties, command);
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::RequestAddGroup(const GroupAddData& data)
{
    if (UpgradeRunning())
        return 0;
    const std::shared_ptr<CBListRoot> root = Root();
    rdhelper::BCommand command = AccountCommand(kTypeAddGroup);
    command.SetParamString(kParamGroupName, data.name);
    rdhelper::ByteArrayTuple key;
    if (root && UsesGroupKeys(*root)) {
        const std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption = root->GetEncryption();
        if (!encryption)
            return 0;
        try {
            const rdhelper::ByteBuffer wrapped = encryption->CreateNewGroupKey();
            key = rdhelper::ByteArrayTuple(wrapped.GetLength(), wrapped.GetData());
            command.SetParamBuffer(kParamGroupKey, key);
        } catch (const rdhelper::CEncryptionError& e) {
            // The group is still made; the server gets it without a key.
            rdhelper::LogException(L"CBuddyClientSend::RequestAddGroup: create groupkey", e);
            key = {};
        }
    }
    // The answer imports the key for the new group's ID; it is kept nowhere else.
    auto holder = std::make_shared<rdhelper::ByteArrayTuple>(std::move(key));
    WriteConnectionProperties(data.connectionProperties, command);
    if (data.kind != kGroupKindDefault)
        command.SetParamU32(kParamGroupKind, data.kind);
    return SendRequest(command, true, std::move(holder));
}

uint32_t CBuddyClientSend::RequestRenameBuddy(uint32_t buddyId, const std::wstring& name, std::shared_ptr<void> holder)
{
    rdhelper::BCommand command = AccountCommand(kTypeRenameBuddy);
    command.SetParamU32(kParamBuddyId, buddyId);
    command.SetParamString(kParamName, name);
    return SendRequest(command, true, std::move(holder));
}

uint32_t CBuddyClientSend::RequestChangeBuddyPassword(uint32_t buddyId, const std::wstring& password)
{
    const uint32_t requestId = SendProtectedChange(buddyId, kParamPassword, password, L"RequestChangeBuddyPassword");
    if (requestId == 0)
        return 0;
    // The monitoring service keeps the passwords of the computers it watches: only an initialised
    // peer of its type gets it, and the command is never logged.
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get();
    const std::shared_ptr<CBListRoot> root = Root();
    if (!settings || !link || !root || !settings->GetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled) ||
        !HasMonitoringService(*link))
        return requestId;
    const std::shared_ptr<CBListItem> computer = root->FindBuddy(buddyId);
    if (!computer)
        return requestId;
    rdhelper::BCommand mirror(kTypeAddBuddy, rdhelper::BCommand::ClassAccount);
    mirror.SetParamU32(kParamBuddyId, buddyId);
    mirror.SetParamU32(kParamHalvornId, computer->GetHalvornID());
    mirror.SetParamString(kParamName, computer->GetName());
    mirror.SetParamU32(kParamGroupId, root->GetGroupIDByBuddyID(buddyId));
    mirror.SetParamString(kParamPassword, password);
    link->SendCommand(mirror, kMaskMonitoring, {}, 0, false);
    return requestId;
}

uint32_t CBuddyClientSend::RequestChangeBuddyNote(uint32_t buddyId, const std::wstring& note)
{
    return SendProtectedChange(buddyId, kParamNote, note, L"RequestChangeBuddyNote");
}

uint32_t CBuddyClientSend::RequestSetHadConnection(uint32_t buddyId, bool hadConnection)
{
    rdhelper::BCommand command = BuddyChange(buddyId);
    command.SetParamBool(kParamHadConnection, hadConnection);
    return SendRequest(command, false, nullptr);
}

uint32_t CBuddyClientSend::RequestChangeSmartAccessIn(uint32_t buddyId, uint32_t value)
{
    rdhelper::BCommand command = BuddyChange(buddyId);
    command.SetParamU32(kParamSmartAccessIn, value);
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::RequestBuddyList()
{
    rdhelper::BCommand command = AccountCommand(kTypeBuddyList);
    return SendRequest(command, false, nullptr);
}

uint32_t CBuddyClientSend::RequestChangeAccountData(const std::wstring* displayName, const std::wstring* eMail,
                                                    const std::shared_ptr<rdbuddytypes::AccountOptions>* options,
                                                    const std::vector<std::wstring>* added,
                                                    const std::vector<std::wstring>* removed,
                                                    const std::string* pictureUrl)
{
    rdhelper::BCommand command = AccountCommand(kTypeChangeAccount);
    if (displayName)
        command.SetParamString(kParamDisplayName, *displayName);
    if (eMail)
        command.SetParamString(kParamEMail, *eMail);
    if (options && *options)
        command.SetParamU32(kParamOptions, (*options)->GetFlags(true));
    if (added)
        rdshared::SetParamVectorOfString(command, kParamAddedEntries, *added);
    if (removed)
        rdshared::SetParamVectorOfString(command, kParamRemovedEntries, *removed);
    if (pictureUrl)
        command.SetParamByteString(kParamPictureUrl, *pictureUrl);
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::RequestClearMachineBlackList()
{
    rdhelper::BCommand command(kTypeClearMachineBlackList, rdhelper::BCommand::ClassAccount);
    command.SetParamBool(kParamClearBlackList, true);
    command.SetParamU32(kParamHalvornId, GetOwnHalvornId());
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::RequestSetGroupKey(uint32_t groupId, const rdhelper::ByteArrayTuple& key,
                                              GroupKeyCallback callback)
{
    rdhelper::BCommand command = AccountCommand(kTypeSetGroupKey);
    command.SetParamBuffer(kParamGroupKey, key);
    command.SetParamU32(kParamGroupId, groupId);
    std::shared_ptr<void> holder;
    if (callback)
        holder = std::make_shared<GroupKeyCallback>(std::move(callback));
    return SendRequest(command, true, std::move(holder));
}

uint32_t CBuddyClientSend::UpdateExpandedGroups()
{
    const std::shared_ptr<CBListRoot> root = Root();
    if (!root)
        return 0;
    const rdbuddytypes::tAccountProperties account = root->GetAccountData();
    if (account.accountId == 0 || account.sessionId == 0) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L" CBuddyClientSend::UpdateExpandedGroups: m_accountID %1% 0, m_sessionID %2% 0") %
                   (account.accountId == 0 ? L"is" : L"not") % (account.sessionId == 0 ? L"is" : L"not"));
        return 0;
    }
    std::vector<uint32_t> expanded;
    std::vector<uint32_t> collapsed;
    root->GetExpandedGroups(expanded, collapsed);
    if (expanded.empty() && collapsed.empty())
        return 0;
    rdhelper::BCommand command = AccountCommand(kTypeExpandedGroups);
    rdshared::SetParamVectorOfUInt(command, kParamExpanded, expanded);
    rdshared::SetParamVectorOfUInt(command, kParamCollapsed, collapsed);
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::RequestWakeOnLan(const std::shared_ptr<BListComputer>&, uint32_t, uint32_t) { return 0; }

uint32_t CBuddyClientSend::RequestGroupInfoForGroupName(const std::wstring& groupName, GroupInfoCallback callback)
{
    rdhelper::BCommand command = AccountCommand(kTypeGroupInfoForGroupName);
    command.SetParamString(kParamItem, groupName);
    std::shared_ptr<void> holder;
    if (callback)
        holder = std::make_shared<GroupInfoCallback>(std::move(callback));
    return SendRequest(command, false, std::move(holder));
}

uint32_t CBuddyClientSend::QueryInstantSupport(uint32_t caseId, InstantSupportCallback callback)
{
    if (caseId == 0)
        return 0;
    rdhelper::BCommand command = AccountCommand(kTypeQueryInstantSupport);
    command.SetParamU32(kParamItem, caseId);
    std::shared_ptr<void> holder;
    if (callback)
        holder = std::make_shared<InstantSupportCallback>(std::move(callback));
    return SendRequest(command, true, std::move(holder));
}

uint32_t CBuddyClientSend::RequestCreateInstantSupport(uint32_t groupId, bool withOwnAccount,
                                                       CreateCaseCallback callback)
{
    if (groupId == 0)
        return 0;
    const std::shared_ptr<CBListRoot> root = Root();
    rdhelper::BCommand command = AccountCommand(kTypeCreateInstantSupport);
    if (withOwnAccount)
        command.SetParamU32(kParamCaseAccount, root ? root->GetAccountData().accountId : 0);
    const std::wstring secret = rdencrypt::SRP::CreateRandomString(kCaseSecretLength);
    if (!EncryptForGroup(command, kParamCaseSecretEncrypted, secret, groupId)) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CBuddyClientSend::RequestCreateInstantSupport: encryption failed, not sent");
        return 0;
    }
    command.SetParamString(kParamCaseSecret, secret);
    command.SetParamU32(kParamCaseGroup, groupId);
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    command.SetParamString(kParamCaseVersion, settings ? settings->GetString(rdhelper::Settings::kVersion) : L"");
    std::shared_ptr<void> holder;
    if (callback)
        holder = std::make_shared<CreateCaseCallback>(std::move(callback));
    return SendRequest(command, true, std::move(holder));
}

uint32_t CBuddyClientSend::ModifyInstantSupport(const rdhelper::InstantSupportData& data, uint32_t fieldMask)
{
    const uint32_t caseId = uint32_t(data.GetNumber());
    if (caseId == 0 || fieldMask == 0)
        return 0;
    rdhelper::BCommand command = AccountCommand(kTypeModifyInstantSupport);
    command.SetParamU32(kParamItem, caseId);
    if (fieldMask & 0x2) {
        command.SetParamU32(kParamCaseGroup, data.number202);
        command.SetParamBuffer(kParamCaseSecretEncrypted, data.bytes230);
    }
    const std::pair<uint32_t, std::pair<uint8_t, const std::wstring*>> texts[] = {{0x4, {203, &data.text203}},
                                                                                   {0x8, {204, &data.text204}},
                                                                                   {0x10, {205, &data.text205}},
                                                                                   {0x20, {206, &data.text206}}};
    for (const auto& [bit, text] : texts)
        if (fieldMask & bit)
            command.SetParamString(text.first, *text.second);
    if (fieldMask & 0x100)
        command.SetParamU32(kParamCaseAccount, data.number218);
    if (fieldMask & 0x800)
        command.SetParamU8(rdhelper::InstantSupportData::ParamState, data.state);
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::SendRequestWithReply(rdhelper::BCommand& command, ReplyCallback callback,
                                                uint32_t timeoutSeconds)
{
    uint32_t requestId = command.GetParamU32(rdhelper::BCommand::ParamRequestId).value;
    if (requestId == 0) {
        requestId = rdhelper::BCommand::NextRequestId();
        command.SetParamU32(rdhelper::BCommand::ParamRequestId, requestId);
    }
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get();
    if (!link) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CBuddyClientSend::SendRequestWithReply: no IPC link");
        return requestId;
    }
    // Without a callback no reply is registered: one would take the server's answer from the
    // buddy commands, which match it by its number.
    if (!callback) {
        link->SendCommand(command, kMaskNetwork, {}, timeoutSeconds, false);
        return requestId;
    }
    link->SendCommand(
        command, kMaskNetwork,
        [callback = std::move(callback)](const std::shared_ptr<rdhelper::BCommand>& answer, uint32_t result) {
            callback(answer, result);
        },
        timeoutSeconds, false);
    return requestId;
}

namespace {

// The display text of this computer: the chosen name, else its ID.
std::wstring OwnDisplayText(const std::wstring& chosen)
{
    if (!chosen.empty())
        return chosen;
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    return std::to_wstring(settings ? uint32_t(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession)) : 0);
}

uint32_t PartnerAccountId()
{
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    return settings ? uint32_t(settings->GetInt(rdshared::UserSettingsKeys::CM_PartnerAccountID)) : 0;
}

} // namespace

uint32_t CBuddyClientSend::OrvatineAccountLogin()
{
    const uint32_t ownId = GetOwnHalvornId();
    if (ownId == 0) {
        RD_LOG(rdhelper::LogLevel::Critical, L"BuddyClientSend.OrvatineAccountLogin: Halvorn ID is 0");
        return 0;
    }
    const std::shared_ptr<rdshared::UserSettings> settings = rdshared::UserSettingsInstance.Get();
    rdhelper::BCommand command(kTypeTemporaryLogin, rdhelper::BCommand::ClassAccount);
    command.SetParamU32(kParamPartnerAccountId, PartnerAccountId());
    command.SetParamU32(kParamHalvornId, ownId);
    command.SetParamString(kParamDisplayName,
                           OwnDisplayText(settings ? settings->GetString(rdshared::UserSettingsKeys::COV_DisplayName)
                                                   : std::wstring()));
    command.SetParamString(kParamGroupName,
                           settings ? settings->GetString(rdshared::UserSettingsKeys::CM_PartnerGroupName) : L"");
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::OrvatineAccountLogout(uint32_t accountId, uint32_t sessionId)
{
    rdhelper::BCommand command(kTypeTemporaryLogout, accountId, sessionId, rdhelper::ByteArrayTuple());
    command.SetParamU32(kParamHalvornId, GetOwnHalvornId());
    return SendRequest(command, true, nullptr);
}

uint32_t CBuddyClientSend::OrvatineUpdateDisplayName(const std::wstring& displayName, uint32_t accountId,
                                                     uint32_t buddyId)
{
    rdhelper::BCommand command(kTypeTemporaryDisplayName, rdhelper::BCommand::ClassAccount);
    command.SetParamU32(kParamAccountId, accountId);
    command.SetParamU32(kParamPartnerAccountId, PartnerAccountId());
    command.SetParamU32(kParamBuddyId, buddyId);
    command.SetParamString(kParamDisplayName, OwnDisplayText(displayName));
    return SendRequest(command, true, nullptr);
}

} // namespace rdgui
