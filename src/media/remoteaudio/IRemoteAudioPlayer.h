// What the remote-audio receiver plays a partner's stream through: the classic player, or the
// adapter that feeds the conversion pipeline.
#pragma once

#include "core/ByteArrayTuple.h"
#include "media/audio/AudioFormat.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

class IRemoteAudioPlayer {
public:
    virtual ~IRemoteAudioPlayer() = default;
    virtual void SetPlaying(bool playing) = 0;
    virtual void RegisterOutput(bool registered) = 0;
    virtual bool IsOutputRegistered() const = 0;
    virtual void AddPacket(const rdhelper::ByteArrayTuple& payload, uint32_t packetId) = 0;
    // Whether a (possibly new) format and codec description need another player.
    virtual bool NeedsRecreation(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& description) = 0;
    virtual void ResetStream() = 0;

    void SetActive(bool active) { SetPlaying(active); }
    void Initialize(bool registered) { RegisterOutput(registered); }
    bool IsInitialized() const { return IsOutputRegistered(); }
    void PushEncodedAudio(const rdhelper::ByteArrayTuple& payload, uint32_t packetNumber) { AddPacket(payload, packetNumber); }
    bool NeedsRebuild(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& description)
    {
        return NeedsRecreation(format, description);
    }
    void Reset() { ResetStream(); }
};

} // namespace rdmultimedia
