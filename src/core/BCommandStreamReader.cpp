#include "core/BCommandStreamReader.h"

#include "core/BCommand.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>

#include <zlib.h>

namespace rdhelper {

namespace {
constexpr size_t kParamsAddedOnReceipt = 3;
} // namespace

BCommandStreamReader::BCommandStreamReader(std::shared_ptr<CStreamData> stream, uint32_t maxParamLength,
                                           uint32_t maxCommandSize)
    : m_stream(std::move(stream)),
      m_maxParamLength(maxParamLength),
      m_maxCommandSize(maxCommandSize),
      m_logLimiter(std::make_unique<LogRepeatLimiter>([] { return std::wstring(L"BCommandStreamReader"); }))
{
}

BCommandStreamReader::~BCommandStreamReader() = default;

// The reader's state shares the stream buffer's lock, so bytes may arrive while another thread
// reads commands.
bool BCommandStreamReader::Append(const void* bytes, uint32_t count)
{
    int32_t error = 0;
    {
        CStreamData::Held stream(*m_stream);
        if (AppendHeld(stream, bytes, count, error))
            return true;
    }
    LogRefused(count, error);
    return false;
}

// One taking of the lock per command, not one per field.
std::shared_ptr<BCommand> BCommandStreamReader::GetNextCommand(bool* drained)
{
    CStreamData::Held stream(*m_stream);
    return NextCommandHeld(stream, drained);
}

// A refusal resets the stream before the lock is given back, so no reader sees its leftovers.
bool BCommandStreamReader::AppendHeld(CStreamData::Held& stream, const void* bytes, uint32_t count, int32_t& error)
{
    if (count == 0)
        return true;
    m_commandCredit = uint32_t(std::min<uint64_t>(uint64_t(m_commandCredit) + count, MaxCommandCredit));
    // A compressed stream that ends keeps what it carried, but takes nothing more: bytes behind
    // its end are refused below like damaged ones.
    const bool ended = stream.GetError() == Z_STREAM_END;
    if (stream.Append(bytes, count, true))
        return true;
    error = stream.GetError();
    if (error == Z_STREAM_END && !ended)
        return true;
    ResetAfterViolation(stream);
    return false;
}

void BCommandStreamReader::LogRefused(uint32_t count, int32_t error)
{
    RD_LOG_LIMITED(*m_logLimiter, L"Append(): the stream buffer refused", LogLevel::Error,
                   boost::wformat(L"BCommandStreamReader::Append(): the stream buffer refused %1% bytes "
                                  L"(error %2%), stream reset")
                       % count % error);
}

std::shared_ptr<BCommand> BCommandStreamReader::NextCommandHeld(CStreamData::Held& stream, bool* drained)
{
    for (;;) {
        Step step = Step::NeedMore;
        switch (m_state) {
        case ExpectCommandHeader: step = ReadCommandHeader(stream); break;
        case ExpectParamHeader: step = ReadParamHeader(stream); break;
        case ExpectParamData: step = ReadParamData(stream); break;
        }
        if (step == Step::Continue)
            continue;
        if (drained)
            *drained = stream.IsEmpty();
        return step == Step::Complete ? FinishCommand(stream) : nullptr;
    }
}

// Headers are consumed only whole (Read takes all or nothing), so a packet may end anywhere.
BCommandStreamReader::Step BCommandStreamReader::ReadCommandHeader(CStreamData::Held& stream)
{
    uint8_t header[BCommand::HeaderSize];
    if (!stream.Read(header, sizeof header))
        return Step::NeedMore;
    if (m_commandCredit == 0) {
        RD_LOG_LIMITED(*m_logLimiter, L"GetNextCommand(): more commands than bytes", LogLevel::Error,
                       boost::wformat(L"BCommandStreamReader::GetNextCommand(): command of type %1% is one more "
                                      L"than the bytes appended allow, stream reset")
                           % unsigned(header[0]));
        ResetAfterViolation(stream);
        return Step::NeedMore;
    }
    --m_commandCredit;
    m_command = std::make_shared<BCommand>(header[0]);
    m_paramsLeft = header[1];
    // One array for all the parameters, with room for those added on the way in (the stream
    // marker here, the command class and participant by the receivers), so none regrows it.
    m_command->ReserveParams(size_t(m_paramsLeft) + kParamsAddedOnReceipt);
    m_commandSize = BCommand::HeaderSize;
    if (m_paramsLeft == 0)
        return Step::Complete;
    m_state = ExpectParamHeader;
    return Step::Continue;
}

BCommandStreamReader::Step BCommandStreamReader::ReadParamHeader(CStreamData::Held& stream)
{
    uint8_t header[BCommand::EntryHeaderSize];
    if (!stream.Read(header, sizeof header))
        return Step::NeedMore;
    m_paramId = header[0];
    m_paramLength = ReadLittleEndian<uint32_t>(header + 1);
    m_commandSize += BCommand::EntryHeaderSize + uint64_t(m_paramLength);
    if (m_paramLength > m_maxParamLength || m_commandSize > m_maxCommandSize) {
        RD_LOG_LIMITED(*m_logLimiter, L"GetNextCommand(): parameter announces", LogLevel::Error,
                       boost::wformat(L"BCommandStreamReader::GetNextCommand(): parameter %1% of command type %2% "
                                      L"announces %3% bytes (command %4% bytes; limits %5% and %6%), stream reset")
                           % unsigned(m_paramId) % unsigned(m_command->GetType()) % m_paramLength % m_commandSize
                           % m_maxParamLength % m_maxCommandSize);
        ResetAfterViolation(stream);
        return Step::NeedMore;
    }
    if (m_paramLength == 0) {
        m_command->SetEmptyParam(m_paramId);
        return ParamDone();
    }
    m_state = ExpectParamData;
    return Step::Continue;
}

// Nothing is allocated before all of the parameter's bytes are buffered.
BCommandStreamReader::Step BCommandStreamReader::ReadParamData(CStreamData::Held& stream)
{
    if (stream.GetLength() < m_paramLength)
        return Step::NeedMore;
    if (m_paramLength <= BCommand::InlineParamSize) {
        uint8_t inlined[BCommand::InlineParamSize];
        if (!stream.Read(inlined, m_paramLength))
            return Step::NeedMore;
        m_command->SetParam(m_paramId, inlined, int32_t(m_paramLength));
        return ParamDone();
    }
    auto bytes = std::make_shared_for_overwrite<uint8_t[]>(m_paramLength);
    if (!stream.Read(bytes.get(), m_paramLength))
        return Step::NeedMore;
    m_command->SetParamBuffer(m_paramId, {m_paramLength, std::move(bytes)});
    return ParamDone();
}

BCommandStreamReader::Step BCommandStreamReader::ParamDone()
{
    m_state = ExpectParamHeader;
    m_paramId = 0;
    m_paramLength = 0;
    return --m_paramsLeft == 0 ? Step::Complete : Step::Continue;
}

// The start mark goes on every command until the stream first runs dry; the end mark on the one
// that leaves it dry, when asked for.
std::shared_ptr<BCommand> BCommandStreamReader::FinishCommand(const CStreamData::Held& stream)
{
    std::shared_ptr<BCommand> result = std::move(m_command);
    ClearReadingState();
    const bool drained = stream.IsEmpty();
    uint16_t marker = m_pendingStartMark;
    if ((m_flags & FlagEndMark) && drained)
        marker |= MarkerStreamDrained;
    if (marker != 0)
        result->SetParamU16(BCommand::ParamStreamMarker, marker);
    if (drained) {
        m_pendingStartMark = (m_flags & FlagStartMark) ? 1 : 0;
        m_flags &= uint16_t(~FlagStartMark);
    }
    return result;
}

void BCommandStreamReader::ClearReadingState()
{
    m_command.reset();
    m_state = ExpectCommandHeader;
    m_paramsLeft = 0;
    m_paramId = 0;
    m_paramLength = 0;
    m_commandSize = 0;
}

// Emptied first, so that the buffer does not warn about the bytes it drops. The room the
// violation made the buffer grow to goes back.
void BCommandStreamReader::ResetAfterViolation(CStreamData::Held& stream)
{
    stream.Clear();
    stream.ResetCompression();
    stream.ReleaseSpareRoom();
    ClearReadingState();
    m_pendingStartMark = 1;
    m_commandCredit = 0;
}

void BCommandStreamReader::Reset()
{
    CStreamData::Held stream(*m_stream);
    stream.ResetCompression();
    ClearReadingState();
    m_pendingStartMark = 1;
    m_commandCredit = 0;
}

void BCommandStreamReader::Clear()
{
    CStreamData::Held stream(*m_stream);
    ClearReadingState();
    stream.Clear();
    m_pendingStartMark = 1;
    m_commandCredit = 0;
}

uint64_t BCommandStreamReader::PartialCommandBytes() const
{
    CStreamData::Held stream(*m_stream);
    // The size counts the parameter being waited for as announced; its bytes so far are buffered.
    const uint64_t taken = m_commandSize - (m_state == ExpectParamData ? m_paramLength : 0);
    return stream.GetLength() + taken;
}

void BCommandStreamReader::AddFlags(uint16_t flags)
{
    CStreamData::Held stream(*m_stream);
    m_flags |= flags;
}

uint16_t BCommandStreamReader::GetFlags() const
{
    CStreamData::Held stream(*m_stream);
    return m_flags;
}

} // namespace rdhelper
