#include "core/UsageStatisticsKeys.h"

#include "core/LittleEndian.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace rdhelper {

namespace {

// Key 6 is a 32-bit number whose meaning is not fixed.
const UsageStatisticsKeyInfo kKeys[] = {
    {UsageValueType::Int32, L"ActionID"},
    {UsageValueType::Int32, L"HalvornID"},
    {UsageValueType::Byte, L"VersionMajor"},
    {UsageValueType::Byte, L"VersionMinor"},
    {UsageValueType::Int32, L"VersionBuild"},
    {UsageValueType::Byte, L"Module"},
    {UsageValueType::Int32, L"ReservedKey6"},
    {UsageValueType::Text10, L"RDLanguage"},
    {UsageValueType::Text10, L"WindowsLanguage"},
    {UsageValueType::Text2, L"WindowsCountry"},
    {UsageValueType::Int32, L"WindowsVersion"},
    {UsageValueType::Boolean, L"UserIsAdministrator"},
    {UsageValueType::Byte, L"NumberOfMonitors"},
    {UsageValueType::Boolean, L"VPNInstalled"},
    {UsageValueType::Boolean, L"ListenOnPort80"},
    {UsageValueType::Boolean, L"ListenOnPort5938"},
    {UsageValueType::Byte, L"ProxySettings"},
    {UsageValueType::Boolean, L"BuddyListLoggedIn"},
    {UsageValueType::Boolean, L"BuddyListAutologin"},
    {UsageValueType::Boolean, L"AutoStartAsService"},
    {UsageValueType::Boolean, L"MimimizeToTray"},
    {UsageValueType::Boolean, L"PermanentPassword"},
    {UsageValueType::Byte, L"PasswordStrength"},
    {UsageValueType::Boolean, L"OptionsOnlyAdmin"},
    {UsageValueType::Boolean, L"BuddyChatUsed"},
    {UsageValueType::Boolean, L"BlacklistUsed"},
    {UsageValueType::Boolean, L"WhitelistUsed"},
    {UsageValueType::Boolean, L"QuickButtonDisabled"},
    {UsageValueType::Byte, L"AccessControlOutgoing"},
    {UsageValueType::Byte, L"AccessControlIncoming"},
    {UsageValueType::Boolean, L"DisplayNameUsed"},
    {UsageValueType::Boolean, L"AliasesForIDs"},
    {UsageValueType::Byte, L"SessionType"},
    {UsageValueType::Byte, L"ConnectionType"},
    {UsageValueType::Int32, L"TimeoutSecs"},
    {UsageValueType::Int32, L"ConnectionDuration"},
    {UsageValueType::Boolean, L"ConnectionSmartAccess"},
    {UsageValueType::Boolean, L"ConnectionQuickButton"},
    {UsageValueType::Boolean, L"VPNUsed"},
    {UsageValueType::Boolean, L"SessionRecorded"},
    {UsageValueType::Boolean, L"SessionChatUsed"},
    {UsageValueType::Boolean, L"WhiteboardUsed"},
    {UsageValueType::Boolean, L"CtrlAltDelUsed"},
    {UsageValueType::Boolean, L"RemoteSystemInfoUsed"},
    {UsageValueType::Boolean, L"RemoteResolutionChanged"},
    {UsageValueType::Boolean, L"RemoteRebootUsed"},
    {UsageValueType::Boolean, L"RemoteLogoffUsed"},
    {UsageValueType::Boolean, L"RemoteUpdateUsed"},
    {UsageValueType::Boolean, L"RemoteSafeRebootUsed"},
    {UsageValueType::Boolean, L"DirectionWasChanged"},
    {UsageValueType::Boolean, L"FiletransferUsed"},
    {UsageValueType::Boolean, L"PresentationPaused"},
    {UsageValueType::Byte, L"ConcurrentRCSessions"},
    {UsageValueType::Byte, L"ConcurrentPRSessions"},
    {UsageValueType::Boolean, L"IsWebConnector"},
    {UsageValueType::Boolean, L"SingleWindowSelected"},
    {UsageValueType::Boolean, L"WindowsAuthUsed"},
    {UsageValueType::Byte, L"QualityMode"},
    {UsageValueType::Byte, L"ClientScaling"},
    {UsageValueType::Boolean, L"AmazonDemo"},
    {UsageValueType::Boolean, L"EnableInputInPres"},
    {UsageValueType::Boolean, L"DesktopNotAvailable"},
    {UsageValueType::Boolean, L"ConnectDeniedInvisible"},
    {UsageValueType::Boolean, L"ConnectDeniedWrongVersion"},
    {UsageValueType::Boolean, L"VoipSent"},
    {UsageValueType::Boolean, L"VideoSent"},
    {UsageValueType::Boolean, L"TelConPinRequest"},
    {UsageValueType::Boolean, L"AppSelSetInOptions"},
    {UsageValueType::Boolean, L"AppSelUsedInSession"},
    {UsageValueType::Boolean, L"ServerControlShown"},
    {UsageValueType::Boolean, L"VideoCamIsPresent"},
    {UsageValueType::Boolean, L"SpeakersPresent"},
    {UsageValueType::Boolean, L"MicrophonePresent"},
    {UsageValueType::Boolean, L"MultiUserSupport"},
    {UsageValueType::Boolean, L"ListenOnPort443"},
    {UsageValueType::Int16, L"ReconnectsPerformed"},
    {UsageValueType::Byte, L"EndSessionReason"},
    {UsageValueType::Boolean, L"SessionGracefullyClosed"},
    {UsageValueType::Boolean, L"LockWorkStation"},
    {UsageValueType::Boolean, L"ListenPort80Deactivated"},
    {UsageValueType::Boolean, L"DragNDropFiletransfer"},
    {UsageValueType::Boolean, L"AddPartnerButtonUsed"},
    {UsageValueType::Byte, L"KAConnectionMode"},
    {UsageValueType::Boolean, L"COVWithAccount"},
    {UsageValueType::Boolean, L"COVWithDisclamer"},
    {UsageValueType::Boolean, L"BlackWhitelistAccounts"},
    {UsageValueType::Boolean, L"MonitorDriverInstalled"},
    {UsageValueType::Boolean, L"OptionsPasswordSafe"},
    {UsageValueType::Boolean, L"ProxyFoundInPAC"},
    {UsageValueType::Boolean, L"ChatToMachineDisabled"},
    {UsageValueType::Boolean, L"ChatToMachineUsed"},
    {UsageValueType::Boolean, L"RemoteRebootReconnect"},
    {UsageValueType::Boolean, L"RemoteAccessWizardUsed"},
    {UsageValueType::Boolean, L"RemoteAccessWizardAccountCreated"},
    {UsageValueType::Byte, L"RemoteAccessWizardAccountCreatedVia"},
    {UsageValueType::Boolean, L"RemoteAccessWizardAddedComputerToAccount"},
    {UsageValueType::Byte, L"PreferredConnectionMode"},
    {UsageValueType::Boolean, L"UseOldPresentationMode"},
    {UsageValueType::Byte, L"UDPLocalNAT"},
    {UsageValueType::Byte, L"UDPRemoteNAT"},
    {UsageValueType::Byte, L"UDPPingVersion"},
    {UsageValueType::Int16, L"UDPExternalPort"},
    {UsageValueType::Int16, L"LocalScreenWidth"},
    {UsageValueType::Int16, L"LocalScreenHeight"},
    {UsageValueType::Text1000, L"AndroidModel"},
    {UsageValueType::Boolean, L"UseUDP"},
    {UsageValueType::Boolean, L"UDPoverLAN"},
    {UsageValueType::Int32, L"BandWidth"},
    {UsageValueType::Int16, L"Latency"},
    {UsageValueType::Text10, L"Platform"},
    {UsageValueType::Boolean, L"RDPSession"},
    {UsageValueType::Byte, L"OSType"},
    {UsageValueType::Boolean, L"UDPHeartbeatLost"},
    {UsageValueType::Byte, L"PassiveConnectionType"},
    {UsageValueType::Boolean, L"PresAutostart"},
    {UsageValueType::Text1000, L"MachineIdentifier"},
    {UsageValueType::Byte, L"MaxUDPPunches"},
    {UsageValueType::Byte, L"ScamBlockerResult"},
    {UsageValueType::Int32, L"SendFileNumberOfFiles"},
    {UsageValueType::Boolean, L"ClientTabsEnabled"},
    {UsageValueType::Text1000, L"SdkSupportedAppIdentifier"},
    {UsageValueType::Text1000, L"SdkToken"},
    {UsageValueType::Int32, L"SupporterAccountId"},
    {UsageValueType::Text1000, L"SdkVendorIdentifier"},
    {UsageValueType::Byte, L"UdpReestablishmentAttempts"},
    {UsageValueType::Byte, L"UdpToRouterStatus"},
    {UsageValueType::Int32, L"RouterActiveDuration"},
    {UsageValueType::Int32, L"UdpActiveDuration"},
    {UsageValueType::Int32, L"UdpToRouterActiveDuration"},
};
static_assert(std::size(kKeys) == kUsageStatisticsKeyCount);

struct NumberRange {
    int64_t minimum;
    int64_t maximum;
    uint32_t width;
};

// Index by UsageValueType; the text types take no number.
constexpr NumberRange kNumberRanges[] = {
    {0, 1, 1},
    {0, 255, 1},
    {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max(), 2},
    {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 4},
    {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), 8},
};

