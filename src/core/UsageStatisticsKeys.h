// The numbered keys of the usage statistics with the value type of each, which decides what the
// network side's statistics stores accept for a key and how wide the value is when written.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string>

namespace rdhelper {

enum class UsageStatisticsKey : uint8_t {
    ActionID = 0,
    HalvornID = 1,
    VersionMajor = 2,
    VersionMinor = 3,
    VersionBuild = 4,
    Module = 5,
    ReservedKey6 = 6,
    RDLanguage = 7,
    WindowsLanguage = 8,
    WindowsCountry = 9,
    WindowsVersion = 10,
    UserIsAdministrator = 11,
    NumberOfMonitors = 12,
    VPNInstalled = 13,
    ListenOnPort80 = 14,
    ListenOnPort5938 = 15,
    ProxySettings = 16,
    BuddyListLoggedIn = 17,
    BuddyListAutologin = 18,
    AutoStartAsService = 19,
    MimimizeToTray = 20,
    PermanentPassword = 21,
    PasswordStrength = 22,
    OptionsOnlyAdmin = 23,
    BuddyChatUsed = 24,
    BlacklistUsed = 25,
    WhitelistUsed = 26,
    QuickButtonDisabled = 27,
    AccessControlOutgoing = 28,
    AccessControlIncoming = 29,
    DisplayNameUsed = 30,
    AliasesForIDs = 31,
    SessionType = 32,
    ConnectionType = 33,
    TimeoutSecs = 34,
    ConnectionDuration = 35,
    ConnectionSmartAccess = 36,
    ConnectionQuickButton = 37,
    VPNUsed = 38,
    SessionRecorded = 39,
    SessionChatUsed = 40,
    WhiteboardUsed = 41,
    CtrlAltDelUsed = 42,
    RemoteSystemInfoUsed = 43,
    RemoteResolutionChanged = 44,
    RemoteRebootUsed = 45,
    RemoteLogoffUsed = 46,
    RemoteUpdateUsed = 47,
    RemoteSafeRebootUsed = 48,
    DirectionWasChanged = 49,
    FiletransferUsed = 50,
    PresentationPaused = 51,
    ConcurrentRCSessions = 52,
    ConcurrentPRSessions = 53,
    IsWebConnector = 54,
    SingleWindowSelected = 55,
    WindowsAuthUsed = 56,
    QualityMode = 57,
    ClientScaling = 58,
    AmazonDemo = 59,
    EnableInputInPres = 60,
    DesktopNotAvailable = 61,
    ConnectDeniedInvisible = 62,
    ConnectDeniedWrongVersion = 63,
    VoipSent = 64,
    VideoSent = 65,
    TelConPinRequest = 66,
    AppSelSetInOptions = 67,
    AppSelUsedInSession = 68,
    ServerControlShown = 69,
    VideoCamIsPresent = 70,
    SpeakersPresent = 71,
    MicrophonePresent = 72,
    MultiUserSupport = 73,
    ListenOnPort443 = 74,
    ReconnectsPerformed = 75,
    EndSessionReason = 76,
    SessionGracefullyClosed = 77,
    LockWorkStation = 78,
    ListenPort80Deactivated = 79,
    DragNDropFiletransfer = 80,
    AddPartnerButtonUsed = 81,
    KAConnectionMode = 82,
    COVWithAccount = 83,
    COVWithDisclamer = 84,
    BlackWhitelistAccounts = 85,
    MonitorDriverInstalled = 86,
    OptionsPasswordSafe = 87,
    ProxyFoundInPAC = 88,
    ChatToMachineDisabled = 89,
    ChatToMachineUsed = 90,
    RemoteRebootReconnect = 91,
    RemoteAccessWizardUsed = 92,
    RemoteAccessWizardAccountCreated = 93,
    RemoteAccessWizardAccountCreatedVia = 94,
    RemoteAccessWizardAddedComputerToAccount = 95,
    PreferredConnectionMode = 96,
    UseOldPresentationMode = 97,
    UDPLocalNAT = 98,
    UDPRemoteNAT = 99,
    UDPPingVersion = 100,
    UDPExternalPort = 101,
    LocalScreenWidth = 102,
    LocalScreenHeight = 103,
    AndroidModel = 104,
    UseUDP = 105,
    UDPoverLAN = 106,
    BandWidth = 107,
    Latency = 108,
    Platform = 109,
    RDPSession = 110,
    OSType = 111,
    UDPHeartbeatLost = 112,
    PassiveConnectionType = 113,
    PresAutostart = 114,
    MachineIdentifier = 115,
    MaxUDPPunches = 116,
    ScamBlockerResult = 117,
    SendFileNumberOfFiles = 118,
    ClientTabsEnabled = 119,
    SdkSupportedAppIdentifier = 120,
    SdkToken = 121,
    SupporterAccountId = 122,
    SdkVendorIdentifier = 123,
    UdpReestablishmentAttempts = 124,
    UdpToRouterStatus = 125,
    RouterActiveDuration = 126,
    UdpActiveDuration = 127,
    UdpToRouterActiveDuration = 128,
};

constexpr uint32_t kUsageStatisticsKeyCount = 129;

enum class UsageValueType : uint8_t {
    Boolean = 0,  // 0 or 1, one byte
    Byte = 1,     // 0 to 255, one byte
    Int16 = 2,    // two bytes
    Int32 = 3,    // four bytes
    Int64 = 4,    // eight bytes; no key uses it
    Text2 = 5,    // text of at most 2 characters
    Text1000 = 6, // text of at most 1000 characters
    Text10 = 7,   // text of at most 10 characters
};

struct UsageStatisticsKeyInfo {
    UsageValueType type;
    // The enumerator's name; never sent.
    const wchar_t* name;
};

// Null for a key number outside the table.
const UsageStatisticsKeyInfo* FindUsageStatisticsKey(uint32_t key);

// A number is accepted only by a number key and only within its type's range.
bool IsUsageNumberAccepted(uint32_t key, int64_t value);
// A text is accepted when it is no longer than the key's limit; a number key's limit is 0.
bool IsUsageTextAccepted(uint32_t key, const std::wstring& text);
// The value little-endian in its type's width; empty for a text type.
ByteArrayTuple EncodeUsageNumber(UsageValueType type, int64_t value);

} // namespace rdhelper
