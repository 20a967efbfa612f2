// Changes of single items of the list that the account server pushes, made by this client,
// another client of the account or the account's company: buddies removed, moved, renamed or
// changed, groups added, renamed, shared or given a key, computer states and the machines of
// contacts. Each handler changes the list root and reports what changed; a change that names an
// item the list does not hold is logged and changes nothing.
#include "gui/buddy/CBuddyClientReceive.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/client/PasswordDialogStatus.h"
#include "gui/shell/GuiSingletons.h"

#include <boost/format.hpp>

#include <optional>

namespace rdgui {

namespace cbuddyclientlistchanges {
namespace {

constexpr uint8_t kParamBuddyName = 9;
constexpr uint8_t kParamGroupName = 10;
constexpr uint8_t kParamHalvornId = 7;
constexpr uint8_t kParamGroupId = 17;
constexpr uint8_t kParamBuddyId = 18;
constexpr uint8_t kParamContactAccountId = 24;
constexpr uint8_t kParamState = 25;
constexpr uint8_t kParamSessionId = 26;
constexpr uint8_t kParamMachineState = 39;
constexpr uint8_t kParamSupportedFeatures = 40;
constexpr uint8_t kParamClientType = 45;
constexpr uint8_t kParamExpandState = 65;
constexpr uint8_t kParamSharedGroupPermission = 76;
constexpr uint8_t kParamShared = 79;
constexpr uint8_t kParamFlag80 = 80;
constexpr uint8_t kParamGroupKey = 89;
constexpr uint8_t kParamSupportedFeatures2 = 113;

// A machine of a contact that went away; a contact whose last machine goes is offline.
constexpr uint32_t kMachineGone = 1;

std::optional<uint32_t> OptionalU32(const rdhelper::BCommand& command, uint8_t id)
{
    const auto value = command.GetParamU32(id);
    return value.length != 0 ? std::optional<uint32_t>(value.value) : std::nullopt;
}

void LogError(const std::wstring& text) { RD_LOG(rdhelper::LogLevel::Error, text); }

// The server's key of a group, unwrapped with the account's key; a key that does not unwrap
// leaves the group without one and does not stop the change.
void ImportGroupKey(rdencrypt::BuddyDataEncryption& encryption, uint32_t groupId, const rdhelper::BCommand& command,
                    const wchar_t* context)
{
    try {
        encryption.SetGroupKey(groupId, command.GetParamByteBuffer(kParamGroupKey));
    } catch (const rdhelper::CEncryptionError& e) {
        rdhelper::LogException(context, e);
    }
}

void Rename(const rdhelper::BCommand& command, uint32_t kind)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const bool group = kind == CBListRoot::kRenameGroup;
    CBListRoot::RenameRecord record{command.GetParamU32(group ? kParamGroupId : kParamBuddyId).value,
                                    ListName(command.GetParamString(group ? kParamGroupName : kParamBuddyName).value),
                                    kind};
    if (root->RenameItem(record))
        CBuddyClientReceive::Raise(CBuddyClientReceive::eRename, &record);
    else
        LogError(group ? L"RenameGroup failed" : L"RenameBuddy failed");
}

} // namespace
} // namespace cbuddyclientlistchanges

void CBuddyClientReceive::ReceivedRemoveBuddy(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    // Reported also while no list exists; the handler itself leaves the tree as it is.
    uint32_t buddyId = command.GetParamU32(kParamBuddyId).value;
    Raise(eRemoveBuddy, &buddyId);
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const std::shared_ptr<CBListItem> buddy = root->FindBuddy(buddyId);
    if (!buddy) {
        LogError(L"CBuddyClientReceive::ReceivedRemoveBuddy: buddy not found: " + std::to_wstring(buddyId));
        return;
    }
    const uint32_t accountId =
        buddy->GetType() == CBListItem::Contact ? static_cast<const BListContact&>(*buddy).GetAccountID() : 0;
    NotifyItemDeleted(accountId, buddy->GetType() == CBListItem::Computer ? buddy->GetHalvornID() : 0);
}

