// The single access point to the voice sender and the voice receiver: each is made on first use
// and held only weakly, so it goes when its last user lets it go and the next request makes a
// new one. It carries the receiver's playback data supplier over to every sender it makes.
#pragma once

#include <memory>
#include <mutex>

namespace MultimediaPipeline {
class IDataSupplier;
}

namespace rdmultimedia {

class VoiceReceiver;
class VoiceSender;

class VoiceSenderHolder {
public:
    VoiceSenderHolder() = default;
    VoiceSenderHolder(const VoiceSenderHolder&) = delete;
    VoiceSenderHolder& operator=(const VoiceSenderHolder&) = delete;

    // Concurrent first calls get the one sender that is made.
    std::shared_ptr<VoiceSender> GetVoiceSender();
    std::shared_ptr<VoiceSender> GetVoiceSenderIfExists();
    std::shared_ptr<VoiceReceiver> GetVoiceReceiver();
    std::shared_ptr<VoiceReceiver> GetVoiceReceiverIfExists();
    // The receiver's report; kept for senders made later.
    void OnPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier);

private:
    // Guards the sender and the supplier; no path takes both locks.
    std::mutex m_SenderMutex;
    std::weak_ptr<VoiceSender> m_VoiceSender;
    std::mutex m_ReceiverMutex;
    std::weak_ptr<VoiceReceiver> m_VoiceReceiver;
    std::weak_ptr<MultimediaPipeline::IDataSupplier> m_PlaybackDataSupplier;
};

} // namespace rdmultimedia
