#include "session/InfoCommandHandlerBase.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#if __has_include("session/CParticipantManager.h")
#include "session/CParticipantManager.h"
#define RD_INFO_HAS_PARTICIPANT_MANAGER 1
#endif

#include <boost/format.hpp>

#include <optional>

namespace rdshared {

namespace {

using rdhelper::BCommand;

// A text counts only when it is terminated and not empty.
std::optional<std::wstring> Text(const BCommand& command, uint8_t id)
{
    auto text = command.GetParamString(id);
    if (text.length == 0)
        return std::nullopt;
    return std::move(text.value);
}

template <class T>
void TakeFlag(const BCommand& command, uint8_t id, T& flag)
{
    if (const auto value = command.GetParamBool(id); value.length)
        flag = value.value;
}

} // namespace

InfoCommandHandlerBase::InfoCommandHandlerBase(std::shared_ptr<CConnectParam> connectParam)
    : m_ConnectParam(std::move(connectParam))
{
}

InfoCommandHandlerBase::~InfoCommandHandlerBase() = default;

void InfoCommandHandlerBase::SetSocket(std::shared_ptr<CPseudoSocket> socket)
{
    m_Socket = std::move(socket);
}

// The service established whom the session reaches; the partner only declares it. A declared ID
// is taken where the service named none, and the browser notice goes out only for a partner the
// service knows as the browser participant.
void InfoCommandHandlerBase::TakePartnerID(uint32_t declared)
{
    const uint32_t known = m_ConnectParam->PartnerID;
    if (known == 0) {
        m_ConnectParam->PartnerID = declared;
    } else if (known != declared) {
        RD_LOG_LIMITED(m_Log, L"partner declares another ID", rdhelper::LogLevel::Warning,
               boost::wformat(L"InfoCommandHandlerBase::ProcessInfoCommand(): partner declares ID %1%, the session "
                              L"was established with %2%; %2% kept") %
                   declared % known);
        return;
    }
    if (known == BrowserPartnerID && m_Socket)
        m_Socket->SendControl(ControlBrowserPartner, 1);
}

void InfoCommandHandlerBase::ProcessInfoCommand(const BCommand& command)
{
    if (!m_Socket || !m_ConnectParam)
        return;
    CConnectParam& param = *m_ConnectParam;
    if (const auto id = command.GetParamU32(ParamPartnerID); id.length)
        TakePartnerID(id.value);
    if (const auto server = command.GetParamU32(ParamServerID); server.length)
        param.PartnerServerID = server.value;
    TakeFlag(command, ParamMultiUser, param.PartnerMultiUserSupport);

    const bool accountMarker = command.GetParamU32(ParamAccountMarker).length != 0;
    const auto accountText = Text(command, ParamAccountText);
    const auto nameText = Text(command, ParamNameText);
    const auto userName = Text(command, ParamUserName);
    if (accountMarker || accountText) {
        m_PartnerAccountText = accountText.value_or(std::wstring());
        m_PartnerNameText = nameText.value_or(std::wstring());
    }
    if (nameText)
        param.PartnerName = *nameText;
    else if (userName)
        param.PartnerName = *userName;

    if (const auto platform = command.GetParamInt32(ParamPlatform); platform.length)
        m_Platform.Set(platform.value);
    if (const auto version = Text(command, ParamVersion))
        m_VersionText.Set(*version);
    if (const auto update = Text(command, ParamUpdateVersion))
        m_UpdateVersionText.Set(*update);
    TakeFlag(command, ParamPhoneConference, m_PhoneConferenceSupported);
    TakeFlag(command, ParamAudio, m_AudioSupported);
    TakeFlag(command, ParamVideo, m_VideoSupported);
    if (const auto logon = command.GetParamInt32(ParamLogonState); logon.length)
        m_LogonState.Set(SessionState(logon.value));
    if (const auto lock = command.GetParamInt32(ParamLockState); lock.length)
        m_LockState.Set(SessionState(lock.value));
    TakeFlag(command, ParamFileBox, m_FileBoxSupported);
    if (const auto width = command.GetParamU32(ParamDisplayWidth); width.length)
        m_DisplayWidth = width.value;
    if (const auto height = command.GetParamU32(ParamDisplayHeight); height.length)
        m_DisplayHeight = height.value;
}

void InfoCommandHandlerBase::ApplyWindowsSessionEvent(uint32_t event)
{
    using namespace windowssessionevent;
    switch (event) {
    case WTS_SESSION_LOGON: m_LogonState.Set(LoggedOn); break;
    case WTS_SESSION_LOGOFF: m_LogonState.Set(LoggedOff); break;
    case WTS_SESSION_LOCK: m_LockState.Set(Locked); break;
    case WTS_SESSION_UNLOCK: m_LockState.Set(Unlocked); break;
    default: break;
    }
}

bool InfoCommandHandlerBase::SessionOptionsImplyCapabilities() const
{
#ifdef RD_INFO_HAS_PARTICIPANT_MANAGER
    // Its own reference: the session may let go of the manager meanwhile.
    const auto manager = m_ConnectParam ? m_ConnectParam->ParticipantManager : nullptr;
    return manager && manager->CheckSessionOptions();
#else
    return false;
#endif
}

bool InfoCommandHandlerBase::IsPhoneConferenceSupported() const
{
    return SessionOptionsImplyCapabilities() || m_PhoneConferenceSupported;
}

bool InfoCommandHandlerBase::IsAudioSupported() const
{
    return SessionOptionsImplyCapabilities() || m_AudioSupported;
}

bool InfoCommandHandlerBase::IsVideoSupported() const
{
    return SessionOptionsImplyCapabilities() || m_VideoSupported;
}

bool InfoCommandHandlerBase::IsFileBoxSupported() const
{
    return SessionOptionsImplyCapabilities() || m_FileBoxSupported;
}

boost::signals2::connection InfoCommandHandlerBase::ConnectPlatformChanged(const IntSlot& slot)
{
    return m_Platform.Connect(slot);
}

boost::signals2::connection InfoCommandHandlerBase::ConnectVersionTextChanged(const TextSlot& slot)
{
    return m_VersionText.Connect(slot);
}

boost::signals2::connection InfoCommandHandlerBase::ConnectUpdateVersionTextChanged(const TextSlot& slot)
{
    return m_UpdateVersionText.Connect(slot);
}

boost::signals2::connection InfoCommandHandlerBase::ConnectLogonStateChanged(const StateSlot& slot)
{
    return m_LogonState.Connect(slot);
}

boost::signals2::connection InfoCommandHandlerBase::ConnectLockStateChanged(const StateSlot& slot)
{
    return m_LockState.Connect(slot);
}

} // namespace rdshared
