/*
 * Sends encoded voice frames on a data stream and init, reset and stop commands on a control
 * stream. Process passes frames to SendData, which first checks whether audio arrives too slowly
 * and then numbers and sends the packet; a status of false leads to a stop instead. The packet
 * counter ties the two streams together, since stop and reset carry the number of the last packet.
 * Data and control commands alike reach the observers after the send attempt, even when it failed.
 */
#include "media/voip/VoIPV3BCommandSender.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/pipeline/Data.h"
#include "media/stats/VoIPStatisticsPeriod.h"
#include "media/voip/VoIPV3Commands.h"
#include "session/CPseudoSocket.h"

#include <boost/format.hpp>

namespace rdmultimedia {

namespace {

// The division drops the remainder: a statistics period of 90 gives 4, and one below 20 gives 0.
constexpr uint32_t kStatisticsPeriodDivisor = 20;
constexpr uint32_t kStatisticsBinWidthMs = 2;
// No late-packet line: the sender's own packets carry no sender time.
constexpr uint32_t kNoLateLimit = 4294967295u;

} // namespace

// The statistics copy the clock and m_Clock then takes it by move. Members are initialised in the
// order the class declares them, so m_PacketStatistics has to stay declared before m_Clock, or it
// could receive an emptied clock. An empty clock is replaced by the system time for m_Clock only.
VoIPV3BCommandSender::VoIPV3BCommandSender(uint32_t controlStreamId, uint32_t dataStreamId,
                                           const rdhelper::BCommand& initCommand,
                                           const std::weak_ptr<rdshared::CPseudoSocket>& socket, WallClock clock)
    : m_ControlStreamId(controlStreamId),
      m_DataStreamId(dataStreamId),
      m_InitCommand(std::make_shared<rdhelper::BCommand>(initCommand)),
      m_PacketStatistics(L"Periods VoIPV3BCommandSender", L"", GetVoIPStatisticsPeriod() / kStatisticsPeriodDivisor,
                         kStatisticsBinWidthMs, kNoLateLimit, clock),
      m_Socket(socket),
      m_DataCommand(MakeV3DataCommand(0, nullptr, 0, dataStreamId)),
      m_Clock(clock ? std::move(clock) : WallClock(&rdhelper::GetTimeOfDayMicroseconds))
{
    MarkV3InitCommand(*m_InitCommand);
}

VoIPV3BCommandSender::~VoIPV3BCommandSender() = default;

void VoIPV3BCommandSender::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item)
        return;
    switch (item->GetKind()) {
    case MultimediaPipeline::DataKind::SenderStatus:
        if (const auto* status = dynamic_cast<const MultimediaPipeline::ControlDataSenderStatus*>(item.get()))
            SetStatusStreamingIsActive(status->GetStatus());
        break;
    case MultimediaPipeline::DataKind::EncodedFrame:
        if (const auto* frame = dynamic_cast<const AudioFrameEncoded*>(item.get()))
            SendData(*frame);
        break;
    default:
        break;
    }
}

void VoIPV3BCommandSender::SetStatusStreamingIsActive(bool active)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"%1%SetStatusStreamingIsActive(%2%)") % m_LogPrefix % int(active));
    if (active)
        return;
    if (m_DataStreamId != 0)
        SendStop();
    // The pause until the next talk must not count as missing audio, so the next frame only sets a
    // new starting point for the measurement.
    m_RestartMeasure = true;
}

void VoIPV3BCommandSender::SendData(const AudioFrameEncoded& frame)
{
    // This runs before the stream check, so the measurement goes on while there is no data stream.
    // A reset it triggers goes out ahead of this frame and carries the previous packet's number.
    CheckAudioProcessingLack(kSamplesPerFrame);
    if (m_DataStreamId == 0) {
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1%SendData, stream not available yet") % m_LogPrefix);
        return;
    }
    const rdhelper::ByteArrayTuple& bytes = frame.GetEncodedData();
    SendDataCommand(bytes.data.get(), bytes.data ? bytes.length : 0, m_DataStreamId);
}

bool VoIPV3BCommandSender::SendDataCommand(const uint8_t* bytes, uint32_t length, uint32_t streamId)
{
    // The number is used up even if the send fails: when packet 8 is refused, the next one is 9
    // and the receiver sees a gap.
    ++m_PacketCounter;
    // One command serves every frame: its parameters are replaced, so a frame costs no command of
    // its own. The frame's bytes are borrowed for this call only (the socket copies what it keeps)
    // and are let go before it returns. A frame without bytes gets a command without parameter 1.
    if (length == 0)
        m_DataCommand = MakeV3DataCommand(m_PacketCounter, bytes, 0, streamId);
    else
        m_DataCommand.SetParam(VoIPV3::kParamFrame, bytes, int32_t(length), false);
    m_DataCommand.SetParamU32(VoIPV3::kParamCounter, m_PacketCounter);
    SetV3StreamId(m_DataCommand, streamId);
    bool ok = false;
    if (const auto socket = m_Socket.lock()) {
        ok = socket->Send(m_DataCommand, VoIPV3::kSendClass, VoIPV3::kSendDestination, {}, 0);
        if (ok)
            m_PacketStatistics.RecordPacket(m_PacketCounter, 0);
    }
    // Observers run while the command still points at the frame's bytes, so this has to come
    // before the parameter is emptied. An observer that needs the bytes later must copy them.
    m_SentCommands(m_DataCommand);
    if (length > 0)
        m_DataCommand.SetEmptyParam(VoIPV3::kParamFrame);
    // A socket that flaps would otherwise write a line for every other frame.
    if (!ok && m_LastDataSendOk && ++m_DataFailureLines <= kMaxControlFailureLines)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"%1%SendDataCommand on Stream %2% failed") % m_LogPrefix % streamId);
    // A warning needs a success before the failure: the results ok, failed, failed, ok, failed
    // give two lines, as long as the limit is not reached.
    m_LastDataSendOk = ok;
    return ok;
}

