// The process's voice transport as the audio-conference widget drives it: the voice sender
// (capture on, transmission per session, its activity reports) and the voice receiver (playback
// on and off, its status). The standard form reaches the sender and receiver through the
// process's voice-sender holder; tests give a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace rdgui {

class AudioConferenceVoice {
public:
    using ActivitySlot = std::function<void(int32_t status)>;
    using SessionSlot = std::function<void(bool transmitting)>;
    using PlaybackSlot = std::function<void(int32_t status)>;

    // The voice transport of the process.
    static std::shared_ptr<AudioConferenceVoice> Standard();

    virtual ~AudioConferenceVoice() = default;

    // The sender and receiver are taken (made on first use); a sender made here gets the devices
    // the user chose and the recording volume, a receiver made here plays, on the chosen speaker.
    virtual void EnsureObjects() = 0;
    // A sender or receiver is held.
    virtual bool HasSender() const = 0;
    virtual bool HasReceiver() const = 0;
    // A sender exists in the process, held here or not.
    virtual bool SenderExists() const = 0;
    // Let go of the sender and receiver; they live on while others hold them.
    virtual void Release() = 0;

    // Each does nothing without the object it needs.
    virtual void SetSenderActive(bool active) = 0;
    virtual void StartTransmission(uint32_t sessionId) = 0;
    virtual void StopTransmission(uint32_t sessionId) = 0;
    virtual void SetReceiverActive(bool active) = 0;
    virtual void SetPlaybackState(bool play) = 0;

    // Observers are called on the transport's threads and only while `tracked` lives; these take
    // the sender or receiver, making it on first use.
    virtual void ConnectActivityStatus(ActivitySlot slot, std::weak_ptr<void> tracked) = 0;
    virtual void ConnectSessionActivity(uint32_t sessionId, SessionSlot slot, std::weak_ptr<void> tracked) = 0;
    virtual void DisconnectSessionActivity(uint32_t sessionId) = 0;
    virtual void ConnectPlaybackStatus(PlaybackSlot slot, std::weak_ptr<void> tracked) = 0;
};

} // namespace rdgui
