// The account-side commands this GUI sends on its own initiative: the online state for the
// service, and the user's changes to the contacts list as numbered requests for the account
// server. A request is registered as pending before it leaves, so that its answer is matched by
// its number or its silence times out.
#pragma once

#include "core/ByteArrayTuple.h"
#include "gui/buddy/BuddyListRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class InstantSupportData;
}

namespace rdbuddytypes {
struct BuddyResponse;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdbuddytypes {
class AccountOptions;
}
namespace rdgui {

class BListComputer;

class CBuddyClientSend {
public:
    // Class 3, to the service.
    static constexpr uint8_t kOnlineState = 32;
    static constexpr uint8_t kParamOwnId = 1;            // u32
    static constexpr uint8_t kParamHideOnlineState = 2;  // 1 byte, only when asked for
    static constexpr uint8_t kParamFeatures = 3;         // u32
    static constexpr uint8_t kParamExtendedFeatures = 4; // u32

    // Request types.
    static constexpr uint8_t kTypeAddBuddy = 6;
    static constexpr uint8_t kTypeAddGroup = 10;
    static constexpr uint8_t kTypeRenameBuddy = 13;
    static constexpr uint8_t kTypeChangeAccount = 16;
    static constexpr uint8_t kTypeBuddyList = 18;
    static constexpr uint8_t kTypeChangeBuddy = 25;
    static constexpr uint8_t kTypeClearMachineBlackList = 55;
    static constexpr uint8_t kTypeExpandedGroups = 69;
    static constexpr uint8_t kTypeSetGroupKey = 93;
    static constexpr uint8_t kTypeCreateInstantSupport = 129;
    static constexpr uint8_t kTypeQueryInstantSupport = 132;
    static constexpr uint8_t kTypeModifyInstantSupport = 134;
    static constexpr uint8_t kTypeGroupInfoForGroupName = 156;
    static constexpr uint8_t kTypeTemporaryLogout = 5;
    static constexpr uint8_t kTypeTemporaryLogin = 56;
    static constexpr uint8_t kTypeTemporaryDisplayName = 58;
    static constexpr uint8_t kParamPartnerAccountId = 53;
    // Parameters of the requests.
    static constexpr uint8_t kParamAccountId = 6;
    static constexpr uint8_t kParamSessionId = 22;
    static constexpr uint8_t kParamToken = 93;
    static constexpr uint8_t kParamDeliveryMode = 249;
    static constexpr uint32_t kDeliveryMaster = 3;
    static constexpr uint8_t kParamPartner = 7;
    static constexpr uint8_t kParamAccountName = 8;
    static constexpr uint8_t kParamContactAccountId = 24;
    static constexpr uint8_t kParamName = 9;
    static constexpr uint8_t kParamGroupName = 10;
    static constexpr uint8_t kParamHalvornId = 16;
    static constexpr uint8_t kParamGroupId = 17;
    static constexpr uint8_t kParamBuddyId = 18;
    static constexpr uint8_t kParamEMail = 23;
    static constexpr uint8_t kParamSmartAccessIn = 28;
    static constexpr uint8_t kParamDisplayName = 33;
    static constexpr uint8_t kParamPassword = 35;
    static constexpr uint8_t kParamNote = 36;
    static constexpr uint8_t kParamOptions = 38;
    static constexpr uint8_t kParamAddedEntries = 41;
    static constexpr uint8_t kParamRemovedEntries = 42;
    static constexpr uint8_t kParamHadConnection = 50;
    static constexpr uint8_t kParamClearBlackList = 51;
    static constexpr uint8_t kParamGroupKind = 65;
    static constexpr uint8_t kParamExpanded = 66;
    static constexpr uint8_t kParamCollapsed = 67;
    static constexpr uint8_t kParamGroupKey = 89;
    static constexpr uint8_t kParamPictureUrl = 114;
    static constexpr uint8_t kParamItem = 200;
    // Instant-support cases: the case's secret in the clear and encrypted for its group, its
    // group, the account it is assigned to and the program's version.
    static constexpr uint8_t kParamCaseSecret = 201;
    static constexpr uint8_t kParamCaseGroup = 202;
    static constexpr uint8_t kParamCaseAccount = 218;
    static constexpr uint8_t kParamCaseSecretEncrypted = 230;
    static constexpr uint8_t kParamCaseVersion = 232;
    static constexpr unsigned kCaseSecretLength = 12;
    // The network process, and the local monitoring service told of changed passwords.
    static constexpr uint32_t kMaskNetwork = 1;
    static constexpr uint32_t kMaskMonitoring = 16;
    // A group of this kind is the default and is not named in the request.
    static constexpr uint32_t kGroupKindDefault = 2;

    // Sends the online state over the process's IPC link, read from the process's user settings;
    // nothing without either. Not a request: nothing waits for an answer.
    static void SendOnlineStateSettings(bool includeHideFlag);

    struct BuddyAddData {
        uint32_t smartAccessIn = 0;
        std::wstring password;
        std::wstring note;
        tConnectionProperties connectionProperties;
    };
    struct GroupAddData {
        uint32_t reserved = 0;
        std::wstring name;
        uint32_t kind = 0;
        tConnectionProperties connectionProperties;
    };
    using GroupKeyCallback = std::function<void(bool)>;