void VoIPV3BCommandSender::SendControlCommand(rdhelper::BCommand& command)
{
    // This writes into the caller's command, which is why the callers pass a local one.
    SetV3StreamId(command, m_ControlStreamId);
    bool ok = true;
    // A socket that has gone takes nothing and reports nothing: the session is ending.
    if (const auto socket = m_Socket.lock())
        ok = socket->Send(command, VoIPV3::kSendClass, VoIPV3::kSendDestination, {}, 0);
    m_SentCommands(command);
    if (ok)
        return;
    // fetch_add returns the old value, so adding 1 gives each failure its own number, even when
    // control commands are sent from two threads at once.
    const uint32_t failures = m_ControlSendFailures.fetch_add(1) + 1;
    if (failures <= kMaxControlFailureLines)
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1%SendControlCommand %2% failed") % m_LogPrefix % unsigned(command.GetType()));
}

void VoIPV3BCommandSender::SendInitCommand()
{
    // The stored command is sent as it is each time; a copy keeps the socket's routing
    // parameters out of it, and the two strands never share it.
    rdhelper::BCommand command(*m_InitCommand);
    SendControlCommand(command);
}

void VoIPV3BCommandSender::SendResetBuffer()
{
    rdhelper::BCommand command = MakeV3ResetBufferCommand(m_PacketCounter);
    SendControlCommand(command);
}

void VoIPV3BCommandSender::SendStop()
{
    // The statistics are closed before the stream check, so they end with the talk even when no
    // stop can be sent.
    m_PacketStatistics.StreamStopped(m_PacketCounter);
    if (m_ControlStreamId == 0)
        return;
    rdhelper::BCommand command = MakeV3StopCommand(m_PacketCounter);
    SendControlCommand(command);
}

int64_t VoIPV3BCommandSender::NowMilliseconds() const
{
    // The clock counts microseconds: 1234567 becomes 1234.
    return m_Clock() / 1000;
}

// Compares the samples delivered since the last check with those the elapsed time calls for, and
// asks for a buffer reset when too many are missing. If a millisecond were 16 samples, 1000 ms
// with 12000 delivered would leave a distance of 4000.
void VoIPV3BCommandSender::CheckAudioProcessingLack(int samples)
{
    const int64_t now = NowMilliseconds();
    if (m_RestartMeasure) {
        // The first frame marks the start of the window, so its own samples are not counted.
        m_SamplesSinceCheck = 0;
        m_LastCheckTime = now;
        m_RestartMeasure = false;
        return;
    }
    m_SamplesSinceCheck += samples;
    // Unsigned subtraction of the low 32 bits survives their wrap: from 4294967290 to 4294967300
    // it still gives 10. A clock set back gives a negative value, which ends at the next check.
    const int32_t elapsed = int32_t(uint32_t(uint64_t(now)) - uint32_t(uint64_t(m_LastCheckTime)));
    if (elapsed <= kWindowMilliseconds)
        return;
    const int32_t sampleDistance = int32_t(uint32_t(elapsed) * kSamplesPerMillisecond - uint32_t(m_SamplesSinceCheck));
    // Both values start again whether or not a lack is found, so a shortfall is not carried into
    // the next window.
    m_SamplesSinceCheck = 0;
    m_LastCheckTime = now;
    // A negative distance means more audio than time has passed, and also ends here.
    if (sampleDistance <= kLackLimitSamples)
        return;
    SendResetBuffer();
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%1%Send reset buffer due to audio processing lack sampleDistance=%2%") % m_LogPrefix %
               sampleDistance);
}

void VoIPV3BCommandSender::SetLogPrefix(const std::wstring& prefix)
{
    m_RawPrefix = prefix;
    m_LogPrefix = (boost::wformat(L"%sVoIPV3BCommandSender: ") % prefix).str();
    // The statistics get the plain prefix, without this class's name.
    m_PacketStatistics.SetLogPrefix(prefix);
}

boost::signals2::connection VoIPV3BCommandSender::ConnectSentCommandsObserver(const SentCommandsSlot& slot)
{
    // Dropping the returned connection does not disconnect the slot; the caller has to disconnect
    // it or hold it in a scoped connection.
    return m_SentCommands.connect(slot);
}

} // namespace rdmultimedia
