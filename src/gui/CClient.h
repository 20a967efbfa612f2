// One controlling session after its login has handed it over: it tells the partner about this side
// (the session information command) and reads the partner's session commands from the session's
// pseudo socket on a thread of its own, giving the screen commands to the session's remote desktop,
// the black and white list answers to their pending checks and a recording participant's
// question whether this user's video and voice may be recorded to the recording consent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace rdhelper {
class BCommand;
class ParticipantIdentifier;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rdgui {

class CRemoteDesktop;
class RecordingConsent;

class CClient : public std::enable_shared_from_this<CClient> {
public:
    // The session information command (class 4).
    static constexpr uint8_t kTypeInfo = 7;
    // The black and white list answer (class 4).
    static constexpr uint8_t kTypeBlackWhiteListAnswer = 76;

    static std::shared_ptr<CClient> Create(std::shared_ptr<rdshared::CPseudoSocket> socket,
                                           std::shared_ptr<rdshared::CConnectParam> params);
    ~CClient();
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;

    // Called on the reading thread once the session has ended; set before Start.
    void SetFinished(std::function<void(const std::shared_ptr<CClient>&)> finished);
    // Sends the session information and starts reading; once.
    void Start();
    // Closes the socket and waits for the reading thread (not from that thread).
    void Stop();
    // True while the reading thread runs.
    bool IsRunning() const;

    void SendInfo();
    // The conference information that came for the session before it existed, or since.
    void Received_ConferenceInfo(const std::shared_ptr<rdhelper::BCommand>& command);
    std::shared_ptr<rdhelper::BCommand> GetConferenceInfo() const;
    // One command from the partner.
    void Received_RDCommand(const std::shared_ptr<rdhelper::BCommand>& command);

    // The partner started (true) or finished reconnecting. The session's views are marked for the
    // session's partner or the default participant; finishing unmarks them whoever it names.
    void SetReconnectState(bool reconnecting, const rdhelper::ParticipantIdentifier& participant);
    bool IsReconnecting() const;
    bool AreViewsReconnecting() const;

    const std::shared_ptr<CRemoteDesktop>& GetRemoteDesktop() const { return m_remoteDesktop; }
    const std::shared_ptr<rdshared::CConnectParam>& GetConnectParam() const { return m_params; }
    const std::shared_ptr<rdshared::CPseudoSocket>& GetSocket() const { return m_socket; }
    uint32_t GetSessionId() const;

private:
    CClient(std::shared_ptr<rdshared::CPseudoSocket> socket, std::shared_ptr<rdshared::CConnectParam> params);
    void ReadLoop();

    const std::shared_ptr<rdshared::CPseudoSocket> m_socket;
    const std::shared_ptr<rdshared::CConnectParam> m_params;
    std::shared_ptr<CRemoteDesktop> m_remoteDesktop;
    std::shared_ptr<RecordingConsent> m_consent;
    mutable std::mutex m_lock;
    std::function<void(const std::shared_ptr<CClient>&)> m_finished;
    std::shared_ptr<rdhelper::BCommand> m_conferenceInfo;
    std::thread m_thread;
    bool m_running = false;
    bool m_reconnecting = false;
    bool m_viewsReconnecting = false;
};

} // namespace rdgui
