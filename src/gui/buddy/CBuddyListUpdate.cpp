// Loading the account server's list data into the list root, and mirroring it to the local
// monitoring service.
#include "gui/buddy/BuddyListLog.h"
#include "gui/buddy/BuddyListReader.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/buddy/UpgradeAccount.h"

#include "core/BCommand.h"
#include "core/ByteBuffer.h"
#include "core/Logging.h"
#include "crypto/BuddyDataEncryption.h"
#include "gui/account/Account.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/container/small_vector.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rdgui {

namespace cbuddylistupdate {
namespace {

namespace LogLevel = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using Receive = CBuddyClientReceive;

bool ExtCommunicationEnabled()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kExtCommunicationEnabled);
}

// The mirror carries decrypted passwords: only an initialised monitoring service on this link
// gets it, and it is never logged.
void SendToMonitoring(BCommand& command)
{
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!link || !CBuddyClientSend::HasMonitoringService(*link))
        return;
    link->SendCommand(command, Receive::kProcessTypeMonitoring, {}, 0, true);
}

void RaiseBlockRefresh(bool block) { Receive::Raise(Receive::eBlockRefresh, &block); }

rdhelper::ByteBuffer Shared(const ByteArrayTuple& bytes)
{
    return rdhelper::ByteBuffer(bytes.data, bytes.length, true);
}

// As the root's SetItemProperties, with the buddy that all the properties name already looked up.
void ApplyProperties(CBListRoot& root, const std::shared_ptr<CBListItem>& buddy,
                     std::span<CBListRoot::ItemProperty> properties)
{
    uint32_t set = 0;
    if (buddy)
        for (CBListRoot::ItemProperty& property : properties)
            if (root.SetItemProperty(buddy, std::move(property)))
                ++set;
    if (set < properties.size())
        LogListError((boost::wformat(L"BuddyClientReceive.BC_PROPERTY: not all properties could be set in "
                                     L"SetItemProperties (%1% of %2% were set)") %
                      set % properties.size())
                         .str());
    if (set > 0)
        Receive::Raise(Receive::eChangeProperties, nullptr);
}

struct Update {
    Update(CBListRoot& listRoot, uint32_t account) : root(listRoot), accountId(account) {}

    CBListRoot& root;
    uint32_t accountId = 0;
    bool groupKeys = false;
    bool ext = false;
    std::shared_ptr<rdencrypt::BuddyDataEncryption> encryption;
    std::shared_ptr<UpgradeAccount> upgrade;

    void Group(tGroupRecord& record)
    {
        const uint32_t id = record.groupId;
        if (groupKeys) {
            try {
                if (record.groupKey.length)
                    encryption->SetGroupKey(id, Shared(record.groupKey));
                else if (upgrade)
                    upgrade->AddGroup(id);
                else {
                    // The server learns the new key, wrapped with the account's key.
                    const rdhelper::ByteBuffer wrapped = encryption->CreateGroupKey(id);
                    CBuddyClientSend::RequestSetGroupKey(id, ByteArrayTuple(wrapped.GetLength(), wrapped.GetData()),
                                                         {});
                }
            } catch (const std::exception& e) {
                LogListException(L"CBuddyClientReceive::UpdateBuddylist: Could not import Group key for group " +
                                     std::to_wstring(id) + L":",
                                 e);
            }
        } else if (upgrade) {
            upgrade->AddGroup(id);
        }
        root.AddGroup(record);
        if (const auto group = root.FindGroup(id))
            group->SetMasterExpandState(int32_t(record.expandState));
        Receive::Raise(Receive::eInsertGroup, &record);
        root.SetConnectionProperties({0, 0, id}, record.connectionProperties);
        if (record.flag80 && ext) {
            BCommand mirror(Receive::kMirrorGroup, BCommand::ClassAccount);
            mirror.SetParamU32(17, id);
            mirror.SetParamString(10, record.name);
            SendToMonitoring(mirror);
        }
    }

    std::wstring DecryptForGroup(uint32_t groupId, const ByteArrayTuple& cipher, const wchar_t* failure)
    {
        try {
            return encryption->DecryptString(groupId, Shared(cipher));
        } catch (const std::exception& e) {
            LogListException(failure, e);
            return {};
        }
    }

