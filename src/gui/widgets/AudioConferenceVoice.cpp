/*
 * Drives the process-wide voice sender and receiver, which it obtains from AudioConferenceHolder.
 * EnsureObjects takes both, sets up those it causes to be made and keeps them in two members. The
 * switches for capture, transmission and playback act on these members, so they have no effect
 * before EnsureObjects or after Release. The observer connections and SenderExists go to the
 * holder instead and do not depend on the members. The microphone and speaker come from the user
 * defaults, the recording volume from the user settings.
 */
#include "gui/widgets/AudioConferenceVoice.h"

#include "core/TextConversion.h"
#include "media/AudioConferenceHolder.h"
#include "media/VoiceReceiver.h"
#include "media/VoiceSender.h"
#include "media/VoiceSenderHolder.h"
#include "media/audio/AudioDevice.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/CAudioDriver.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <atomic>
#include <optional>
#include <string>

namespace rdgui {

namespace {

// The voice callbacks read the pointers on other threads while the main thread may replace them.
class HolderVoice : public AudioConferenceVoice {
public:
    void EnsureObjects() override
    {
        auto& holder = rdmultimedia::AudioConferenceHolder::Instance();
        // The receiver is stored last, so holding one means the whole setup has run and repeated
        // calls end here. If no receiver could be had, the next call goes through the setup again.
        if (std::atomic_load(&m_receiver))
            return;
        // This has to be asked before GetVoiceSender, which makes a sender when there is none;
        // afterwards a new sender could not be told from an old one. The same order is kept for
        // the receiver below.
        const bool senderExisted = holder.GetVoiceSenderIfExists() != nullptr;
        // The devices chosen in the preferences; the sender and receiver start on the system's
        // defaults otherwise.
        const ChosenDevices chosen = ChosenDevices::Stored();
        const auto sender = holder.GetVoiceSender();
        // A sender that was there already, for instance one made by ConnectActivityStatus, keeps
        // the devices and volume it has.
        if (!senderExisted && sender) {
            sender->SetAudioDevices(chosen.input, chosen.output);
            sender->SetRecordingVolume(RecordingVolume());
        }
        std::atomic_store(&m_sender, sender);
        const bool receiverExisted = holder.GetVoiceReceiverIfExists() != nullptr;
        const auto receiver = holder.GetVoiceReceiver();
        // Only a receiver made here has playback switched on. One that existed keeps its playback
        // state and is told to take in the participants already present.
        if (!receiverExisted && receiver)
            receiver->SetPlaybackState(true);
        else if (receiver)
            receiver->AddExistingParticipants();
        std::atomic_store(&m_receiver, receiver);
        // The receiver, made with the session or here, plays on the system's default until the
        // driver announces another device: a choice made before this session is announced, as a
        // choice made during it would be.
        if (receiver && !chosen.Defaults())
            rdmultimedia::CAudioDriver::getInstance()->SetAudioDevices(chosen.input, chosen.output, kVoiceUsage);
    }
    bool HasSender() const override { return std::atomic_load(&m_sender) != nullptr; }
    bool HasReceiver() const override { return std::atomic_load(&m_receiver) != nullptr; }
    // Can be true while HasSender is false, for instance after Release when another owner still
    // holds the sender.
    bool SenderExists() const override
    {
        return rdmultimedia::AudioConferenceHolder::Instance().GetVoiceSenderIfExists() != nullptr;
    }
    void Release() override
    {
        // Only this object's references go. With the receiver member empty, a later EnsureObjects
        // does its full work again.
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
        // The local shared pointer keeps the sender alive for the whole call, even if Release
        // empties the member meanwhile on another thread.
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
                    // The slot outlives this call, so it captures copies, and it holds the tracked
                    // object weakly so that the connection does not prolong its life. Reports
                    // arriving after that object is gone are dropped.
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
        // Asks for an existing sender only, since making one just to remove observers from it
        // would be pointless.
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
    static constexpr int kVoiceUsage = 1;

    // The microphone and speaker stored in the preferences, or the system's defaults where none is
    // stored or the stored one is gone.
    struct ChosenDevices {
        rdmultimedia::AudioDeviceIdentifier input;
        rdmultimedia::AudioDeviceIdentifier output;

        // One device differing from the default is enough for false: with the default microphone
        // and a chosen speaker, EnsureObjects announces both to the driver.
        bool Defaults() const
        {
            return input == rdmultimedia::AudioDeviceIdentifier::DefaultInputDevice() &&
                   output == rdmultimedia::AudioDeviceIdentifier::DefaultOutputDevice();
        }
        static ChosenDevices Stored()
        {
            return {Device(*rdmultimedia::AudioDevice::currentInputDevice(), rdshared::UserSettingsKeys::MultiMedia_RecordingDeviceMac,
                           rdmultimedia::AudioDeviceIdentifier::DefaultInputDevice()),
                    Device(*rdmultimedia::AudioDevice::currentOutputDevice(), rdshared::UserSettingsKeys::MultiMedia_PlayDeviceMac,
                           rdmultimedia::AudioDeviceIdentifier::DefaultOutputDevice())};
        }
        static rdmultimedia::AudioDeviceIdentifier Device(const rdmultimedia::AudioDevice& devices, const wchar_t* key,
                                                          const rdmultimedia::AudioDeviceIdentifier& standard)
        {
            const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
            const std::optional<std::wstring> stored = defaults ? defaults->stringForKey(key) : std::nullopt;
            const std::string uid = stored ? rdhelper::WStringToUtf8(*stored) : std::string();
            // An empty name means the system does not know the device, for instance because it was
            // unplugged. The stored choice is left untouched, so it counts again on a later call
            // once the device is back.
            if (uid.empty() || devices.audioDeviceNameForAudioDeviceUUID(uid).empty())
                return standard;
            return rdmultimedia::AudioDeviceIdentifier(uid);
        }
    };

    static int RecordingVolume()
    {
        const auto settings = rdshared::UserSettingsInstance.Get();
        // Without user settings the volume is 100.
        return settings ? int(settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_RecordingVolumeV3)) : 100;
    }

    // Both members are accessed only through the std::atomic_ functions; a plain read or
    // assignment would race with the other threads. They are stored one after the other, so a
    // reader may briefly see a sender without a receiver.
    std::shared_ptr<rdmultimedia::VoiceSender> m_sender;
    std::shared_ptr<rdmultimedia::VoiceReceiver> m_receiver;
};

} // namespace

// Each call gives a new object with empty members, yet all of them reach the same sender and
// receiver through the holder.
std::shared_ptr<AudioConferenceVoice> AudioConferenceVoice::Standard() { return std::make_shared<HolderVoice>(); }

} // namespace rdgui
