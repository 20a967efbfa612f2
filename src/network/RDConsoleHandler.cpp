#include "network/RDConsoleHandler.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "network/CKeepAliveClientClient.h"
#include "network/CSendCommandToMaster.h"
#include "network/InstantSupportInfo.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/NetworkSingletons.h"
#include "network/RDRouterClock.h"
#include "network/RDSessionInformation.h"
#include "session/HelperFuncs.h"
#include "settings/ISettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

namespace rdnetwork {

namespace {

using rdhelper::BCommand;
namespace pt = boost::posix_time;

// The text as the inside of a JSON string, in UTF-8; empty when it cannot be converted.
std::string JsonText(const std::wstring& text)
{
    return rdhelper::WStringToUtf8OrEmpty(rdhelper::EscapeJsonString(text, false));
}

// The partner members that follow the first member of the client data, each with its comma.
std::string PartnerMembers(const BCommand& command)
{
    std::string members;
    if (const uint32_t buddy = command.GetParamU32(6).value; buddy != 0)
        members += ",\"PartnerBuddyID\":" + std::to_string(static_cast<int32_t>(buddy));
    if (const std::wstring name = command.GetParamString(7).value; !name.empty())
        members += ",\"PartnerBuddyName\":\"" + JsonText(name) + "\"";
    if (const uint32_t account = command.GetParamU32(8).value; account != 0)
        members += ",\"PartnerAccountID\":" + std::to_string(static_cast<int32_t>(account));
    if (const uint32_t group = command.GetParamU32(9).value; group != 0)
        members += ",\"ParentGroupID\":" + std::to_string(static_cast<int32_t>(group));
    return members;
}

} // namespace

RDConsoleHandler::RDConsoleHandler(RDSessionInformation& session)
    : m_Session(session),
      m_LogLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [this] { return L"RDConsoleHandler[" + std::to_wstring(m_Session.RemoteSessionID) + L"]"; }))
{
}
RDConsoleHandler::~RDConsoleHandler() = default;

void RDConsoleHandler::SetLogSessionInConsole(bool log)
{
    std::lock_guard lock(m_Lock);
    m_LogSessionInConsole = log;
}

bool RDConsoleHandler::IsLogSessionInConsole() const
{
    std::lock_guard lock(m_Lock);
    return m_LogSessionInConsole;
}

std::wstring RDConsoleHandler::GetClientGUID() const
{
    std::lock_guard lock(m_Lock);
    return m_ClientGUID;
}

std::wstring RDConsoleHandler::GetSessionGUID() const
{
    std::lock_guard lock(m_Lock);
    return m_SessionGUID;
}

std::string RDConsoleHandler::GetAdditionalClientData() const
{
    std::lock_guard lock(m_Lock);
    return m_AdditionalClientData;
}

void RDConsoleHandler::Received_Session_RDConsole(const BCommand& command)
{
    uint32_t accountId = command.GetParamU32(1).value;
    uint32_t companyId = command.GetParamU32(2).value;
    const uint32_t type = command.GetParamU32(3).value;
    const std::wstring clientGuid = command.GetParamString(4).value;
    const std::wstring localUser = command.GetParamString(5).value;
    const std::string members = PartnerMembers(command);

    std::string data;
    bool log = false;
    switch (type) {
    case 1:
    case 2:
    case 12:
        data = "{\"LocalSystemUser\":\"" + JsonText(localUser) + "\"" + members + "}";
        log = true;
        break;
    case 11: {
        const SessionSupportBlock& support = m_Session.SupportBlock;
        if (support.SupportCompanyID != 0 && support.SupportCompanyID != companyId) {
            companyId = support.SupportCompanyID;
            accountId = support.SupportAccountID;
        } else if (support.SupportCompanyID == companyId && accountId == 0) {
            accountId = support.SupportAccountID;
        }
        data = InstantSupportInfo(m_Session).ToConsoleJson(localUser, members);
        log = companyId != 0;
        break;
    }
    default:
        break;
    }

    BCommand request(kTypeConsoleLogRequest, kMeetingAuthenticationClass);
    {
        std::lock_guard lock(m_Lock);
        if (log)
            m_LogSessionInConsole = true;
        if (!m_LogSessionInConsole)
            return;
        m_AccountID = accountId;
        m_CompanyID = companyId;
        m_Type = type;
        m_ClientGUID = clientGuid;
        m_AdditionalClientData = data;
        m_StartTime = RouterTime();
        m_RequestSent = true;
    }
    request.SetParamU32(100, accountId);
    request.SetParamU32(101, companyId);
    request.SetParamU32(102, type);
    request.SetParamByteStringOrEmpty(103, rdhelper::WStringToUtf8(clientGuid));
    request.SetParamByteStringOrEmpty(104, data);
    SendToRouter(request);
    RD_LOG_LIMITED(*m_LogLimiter, L"logging request", rdhelper::LogLevel::Info,
                   boost::wformat(L"RDConsoleHandler[%1%]::Received_Session_RDConsole(): RDSession %2% should be "
                                  L"logged in RDConsole. AccountID: %3% CompanyID: %4% Type: %5% "
                                  L"AdditionalClientData: %6%") %
                       m_Session.RemoteSessionID % m_Session.SessionMode.ActionID % accountId % companyId % type %
                       rdhelper::Utf8ToWString(data).substr(0, kMaxLoggedClientData));
}

