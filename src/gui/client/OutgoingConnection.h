// An outgoing connection that the program was told to make when it started: the user default
// "ConnectTo" names the partner (an ID, or an address for the LAN path), "SessionPasswordFile" the
// file that holds the session password. Its login asks the network side for the session and,
// once the network side answers "Success", logs the session in; the person at the terminal is told
// of the answer and of the login's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdinterprocessbase {
class InterProcessBase;
}

namespace rdplatform {
class UserDefaults;
}

namespace rdshared {
class ISessionManager;
}

namespace rdgui {

class CLoginClient;

class OutgoingConnection {
public:
    static constexpr const char* kConnectToKey = "ConnectTo";
    static constexpr const char* kPasswordFileKey = "SessionPasswordFile";
    // The session request and its answer (IPC class 2).
    static constexpr uint8_t kTypeConnect = 2;
    static constexpr uint8_t kParamPartner = 1;
    static constexpr uint8_t kParamAnswerResult = 8;
    static constexpr uint8_t kParamMode = 13;
    static constexpr uint8_t kParamSessionId = 252;
    static constexpr uint32_t kAnswerSeconds = 120;
    // The network side's end report (IPC class 2, type 4): moved to another OS session, ended by
    // this side.
    static constexpr uint8_t kParamEndMoved = 1;
    static constexpr uint8_t kParamEndedHere = 3;

    struct Request {
        std::wstring partner;
        uint32_t mode = 1;
        std::wstring password;
        // Read again for each new attempt the partner allows after a rejection; empty: none.
        std::string passwordFile;
        // Asked in place of the file after a rejection, with the key of the retry text to show.
        std::function<std::optional<std::wstring>(const std::wstring& retryKey)> askAgain;
        // Called once the network side refused the request or the login failed, after its line.
        std::function<void()> failed;
    };
    // Nothing when no connection was asked for; a problem line when one was asked for but cannot be
    // made (no password file, or one that is refused).
    struct FromDefaults {
        std::optional<Request> request;
        std::string problem;
    };
    static FromDefaults ReadUserDefaults(const rdplatform::UserDefaults& defaults);

    // What the person at the terminal is told: the network side's answer, then the login's end, and
    // after a login the session's end; one line for each end.
    using Report = std::function<void(const std::string& line)>;

    OutgoingConnection(std::shared_ptr<rdinterprocessbase::InterProcessBase> link,
                       std::weak_ptr<rdshared::ISessionManager> sessionManager, Report report = {});
    ~OutgoingConnection();
    OutgoingConnection(const OutgoingConnection&) = delete;
    OutgoingConnection& operator=(const OutgoingConnection&) = delete;

    // Sends the session request; the session ID, or 0 when the request could not be sent.
    uint32_t Start(Request request);
    // Ends a running login; nothing is reported after it.
    void Stop();
    // The network side's report that a session ended (session control, type 4).
    void SessionEnded(uint32_t sessionId, const rdhelper::BCommand& report);
    // The end report in words; nothing for a report that ends nothing (a move to another OS session).
    static std::optional<std::string> EndWords(const rdhelper::BCommand& report);
    std::shared_ptr<CLoginClient> GetLogin() const;
    // From Start until the request is refused, the login fails or the session ends.
    bool Running() const;

private:
    // What the terminal was told of the session's end, shared with the login's thread.
    struct EndState {
        std::mutex lock;
        bool loggedIn = false;
        bool told = false;
        bool refused = false;
        std::optional<std::string> ended;
    };

    std::shared_ptr<rdinterprocessbase::InterProcessBase> m_link;
    std::weak_ptr<rdshared::ISessionManager> m_sessionManager;
    Report m_report;
    mutable std::mutex m_lock;
    std::shared_ptr<bool> m_alive;
    uint32_t m_sessionId = 0;
    std::shared_ptr<CLoginClient> m_login;
    std::string m_partner;
    const std::shared_ptr<EndState> m_end = std::make_shared<EndState>();
};

} // namespace rdgui
