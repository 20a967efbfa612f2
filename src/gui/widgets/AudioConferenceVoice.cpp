#include "gui/widgets/AudioConferenceVoice.h"

#include "media/AudioConferenceHolder.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "media/VoiceSenderHolder.h"
#include "media/audio/CAudioDriver.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <atomic>

namespace rdgui {

namespace {

// The voice callbacks read the pointers on other threads while the main thread may replace them.
class HolderVoice : public AudioConferenceVoice {
public:
    void EnsureObjects() override
    {
        auto& holder = rdmultimedia::AudioConferenceHolder::Instance();
        if (std::atomic_load(&m_receiver))
            return;
        const bool senderExisted = holder.GetVoiceSenderIfExists() != nullptr;
        const auto sender = holder.GetVoiceSender();
        if (!senderExisted && sender) {
            // The user's later choice reaches the sender through the driver.
            const auto driver = rdmultimedia::CAudioDriver::getInstance();
            sender->SetAudioDevices(driver->GetDefaultInputDevice(), driver->GetDefaultOutputDevice());
            sender->SetRecordingVolume(RecordingVolume());
        }
        std::atomic_store(&m_sender, sender);
        const bool receiverExisted = holder.GetVoiceReceiverIfExists() != nullptr;
        const auto receiver = holder.GetVoiceReceiver();
        if (!receiverExisted && receiver)
            receiver->SetPlaybackState(true);
        else if (receiver)
            receiver->AddExistingParticipants();
        std::atomic_store(&m_receiver, receiver);
    }
    bool HasSender() const override { return std::atomic_load(&m_sender) != nullptr; }
    bool HasReceiver() const override { return std::atomic_load(&m_receiver) != nullptr; }
    bool SenderExists() const override
    {
        return rdmultimedia::AudioConferenceHolder::Instance().GetVoiceSenderIfExists() != nullptr;
    }
    void Release() override
    {
        std::atomic_exchange(&m_sender, std::shared_ptr<rdmultimedia::VoiceSender>());
        std::atomic_exchange(&m_receiver, std::shared_ptr<rdmultimedia::VoiceReceiver>());
    }

    void SetSenderActive(bool active) override
    {
        // The sender's capture runs once started; transmission per session decides what is sent.
        // From the first switch-on the sender follows the sessions, those that run already
        // included: a session it does not hold gets no voice.
        if (const auto sender = std::atomic_load(&m_sender); sender && active) {
            sender->SetTrackSessions(true);
            sender->StartCapture();
        }
    }
    void StartTransmission(uint32_t sessionId) override
    {
        if (const auto sender = std::atomic_load(&m_sender))
            sender->StartTransmission(int(sessionId));
    }
    void StopTransmission(uint32_t sessionId) override
    {
        if (const auto sender = std::atomic_load(&m_sender))
            sender->StopTransmission(int(sessionId));
    }
    void SetReceiverActive(bool active) override
    {
        if (const auto receiver = std::atomic_load(&m_receiver))
            receiver->SetPlaybackActive(active);
    }
    void SetPlaybackState(bool play) override
    {
        if (const auto receiver = std::atomic_load(&m_receiver))
            receiver->SetPlaybackState(play);
    }

    void ConnectActivityStatus(ActivitySlot slot, std::weak_ptr<void> tracked) override
    {
        const auto sender = rdmultimedia::AudioConferenceHolder::Instance().GetVoiceSender();
        if (!sender)
            return;
        sender->ConnectActivityStatusObserver(
            rdmultimedia::VoiceSender::ActivityStatusSlot(
                [slot, tracked](rdmultimedia::VoiceSenderActivityStatus status) {
                    if (tracked.lock())
                        slot(status);
                }));
    }
    void ConnectSessionActivity(uint32_t sessionId, SessionSlot slot, std::weak_ptr<void> tracked) override
    {
        const auto sender = rdmultimedia::AudioConferenceHolder::Instance().GetVoiceSender();
        if (!sender)
            return;
        sender->ConnectTransmissionObserver(int(sessionId), rdmultimedia::VoiceSender::TransmissionSlot([slot, tracked](bool on) {
                                                if (tracked.lock())
                                                    slot(on);
                                            }));
    }
    void DisconnectSessionActivity(uint32_t sessionId) override
    {
        if (const auto sender = rdmultimedia::AudioConferenceHolder::Instance().GetVoiceSenderIfExists())
            sender->DisconnectTransmissionObservers(int(sessionId));
    }
    void ConnectPlaybackStatus(PlaybackSlot slot, std::weak_ptr<void> tracked) override
    {
        const auto receiver = rdmultimedia::AudioConferenceHolder::Instance().GetVoiceReceiver();
        if (!receiver)
            return;
        receiver->ConnectPlaybackStatusObserver([slot, tracked](rdmultimedia::VoiceReceiverPlaybackStatus status) {
            if (tracked.lock())
                slot(int32_t(status));
        });
    }

private:
    static int RecordingVolume()
    {
        const auto settings = rdshared::UserSettingsInstance.Get();
        return settings ? int(settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_RecordingVolumeV3)) : 100;
    }

    std::shared_ptr<rdmultimedia::VoiceSender> m_sender;
    std::shared_ptr<rdmultimedia::VoiceReceiver> m_receiver;
};

} // namespace

std::shared_ptr<AudioConferenceVoice> AudioConferenceVoice::Standard() { return std::make_shared<HolderVoice>(); }

} // namespace rdgui
