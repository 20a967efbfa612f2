// What the audio/video quality-of-service service keeps of one participant: its probe
// acknowledgements, measurement results and video sizes, and the connection watch that declares
// the connection invalid when acknowledgements stop for more than 10 s and valid again when one
// comes. No locking of its own: the service takes `lock` around every use.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "media/stats/SlidingHistogram.h"

#include <array>
#include <cstdint>
#include <memory>
#include <shared_mutex>

namespace rdmultimedia {

class AudioVideoQoSInfo {
public:
    static constexpr uint32_t kAcknowledgementSlots = 100;
    static constexpr uint32_t kTimeoutMs = 10000;
    static constexpr std::size_t kFrameHistoryWindow = 250;
    static constexpr int kDefaultVideoWidth = 640;
    static constexpr int kDefaultVideoHeight = 480;

    struct Acknowledgement {
        uint32_t sequence = 0;
        int64_t roundTripMicroseconds = 0;
        uint32_t size = 0;
        bool filled = false;
    };
    struct VideoSize {
        int width = kDefaultVideoWidth;
        int height = kDefaultVideoHeight;
    };

    explicit AudioVideoQoSInfo(const rdhelper::ParticipantIdentifier& participant);

    void OnAcknowledgement(uint32_t sequence) { OnAcknowledgement(sequence, Now()); }
    void CheckTimeout(uint32_t sequence) { CheckTimeout(sequence, Now()); }
    // The same at a time the caller read (milliseconds of the monotonic clock): the bookkeeping of
    // many receivers reads the clock once.
    void OnAcknowledgement(uint32_t sequence, uint32_t nowMilliseconds);
    void CheckTimeout(uint32_t sequence, uint32_t nowMilliseconds);
    void RestartWatch();
    // True also clears `acknowledged`: no time-out until the next acknowledgement.
    void SetAcksSuspended(bool suspended);

    void SetFirstVideoSize(int width, int height) { m_firstVideoSize = {width, height}; }
    void SetSecondVideoSize(int width, int height) { m_secondVideoSize = {width, height}; }
    VideoSize GetFirstVideoSize() const { return m_firstVideoSize; }
    VideoSize GetSecondVideoSize() const { return m_secondVideoSize; }
    uint32_t GetLastAckSequence() const { return m_lastAckSequence; }
    bool IsMeasurementValid() const { return m_measurementValid; }
    void SetMeasurementValid(bool valid) { m_measurementValid = valid; }
    bool IsAcknowledged() const { return m_acknowledged; }
    bool IsConnectionValid() const { return m_connectionValid; }
    bool AreAcksSuspended() const { return m_acksSuspended; }
    uint32_t GetSinceLastAckMs() const { return m_sinceLastAckMs; }
    const rdhelper::ParticipantIdentifier& GetParticipant() const { return m_participant; }

    // Kept for the service.
    std::shared_mutex lock;
    std::shared_ptr<void> connection;
    std::array<Acknowledgement, kAcknowledgementSlots> acknowledgements{};
    uint32_t measuredRate = 0;
    uint32_t measuredSize = 0;
    bool active = true;
    bool secondFlag = false;
    SlidingHistogram<int> frameHistory;

private:
    static uint32_t Now();

    VideoSize m_firstVideoSize;
    VideoSize m_secondVideoSize;
    bool m_acksSuspended = false;
    uint32_t m_lastAckTime = 0;
    uint32_t m_lastAckSequence = 0;
    uint32_t m_lastCheckedSequence = 0;
    uint32_t m_sinceLastAckMs = 0;
    bool m_measurementValid = false;
    bool m_acknowledged = false;
    const rdhelper::ParticipantIdentifier m_participant;
    bool m_connectionValid = true;
};

} // namespace rdmultimedia
