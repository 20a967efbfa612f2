// The Info exchange of the controlling side: this side's Info (capabilities, the requested quality
// and the size the partner should send), the partner's Info read into the partner information, the
// remote state and the quality modes it offers, the quality modes themselves and whether the
// partner's program could be updated.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/VersionString.h"
#include "data/DataTransceiverManagerGUI.h"
#include "gui/buddy/CConnectionHistoryManager.h"
#include "gui/client/ClientDisplaySizes.h"
#include "gui/client/ClientRemoteState.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ClientInfoParameters.h"
#include "session/HelperFuncs.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdgui {

using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::TQualitySettingsStruct;
namespace LogLevel = rdhelper::LogLevel;

namespace clientinfo {

// The depths and quality that the quality modes set.
constexpr uint32_t kBppLow = 8;
constexpr uint32_t kBppHigh = 32;
constexpr uint32_t kQualityHigh = 95;
constexpr int32_t kModeAutomatic = 0;
constexpr int32_t kModeOptimalQuality = 1;
constexpr int32_t kModeOptimalSpeed = 2;
constexpr int32_t kModeCustom = 3;
constexpr int32_t kModeNone = 4;
constexpr int32_t kResolutionModeOwnScreen = rdshared::CConnectionSettings::ResolutionModeOwnScreen;
// The platform value this program sends for itself; partners below it may be updated to ours.
constexpr int32_t kOwnPlatform = rdshared::InfoCommandHandlerBase::PlatformMacOS;
constexpr uint32_t kUserLoggedIn = 1;
constexpr uint32_t kSessionLocked = 1;

bool IsQualityInfoMode(uint32_t mode)
{
    return mode == CConnectParam::ModeRemoteControl || mode == CConnectParam::ModeRemoteSupport;
}

bool IsSizeRequestMode(uint32_t mode)
{
    return mode == CConnectParam::ModeRemoteControl || mode == CConnectParam::ModeMeeting ||
           mode == CConnectParam::ModeRemoteSupport;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint32_t ReadElementU32(const rdhelper::ByteArrayTuple& bytes)
{
    if (bytes.length != sizeof(uint32_t) || !bytes.data)
        throw rdhelper::CException(std::string("quality mode of ") + std::to_string(bytes.length) + " bytes");
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes.data[i];
    return value;
}

} // namespace clientinfo

using namespace clientinfo;

void CClient::CreatePartnerInformation()
{
    m_remoteState = std::make_shared<ClientRemoteState>();
    if (const auto& params = GetConnectParam())
        SetPartnerInformation(std::make_shared<rdshared::InfoCommandHandlerBase>(params));
}

void CClient::InitInfoExchange()
{
    m_firstInfoReceived = false;
    m_partnerInfoConnections.clear();
    if (const auto& information = GetPartnerInformation()) {
        const auto update = [weak = weak_from_this()](const auto&, const auto&) {
            if (const auto self = weak.lock())
                self->UpdateRemoteUpdateAvailable();
        };
        m_partnerInfoConnections.emplace_back(information->ConnectPlatformChanged(update));
        m_partnerInfoConnections.emplace_back(information->ConnectVersionTextChanged(update));
        m_partnerInfoConnections.emplace_back(information->ConnectUpdateVersionTextChanged(update));
    }
    const auto settings = rdshared::UserSettingsInstance.Get();
    const auto& params = GetConnectParam();
    namespace keys = rdshared::UserSettingsKeys;
    const auto flag = [&](const wchar_t* key) { return settings && settings->GetBool(key); };
    SetQualityMode(params ? params->GetEffectiveQualityMode() : kModeAutomatic,
                   settings ? uint32_t(settings->GetInt(keys::Remote_Colors)) : 0,
                   settings ? uint32_t(settings->GetInt(keys::Remote_Compression)) : 0, flag(keys::Remote_RemoveWallpaper),
                   flag(keys::Remote_DisableGuiAnimations), m_remoteCursorShown.Get(), flag(keys::Remote_UseHooks),
                   flag(keys::Remote_UseAeroGlass), flag(keys::Remote_UseVideoCodec), false);
}

void CClient::ApplyQualityModeTable(TQualitySettingsStruct& settings, int32_t mode, uint32_t colours,
                                    uint32_t compression)
{
    settings.QualityMode = mode;
    switch (mode) {
    case kModeOptimalQuality:
        settings.BppSelected = kBppHigh;
        settings.TrueColorQuality = kQualityHigh;
        break;
    case kModeCustom:
        settings.BppSelected = colours != 0 ? colours : kBppLow;
        settings.TrueColorQuality = compression != 0 ? compression : kQualityHigh;
        break;
    case kModeAutomatic:
    case kModeOptimalSpeed:
    case kModeNone:
        settings.BppSelected = kBppLow;
        break;
    default:
        RD_LOG(LogLevel::Error, boost::wformat(L"Unknown QualityMode: %1%") % mode);
        settings.BppSelected = kBppLow;
        break;
    }
}

void CClient::SetQualityMode(int32_t mode, uint32_t colours, uint32_t compression, bool removeWallpaper,
                             bool disableAnimations, bool remoteCursor, bool useHooks, bool useGlassEffects,
                             bool useVideoCodec, bool sendInfo)
{
    {
        std::lock_guard lock(m_qualityLock);
        const TQualitySettingsStruct before = GetQualitySettings();
        TQualitySettingsStruct settings = before;
        ApplyQualityModeTable(settings, mode, colours, compression);
        settings.RemoveWallpaper = removeWallpaper && !(m_firstInfoReceived.load() && !m_infoWallpaperRemovable.load());
        settings.UseHooks = useHooks;
        settings.UseAeroGlass = useGlassEffects;
        settings.disableGuiAnimations = disableAnimations;
        settings.UseVideoCodec = useVideoCodec;
        if (settings == before && remoteCursor == m_remoteCursorShown.Get())
            return;
        SetQualitySettings(settings);
        m_remoteCursorShown.Set(remoteCursor);
    }
    if (sendInfo)
        SendInfo();
    UpdateClientTabs();
}

std::vector<uint32_t> CClient::GetQualityModes() const
{
    std::lock_guard lock(m_qualityLock);
    return m_qualityModes;
}

bool CClient::IsInfoWallpaperRemovalAllowed() const { return m_infoWallpaperRemovable.load(); }
bool CClient::IsInfoStartWithoutInputAllowed() const { return m_infoStartWithoutInput.load(); }
bool CClient::IsInfoParameter40Set() const { return m_infoParameter40.load(); }

double CClient::ScaleFactorForMode(int32_t scalingMode, CSize display, CSize size)
{
    if (size.cx <= 0 || size.cy <= 0)
        return 1.0;
    const double byWidth = double(display.cx) / size.cx;
    const double byHeight = double(display.cy) / size.cy;
    switch (scalingMode) {
    case 0:
        return std::min({byWidth, byHeight, 1.0});
    case 1:
    case 3:
        return std::min(byWidth, byHeight);
    default:
        return 1.0;
    }
}

CSize CClient::ScaleToMainDisplay(int32_t scalingMode, CSize size, std::optional<CSize> mainDisplay)
{
    if (!mainDisplay)
        return size;
    const double factor = ScaleFactorForMode(scalingMode, *mainDisplay, size);
    return CSize(int32_t(size.cx * factor + 0.5), int32_t(size.cy * factor + 0.5));
}

std::optional<CSize> CClient::RequestedSize(const rdshared::CConnectionSettings* settings, CSize size) const
{
    if (size.cx > 0 && size.cy > 0)
        return size;
    const auto& information = GetPartnerInformation();
    if (!information)
        return std::nullopt;
    const uint64_t partner = information->GetPartnerDisplaySize();
    const auto width = int64_t(uint32_t(partner));
    const auto height = int64_t(uint32_t(partner >> 32));
    // The partner's size is read as the signed values the request carries.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return std::nullopt;
    return ScaleToMainDisplay(settings ? settings->GetScalingMode() : 0, CSize(int32_t(width), int32_t(height)),
                              ReadMainDisplaySize());
}

void CClient::SendInfo()
{
    const auto socket = GetSocket();
    if (!socket)
        return;
    const auto& params = GetConnectParam();
    const uint32_t mode = GetConnectionMode();
    BCommand info(kTypeInfo, GetPartnerParticipant());
    rdshared::FillClientInfoCapabilities(info);
    rdshared::ClientInfoCaller caller;
    if (params) {
        caller.firstName = params->InfoText39;
        caller.secondName = params->InfoText2;
    }
    caller.guiState = socket->GetSessionOption();
    caller.socketValue = 0;
    rdshared::FillClientInfoValues(info, caller);

    if (IsQualityInfoMode(mode)) {
        TQualitySettingsStruct quality;
        bool remoteCursor = false;
        {
            // The window changes both on the main thread while the client thread answers an Info.
            std::lock_guard lock(m_qualityLock);
            quality = GetQualitySettings();
            remoteCursor = m_remoteCursorShown.Get();
        }
        quality.WriteToInfo(info);
        info.SetParamBool(kInfoParamRemoteCursor, remoteCursor);
        socket->SendControl(kControlQualityMode, uint64_t(uint32_t(quality.QualityMode)));
    }
    if (GetParticipantManager())
        info.SetParamBuffer(kInfoParamOwnParticipant, GetMyParticipantIdentifier().ToBuffer());

    const rdshared::CConnectionSettings* settings = params ? params->ConnectionSettings.get() : nullptr;
    CSize size;
    if (settings) {
        info.SetParamU32(kInfoParamResolutionMode, uint32_t(settings->ResolutionMode));
        info.SetParamU32(kInfoParamSelectedMonitor, uint32_t(settings->GetMonitor()));
        info.SetParamU32(kInfoParamInputValue, uint32_t(settings->BlackScreenMode));
        size = settings->ResolutionMode == kResolutionModeOwnScreen
                   ? ReadMainWindowScreenSize()
                   : CSize(settings->ResolutionWidth, settings->ResolutionHeight);
        // Each of the partner's Info commands is answered with one.
        RD_LOG_LIMITED(*m_logLimiter, L"Client::SendInfo, resolution settings", LogLevel::Info,
                       boost::wformat(L"Client::SendInfo, resolution settings: mode = %1%, width = %2%, height = %3%, "
                                      L"selected monitor = %4%") %
                           settings->ResolutionMode % size.cx % size.cy % settings->GetMonitor());
    }
    info.SetParamU32(kInfoParamWidth, uint32_t(size.cx));
    info.SetParamU32(kInfoParamHeight, uint32_t(size.cy));
    if (IsSizeRequestMode(mode))
        if (const auto requested = RequestedSize(settings, size); requested && requested->cx > 0 && requested->cy > 0) {
            info.SetParamU32(kInfoParamRequestedWidth, uint32_t(requested->cx));
            info.SetParamU32(kInfoParamRequestedHeight, uint32_t(requested->cy));
        }
    socket->Send(info, CPseudoSocket::SendClassSession, CPseudoSocket::DestinationService, {}, 0);
}

void CClient::StartPartnerFeaturesFromInfo(const rdhelper::ParticipantIdentifier& sender)
{
    // Only meetings synchronise this side's participant registry; in a remote-control session it
    // never lists the partner, so the partner's Info is where its data features start.
    const auto& params = GetConnectParam();
    const auto transceiver = GetDataTransceiverManager();
    if (!transceiver || !params || params->GetConnectionMode() != CConnectParam::ModeRemoteControl ||
        sender == rdhelper::ParticipantIdentifier() || sender != GetPartnerParticipant())
        return;
    if (const auto& participants = params->ParticipantManager;
        participants && participants->GetSyncState() == kSyncStateSynchronised)
        return;
    transceiver->ReceivedInfoForSession(sender, GetAccessControl());
}

bool CClient::Received_Info(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return true;
    const rdhelper::ParticipantIdentifier sender = command->GetParticipantId();
    // The partner is the first sender named in full (the first commands may lack the client's
    // half): another participant's Info does not make it the one whose answers count.
    const bool boundInFull = (m_partnerParticipant.load() >> 32) != 0;
    if (sender != rdhelper::ParticipantIdentifier() && (!boundInFull || sender.ToUInt64() == m_partnerParticipant.load()))
        m_partnerParticipant.store(sender.ToUInt64());
    else if (boundInFull && sender != rdhelper::ParticipantIdentifier())
        RD_LOG_LIMITED(*m_logLimiter, L"Info from another participant", LogLevel::Warning,
                       boost::wformat(L"CClient: an Info of %1% is not the partner's; the partner stays %2%") % sender %
                           GetPartnerParticipant());
    if (const auto& information = GetPartnerInformation())
        information->ProcessInfoCommand(*command);
    // The partner's session states come after its version in the same Info: the version's change
    // alone would judge them before they are read.
    UpdateRemoteUpdateAvailable();
    CServerClientBaseGUI::Received_Info(command);
    StartPartnerFeaturesFromInfo(sender);

    m_remoteState->ReadFromInfo(*command);
    if (const auto value = command->GetParamBool(kInfoParamWallpaperRemovable); value.length != 0)
        m_infoWallpaperRemovable = value.value;
    if (const auto value = command->GetParamBool(kInfoParamStartWithoutInput); value.length != 0)
        m_infoStartWithoutInput = value.value;
    if (const auto value = command->GetParamBool(kInfoParamParameter40); value.length != 0)
        m_infoParameter40 = value.value;
    if (const auto input = command->GetParamInt32(ClientRemoteState::kParamPartnerInputState); input.length != 0)
        SetRemotePartnerInputState(input.value);

    ReadQualityModes(*command);
    ApplyPartnerAccessControlSupport(*command);
    RD_LOG_LIMITED(*m_logLimiter, L"Client connection to", LogLevel::Info,
                   boost::wformat(L"Client connection to %1%, server version is %2%, OS=%3% Participant=%4%") %
                       (GetConnectParam() ? GetConnectParam()->PartnerID : 0) %
                       rdclientbase::HelperFuncs::LogField(GetPartnerVersionText(), CConnectParam::kMaxLogFieldLength) %
                       GetPartnerPlatform() % GetPartnerParticipant());
    RecordConnectionHistory(*command);
    const bool firstInfo = !m_firstInfoReceived.exchange(true);
    if (firstInfo) {
        FinishActivity(L"Initializing Session");
        const uint32_t startMode = GetConnectionMode();
        if (startMode == CConnectParam::ModeRemoteControl || startMode == CConnectParam::ModeMeeting ||
            startMode == CConnectParam::ModeRemoteSupport)
            StartActivity(L"Remote Display Parameters", L"IDS_ACTIVITY_DISPLAYPARAMS", 2000);
        NotifyWidgetsSessionReady();
    }

    const uint32_t mode = GetConnectionMode();
    bool wallpaperCleared = false;
    {
        std::lock_guard lock(m_qualityLock);
        TQualitySettingsStruct quality = GetQualitySettings();
        if (!m_infoWallpaperRemovable.load() && quality.RemoveWallpaper) {
            quality.RemoveWallpaper = false;
            SetQualitySettings(quality);
            wallpaperCleared = true;
        }
    }
    if (wallpaperCleared || IsSizeRequestMode(mode)) {
        UpdateClientTabs();
    }

    auto properties = std::make_shared<rdshared::CEventProperties>();
    properties->SetInt(PropertySession, static_cast<int32_t>(GetSessionID()));
    properties->SetInt64(PropertyParticipant, static_cast<int64_t>(GetPartnerParticipant().ToUInt64()));
    rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_SERVER_INFO_RECEIVED, properties);
    return true;
}