void CBuddyClientReceive::ReceivedChangedBuddyState(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const uint32_t buddyId = command.GetParamU32(kParamBuddyId).value;
    const uint32_t state = command.GetParamU32(kParamState).value;
    const std::optional<uint32_t> features = OptionalU32(command, kParamSupportedFeatures);
    const std::optional<uint32_t> features2 = OptionalU32(command, kParamSupportedFeatures2);

    // Without an account ID the buddy is a computer of the list.
    if (command.GetParamU32(kParamContactAccountId).value == 0) {
        CBListRoot::ComputerState record{buddyId, int32_t(state), features, features2};
        bool changed = false;
        root->ChangeComputerState(record, &changed);
        if (changed)
            Raise(eState, &record);
        return;
    }

    tMachineRecord machine;
    machine.BuddyId = buddyId;
    machine.HalvornId = command.GetParamU32(kParamHalvornId).value;
    machine.BuddySessionId = command.GetParamU32(kParamSessionId).value;
    if (state == kMachineGone) {
        // Only reported: the tree keeps the machine.
        Raise(eRemoveMachine, &machine);
        return;
    }
    machine.SupportedFeatures = features;
    machine.SupportedFeatures2 = features2;
    machine.ClientType = command.GetParamU32(kParamClientType).value;
    if (!root->AddMachine(machine))
        return;
    root->ChangeMachineState({machine.BuddySessionId, 1});
    Raise(eAddMachine, &machine);
}

void CBuddyClientReceive::ReceivedAddGroup(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    tGroupRecord record;
    record.groupId = command.GetParamU32(kParamGroupId).value;
    record.name = ListName(command.GetParamString(kParamGroupName).value);
    record.flag80 = command.GetParamBool(kParamFlag80).value;
    if ((root->GetAccountFlags() & CBListRoot::kAccountFlagGroupKeys) != 0 && command.GetParam(kParamGroupKey).length != 0)
        if (const auto encryption = root->GetEncryption())
            ImportGroupKey(*encryption, record.groupId, command, L"CBuddyClientReceive::ReceivedAddGroup: add groupKey:");
    // A group the list already holds is reported as well: the views show what the server holds.
    root->AddGroup(record);
    Raise(eInsertGroup, &record);
}

void CBuddyClientReceive::ReceivedMoveBuddy(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    MoveRecord record{command.GetParamU32(kParamBuddyId).value, command.GetParamU32(kParamGroupId).value};
    if (root->MoveBuddy(record.buddyId, record.groupId))
        Raise(eMoveBuddy, &record);
    else
        LogError(L"BuddyClientReceive.ReceivedMoveBuddy: MoveBuddy failed");
}

void CBuddyClientReceive::ReceivedRenameGroup(const rdhelper::BCommand& command)
{
    cbuddyclientlistchanges::Rename(command, CBListRoot::kRenameGroup);
}

void CBuddyClientReceive::ReceivedRenameBuddy(const rdhelper::BCommand& command)
{
    cbuddyclientlistchanges::Rename(command, CBListRoot::kRenameBuddy);
}

void CBuddyClientReceive::ReceivedClearList(const rdhelper::BCommand&)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    root->ClearList();
    Raise(eClear, nullptr);
}