constexpr size_t kTextLimits[] = {0, 0, 0, 0, 0, 2, 1000, 10};

const NumberRange* FindNumberRange(UsageValueType type)
{
    const auto index = static_cast<size_t>(type);
    return index < std::size(kNumberRanges) ? &kNumberRanges[index] : nullptr;
}

} // namespace

const UsageStatisticsKeyInfo* FindUsageStatisticsKey(uint32_t key)
{
    return key < kUsageStatisticsKeyCount ? &kKeys[key] : nullptr;
}

bool IsUsageNumberAccepted(uint32_t key, int64_t value)
{
    const UsageStatisticsKeyInfo* info = FindUsageStatisticsKey(key);
    const NumberRange* range = info ? FindNumberRange(info->type) : nullptr;
    return range && value >= range->minimum && value <= range->maximum;
}

bool IsUsageTextAccepted(uint32_t key, const std::wstring& text)
{
    const UsageStatisticsKeyInfo* info = FindUsageStatisticsKey(key);
    return info && text.size() <= kTextLimits[static_cast<size_t>(info->type)];
}

ByteArrayTuple EncodeUsageNumber(UsageValueType type, int64_t value)
{
    const NumberRange* range = FindNumberRange(type);
    if (!range)
        return {};
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(range->width);
    uint8_t encoded[8];
    WriteLittleEndian<int64_t>(encoded, value);
    std::copy(encoded, encoded + range->width, bytes.data.get());
    return bytes;
}

} // namespace rdhelper
