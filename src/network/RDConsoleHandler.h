// The session's report to the account console: on the interface's logging request it notes the
// account, company and kind of the request and asks the router (over the meeting-authentication
// channel) for a console entry, keeping the entry's GUID that the router answers with; when the
// session ends it sends the master one record of the session with its start and end in router
// time. Also the process's source of router time.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdnetwork {

class RDSessionInformation;

class RDConsoleHandler : public RDSessionInformationMember {
public:
    // The interface's logging request (IPC type 23 of the session), its parameters.
    static constexpr uint8_t kTypeLoggingRequest = 23;
    // The console log request to the router (meeting-authentication class).
    static constexpr uint8_t kTypeConsoleLogRequest = 10;
    static constexpr uint8_t kMeetingAuthenticationClass = 8;
    // The console session record to the master.
    static constexpr uint8_t kTypeConsoleSessionRecord = 91;
    static constexpr uint8_t kAccountClass = 3;
    // The router's answer: the entry's GUID in parameter 100.
    static constexpr uint8_t kParamSessionGuid = 100;
    // The most characters of the client data that the log line of a logging request shows.
    static constexpr std::size_t kMaxLoggedClientData = 1024;

    explicit RDConsoleHandler(RDSessionInformation& session);
    ~RDConsoleHandler() override;

    // Sends the console session record when the session is to be reported.
    void Shutdown() override;

    // Whether the session is reported to the console when it ends; once set it stays set.
    void SetLogSessionInConsole(bool log);
    bool IsLogSessionInConsole() const;
    // Parameter 4 of the latest accepted logging request; empty until one came.
    std::wstring GetClientGUID() const;
    std::wstring GetSessionGUID() const;
    std::string GetAdditionalClientData() const;

    void Received_Session_RDConsole(const rdhelper::BCommand& command);
    void Received_RDConsoleLogSessionResponse(const rdhelper::BCommand& command);

    // The router clock's time; the local UTC clock (seconds) when there is none, logged.
    static boost::posix_time::ptime GetCurrentRouterTime();
    // ISO 8601 extended text, with microseconds only when not zero; "not-a-date-time" for none.
    static std::string TimeText(const boost::posix_time::ptime& time);

protected:
    // Seams for tests: where the time and the two commands come from and go.
    virtual boost::posix_time::ptime RouterTime() const { return GetCurrentRouterTime(); }
    virtual void SendToRouter(rdhelper::BCommand& command);
    virtual void SendToMaster(rdhelper::BCommand& command, uint32_t clientId);

private:
    RDSessionInformation& m_Session;
    // The IPC thread writes what the router's answer and the end of the session read.
    mutable std::mutex m_Lock;
    bool m_LogSessionInConsole = false;
    // A console log request went to the router: only then is an answer taken.
    bool m_RequestSent = false;
    std::wstring m_ClientGUID;
    std::wstring m_SessionGUID;
    uint32_t m_AccountID = 0;
    uint32_t m_CompanyID = 0;
    uint32_t m_Type = 0;
    boost::posix_time::ptime m_StartTime;
    std::string m_AdditionalClientData;
    // Any process of the OS session can send logging requests without end, each as long as an
    // IPC frame allows.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

} // namespace rdnetwork
