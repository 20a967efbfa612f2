#include "core/BCommandStreamReader.h"

#include "core/BCommand.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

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

// Reads one appended chunk in place while the buffer holds nothing of the stream: a packet of
// whole commands then never passes through the buffer. Whatever the reading leaves goes to the
// buffer afterwards, so that the stream continues as if the chunk had been appended first.
class BCommandStreamReader::ChunkSource {
public:
    ChunkSource(CStreamData::Held& stream, const uint8_t* bytes, uint32_t count)
        : m_stream(stream), m_at(bytes), m_left(count)
    {
    }

    bool Read(void* destination, uint32_t count)
    {
        if (count > m_left)
            return false;
        if (count != 0)
            std::memcpy(destination, m_at, count);
        m_at += count;
        m_left -= count;
        return true;
    }
    uint32_t GetLength() const { return m_left; }
    bool IsEmpty() const { return m_left == 0; }
    void Clear()
    {
        m_left = 0;
        m_stream.Clear();
    }
    void ResetCompression() { m_stream.ResetCompression(); }
    void ReleaseSpareRoom() { m_stream.ReleaseSpareRoom(); }
    // Into the buffer, which was empty and takes at least the whole chunk.
    void BufferRest() { m_stream.Append(m_at, m_left, true); }

private:
    CStreamData::Held& m_stream;
    const uint8_t* m_at;
    uint32_t m_left;
};

// One taking of the lock per command, not one per field.
std::shared_ptr<BCommand> BCommandStreamReader::GetNextCommand(bool* drained)
{
    BCommand command;
    {
        CStreamData::Held stream(*m_stream);
        if (!NextCommandFrom(stream, command, drained))
            return nullptr;
    }
    return std::make_shared<BCommand>(std::move(command));
}

bool BCommandStreamReader::GetNextCommand(BCommand& command, bool* drained, uint64_t* partialBytes)
{
    CStreamData::Held stream(*m_stream);
    const bool complete = NextCommandFrom(stream, command, drained);
    if (partialBytes)
        *partialBytes = SettledPartial(stream);
    return complete;
}

bool BCommandStreamReader::AppendAndGetNext(const void* bytes, uint32_t count, BCommand& command, bool* drained,
                                            uint64_t* partialBytes)
{
    int32_t error = 0;
    bool complete = false;
    bool refused = false;
    {
        CStreamData::Held stream(*m_stream);
        // Where Append could only copy the whole chunk behind nothing, it is read in place.
        if (count != 0 && stream.IsEmpty() && stream.IsPlain() && stream.GetError() == CStreamData::ErrorNone &&
            count <= stream.GetMaxLength()) {
            m_commandCredit = uint32_t(std::min<uint64_t>(uint64_t(m_commandCredit) + count, MaxCommandCredit));
            ChunkSource chunk(stream, static_cast<const uint8_t*>(bytes), count);
            complete = NextCommandFrom(chunk, command, drained);
            if (!chunk.IsEmpty())
                chunk.BufferRest();
        } else if (AppendHeld(stream, bytes, count, error)) {
            complete = NextCommandFrom(stream, command, drained);
        } else {
            // The refusal emptied the stream: nothing can come out.
            refused = true;
            if (drained)
                *drained = true;
        }
        if (partialBytes)
            *partialBytes = SettledPartial(stream);
        if (!refused)
            return complete;
    }
    LogRefused(count, error);
    return false;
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

// A command that starts in this call is built in `command` itself; only one that is left
// incomplete moves into the reader, to be continued by the next call.
template <class Source>
bool BCommandStreamReader::NextCommandFrom(Source& stream, BCommand& command, bool* drained)
{
    struct Restore {
        BCommand*& building;
        BCommand& own;
        ~Restore() { building = &own; }
    } restore{m_building, m_command};
    if (m_state == ExpectCommandHeader)
        m_building = &command;
    for (;;) {
        Step step = Step::NeedMore;
        switch (m_state) {
        case ExpectCommandHeader: step = ReadCommandHeader(stream); break;
        case ExpectParamHeader: step = ReadParamHeader(stream); break;
        case ExpectParamData: step = ReadParamData(stream); break;
        }
        if (step == Step::Continue)
            continue;
        const bool empty = stream.IsEmpty();
        if (drained)
            *drained = empty;
        if (step != Step::Complete) {
            if (m_building == &command && m_state != ExpectCommandHeader)
                std::swap(m_command, command);
            return false;
        }
        FinishCommand(empty, command);
        return true;
    }
}

// Headers are consumed only whole (Read takes all or nothing), so a packet may end anywhere.
template <class Source>
BCommandStreamReader::Step BCommandStreamReader::ReadCommandHeader(Source& stream)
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
    // An object handed back may still hold the command it carried; an empty one needs its type only.
    if (m_building->GetSerializedSize64() == BCommand::HeaderSize)
        m_building->SetType(header[0]);
    else
        EmptyKeepingRoom(*m_building, header[0]);
    m_paramsLeft = header[1];
    // One array for all the parameters, with room for those added on the way in (the stream
    // marker here, the command class and participant by the receivers), so none regrows it.
    m_building->ReserveParams(size_t(m_paramsLeft) + kParamsAddedOnReceipt);
    m_commandSize = BCommand::HeaderSize;
    if (m_paramsLeft == 0)
        return Step::Complete;
    m_state = ExpectParamHeader;
    return Step::Continue;
}

