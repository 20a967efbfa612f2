// A stand-in for the first private-stream feature, compiled only into test builds (RD_TEST_FEATURES):
// each session it is switched on for registers a private stream of type 24 to its partner, as a
// private-stream transceiver instance does, logs the stream's ID when the service answers, and
// takes the partner's Chunks packets of the private stream in place of the data-transceiver
// manager. The end-to-end tests switch it on and steer it through the program's environment:
//   RONDELMARK_TEST_PRIVATE_STREAM=1             the feature runs in every session (and classic
//                                                sessions move onto streams)
//   RONDELMARK_TEST_PRIVATE_STREAM_SEND=N        once the stream is registered, one Chunks packet
//                                                of transmission N goes out on it
//   RONDELMARK_TEST_TRANSMISSION_WAIT_MS=N       the transmission control's wait for more data
//                                                (1 to 60000 ms; the product's 60000 otherwise)
#pragma once

#include "core/ParticipantIdentifier.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {
class CParticipantManager;
class CPseudoSocket;
} // namespace rdshared

namespace rdgui::testfeature {

// The test settings, as the environment gives them.
struct PrivateStreamTestSettings {
    static constexpr const char* kEnableVariable = "RONDELMARK_TEST_PRIVATE_STREAM";
    static constexpr const char* kSendVariable = "RONDELMARK_TEST_PRIVATE_STREAM_SEND";
    static constexpr const char* kWaitVariable = "RONDELMARK_TEST_TRANSMISSION_WAIT_MS";
    static constexpr std::chrono::milliseconds kProductWait{60000};

    bool enabled = false;
    std::optional<uint32_t> sendTransmission;
    std::chrono::milliseconds wait = kProductWait;

    // Values that are no whole number in range are ignored (and the product's behaviour stays).
    static PrivateStreamTestSettings FromEnvironment();
};

// While the feature is switched on, the network side moves classic sessions onto the streams of
// the meeting their router keeps for them, as the private streams need.
bool ClassicSessionsOnStreams();

class PrivateStreamTestFeature : public std::enable_shared_from_this<PrivateStreamTestFeature> {
public:
    static constexpr uint32_t kStreamType = 24;
    // The registration's values of a private-stream instance: priority 64, flag 103 off, 105 = 2,
    // not cached, flag 102 on, and 1 in the low word of the required features (107).
    static constexpr uint32_t kPriority = 64;
    static constexpr uint32_t kValue105 = 2;
    static constexpr uint64_t kRequiredFeatures = 1;
    static constexpr uint8_t kTypeChunks = 63;
    static constexpr uint8_t kParamTransmission = 2;
    static constexpr uint8_t kParamInstance = 1;

    // Starts the feature for the session once, when the settings switch it on and the session has
    // its own participant, its partner and a socket; a later call for a started session does
    // nothing. The partner is the one given (the sender of the partner's Info), else the participant
    // list's. Safe from any thread.
    static void TryStart(uint32_t sessionId, const std::shared_ptr<rdshared::CParticipantManager>& participants,
                         const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                         const rdhelper::ParticipantIdentifier& partner = {});
    // A partner command of the session: true when the feature took it (a private-stream Chunks
    // packet, no instance number, from the partner of a started feature).
    static bool Receive(uint32_t sessionId, const std::shared_ptr<rdhelper::BCommand>& command);
    // The session has ended: its feature goes.
    static void Forget(uint32_t sessionId);
    // The feature of a session, if started.
    static std::shared_ptr<PrivateStreamTestFeature> Find(uint32_t sessionId);

    PrivateStreamTestFeature(uint32_t sessionId, const rdhelper::ParticipantIdentifier& partner,
                             const std::shared_ptr<rdshared::CParticipantManager>& participants,
                             const std::shared_ptr<rdshared::CPseudoSocket>& socket, PrivateStreamTestSettings settings);
    ~PrivateStreamTestFeature();

    // The stream's ID, 0 until the service answered.
    uint32_t StreamId() const;
    const rdhelper::ParticipantIdentifier& Partner() const { return m_partner; }
    // The wait that the transmission control will be given.
    std::chrono::milliseconds TransmissionWait() const { return m_settings.wait; }
    // One Chunks packet of the transmission on the stream; false before the stream exists or when
    // the socket refused it.
    bool SendChunks(uint32_t transmission);

private:
    void Register();
    void OnRegistered(const rdhelper::BCommand& answer, uint32_t result);
    void Received(const rdhelper::BCommand& command);

    const uint32_t m_sessionId;
    const rdhelper::ParticipantIdentifier m_partner;
    const std::weak_ptr<rdshared::CParticipantManager> m_participants;
    const std::weak_ptr<rdshared::CPseudoSocket> m_socket;
    const PrivateStreamTestSettings m_settings;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
    mutable std::mutex m_lock;
    uint32_t m_streamId = 0;
};

} // namespace rdgui::testfeature
