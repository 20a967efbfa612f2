// Where the sessions find the process's voice objects: the receiver, made on first use and kept
// only while some session holds it, and the current sender, which may not exist.
#pragma once

#include <memory>

namespace rdmultimedia {

class VoiceReceiver;
class VoiceSender;

class AudioConferenceHolder {
public:
    static std::shared_ptr<VoiceReceiver> GetVoiceReceiver();
    // Empty while there is no sender.
    static std::shared_ptr<VoiceSender> GetVoiceSender();
    // The sender the audio pipeline made; empty removes it.
    static void SetVoiceSender(std::shared_ptr<VoiceSender> sender);
};

} // namespace rdmultimedia
