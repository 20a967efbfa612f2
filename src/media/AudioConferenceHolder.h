// Where the interface, the sessions, the recorder and the audio driver find the process's one
// voice-sender holder, and through it the voice sender and the voice receiver.
#pragma once

#include <memory>

namespace rdmultimedia {

class VoiceReceiver;
class VoiceSender;
class VoiceSenderHolder;

class AudioConferenceHolder {
public:
    // Lives until the process ends: the receiver's pool threads may report to it during the exit.
    static VoiceSenderHolder& Instance();

    // Made on first use.
    static std::shared_ptr<VoiceReceiver> GetVoiceReceiver();
    static std::shared_ptr<VoiceSender> GetVoiceSender();
    // Empty while there is none.
    static std::shared_ptr<VoiceReceiver> GetVoiceReceiverIfExists();
    static std::shared_ptr<VoiceSender> GetVoiceSenderIfExists();
};

} // namespace rdmultimedia
