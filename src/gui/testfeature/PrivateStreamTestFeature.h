// A stand-in for the first private-stream feature, compiled only into test builds (RD_TEST_FEATURES):
// each session it is switched on for runs a private-stream transceiver instance to its partner, as
// the clipboard will: the instance registers its stream of type 24, makes its transmission source
// and sink once the stream exists, and takes the partner's Chunks packets of the private stream in
// place of the data-transceiver manager. One side serves files, the other asks for them and writes
// them to a folder. The end-to-end tests switch it on and steer it through the program's
// environment:
//   RONDELMARK_TEST_PRIVATE_STREAM=1             the feature runs in every session (and classic
//                                                sessions move onto streams)
//   RONDELMARK_TEST_PRIVATE_STREAM_SEND=N        once the stream is registered, one bare Chunks
//                                                packet of transmission N goes out on it
//   RONDELMARK_TEST_PRIVATE_STREAM_SEND_FILE=P   the files (paths joined by ':') are served one after
//                                                another as transmissions 1, 2, ...: the next once
//                                                the one before has ended
//   RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE=D     the transmissions the partner offers are asked for
//                                                and written to D/transmission-N
//   RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE_RATE=N  the receiving side reads no more than N bytes a
//                                                second (so that a test can stall a transfer under way)
//   RONDELMARK_TEST_TRANSMISSION_WAIT_MS=N       the transmission control's wait for more data
//                                                (1 to 60000 ms; the product's 60000 otherwise)
//
// The serving side announces a transmission it is ready to send with a bare Chunks packet of its
// number (no package, request, acknowledgement or end in it), again every 250 ms until the
// partner asks for it, at most 240 times: the partner's feature may not have started, or its
// stream may not be registered yet, when the first one goes. The receiving side asks once for each
// transmission, and only for a number above the last it asked for, so a repeated announcement
// never restarts a transfer. Each side logs the end of each transmission in one line, with its
// completion code ("sent transmission 1 ended: code 6", "received transmission 1 ended: code 6").
#pragma once

#include "core/ParticipantIdentifier.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
class RecurringTimer;
} // namespace rdhelper

namespace rdshared {
class CParticipantManager;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {
class DataTransceiverInstancePrivateStream;
class DataTransceiverSessionOptions;
class ParticipantOptionsClipboard;
} // namespace rddatatransceiver

namespace rdgui::testfeature {

// The test settings, as the environment gives them.
struct PrivateStreamTestSettings {
    static constexpr const char* kEnableVariable = "RONDELMARK_TEST_PRIVATE_STREAM";
    static constexpr const char* kSendVariable = "RONDELMARK_TEST_PRIVATE_STREAM_SEND";
    static constexpr const char* kSendFileVariable = "RONDELMARK_TEST_PRIVATE_STREAM_SEND_FILE";
    static constexpr const char* kReceiveVariable = "RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE";
    static constexpr const char* kReceiveRateVariable = "RONDELMARK_TEST_PRIVATE_STREAM_RECEIVE_RATE";
    static constexpr const char* kWaitVariable = "RONDELMARK_TEST_TRANSMISSION_WAIT_MS";
    static constexpr std::chrono::milliseconds kProductWait{60000};

    bool enabled = false;
    std::optional<uint32_t> sendTransmission;
    // Transmission k serves the k-th file.
    std::vector<std::filesystem::path> sendFiles;
    std::filesystem::path receiveFolder;
    uint64_t receiveBytesPerSecond = 0; // 0: as fast as the data comes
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
    static constexpr int32_t kLogType = 4;
    static constexpr uint8_t kTypeChunks = 63;
    static constexpr uint8_t kParamTransmission = 2;
    static constexpr uint8_t kParamInstance = 1;
    // The item a receiving side asks for: the file is the only item of its transmission.
    static constexpr uint32_t kFormat = 1;
    static constexpr uint32_t kIndex = 0;
    static constexpr std::chrono::milliseconds kAnnounceInterval{250};
    static constexpr uint32_t kMaxAnnouncements = 240;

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
    // Ends what is still under way (the partner hears of it) and waits for the readers.
    ~PrivateStreamTestFeature();

    // The stream's ID, 0 until the service answered.
    uint32_t StreamId() const;
    const rdhelper::ParticipantIdentifier& Partner() const { return m_partner; }
    // The wait that the transmission control is given.
    std::chrono::milliseconds TransmissionWait() const { return m_settings.wait; }
    // One bare Chunks packet of the transmission on the stream; false before the stream exists or
    // when the socket refused it.
    bool SendChunks(uint32_t transmission);

    // From the instance's source and status handler.
    void TransmissionRequested(uint32_t transmission);
    void SentTransmissionEnded(uint32_t transmission);
    const std::filesystem::path* FileOf(uint32_t transmission) const;

private:
    struct ReaderStop;
    class Instance;

    void Start();
    void OnRegistered(const rdhelper::BCommand& answer, uint32_t result);
    void StreamReady();
    void Received(const std::shared_ptr<rdhelper::BCommand>& command);
    void Announced(uint32_t transmission);
    void Tick();
    void Offer(uint32_t transmission);
    bool Announce(uint32_t transmission);
    void StartReception(uint32_t transmission);
    std::shared_ptr<Instance> GetInstance() const;
    // The packet is one of the feature's: an announcement or one of a transmission it runs.
    bool Holds(const rdhelper::BCommand& command) const;

    const uint32_t m_sessionId;
    const rdhelper::ParticipantIdentifier m_partner;
    const std::weak_ptr<rdshared::CParticipantManager> m_participants;
    const std::weak_ptr<rdshared::CPseudoSocket> m_socket;
    const PrivateStreamTestSettings m_settings;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> m_sessionOptions;
    std::shared_ptr<rddatatransceiver::ParticipantOptionsClipboard> m_options;
    const std::shared_ptr<ReaderStop> m_readerStop;

    mutable std::mutex m_lock;
    uint32_t m_streamId = 0;
    std::shared_ptr<Instance> m_instance;
    std::shared_ptr<rdhelper::RecurringTimer> m_timer;
    bool m_streamReady = false;
    // The serving side: the transmission offered last, and how far it got.
    uint32_t m_offered = 0;
    bool m_offeredRequested = false;
    bool m_offeredEnded = false;
    uint32_t m_announcements = 0;
    // The receiving side: the last transmission asked for, and one announced before the stream.
    uint32_t m_requested = 0;
    uint32_t m_pending = 0;
    std::vector<std::thread> m_readers;
};

} // namespace rdgui::testfeature
