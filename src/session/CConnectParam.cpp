#include "session/CConnectParam.h"

#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/UserHelpers.h"
#include "ipc/UserIdentity.h"
#include "network/IncomingConnectionLog.h"
#include "session/ClientSettingsKeys.h"
#include "session/CParticipantManager.h"
#include "session/ConnectionParamManager.h"
#include "session/HelperFuncs.h"
#include "session/ISessionManager.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <mutex>
#include <sstream>

namespace rdshared {

namespace {

namespace keys = UserSettingsKeys;

struct QualityKeys {
    const wchar_t* qualityMode;
    const wchar_t* colors;
    const wchar_t* compression;
    const wchar_t* removeWallpaper;
    const wchar_t* useHooks;
    const wchar_t* aeroGlass;
    const wchar_t* disableAnimations;
    const wchar_t* videoCodec;
};

const QualityKeys kRemoteQualityKeys = {keys::Remote_QualityMode,     keys::Remote_Colors,
                                        keys::Remote_Compression,     keys::Remote_RemoveWallpaper,
                                        keys::Remote_UseHooks,        keys::Remote_UseAeroGlass,
                                        keys::Remote_DisableGuiAnimations, keys::Remote_UseVideoCodec};
const QualityKeys kMeetingQualityKeys = {keys::Pres_QualityMode,     keys::Pres_Colors,
                                         keys::Pres_Compression,     keys::Pres_RemoveWallpaper,
                                         keys::Pres_UseHooks,        keys::Pres_UseAeroGlass,
                                         keys::Pres_DisableGuiAnimations, keys::Pres_UseVideoCodec};

// The writers of one user's connection log, in this process.
std::mutex& ConnectionLogLock()
{
    static std::mutex lock;
    return lock;
}

void AppendColumn(std::wostringstream& out, const std::wstring& raw)
{
    const std::wstring value = rdclientbase::HelperFuncs::LogField(raw, CConnectParam::kMaxLogFieldLength);
    out << value;
    if (value.size() < CConnectParam::kLogColumnWidth)
        out << std::wstring(CConnectParam::kLogColumnWidth - value.size(), L' ');
    out << L"  ";
}

std::shared_ptr<CConnectParam> CreateRegistered(const std::shared_ptr<ISessionManager>& sessionManager)
{
    auto params = std::make_shared<CConnectParam>();
    params->ParticipantManager->SetConnectParams(params);
    if (sessionManager && sessionManager->GetConnectionParamManager())
        sessionManager->GetConnectionParamManager()->Register(params);
    return params;
}

} // namespace

std::shared_ptr<CConnectParam> CConnectParam::CreateForIncoming(const std::shared_ptr<ISessionManager>& sessionManager,
                                                                bool logOnRelease)
{
    auto params = CreateRegistered(sessionManager);
    params->LogOnRelease = logOnRelease;
    return params;
}

std::shared_ptr<CConnectParam> CConnectParam::CreateForOutgoing(const std::wstring& partnerText, uint32_t mode,
                                                                const std::shared_ptr<ISessionManager>& sessionManager)
{
    auto params = CreateRegistered(sessionManager);
    params->PartnerText = partnerText;
    params->SetConnectionMode(mode);
    params->LogOnRelease = mode != ModeSessionPlayer;
    return params;
}

CConnectParam::CConnectParam()
    : ParticipantManager(std::make_shared<CParticipantManager>()),
      StartTime(boost::posix_time::second_clock::universal_time()),
      ConnectionSettings(std::make_shared<CConnectionSettings>())
{
}

CConnectParam::~CConnectParam()
{
    try {
        WriteConnectionLog();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CConnectParam::~CConnectParam", e);
    } catch (...) {
    }
}

void CConnectParam::SetConnectionMode(uint32_t mode)
{
    ConnectionMode = mode;
    if (mode != ModeRemoteControl && mode != ModeMeeting)
        return;
    if (const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get()) {
        const QualityKeys& k = mode == ModeMeeting ? kMeetingQualityKeys : kRemoteQualityKeys;
        TQualitySettingsStruct next;
        next.QualityMode = settings->GetInt(k.qualityMode);
        next.BppSelected = uint32_t(settings->GetInt(k.colors));
        next.TrueColorQuality = uint32_t(settings->GetInt(k.compression));
        next.RemoveWallpaper = settings->GetBool(k.removeWallpaper);
        next.UseHooks = settings->GetBool(k.useHooks);
        next.UseAeroGlass = settings->GetBool(k.aeroGlass);
        next.disableGuiAnimations = settings->GetBool(k.disableAnimations);
        next.UseVideoCodec = settings->GetBool(k.videoCodec);
        const TQualitySettingsStruct before = QualitySettings;
        QualitySettings = next;
        QualitySettingsChanged(before, next);
    }
    if (mode == ModeMeeting) {
        MeetingFlag = true;
        PartnerUsesRegisteredStreams = true;
    }
}

bool CConnectParam::IsLegacyPartner() const { return PartnerMajorVersion <= 9 && ConnectionMode != ModeMeeting; }

bool CConnectParam::IsPartnerLinuxOrMobile() const
{
    for (uint32_t code : {PartnerPlatform2.load(), PartnerPlatform1.load(), PartnerPlatform3.load()}) {
        const uint32_t platform = code > 10 ? code / 10000 : code;
        if (platform == 2 || platform == 3 || platform == 9)
            return true;
    }
    return false;
}

int CConnectParam::GetEffectiveQualityMode() const
{
    if (UseConnectionSettingsQuality && ConnectionSettings) {
        const int32_t chosen = ConnectionSettings->GetQualityMode();
        if (chosen != CConnectionSettings::QualityModeNone)
            return chosen;
    }
    return QualitySettings.QualityMode;
}

void CConnectParam::SetCapacity(const SessionCapacity& capacity)
{
    std::lock_guard lock(m_capacityLock);
    m_capacity = capacity;
}

SessionCapacity CConnectParam::GetCapacity() const
{
    std::lock_guard lock(m_capacityLock);
    return m_capacity;
}

std::wstring CConnectParam::ConnectionGuid() const
{
    std::lock_guard lock(m_connectionGuidLock);
    return m_connectionGuid;
}

void CConnectParam::SetConnectionGuid(const std::wstring& guid)
{
    std::lock_guard lock(m_connectionGuidLock);
    m_connectionGuid = guid;
}

std::wstring CConnectParam::ConnectionLogEntry(const boost::posix_time::ptime& now,
                                               const std::wstring& localUser) const
{
    if (SessionText.empty())
        return {};
    std::wstring partner;
    if (PartnerID != 0)
        partner = std::to_wstring(PartnerID);
    else if (DirectLAN)
        partner = PartnerText;
    else
        return {};

    std::wostringstream out;
    out << L'\n';
    AppendColumn(out, partner);
    AppendColumn(out, rdnetwork::IncomingConnectionTimeText(StartTime));
    AppendColumn(out, rdnetwork::IncomingConnectionTimeText(now));
    AppendColumn(out, localUser);
    AppendColumn(out, rdnetwork::IncomingConnectionModeName(ConnectionMode));
    out << rdclientbase::HelperFuncs::LogField(SessionText, kMaxLogFieldLength);
    return out.str();
}

std::wstring CConnectParam::ConnectionLogFolder()
{
    return rdhelper::IsCurrentUserRootUser() ? rdhelper::CLogging::GetRootLogDirectory()
                                             : rdhelper::CLogging::GetHomeLogDirectory();
}

void CConnectParam::WriteConnectionLog() const
{
    if (SpecialPartner || !LogOnRelease)
        return;
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings || !settings->GetBool(rdclientbase::ClientSettingsKeys::kLogOutgoingConnections))
        return;
    const std::wstring entry =
        ConnectionLogEntry(boost::posix_time::second_clock::universal_time(), rdhelper::GetUserName());
    if (entry.empty())
        return;
    rdclientbase::HelperFuncs::WriteToFile(ConnectionLogLock(), ConnectionLogFolder(), kConnectionLogName, entry);
}

} // namespace rdshared