    void Buddy(tBuddyRecord& record)
    {
        // The new buddy, or the one the list already held under the ID: every step below works on it.
        std::shared_ptr<CBListItem> buddy;
        root.AddBuddy(record, buddy);
        Receive::Raise(Receive::eInsertBuddy, &record);
        if (record.State != 0)
            root.ChangeComputerState(
                buddy, {record.BuddyId, int32_t(record.State), record.SupportedFeatures, record.SupportedFeatures2});
        std::wstring password;
        std::wstring note;
        bool byGroupKey = false;
        if (groupKeys && (record.EncryptedWithGroupKey || !upgrade)) {
            byGroupKey = true;
            password = DecryptForGroup(record.GroupId, record.Password,
                                       L"CBuddyClientReceive::UpdateBuddylist: buddy password could not be decrypted");
            note = DecryptForGroup(record.GroupId, record.Note,
                                   L"CBuddyClientReceive::UpdateBuddylist: buddy note could not be decrypted");
        } else {
            note = CBListRoot::DecryptStringFromByteArray(record.Note, accountId);
            password = CBListRoot::DecryptStringFromByteArray(record.Password, accountId);
            if (upgrade)
                upgrade->AddBuddy(record.BuddyId, record.GroupId, password, note);
        }

        const uint32_t id = record.BuddyId;
        boost::container::small_vector<CBListRoot::ItemProperty, 7> properties;
        properties.push_back({id, CBListRoot::kPropertyRightsIncoming, record.SmartAccessRightsIncoming});
        properties.push_back({id, CBListRoot::kPropertyRightsOutgoing, record.SmartAccessRightsOutgoing});
        // The record's texts are not read again after this.
        properties.push_back({id, CBListRoot::kPropertyLogin, std::move(record.BuddyLogin)});
        if (!password.empty())
            properties.push_back({id, CBListRoot::kPropertyPassword, record.Password});
        if (!note.empty())
            properties.push_back({id, CBListRoot::kPropertyNote, std::move(note)});
        if (record.DisplayName)
            properties.push_back({id, CBListRoot::kPropertyDisplayName, std::move(*record.DisplayName)});
        if (!record.PictureURL.empty())
            properties.push_back({id, CBListRoot::kPropertyPictureUrl, std::move(record.PictureURL)});
        ApplyProperties(root, buddy, {properties.data(), properties.size()});
        if (buddy)
            buddy->SetConnectionProperties(record.connectionProperties);
        else
            root.SetConnectionProperties({id, 0, 0}, record.connectionProperties);

        const auto group = ext && record.HalvornId != 0 ? root.FindGroup(record.GroupId) : nullptr;
        if (group && group->GetFlag80()) {
            BCommand mirror(Receive::kMirrorBuddy, BCommand::ClassAccount);
            mirror.SetParamU32(18, id);
            mirror.SetParamString(9, record.BuddyAlias);
            mirror.SetParamU32(16, record.HalvornId);
            mirror.SetParamU32(24, record.AccountId);
            mirror.SetParamString(35, byGroupKey ? password : std::wstring());
            mirror.SetParamU32(17, record.GroupId);
            mirror.SetParamU32(25, record.State);
            SendToMonitoring(mirror);
        }
        std::fill(password.begin(), password.end(), L'\0');
    }

    void Machine(tMachineRecord& record)
    {
        if (root.AddMachine(record))
            Receive::Raise(Receive::eAddMachine, &record);
        CBListRoot::MachineState state{record.BuddySessionId, int32_t(record.OnlineState.value_or(0))};
        if (state.state == 0)
            state.state = 1;
        bool changed = false;
        if (root.ChangeMachineState(state, &changed)) {
            if (changed)
                Receive::Raise(Receive::eMachineState, &state);
        } else {
            LogListError(L"BuddyClientReceive.UpdateBuddyList: ChangeMachineState failed");
        }
        root.SetConnectionProperties({0, record.HalvornId, 0}, record.connectionProperties);
    }
};

uint32_t FirstId(const BuddyListReader::Record& record)
{
    if (const auto* group = std::get_if<tGroupRecord>(&record))
        return group->groupId;
    if (const auto* buddy = std::get_if<tBuddyRecord>(&record))
        return buddy->BuddyId;
    return std::get<tMachineRecord>(record).BuddyId;
}

} // namespace
} // namespace cbuddylistupdate