void RDConsoleHandler::Received_RDConsoleLogSessionResponse(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(kParamSessionGuid);
    const std::wstring guid = bytes.length && bytes.data
                                  ? rdhelper::Utf8ToWString(std::string(reinterpret_cast<const char*>(bytes.data.get()),
                                                                        bytes.length))
                                  : std::wstring();
    std::wstring clientGuid;
    bool asked = false;
    {
        std::lock_guard lock(m_Lock);
        // An answer nobody asked for says nothing about this session's console entry.
        asked = m_RequestSent;
        if (asked) {
            m_SessionGUID = guid;
            clientGuid = m_ClientGUID;
        }
    }
    if (!asked) {
        RD_LOG_LIMITED(*m_LogLimiter, L"answer without request", rdhelper::LogLevel::Error,
                       boost::wformat(L"RDConsoleHandler[%1%]::Received_RDConsoleLogSessionResponse(): no console log "
                                      L"request was sent, answer dropped") %
                           m_Session.RemoteSessionID);
        return;
    }
    // The GUID is the router's text: it must not add lines or fields of its own to the log.
    RD_LOG_LIMITED(*m_LogLimiter, L"console log answer", rdhelper::LogLevel::Info,
                   boost::wformat(L"RDConsoleHandler[%1%]::Received_RDConsoleLogSessionResponse(): SessionGUID %2% "
                                  L"ClientGUID %3%") %
                       m_Session.RemoteSessionID % rdclientbase::HelperFuncs::LogField(guid, kMaxLoggedClientData) %
                       rdclientbase::HelperFuncs::LogField(clientGuid, kMaxLoggedClientData));
}

void RDConsoleHandler::Shutdown()
{
    BCommand record(kTypeConsoleSessionRecord, kAccountClass);
    {
        std::lock_guard lock(m_Lock);
        if (!m_LogSessionInConsole)
            return;
        record.SetParamByteStringOrEmpty(1, rdhelper::WStringToUtf8(m_ClientGUID));
        record.SetParamU32(2, m_AccountID);
        record.SetParamU32(3, m_CompanyID);
        record.SetParamU32(4, m_Session.TargetID);
        record.SetParamU32(5, m_Session.DialledPartnerID);
        record.SetParamU32(6, m_Type);
        record.SetParamByteString(7, TimeText(m_StartTime));
        record.SetParamByteStringOrEmpty(9, m_AdditionalClientData);
    }
    record.SetParamByteString(8, TimeText(RouterTime()));
    const auto settings = MachineSettingsInstance.Get();
    SendToMaster(record, settings ? static_cast<uint32_t>(settings->GetClientID()) : 0);
}

void RDConsoleHandler::SendToRouter(BCommand& command)
{
    if (m_Session.MeetingAuthenticationSenderMember)
        m_Session.MeetingAuthenticationSenderMember->ProcessBCommand(command);
}

void RDConsoleHandler::SendToMaster(BCommand& command, uint32_t clientId)
{
    CSendCommandToMaster::SendBCommandToMaster(command, clientId);
}

pt::ptime RDConsoleHandler::GetCurrentRouterTime()
{
    const wchar_t* error = nullptr;
    pt::ptime time;
    const auto keepAlive = KeepAliveClientInstance.Get();
    if (!keepAlive) {
        error = L"KA invalid.";
    } else if (const auto clock = keepAlive->GetRouterClock(); !clock) {
        error = L"R-Clock invalid.";
    } else if (time = clock->GetTime(); time.is_not_a_date_time()) {
        error = L"R-Time invalid.";
    }
    if (!error)
        return time;
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"RDConsoleHandler::GetCurrentRouterTime(): Could not get time from router clock, error %1%") %
               error);
    return pt::second_clock::universal_time();
}

std::string RDConsoleHandler::TimeText(const pt::ptime& time)
{
    return pt::to_iso_extended_string(time);
}

} // namespace rdnetwork