void CBuddyClientReceive::ReceivedChangeProperties(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    const uint32_t buddyId = command.GetParamU32(kParamBuddyId).value;
    const auto apply = [buddyId](uint8_t propertyId, CBListRoot::PropertyValue value) {
        ApplyItemProperty(CBListRoot::ItemProperty{buddyId, propertyId, std::move(value)});
    };
    if (const auto rights = OptionalU32(command, CBListRoot::kPropertyRightsOutgoing))
        apply(CBListRoot::kPropertyRightsOutgoing, *rights);
    if (const auto hadConnection = command.GetParamBool(CBListRoot::kPropertyHadConnection); hadConnection.length != 0)
        apply(CBListRoot::kPropertyHadConnection, hadConnection.value);
    if (const auto rights = OptionalU32(command, CBListRoot::kPropertyRightsIncoming))
        apply(CBListRoot::kPropertyRightsIncoming, *rights);

    // The protected fields are the group's: a buddy the list holds in no group reads them with
    // group 0, which has no key.
    const uint32_t groupId = root->GetGroupIDByBuddyID(buddyId);
    if (groupId == 0)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CBuddyClientReceive::ReceivedChangeProperties: Received buddy for unknown group, "
                              L"BuddyID: %1%") %
                   buddyId);
    if (rdhelper::ByteArrayTuple password = command.GetParam(CBListRoot::kPropertyPassword); password.length != 0) {
        // The list keeps the bytes; a password that does not decrypt is not kept.
        std::wstring plain = root->DecryptString(password, groupId);
        const bool readable = !plain.empty();
        WipePassword(plain);
        apply(CBListRoot::kPropertyPassword, readable ? std::move(password) : rdhelper::ByteArrayTuple());
    }
    if (const rdhelper::ByteArrayTuple note = command.GetParam(CBListRoot::kPropertyNote); note.length != 0)
        apply(CBListRoot::kPropertyNote, root->DecryptString(note, groupId));
    if (command.HasParam(CBListRoot::kPropertyDisplayName))
        apply(CBListRoot::kPropertyDisplayName, ListName(command.GetParamString(CBListRoot::kPropertyDisplayName).value));
    if (command.HasParam(CBListRoot::kPropertyPictureUrl))
        apply(CBListRoot::kPropertyPictureUrl, command.GetParamByteString(CBListRoot::kPropertyPictureUrl).value);

    CBListRoot::ConnectionProperty key;
    key.key.buddyId = buddyId;
    ApplyConnectionProperties(command, key);
}

void CBuddyClientReceive::ReceivedChangedOnlineState(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    CBListRoot::MachineState record{command.GetParamU32(kParamSessionId).value,
                                    int32_t(command.GetParamU32(kParamMachineState).value)};
    bool changed = false;
    if (!root->ChangeMachineState(record, &changed))
        LogError(L"BuddyClientReceive.ReceivedChangedOnlineState: ChangeMachineState failed");
    else if (changed)
        Raise(eMachineState, &record);
}

void CBuddyClientReceive::ReceivedGroupSharingProperties(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    uint32_t groupId = command.GetParamU32(kParamGroupId).value;
    if (const auto shared = command.GetParamBool(kParamShared); shared.length != 0) {
        if (const auto group = root->FindGroup(groupId))
            group->SetShared(shared.value);
        else
            LogError(L"CBuddyClientReceive::ReceivedGroupSharingProperties: group not found: " +
                     std::to_wstring(groupId));
        Raise(eGroupSharedStatus, &groupId);
    }
    CBListRoot::ConnectionProperty property;
    property.key.groupId = groupId;
    if (const auto kind = OptionalU32(command, kParamExpandState)) {
        CBListRoot::ConnectionProperty stored = property;
        stored.propertyId = kParamExpandState;
        stored.value = int32_t(*kind);
        root->SetConnectionProperty(stored);
    }
    ApplyConnectionProperties(command, property);
}

void CBuddyClientReceive::ReceivedGroupShared(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    uint32_t groupId = command.GetParamU32(kParamGroupId).value;
    if (const auto group = root->FindGroup(groupId))
        group->SetShared(true);
    else
        LogError(L"CBuddyClientReceive::ReceivedGroupShared: group not found: " + std::to_wstring(groupId));
    Raise(eGroupSharedStatus, &groupId);
}

void CBuddyClientReceive::ReceivedChangeSharedGroupPermission(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    root->ChangeSharedGroupPermission(command.GetParamU32(kParamGroupId).value,
                                      int32_t(command.GetParamU32(kParamSharedGroupPermission).value));
}

void CBuddyClientReceive::ReceivedSetGroupKey(const rdhelper::BCommand& command)
{
    using namespace cbuddyclientlistchanges;
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return;
    // Taken whether or not the account's list uses group keys yet: an upgrade to them may run.
    const auto encryption = root->GetEncryption();
    if (!encryption) {
        LogError(L"CBuddyClientReceive::ReceivedSetGroupKey: enc is NULL!");
        return;
    }
    ImportGroupKey(*encryption, command.GetParamU32(kParamGroupId).value, command,
                   L"CBuddyClientReceive::ReceivedSetGroupKey: ");
}

} // namespace rdgui