    struct GroupInfoForGroupName {
        // 0 when the server knows no group of that name.
        uint32_t groupId = 0;
    };
    // The bool tells whether the group's key is at hand (imported, or made and sent).
    using GroupInfoCallback =
        std::function<void(const rdbuddytypes::BuddyResponse&, const GroupInfoForGroupName&, bool)>;
    using InstantSupportCallback =
        std::function<void(const rdbuddytypes::BuddyResponse&, const rdhelper::InstantSupportData&)>;
    // Gets the new case's ID, 0 after a failure.
    using CreateCaseCallback = std::function<void(const rdbuddytypes::BuddyResponse&, unsigned int)>;

    // Each returns the request's number, or 0 when nothing was sent.
    // A computer (Halvorn ID not 0) or a contact; a group ID of 0 looks the group up by name and,
    // when there is none, asks the server to make it. Empties `data.password` once handled.
    static uint32_t RequestAddBuddy(uint32_t halvornId, const std::wstring& accountName, uint32_t accountId,
                                    const std::wstring& alias, const std::wstring& groupName, uint32_t groupId,
                                    BuddyAddData& data, bool onlyFlagged);
    static uint32_t RequestAddGroup(const GroupAddData& data);
    // A holder given goes to the answer's handler (a rename shown at once leaves its old name).
    static uint32_t RequestRenameBuddy(uint32_t buddyId, const std::wstring& name, std::shared_ptr<void> holder = nullptr);
    static uint32_t RequestChangeBuddyPassword(uint32_t buddyId, const std::wstring& password);
    static uint32_t RequestChangeBuddyNote(uint32_t buddyId, const std::wstring& note);
    static uint32_t RequestSetHadConnection(uint32_t buddyId, bool hadConnection);
    static uint32_t RequestChangeSmartAccessIn(uint32_t buddyId, uint32_t value);
    static uint32_t RequestBuddyList();
    // Null leaves a field out.
    static uint32_t RequestChangeAccountData(const std::wstring* displayName, const std::wstring* eMail,
                                             const std::shared_ptr<rdbuddytypes::AccountOptions>* options,
                                             const std::vector<std::wstring>* added,
                                             const std::vector<std::wstring>* removed, const std::string* pictureUrl);
    static uint32_t RequestClearMachineBlackList();
    static uint32_t RequestSetGroupKey(uint32_t groupId, const rdhelper::ByteArrayTuple& key, GroupKeyCallback callback);
    static uint32_t UpdateExpandedGroups();
    // Waking a computer is not done through the account server: nothing is sent.
    static uint32_t RequestWakeOnLan(const std::shared_ptr<BListComputer>& computer, uint32_t accountId,
                                     uint32_t sessionId);

    // Instant-support cases and the group they are filed under.
    static uint32_t RequestGroupInfoForGroupName(const std::wstring& groupName, GroupInfoCallback callback);
    static uint32_t QueryInstantSupport(uint32_t caseId, InstantSupportCallback callback);
    // A new case with a fresh secret, sent in the clear and encrypted for the group; nothing is
    // sent when the encryption gives nothing.
    static uint32_t RequestCreateInstantSupport(uint32_t groupId, bool withOwnAccount, CreateCaseCallback callback);
    // Sends the fields of `fieldMask` (0x2 group and secret, 0x4, 0x8, 0x10, 0x20 texts 203 to
    // 206, 0x100 account, 0x800 state).
    static uint32_t ModifyInstantSupport(const rdhelper::InstantSupportData& data, uint32_t fieldMask);

    // The customised edition's temporary account session towards the partner account.
    static uint32_t OrvatineAccountLogin();
    static uint32_t OrvatineAccountLogout(uint32_t accountId, uint32_t sessionId);
    static uint32_t OrvatineUpdateDisplayName(const std::wstring& displayName, uint32_t accountId, uint32_t buddyId);

    // The common last step: numbers the command (unless it has a number), registers it as pending
    // with `showBox` and `holder`, and hands it to the network process.
    static uint32_t SendRequest(rdhelper::BCommand& command, bool showBox, std::shared_ptr<void> holder);
    // Numbers the command and sends it with a reply callback; nothing is registered as pending.
    using ReplyCallback = std::function<void(const std::shared_ptr<rdhelper::BCommand>&, uint32_t)>;
    static uint32_t SendRequestWithReply(rdhelper::BCommand& command, ReplyCallback callback, uint32_t timeoutSeconds);
    // The text encrypted for the group as a buffer parameter; false (nothing written) when the
    // encryption gave nothing.
    static bool EncryptForGroup(rdhelper::BCommand& command, uint8_t id, const std::wstring& text, uint32_t groupId);
    static void WriteConnectionProperties(const tConnectionProperties& properties, rdhelper::BCommand& command);
    // Whether the link has an initialised local monitoring service, the only peer that hears
    // decrypted passwords.
    static bool HasMonitoringService(const rdinterprocessbase::InterProcessBase& link);
    // The integer setting "ClientIdOfSession".
    static uint32_t GetOwnHalvornId();
};

} // namespace rdgui