void CClient::ReadQualityModes(const BCommand& command)
{
    std::vector<uint32_t> modes;
    bool read = false;
    if (command.HasParam(kInfoParamQualityModes)) {
        try {
            modes = command.GetParamVector(kInfoParamQualityModes, ReadElementU32).value;
            read = !modes.empty();
        } catch (const std::exception&) {
            RD_LOG_LIMITED(*m_logLimiter, L"CClient::Received_Info quality settings", LogLevel::Error,
                           L"CClient::Received_Info exception while parsing quality settings");
        }
    }
    if (!read)
        modes = GetConnectionMode() == CConnectParam::ModeRemoteSupport
                    ? std::vector<uint32_t>()
                    : std::vector<uint32_t>(kDefaultQualityModes.begin(), kDefaultQualityModes.end());
    std::lock_guard lock(m_qualityLock);
    m_qualityModes = std::move(modes);
}

void CClient::ApplyPartnerAccessControlSupport(const BCommand& command)
{
    ClientRemoteState& state = *m_remoteState;
    if (const auto supported = command.GetParamBool(ClientRemoteState::kParamAccessControl); supported.length != 0) {
        state.remoteAccessControlSupported.Set(supported.value);
    } else {
        if (state.remoteAccessControlSupported.Get() && !m_oldVersionBoxShown.exchange(true)) {
            CMessageBoxImpl box(rdshared::TextKey(L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION"),
                                      rdshared::TextKey(L"IDS_REMOTESUPPORT_PARTNER_OLD_VERSION"), {1, 0, 0, 0});
            if (box.HasBox()) {
                AddMessageBox(box.GetBox());
                box.Show({});
            }
        }
        state.remoteAccessControlSupported.Set(false);
        state.remoteAccessControl2Supported.Set(false);
    }
    if (!state.remoteAccessControlSupported.Get()) {
        rdclientbase::RCAccessControl effective{rdclientbase::RCAccessControl::FullAccess};
        {
            std::lock_guard lock(m_accessLock);
            m_inputAllowed = m_accessControl.getRemoteControl() == rdclientbase::RCAccessControl::Allowed;
            m_effectiveAccessControl = m_accessControl;
            effective = m_effectiveAccessControl;
        }
        m_accessControlChanged(effective);
    }
    if (const auto supported = command.GetParamBool(ClientRemoteState::kParamAccessControl2); supported.length != 0)
        state.remoteAccessControl2Supported.Set(supported.value);
    else if (state.remoteAccessControlSupported.Get()) {
        if (state.remoteAccessControl2Supported.Get())
            AskOldPartnerForViewDesktop();
        state.remoteAccessControl2Supported.Set(false);
    }
}

void CClient::RecordConnectionHistory(const BCommand& command)
{
    const auto& params = GetConnectParam();
    const auto history = CConnectionHistoryManager::GetInstance();
    if (!params || !history)
        return;
    history->RecordConnection(params->PartnerID, int32_t(params->PartnerServerID), params->PartnerMultiUserSupport,
                              command.GetParamU32(rdshared::InfoCommandHandlerBase::ParamAccountMarker).value,
                              params->PartnerName, GetPartnerAccountText(), GetPartnerNameText());
    history->SetPartnerIsLinuxOrMobile(params->PartnerID, params->IsPartnerLinuxOrMobile());
}

void CClient::UpdateRemoteUpdateAvailable()
{
    const auto available = [this] {
        const std::wstring partnerText = GetPartnerVersionText();
        if (partnerText.empty())
            return false;
        if (EndsWith(partnerText, L"H") || EndsWith(partnerText, L"OV") || EndsWith(partnerText, L"PQ"))
            return false;
        const auto settings = rdshared::UserSettingsInstance.Get();
        const rdhelper::VersionNumber own(settings ? settings->GetString(L"Version") : std::wstring());
        std::wstring comparisonText = GetPartnerUpdateVersionText();
        rdhelper::VersionNumber comparison(comparisonText);
        if (comparisonText.empty()) {
            if (GetPartnerPlatform() >= kOwnPlatform)
                return false;
            comparison = own;
        }
        const rdhelper::VersionNumber partner(partnerText);
        if (uint32_t(GetPartnerLogonState()) != kUserLoggedIn || uint32_t(GetPartnerLockState()) == kSessionLocked)
            return false;
        return partner.majorNumber < own.majorNumber ||
               (partner.majorNumber == own.majorNumber && partner < comparison);
    }();
    m_remoteUpdateAvailable.Set(available);
}

} // namespace rdgui
