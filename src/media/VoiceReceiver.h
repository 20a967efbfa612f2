// The process-wide receiver of the partners' voice: sessions hand it the voice commands they read.
// Until the playback pipeline exists it drops them.
#pragma once

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdmultimedia {

class VoiceReceiver {
public:
    virtual ~VoiceReceiver() = default;

    // Nothing while the receiver has no pipeline.
    virtual void ReceiveCommand(const std::shared_ptr<rdhelper::BCommand>& command);
};

} // namespace rdmultimedia
