// The two handlers each session manager registers on the GUI's IPC link for commands that name one
// session in parameter 252: the session-control commands of a meeting's telephone conference and
// the bandwidth reports (class 2 types 21, 22), and the meeting commands (class 6) that go to the
// session's IPC entry. A command for a session the manager does not know is left to the other
// side's manager (the link asks the handlers by ascending value).
#pragma once

#include "ipc/IpcCommandHandlerBase.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdshared {
class IFindServerClientBase;
}

namespace rdgui {

struct ClientCapacity;

// The capacities of a bandwidth report (parameter 2): length-prefixed elements of 16 bytes, the
// capacity (kbit/s) at byte 8 and the reliability at byte 12; an element of another length reads
// as zeros. Throws rdhelper::CException when an element's length cannot be read or overruns.
std::vector<ClientCapacity> ReadClientCapacities(const rdhelper::BCommand& command, uint8_t param);

// Whether the service sent the command: the sender of what it forwards is the process type the
// IPC layer stamps on it, and its own commands carry none. Never the command's own word.
bool SentByTheService(const rdhelper::BCommand& command);

class ServerClientBaseGuiCommandHandler : public rdinterprocessbase::IpcCommandHandlerBase {
public:
    // The value of the incoming side's manager; the controlling side's is 1.
    static constexpr int32_t kValueIncoming = 2;
    static constexpr int32_t kValueControlling = 1;
    static constexpr uint8_t kTypeConferenceInfo = 21;
    static constexpr uint8_t kTypeSessionReport = 22;
    static constexpr uint8_t kParamSessionId = 252;
    static constexpr uint8_t kParamReportKind = 1;
    static constexpr uint8_t kParamCapacities = 2;
    static constexpr uint32_t kReportBandwidth = 1;

    // A handler registered on the link under the value.
    static std::shared_ptr<ServerClientBaseGuiCommandHandler>
    Create(std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);
    ~ServerClientBaseGuiCommandHandler() override;

    bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override { return HandleCommand(command); }
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    bool ReceivedConferenceInfoCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool Received_Session_BandwidthReport(const std::shared_ptr<rdhelper::BCommand>& command);

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> rdinterprocessbase::MakeIpcCommandHandler(Args&&... args);
    ServerClientBaseGuiCommandHandler(std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value);

    const std::weak_ptr<rdshared::IFindServerClientBase> m_finder;
    const int32_t m_value;
    // The service's reports reach this line as often as it sends them.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

class ServerClientBaseCommandDispatcher : public rdinterprocessbase::IpcCommandHandlerBase,
                                          public std::enable_shared_from_this<ServerClientBaseCommandDispatcher> {
public:
    static constexpr uint8_t kParamSessionId = 252;
    // Meeting command 12 is not taken.
    static constexpr uint8_t kUntakenMeetingType = 12;

    static std::shared_ptr<ServerClientBaseCommandDispatcher>
    Create(std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value,
           const std::shared_ptr<rdinterprocessbase::InterProcessBase>& link);

    bool HandleCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override { return HandleCommand(command); }
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

private:
    template <class T, class... Args>
    friend std::shared_ptr<T> rdinterprocessbase::MakeIpcCommandHandler(Args&&... args);
    ServerClientBaseCommandDispatcher(std::weak_ptr<rdshared::IFindServerClientBase> finder, int32_t value);

    const std::weak_ptr<rdshared::IFindServerClientBase> m_finder;
    const int32_t m_value;
};

} // namespace rdgui
