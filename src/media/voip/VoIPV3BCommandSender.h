// The sending end of voice version 3 for one session: each encoded 20 ms frame becomes a data
// command (85) on the session's V3 data stream, numbered from 1; the end of streaming becomes a
// stop command (87) on the control stream; when the audio processing falls behind the clock by
// more than a frame over a window of more than a second, the receivers are asked to reset their
// buffering (86). Every command it tried to send goes to its observers, sent or not; what the
// socket refuses is dropped, never queued.
//
// The data path runs on the strand of the shutting pipe in front of it; the init command and the
// observers are handled from the channel manager's strand.
#pragma once

#include "core/BCommand.h"
#include "media/stats/PacketStatistics.h"
#include "media/voip/IVoIPBCommandSender.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdshared {
class CPseudoSocket;
}

namespace rdmultimedia {

class AudioFrameEncoded;

class VoIPV3BCommandSender : public IVoIPBCommandSender, public std::enable_shared_from_this<VoIPV3BCommandSender> {
public:
    // Microseconds of the wall clock.
    using WallClock = std::function<int64_t()>;

    // Samples per frame at 16 kHz, and the shortfall over a window that asks for a reset: one frame
    // and a millisecond more.
    static constexpr int kSamplesPerFrame = 320;
    static constexpr int kSamplesPerMillisecond = 16;
    static constexpr int32_t kWindowMilliseconds = 1000;
    static constexpr int32_t kLackLimitSamples = 336;
    static constexpr uint32_t kMaxControlFailureLines = 14;

    // The init command is copied; the socket is kept as a weak reference. An empty clock is the
    // system's time of day.
    VoIPV3BCommandSender(uint32_t controlStreamId, uint32_t dataStreamId, const rdhelper::BCommand& initCommand,
                         const std::weak_ptr<rdshared::CPseudoSocket>& socket, WallClock clock = {});
    ~VoIPV3BCommandSender() override;
    VoIPV3BCommandSender(const VoIPV3BCommandSender&) = delete;
    VoIPV3BCommandSender& operator=(const VoIPV3BCommandSender&) = delete;

    void Process(const MultimediaPipeline::DataPtr& item) override;
    using IVoIPBCommandSender::SetLogPrefix;
    void SetLogPrefix(const std::wstring& prefix) override;
    void SendInitCommand() override;
    boost::signals2::connection ConnectSentCommandsObserver(const SentCommandsSlot& slot) override;

    uint32_t GetPacketCounter() const { return m_PacketCounter; }
    const PacketStatistics& GetPacketStatistics() const { return m_PacketStatistics; }

private:
    void SetStatusStreamingIsActive(bool active);
    void SendData(const AudioFrameEncoded& frame);
    bool SendDataCommand(const uint8_t* bytes, uint32_t length, uint32_t streamId);
    void SendControlCommand(rdhelper::BCommand& command);
    void CheckAudioProcessingLack(int samples);
    void SendResetBuffer();
    void SendStop();
    int64_t NowMilliseconds() const;

    const uint32_t m_ControlStreamId;
    const uint32_t m_DataStreamId;
    uint32_t m_PacketCounter = 0;
    const std::shared_ptr<rdhelper::BCommand> m_InitCommand;
    PacketStatistics m_PacketStatistics;
    int64_t m_LastCheckTime = 0;
    int32_t m_SamplesSinceCheck = 0;
    const std::weak_ptr<rdshared::CPseudoSocket> m_Socket;
    bool m_RestartMeasure = true;
    boost::signals2::signal<void(const rdhelper::BCommand&)> m_SentCommands;
    bool m_LastDataSendOk = false;
    uint32_t m_DataFailureLines = 0;
    std::atomic<uint32_t> m_ControlSendFailures{0};
    std::wstring m_RawPrefix;
    std::wstring m_LogPrefix;
    // The data command every frame is sent in, used by the data path only.
    rdhelper::BCommand m_DataCommand;
    const WallClock m_Clock;
};

} // namespace rdmultimedia
