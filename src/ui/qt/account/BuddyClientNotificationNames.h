// The names of the notifications that the contacts list's receiver posts on the interface's
// notification centre, and the keys of their user information. Observers match on these texts.
#pragma once

namespace rdgui::buddynotifications {

inline constexpr const char* kPrefix = "BuddyClientReceive";

inline constexpr const char* kInsertBuddy = "BuddyClientReceiveInsertBuddyNotification";
inline constexpr const char* kInsertGroup = "BuddyClientReceiveInsertGroupNotification";
inline constexpr const char* kAddMachine = "BuddyClientReceiveAddMachineNotification";
inline constexpr const char* kRemoveMachine = "BuddyClientReceiveRemoveMachineNotification";
inline constexpr const char* kClear = "BuddyClientReceiveClearNotification";
inline constexpr const char* kState = "BuddyClientReceiveStateNotification";
inline constexpr const char* kRemoveBuddy = "BuddyClientReceiveRemoveBuddyNotification";
inline constexpr const char* kRemoveGroup = "BuddyClientReceiveRemoveGroupNotification";
inline constexpr const char* kMoveBuddy = "BuddyClientReceiveMoveBuddyNotification";
inline constexpr const char* kRename = "BuddyClientReceiveRenameNotification";
inline constexpr const char* kMachineState = "BuddyClientReceiveMachineStateNotification";
inline constexpr const char* kAccountProperty = "BuddyClientReceiveAccountPropertyNotification";
inline constexpr const char* kUpdateStatusText = "BuddyClientReceiveUpdateStatusTextNotification";
inline constexpr const char* kBlockRefresh = "BuddyClientReceiveBlockRefreshNotification";
inline constexpr const char* kTemporaryPartnerForAccountAnswer =
    "BuddyClientReceiveTemporaryPartnerForAccountAnswerNotification";
inline constexpr const char* kNotificationsChanged = "BuddyClientReceiveNotificationsChangedNotification";
inline constexpr const char* kSelectLastBuddy = "BuddyClientReceiveSelectLastBuddyNotification";
inline constexpr const char* kAccountPKReceived = "BuddyClientReceiveAccountPKReceivedNotification";
inline constexpr const char* kGroupSharedStatus = "BuddyClientReceiveGroupSharedStatusNotification";
inline constexpr const char* kCompanyRightsUpdate = "BuddyClientReceiveCompanyRightsUpdateNotification";
inline constexpr const char* kContactDeleted = "BuddyClientReceiveContactDeletedNotification";
inline constexpr const char* kComputerDeleted = "BuddyClientReceiveComputerDeletedNotification";
inline constexpr const char* kRefreshMRU = "BuddyClientReceiveRefreshMRUNotification";

// Answers to the account's requests, by the request's command type.
inline constexpr const char* kAccountLogin = "BuddyClientReceiveAccountLoginNotification";
inline constexpr const char* kAccountLogout = "BuddyClientReceiveAccountLogoutNotification";
inline constexpr const char* kAccountAddBuddy = "BuddyClientReceiveAccountAddBuddyNotification";
inline constexpr const char* kAccountDeleteBuddy = "BuddyClientReceiveAccountDeleteBuddyNotification";
inline constexpr const char* kAccountListBuddies = "BuddyClientReceiveAccountListBuddiesNotification";
inline constexpr const char* kAccountRenameBuddy = "BuddyClientReceiveAccountRenameBuddyNotification";
inline constexpr const char* kAccountChange = "BuddyClientReceiveAccountChangeNotification";
inline constexpr const char* kAccountChangeBuddyProperties =
    "BuddyClientReceiveAccountChangeBuddyPropertiesNotification";
inline constexpr const char* kAccountChangeOnlineState = "BuddyClientReceiveAccountChangeOnlineStateNotification";

// Changed properties of a buddy, by the property's number.
inline constexpr const char* kPropertyBuddyLogin = "BuddyClientReceivePropertyBuddyLogin";
inline constexpr const char* kPropertySmartAccessRightsOutgoing = "BuddyClientReceivePropertySmartAccessRightsOutgoing";
inline constexpr const char* kPropertySmartAccessRightsIncoming = "BuddyClientReceivePropertySmartAccessRightsIncoming";
inline constexpr const char* kPropertyDisplayName = "BuddyClientReceivePropertyDisplayName";
inline constexpr const char* kPropertyBuddyPassword = "BuddyClientReceivePropertyBuddyPassword";
inline constexpr const char* kPropertyNote = "BuddyClientReceivePropertyNote";
inline constexpr const char* kPropertyHadConnection = "BuddyClientReceivePropertyHadConnection";

// User-information keys.
inline constexpr const char* kBuddyIdKey = "BuddyClientReceiveNotificationBuddyIdKey";
inline constexpr const char* kGroupIdKey = "BuddyClientReceiveNotificationGroupIdKey";
inline constexpr const char* kHalvornIdKey = "BuddyClientReceiveNotificationHalvornIdKey";
inline constexpr const char* kAccountIdKey = "BuddyClientReceiveNotificationAccountIdKey";
inline constexpr const char* kBuddyAliasKey = "BuddyClientReceiveNotificationBuddyAliasKey";
inline constexpr const char* kBuddySessionIdKey = "BuddyClientReceiveNotificationBuddySessionIdKey";
inline constexpr const char* kBuddyStateKey = "BuddyClientReceiveNotificationBuddyStateKey";
inline constexpr const char* kBuddyOnlineStateKey = "BuddyClientReceiveNotificationBuddyOnlineStateKey";
inline constexpr const char* kClientTypeKey = "BuddyClientReceiveNotificationClientTypeKey";
inline constexpr const char* kSupportedFeaturesKey = "BuddyClientReceiveNotificationSupportedFeaturesKey";
inline constexpr const char* kSupportedFeatures2Key = "BuddyClientReceiveNotificationSupportedFeatures2Key";
inline constexpr const char* kHadConnectionKey = "BuddyClientReceiveNotificationHadConnectionKey";
inline constexpr const char* kAccountTypeKey = "BuddyClientReceiveNotificationAccountTypeKey";
inline constexpr const char* kAccountFeaturesKey = "BuddyClientReceiveNotificationAccountFeatures";
inline constexpr const char* kIsCompleteListKey = "BuddyClientReceiveNotificationIsCompleteListKey";
inline constexpr const char* kShouldBlockKey = "BuddyClientReceiveNotificationShouldBlockKey";
inline constexpr const char* kWaitForResponseKey = "BuddyClientReceiveNotificationWaitForResponseKey";
inline constexpr const char* kCompanyRightsKey = "BuddyClientReceiveNotificationCompanyRightsKey";
inline constexpr const char* kChangedPropertyValueKey = "BuddyClientReceiveNotificationChangedPropertyValueKey";
inline constexpr const char* kRequestIdKey = "BuddyClientReceiveAccountNotificationRequestID";
inline constexpr const char* kCommandTypeKey = "BuddyClientReceiveAccountNotificationCommandType";
inline constexpr const char* kErrorIdKey = "BuddyClientReceiveAccountNotificationErrorID";
inline constexpr const char* kErrorTextKey = "BuddyClientReceiveAccountNotificationErrorText";
inline constexpr const char* kMessageNoKey = "BuddyClientReceiveAccountNotificationMessageNo";
inline constexpr const char* kErrorKey = "BuddyClientReceiveAccountNotificationError";

} // namespace rdgui::buddynotifications