void CBuddyClientReceive::UpdateBuddylist(const rdhelper::BCommand& command, bool completeList, bool selectLast)
{
    using namespace cbuddylistupdate;
    // One list can make each line once per record.
    const ScopedListLogLimit logLimit;
    try {
        const uint32_t accountId = command.GetParamU32(kParamAccountId).value;
        RaiseBlockRefresh(true);
        const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
        if (!root) {
            RaiseBlockRefresh(false);
            return;
        }
        Update update(*root, accountId);
        update.upgrade = root->GetUpgradeAccount();
        if (update.upgrade && completeList)
            update.upgrade->Reset();

        const ByteArrayTuple first = command.GetParam(kParamList);
        const ByteArrayTuple rest = command.GetParam(kParamListRest);
        const uint64_t total = uint64_t(first.length) + rest.length;
        if (total == 0 || total > kMaxListBytes) {
            if (total == 0)
                RD_LOG(LogLevel::Error, L"BuddyClientReceive.UpdateBuddyList: length is 0");
            else
                RD_LOG(LogLevel::Error, boost::wformat(L"BuddyClientReceive.UpdateBuddyList: list of %1% bytes "
                                                       L"refused, at most %2%") %
                                            total % kMaxListBytes);
            RaiseBlockRefresh(false);
            if (update.upgrade)
                update.upgrade->Finish();
            return;
        }
        std::vector<uint8_t> data;
        data.reserve(std::size_t(total));
        data.insert(data.end(), first.begin(), first.end());
        data.insert(data.end(), rest.begin(), rest.end());

        update.groupKeys = (root->GetAccountFlags() & CBListRoot::kAccountFlagGroupKeys) != 0;
        if (update.groupKeys) {
            update.encryption = root->GetEncryption();
            if (!update.encryption) {
                RD_LOG(LogLevel::Error, L"CBuddyClientReceive::UpdateBuddyList: No Encryption Set, logging out!");
                if (const auto account = root->GetAccount())
                    account->Logout(false, nullptr);
                RaiseBlockRefresh(false);
                return;
            }
        }
        update.ext = ExtCommunicationEnabled();

        // Counted first, so that a list too large for the tree leaves the tree as it was; then read
        // again and applied record by record.
        const BuddyListReader::Counts counts = BuddyListReader::CountRecords(data.data(), data.size());
        if (counts.Total() > root->GetMaxItems() - std::min(root->GetItemCount(), root->GetMaxItems())) {
            RD_LOG(LogLevel::Error, boost::wformat(L"BuddyClientReceive.UpdateBuddyList: list of %1% records refused, "
                                                   L"the list holds at most %2% items") %
                                        counts.Total() % root->GetMaxItems());
            RaiseBlockRefresh(false);
            if (update.upgrade)
                update.upgrade->Finish();
            return;
        }
        root->ReserveItems(uint32_t(counts.groups), uint32_t(counts.buddies), uint32_t(counts.machines));

        uint32_t lastId = 0;
        bool parseError = false;
        BuddyListReader reader(data.data(), data.size(), completeList);
        for (;;) {
            std::optional<BuddyListReader::Record> record;
            try {
                record = reader.Next();
            } catch (const std::exception& e) {
                rdhelper::LogException(L"CBuddyClientReceive::UpdateBuddyList() Error parsing the buddy list.", e);
                parseError = true;
            }
            if (!record)
                break;
            lastId = FirstId(*record);
            std::visit(
                [&](auto& r) {
                    using R = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<R, tGroupRecord>)
                        update.Group(r);
                    else if constexpr (std::is_same_v<R, tBuddyRecord>)
                        update.Buddy(r);
                    else
                        update.Machine(r);
                },
                *record);
        }
        if (!parseError && update.upgrade)
            update.upgrade->Finish();

        RaiseBlockRefresh(false);
        CheckExtCommunication();
        if (update.ext) {
            BCommand complete(kMirrorListComplete, BCommand::ClassAccount);
            SendToMonitoring(complete);
        }
        Raise(eRefreshMRU, nullptr);
        if (selectLast)
            Raise(eSelectLastBuddy, &lastId);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CBuddyClientReceive::UpdateBuddylist", e);
        // The list's views are never left blocked.
        RaiseBlockRefresh(false);
    }
}

} // namespace rdgui
