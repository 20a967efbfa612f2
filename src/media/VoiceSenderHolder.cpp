#include "media/VoiceSenderHolder.h"

#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"

namespace rdmultimedia {

std::shared_ptr<VoiceSender> VoiceSenderHolder::GetVoiceSender()
{
    const std::lock_guard lock(m_SenderMutex);
    if (auto sender = m_VoiceSender.lock())
        return sender;
    // Creating only posts work to the new sender's threads; nothing calls back in here.
    auto sender = VoiceSender::Create();
    sender->SetPlaybackDataSupplier(m_PlaybackDataSupplier);
    m_VoiceSender = sender;
    return sender;
}

std::shared_ptr<VoiceSender> VoiceSenderHolder::GetVoiceSenderIfExists()
{
    const std::lock_guard lock(m_SenderMutex);
    return m_VoiceSender.lock();
}

std::shared_ptr<VoiceReceiver> VoiceSenderHolder::GetVoiceReceiver()
{
    const std::lock_guard lock(m_ReceiverMutex);
    if (auto receiver = m_VoiceReceiver.lock())
        return receiver;
    auto receiver = std::make_shared<VoiceReceiver>();
    m_VoiceReceiver = receiver;
    return receiver;
}

std::shared_ptr<VoiceReceiver> VoiceSenderHolder::GetVoiceReceiverIfExists()
{
    const std::lock_guard lock(m_ReceiverMutex);
    return m_VoiceReceiver.lock();
}

void VoiceSenderHolder::OnPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier)
{
    const std::lock_guard lock(m_SenderMutex);
    m_PlaybackDataSupplier = supplier;
    if (const auto sender = m_VoiceSender.lock())
        sender->SetPlaybackDataSupplier(supplier);
}

} // namespace rdmultimedia
