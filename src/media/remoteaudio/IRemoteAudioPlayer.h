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
    virtual void SetActive(bool active) = 0;
    virtual void Initialize(bool initialize) = 0;
    virtual bool IsInitialized() const = 0;
    virtual void PushEncodedAudio(const rdhelper::ByteArrayTuple& payload, uint32_t packetNumber) = 0;
    // Whether a (possibly new) format and codec description need another player.
    virtual bool NeedsRebuild(const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& description) = 0;
    virtual void Reset() = 0;
};

} // namespace rdmultimedia