template <class Source>
BCommandStreamReader::Step BCommandStreamReader::ReadParamHeader(Source& stream)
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
                           % unsigned(m_paramId) % unsigned(m_building->GetType()) % m_paramLength % m_commandSize
                           % m_maxParamLength % m_maxCommandSize);
        ResetAfterViolation(stream);
        return Step::NeedMore;
    }
    if (m_paramLength == 0) {
        m_building->SetEmptyParam(m_paramId);
        return ParamDone();
    }
    m_state = ExpectParamData;
    return Step::Continue;
}

// Nothing is allocated before all of the parameter's bytes are buffered.
template <class Source>
BCommandStreamReader::Step BCommandStreamReader::ReadParamData(Source& stream)
{
    if (stream.GetLength() < m_paramLength)
        return Step::NeedMore;
    if (m_paramLength <= BCommand::InlineParamSize) {
        uint8_t inlined[BCommand::InlineParamSize];
        if (!stream.Read(inlined, m_paramLength))
            return Step::NeedMore;
        m_building->SetParam(m_paramId, inlined, int32_t(m_paramLength));
        return ParamDone();
    }
    auto bytes = std::make_shared_for_overwrite<uint8_t[]>(m_paramLength);
    if (!stream.Read(bytes.get(), m_paramLength))
        return Step::NeedMore;
    m_building->SetParamBuffer(m_paramId, {m_paramLength, std::move(bytes)});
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
void BCommandStreamReader::FinishCommand(bool drained, BCommand& result)
{
    if (m_building != &result) {
        // Begun in an earlier call: the caller's spent command comes back, its array kept.
        std::swap(result, m_command);
        EmptyKeepingRoom(m_command);
    }
    ResetReadingState();
    uint16_t marker = m_pendingStartMark;
    if ((m_flags & FlagEndMark) && drained)
        marker |= MarkerStreamDrained;
    if (marker != 0)
        result.SetParamU16(BCommand::ParamStreamMarker, marker);
    if (drained) {
        m_pendingStartMark = (m_flags & FlagStartMark) ? 1 : 0;
        m_flags &= uint16_t(~FlagStartMark);
    }
}

void BCommandStreamReader::EmptyKeepingRoom(BCommand& command, uint8_t type)
{
    // A bare header of no parameters: reading it drops the parameters, not the array.
    const uint8_t bare[BCommand::HeaderSize] = {type, 0};
    command.TryDeserialize(bare, sizeof bare);
}

void BCommandStreamReader::ClearReadingState()
{
    EmptyKeepingRoom(*m_building);
    ResetReadingState();
}

void BCommandStreamReader::ResetReadingState()
{
    m_state = ExpectCommandHeader;
    m_paramsLeft = 0;
    m_paramId = 0;
    m_paramLength = 0;
    m_commandSize = 0;
}

// Emptied first, so that the buffer does not warn about the bytes it drops. The room the
// violation made the buffer grow to goes back.
template <class Source>
void BCommandStreamReader::ResetAfterViolation(Source& stream)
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

uint64_t BCommandStreamReader::PartialHeld(const CStreamData::Held& stream) const
{
    // The size counts the parameter being waited for as announced; its bytes so far are buffered.
    const uint64_t taken = m_commandSize - (m_state == ExpectParamData ? m_paramLength : 0);
    return stream.GetLength() + taken;
}

uint64_t BCommandStreamReader::SettledPartial(CStreamData::Held& stream)
{
    const uint64_t partial = PartialHeld(stream);
    if (partial == 0)
        stream.ReleaseSpareRoom();
    return partial;
}

uint64_t BCommandStreamReader::PartialCommandBytes() const
{
    CStreamData::Held stream(*m_stream);
    return PartialHeld(stream);
}

uint64_t BCommandStreamReader::PartialCommandBytesReleasingRoom()
{
    CStreamData::Held stream(*m_stream);
    return SettledPartial(stream);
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
