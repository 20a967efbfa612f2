#include "media/AudioConferenceHolder.h"

#include "core/SharedInstance.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"

#include <mutex>
#include <utility>

namespace rdmultimedia {

namespace {

std::mutex g_receiverLock;
std::weak_ptr<VoiceReceiver> g_receiver;
constinit rdhelper::SharedInstance<VoiceSender> g_sender;

} // namespace

std::shared_ptr<VoiceReceiver> AudioConferenceHolder::GetVoiceReceiver()
{
    std::lock_guard lock(g_receiverLock);
    std::shared_ptr<VoiceReceiver> receiver = g_receiver.lock();
    if (!receiver) {
        receiver = std::make_shared<VoiceReceiver>();
        g_receiver = receiver;
    }
    return receiver;
}

std::shared_ptr<VoiceSender> AudioConferenceHolder::GetVoiceSender() { return g_sender.Get(); }

void AudioConferenceHolder::SetVoiceSender(std::shared_ptr<VoiceSender> sender) { g_sender.Set(std::move(sender)); }

} // namespace rdmultimedia
