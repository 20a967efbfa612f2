#include "media/AudioConferenceHolder.h"

#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "media/VoiceSenderHolder.h"

namespace rdmultimedia {

VoiceSenderHolder& AudioConferenceHolder::Instance()
{
    static VoiceSenderHolder* const holder = new VoiceSenderHolder();
    return *holder;
}

std::shared_ptr<VoiceReceiver> AudioConferenceHolder::GetVoiceReceiver() { return Instance().GetVoiceReceiver(); }

std::shared_ptr<VoiceSender> AudioConferenceHolder::GetVoiceSender() { return Instance().GetVoiceSender(); }

std::shared_ptr<VoiceReceiver> AudioConferenceHolder::GetVoiceReceiverIfExists() { return Instance().GetVoiceReceiverIfExists(); }

std::shared_ptr<VoiceSender> AudioConferenceHolder::GetVoiceSenderIfExists() { return Instance().GetVoiceSenderIfExists(); }

} // namespace rdmultimedia
