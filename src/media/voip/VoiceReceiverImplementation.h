// What the voice receiver does, on its strand: one receive channel per participant of a session,
// keyed by the session and the participant, the mixer with the playback sink behind it, and the
// playback status. A command reaches a channel only through the session that delivered it and
// only for a participant that session announced, so a partner cannot speak as a participant of
// another session. Channels are made only for participants the session's registry lists, other
// than the session's own. At most kMaxChannels channels exist; further participants are not heard.
// An output device "UnknownDevice" is not passed to the sink.
//
// Every operation runs on the receiver's strand (or, for tests, one thread). What arrives from
// other threads (sink states, stream announcements) goes through the poster to that strand.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioSinkFilter.h"
#include "media/pipeline/FilterInterfaces.h"
#include "media/voip/VoiceReceiverAudioPipeline.h"
#include "media/voip/VoiceReceiverChannelParts.h"
#include "session/CParticipantManagerBase.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace rdhelper {
class BCommand;
}

namespace rdshared {
class CServerClientBase;
}

namespace MultimediaPipeline {
class PipelineFactory;
}

namespace rdmultimedia {

class VoiceReceiverChannel;
class VoiceReceiverMonitor;

enum class VoiceReceiverPlaybackStatus : int32_t { None = 0, Failed = 1, Ready = 2, Playing = 3 };

class VoiceReceiverImplementation : public std::enable_shared_from_this<VoiceReceiverImplementation> {
public:
    // One channel per participant the participant managers can hold.
    static constexpr std::size_t kMaxChannels = rdclientbase::CParticipantManagerBase::kMaxParticipants;

    using SessionFinder = std::function<std::shared_ptr<rdshared::CServerClientBase>(uint32_t)>;
    using Poster = std::function<void(std::function<void()>)>;
    using StatusSlot = std::function<void(VoiceReceiverPlaybackStatus)>;
    using VolumeSlot = AudioSinkFilter::VolumeSignal::slot_type;
    using StatusSignal = boost::signals2::signal<void(VoiceReceiverPlaybackStatus)>;
    using SupplierCallback = std::function<void(std::weak_ptr<MultimediaPipeline::IDataSupplier>)>;
    using Key = std::pair<uint32_t, rdhelper::ParticipantIdentifier>;

    struct Options {
        // Where sessions are found; empty: the process's session manager.
        SessionFinder finder;
        // Runs a task on the receiver's strand; empty: at once, on the calling thread.
        Poster poster;
        // The sink's playback buffers; empty: the process's audio unit.
        VoiceReceiverAudioPipeline::BufferFactory buffers;
        // The channels' parts; empty members: the real command receiver and pipeline.
        VoiceReceiverChannelParts parts;
    };

    // The deleter stops playback and writes the terminate line before the channels go.
    static std::shared_ptr<VoiceReceiverImplementation>
    Create(const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory, Options options = {});

    void AddParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId);
    void RemoveParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId);
    // The command's participant (parameter 248) is looked up among the channels of the session
    // that delivered it; without such a channel the command is dropped.
    void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t sessionId);
    void SetPlaybackActive(bool active);
    void SetPlaybackState(bool play);
    void ConnectPlaybackVolumeObserver(const VolumeSlot& slot);
    void ConnectPlaybackStatusObserver(const StatusSignal::slot_type& slot);
    void RegisterPlaybackDataObserver(const MultimediaPipeline::IDataSupplier::Receiver& observer);
    void GetPlaybackDataSupplier(const SupplierCallback& callback);
    void SetAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output);

    // Reached through the poster from the sink's thread.
    void OnSinkState(AudioSinkState state);

    std::size_t GetChannelCount() const { return m_channels.size(); }
    std::shared_ptr<VoiceReceiverChannel> FindChannel(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant) const;
    // The keys of every channel, for checks of what the receiver holds.
    std::vector<Key> GetChannelKeys() const;
    VoiceReceiverPlaybackStatus GetPlaybackStatus() const { return m_status; }
    const std::shared_ptr<VoiceReceiverAudioPipeline>& GetAudioPipeline() const { return m_audio; }

private:
    struct Entry {
        std::shared_ptr<VoiceReceiverChannel> channel;
        // The pipeline that feeds the mixer, replaced when the channel builds a new one.
        std::shared_ptr<IVoiceReceiverChannelPipeline> inMixer;
        boost::signals2::scoped_connection ready;
    };

    VoiceReceiverImplementation(std::shared_ptr<MultimediaPipeline::PipelineFactory> factory, Options options);
    void Init();
    void OnChannelReady(const Key& key);
    void SwitchPlaybackStatus();
    void RemoveChannelsOfEndedSessions();
    // Whether the session's registry lists the participant as another member.
    bool IsMember(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant) const;
    void Post(std::function<void()> task) const;
    std::wstring DisplayName(uint32_t sessionId, const rdhelper::ParticipantIdentifier& participant) const;

    const std::shared_ptr<MultimediaPipeline::PipelineFactory> m_factory;
    Options m_options;
    std::shared_ptr<VoiceReceiverAudioPipeline> m_audio;
    std::map<Key, Entry> m_channels;
    StatusSignal m_statusSignal;
    VoiceReceiverPlaybackStatus m_status = VoiceReceiverPlaybackStatus::None;
    boost::signals2::scoped_connection m_sinkState;
    // Reports the played voice's level to the meters.
    std::shared_ptr<VoiceReceiverMonitor> m_monitor;
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
