// The session-information command (session control type 12) as both session managers of the
// interface take it: the traffic of a running session goes into its session object, the partner's
// platform and the local-network flag into its connection parameters, and the command may switch
// the info display off and ask for the session's server messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CConnectParam;
class ISessionManager;
} // namespace rdshared

namespace rdgui {

class IpcClientServerBaseCommandHandlerImpl {
public:
    static constexpr uint8_t kParamSessionID = 252;

    // Asks the message layer for the messages of a session whose information value is given.
    using SessionMessagesRequest = std::function<void(uint32_t sessionInformationValue)>;

    explicit IpcClientServerBaseCommandHandlerImpl(std::weak_ptr<rdshared::ISessionManager> sessionManager,
                                                   SessionMessagesRequest requestMessages = {});
    virtual ~IpcClientServerBaseCommandHandlerImpl();
    IpcClientServerBaseCommandHandlerImpl(const IpcClientServerBaseCommandHandlerImpl&) = delete;
    IpcClientServerBaseCommandHandlerImpl& operator=(const IpcClientServerBaseCommandHandlerImpl&) = delete;

    virtual void HandleSessionInformation(const rdhelper::BCommand& command);

    // A platform code of the partner that means the info display is to go off: a code above 10
    // carries the platform in its ten-thousands.
    static bool PlatformHidesInfo(uint32_t platformCode);
    // The session's own participant (own ID, session ID), as the local-network flag decides the
    // own ID; nothing without a participant manager.
    static void SetOwnParticipant(rdshared::CConnectParam& params);
    // The interface knows a session once it has the session's pseudo socket; commands for any
    // other session ID are ignored with a line naming the operation.
    static bool IsKnownSession(uint32_t sessionId, const wchar_t* operation);

protected:
    std::weak_ptr<rdshared::ISessionManager> m_sessionManager;

private:
    void StoreStatistics(uint32_t sessionId, const rdhelper::BCommand& command,
                         rdshared::ISessionManager& manager) const;
    static void StorePartnerValues(const rdhelper::BCommand& command, rdshared::CConnectParam& params);
    static void SwitchInfoOff(const rdhelper::BCommand& command);

    SessionMessagesRequest m_requestMessages;
};

} // namespace rdgui
