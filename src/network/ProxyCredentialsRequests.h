// The service's side of asking the console user for proxy credentials. A transport connection that
// meets a proxy wanting them waits here while the GUI of the console user's session is asked with
// Control_ProxyPassword; connections that ask about the same proxy while its question is open wait
// for the same answer, and the answer is applied to the proxy its question named. The answer counts only from a GUI of the session that was asked and with the question's
// number, the known password never leaves the service, and every wait ends: with the answer or,
// kAnswerTimeLimit after the question, with a refusal. Also answers Control_ProxyInfo. The command
// router owns it and hands it both commands; the transport's hook reaches it through
// CInterProcessNetwork::ShowProxyDialog.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ProxyOptions.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class CProcessConnector;
} // namespace rdhelper

namespace rdnetwork {

class IIpcConnectionServer;
struct IpcConnectionRecord;

class ProxyCredentialsRequests {
public:
    static constexpr uint8_t kControlProxyPassword = 14;
    static constexpr uint8_t kControlProxyInfo = 47;
    // Control_ProxyPassword, both ways.
    static constexpr uint8_t kParamProxy = 1;
    static constexpr uint8_t kParamText = 2;
    static constexpr uint8_t kParamAccepted = 3;
    static constexpr uint8_t kParamUser = 4;
    static constexpr uint8_t kParamPassword = 5;
    static constexpr uint8_t kParamExpiry = 6;
    static constexpr uint8_t kParamSave = 7;
    // In place of the password, which stays here: whether one is known.
    static constexpr uint8_t kParamHasPassword = 8;
    // Control_ProxyInfo's answer; its password is likewise only a flag, kParamHasPassword.
    static constexpr uint8_t kInfoParamStatus = 1;
    static constexpr uint8_t kInfoParamType = 2;
    static constexpr uint8_t kInfoParamAddress = 3;
    static constexpr uint8_t kInfoParamUser = 4;
    static constexpr uint8_t kInfoParamNotHttpOnly = 6;

    // How long the GUI may hold the question before showing it, and how long the service waits
    // for the person to answer.
    static constexpr std::chrono::seconds kExpiryOffset{5};
    static constexpr std::chrono::seconds kAnswerTimeLimit{120};
    // The proxy's own words are shown to the user; names and passwords beyond these are no answer.
    static constexpr std::size_t kMaxTextLength = 1024;
    static constexpr std::size_t kMaxCredentialLength = 1024;

    using Answer = std::function<void(bool accepted, const rdhelper::ProxyOptions& proxy)>;
    // Microseconds since 1970 (UTC).
    using WallClock = std::function<int64_t()>;

    explicit ProxyCredentialsRequests(IIpcConnectionServer& server, WallClock wallClock = {});
    // What still waits is refused.
    ~ProxyCredentialsRequests();
    ProxyCredentialsRequests(const ProxyCredentialsRequests&) = delete;
    ProxyCredentialsRequests& operator=(const ProxyCredentialsRequests&) = delete;

    // The answer comes once: at once as a refusal while offline, without a GUI at the console or
    // without a proxy in use; otherwise with the console user's answer or the time limit.
    void Ask(const std::wstring& text, Answer answer);
    // A GUI's Control_ProxyPassword.
    void ReceiveAnswer(const rdhelper::BCommand& command, const IpcConnectionRecord& sender);
    // Control_ProxyInfo: answered to the sender, when it carries parameter 1.
    void ReceiveProxyInfo(const rdhelper::BCommand& command, rdhelper::CProcessConnector& sender);

    // "host:port".
    static std::wstring AddressText(const rdhelper::ProxyOptions& proxy);
    // The ISO 8601 basic form in UTC, whole seconds: "20261229T233155".
    static std::wstring ExpiryText(int64_t microsecondsSince1970);

private:
    struct State;

    bool ConsoleGuiConnected(int32_t session) const;

    IIpcConnectionServer& m_Server;
    const WallClock m_WallClock;
    // Shared with the time limit's handler, which holds it weakly.
    const std::shared_ptr<State> m_State;
    rdhelper::LogRepeatLimiter m_DropLog;
};

} // namespace rdnetwork
