// The handle through which the camera, the video widget, the sessions' channel maps and their
// command handling reach the one process-wide bookkeeping of sent video: which participants
// receive this computer's camera, what they acknowledged and when, their bandwidth and the picture
// sizes they ask for. The camera reads from it the frame rate the slowest receiver keeps up with
// and whether to drop pictures; the bookkeeping keeps each session's allowed video bit equal to
// whether a participant of the session receives the camera.
//
// Every facade shares one implementation, made by the first facade and kept while any lives.
// Callers: the camera's capture thread, the main thread and the threads that deliver session
// commands; the implementation does its own locking.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CAudioVideoQoS {
public:
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;

    static constexpr uint32_t kAudioChannel = 1;
    static constexpr uint32_t kVideoChannel = 2;
    static constexpr uint32_t kMediaChannels = kAudioChannel | kVideoChannel;
    // A receiver silent for longer than this (while its check is armed) has no valid connection.
    static constexpr uint64_t kAcknowledgementTimeoutMilliseconds = 10000;
    static constexpr std::size_t kSentFrameRing = 100;
    static constexpr uint32_t kDefaultWidth = 640;
    static constexpr uint32_t kDefaultHeight = 480;
    // Frame rates by send-ahead lag: up to 4 frames, 5-6, 7-10, more.
    static constexpr uint32_t kFullFrameRate = 26;
    static constexpr uint32_t kLowestFrameRate = 2;
    // Partners name the participants: the records they can make are bounded.
    static constexpr std::size_t kMaxReceivers = 256;

    // A receiver's status report (type 50): each value when present. Pair A is what it asks for,
    // pair B the most it takes.
    struct MediaQuality {
        std::optional<bool> video;                     // parameter 2: receiving enabled
        std::optional<uint32_t> third, fourth;         // pair B: width, height
        std::optional<uint32_t> fifth, sixth;          // pair A: width, height
        std::optional<bool> optimise;                  // asks the camera to re-optimise
        bool operator==(const MediaQuality&) const = default;
    };

    // What a receiver record holds, for the session's and the tests' eyes.
    struct ReceiverState {
        bool connectionValid = true;
        bool ignored = false;
        bool subscribed = false;
        bool enabled = false;
        bool timeoutArmed = false;
        std::optional<uint32_t> lastAcknowledged;
        uint32_t bandwidth = 0;        // bytes per second, the last estimate
        uint32_t averageFrameSize = 0; // bytes, the last estimate
        uint32_t widthA = 0, heightA = 0, widthB = 0, heightB = 0;
    };

    CAudioVideoQoS();
    ~CAudioVideoQoS();
    CAudioVideoQoS(const CAudioVideoQoS&) = delete;
    CAudioVideoQoS& operator=(const CAudioVideoQoS&) = delete;

    void ReportFrameSent(uint32_t frameNumber, uint64_t sentMicroseconds, uint32_t encodedSize);
    // True when the acknowledgement renewed the receiver's estimate (frame n with n mod (100 / r)
    // = 100 / r - 1, r the divisor, reports per 100 frames): the lowest bandwidth and the largest
    // frame size of the enabled, subscribed receivers with an estimate in sessions that carry
    // video are then written out (left as they were without one). An acknowledgement of a frame
    // that was never sent (or has left the ring) is dropped.
    bool ReportAcknowledgement(const SessionReference& session, const rdhelper::ParticipantIdentifier& participant,
                               uint32_t frameNumber, uint32_t divisor, uint32_t& bandwidthOut, uint32_t& frameSizeOut);
    // True when a size minimum or a session's video bit changed.
    bool UpdateReceiver(const SessionReference& session, const rdhelper::ParticipantIdentifier& participant,
                        const MediaQuality& quality);
    void SetReceiverSubscribed(const SessionReference& session, const rdhelper::ParticipantIdentifier& participant,
                               bool subscribed);
    void GetRequestedSize(uint32_t& width, uint32_t& height) const;
    void GetSizeLimit(uint32_t& width, uint32_t& height) const;
    void ResetReceivers();
    void SetSessionReceiversEnabled(const SessionReference& session, bool enabled);
    void IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore);
    bool IsAnyParticipantIgnored() const;
    uint32_t GetMaxFrameRate() const;
    bool MustDropFrames() const;

    std::optional<ReceiverState> GetReceiver(const rdhelper::ParticipantIdentifier& participant) const;
    std::size_t GetReceiverCount() const;
    // Whether some facade holds the process's implementation.
    static bool HasImplementation();

    class Implementation;

private:
    const std::shared_ptr<Implementation> m_impl;
};

} // namespace rdmultimedia
