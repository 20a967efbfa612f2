// The entry of one partner's voice: watches the partner's registered streams in the session to
// learn the version it speaks (version 1 on an audio stream, version 3 on a control and a data
// stream), subscribes and unsubscribes those streams, and turns the partner's voice commands into
// encoded frames, reset and mute items for the channel's pipeline. The partner's codec description
// goes to the init observers with the version and the packet period.
//
// Every operation runs on the voice receiver's strand. The participant manager announces streams
// on its own thread: with a strand poster those announcements are posted to it, so the receiver's
// state has a single writer and takes no lock.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "core/LogRepeatLimiter.h"
#include "media/voip/VoIPV3Commands.h"
#include "media/voip/VoiceReceiverChannelParts.h"
#include "session/DataStream.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace rdshared {
class CServerClientBase;
class CParticipantManager;
} // namespace rdshared

namespace rdmultimedia {

class PacketStatistics;

class VoIPBCommandReceiver : public IVoIPBCommandReceiver, public std::enable_shared_from_this<VoIPBCommandReceiver> {
public:
    using SessionFinder = std::function<std::shared_ptr<rdshared::CServerClientBase>(uint32_t)>;
    using Poster = std::function<void(std::function<void()>)>;

    // Version 1 commands.
    static constexpr uint8_t kV1InitCommand = 41;
    static constexpr uint8_t kV1DataCommand = 43;
    static constexpr uint8_t kV1StopCommand = 54;
    static constexpr uint8_t kV1ParamFrame = 1;
    static constexpr unsigned long kV1PeriodMs = 80;
    static constexpr unsigned long kV3PeriodMs = 20;

    // Connects to the session's stream announcements (those already known come at once, or are
    // posted). An empty finder looks sessions up in the process's session manager; an empty
    // poster handles announcements on the announcing thread.
    static std::shared_ptr<VoIPBCommandReceiver> Create(const rdhelper::ParticipantIdentifier& partner, uint32_t sessionId,
                                                        const std::wstring& name, SessionFinder finder = {},
                                                        Poster poster = {});
    ~VoIPBCommandReceiver() override;

    boost::signals2::connection ConnectInit(const InitSlot& slot, const std::weak_ptr<void>& tracked) override;
    boost::signals2::connection ConnectIntNotification(const IntSlot& slot) override;
    bool ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    void SetStatusStreamIsUsed(bool used) override;
    MultimediaPipeline::DataStreamInfo GetDataStreamInfo() const override;
    void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>& port) override { m_output = port; }
    void SetLogPrefix(const std::wstring& prefix, const std::wstring& label) override;

    void OnDataStreamRegistered(const rdhelper::DataStream& stream);

    int GetVersion() const { return m_version; }
    unsigned long GetPeriodMs() const { return m_periodMs; }
    uint32_t GetV1StreamId() const { return m_v1StreamId; }
    uint32_t GetDataStreamId() const { return m_dataStream.streamId; }
    const PacketStatistics* GetPacketStatistics() const { return m_statistics.get(); }

private:
    VoIPBCommandReceiver(const rdhelper::ParticipantIdentifier& partner, uint32_t sessionId, const std::wstring& name,
                         SessionFinder finder);
    std::shared_ptr<rdshared::CParticipantManager> ParticipantManager() const;
    void CheckSubscribeAudioData();
    void UnsubscribeAudioStream(uint32_t streamId);
    void ResetPacketStatistics();
    void HandleInitCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    void AnnounceAudioSource();
    void HandleV3Data(const rdhelper::BCommand& command);
    // Whether a stream command comes on the stream it belongs to: a command that names a stream
    // (parameter 246) is taken only on the partner's stream this receiver knows.
    bool OnStream(const rdhelper::BCommand& command, uint32_t expected, const wchar_t* what);
    void PushEncodedFrame(rdhelper::ByteArrayTuple bytes, uint32_t number) const;
    // Whether the session's transport keeps packets whole and in order, read from the session.
    void RefreshTransport();
    void Push(const MultimediaPipeline::DataPtr& item) const;

    boost::signals2::signal<void(int)> m_switchedToV3;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> m_output;
    boost::signals2::signal<void(const std::shared_ptr<rdhelper::BCommand>&, int, unsigned long)> m_initSignal;
    const rdhelper::ParticipantIdentifier m_partner;
    const uint32_t m_sessionId;
    int m_version = 1;
    unsigned long m_periodMs = kV1PeriodMs;
    uint32_t m_v1StreamId = 0;
    rdhelper::DataStream m_dataStream;
    // The partner's V3 control stream, which carries the reset and stop commands.
    uint32_t m_controlStreamId = 0;
    uint32_t m_v1Counter = 0;
    bool m_streamIsUsed = false;
    std::unique_ptr<PacketStatistics> m_statistics;
    std::wstring m_name;
    std::wstring m_logPrefix;
    std::shared_ptr<rdhelper::BCommand> m_initCommand;
    boost::signals2::connection m_initConnection;
    const SessionFinder m_finder;
    VoIPV3CommandReader m_reader;
    rdhelper::LogRepeatLimiter m_limiter;
    boost::signals2::scoped_connection m_streamConnection;
    static constexpr uint8_t kUnknown = 0, kReliable = 1, kUnreliable = 2;
    std::atomic<uint8_t> m_transport{kUnknown};
};

} // namespace rdmultimedia
