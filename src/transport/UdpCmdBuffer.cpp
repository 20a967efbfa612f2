#include "transport/UdpCmdBuffer.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace rdasiolib {

namespace {

constexpr std::size_t kTypeOffset = 2;

std::wstring Widen(const char* text)
{
    const std::string narrow(text);
    return std::wstring(narrow.begin(), narrow.end());
}

} // namespace

uint32_t UdpCmdBuffer::CapacityClassFor(std::size_t frameSize)
{
    return frameSize <= kSmallCapacity ? kSmallCapacity : kLargeCapacity;
}

UdpCmdBuffer::UdpCmdBuffer(uint32_t capacity) : m_Capacity(capacity) { m_Content.Reserve(capacity + kPayloadAlignment - 1); }

uint8_t* UdpCmdBuffer::Prepare(std::size_t count)
{
    uint8_t* room = m_Content.Prepare(count);
    m_Peekable = count;
    return room;
}

void UdpCmdBuffer::Commit(std::size_t count)
{
    m_Peekable = 0;
    if (count >= HeaderSize())
        m_Content.Commit(count - HeaderSize());
}

void UdpCmdBuffer::Consume(std::size_t count)
{
    if (count >= HeaderSize())
        m_Content.Consume(count - HeaderSize());
}

UdpMutableBuffers UdpCmdBuffer::PrepareDatagram(std::size_t count)
{
    UdpMutableBuffers buffers;
    AddHeader(buffers);
    buffers.Add(m_Content.Prepare(count), count);
    m_Peekable = count;
    return buffers;
}

void UdpCmdBuffer::SetReceivedSize(std::size_t count)
{
    UdpMutableBuffers header;
    AddHeader(header);
    std::size_t at = 0;
    for (const auto& range : header) {
        const std::size_t reached = count > at ? std::min(count - at, range.size) : 0;
        std::memset(range.data + reached, 0, range.size - reached);
        at += range.size;
    }
    m_Peekable = std::min(m_Peekable, count > HeaderSize() ? count - HeaderSize() : 0);
}

const uint8_t* UdpCmdBuffer::PeekContent(std::size_t count)
{
    if (count > m_Peekable)
        throw PeekStreamException("output sequence too short");
    return m_Content.Peek(count);
}

UdpConstBuffers UdpCmdBuffer::DatagramData() const
{
    UdpConstBuffers buffers;
    AddHeader(buffers);
    buffers.Add(m_Content.Data(), m_Content.Size());
    return buffers;
}

void UdpCmdBuffer::Reset()
{
    m_Resend = false;
    m_Completion = nullptr;
    m_Ack = nullptr;
    ResetHeader();
    m_Content.Clear();
    m_Peekable = 0;
}

uint16_t UdpCmdBuffer::GetCCmdType() const
{
    return m_Content.Size() >= rdhelper::CCommand::V1HeaderSize ? m_Content.Data()[kTypeOffset] : 0;
}

uint16_t UdpCmdBuffer::PeekCCmdType()
{
    try {
        return PeekContent(rdhelper::CCommand::V1HeaderSize)[kTypeOffset];
    } catch (const PeekStreamException& e) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"UdpCmdBuffer::PeekCCmdType(): %1%") % Widen(e.what()));
        return 0;
    }
}

const uint8_t* UdpCmdBuffer::PeekCCmdBuffer(std::size_t count)
{
    try {
        return PeekContent(count);
    } catch (const PeekStreamException& e) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"UdpCmdBuffer::PeekCCmdBuffer(): %1%") % Widen(e.what()));
        return nullptr;
    }
}

void UdpCmdBuffer::SetHandlers(Handler completion, Handler ack)
{
    m_Completion = std::move(completion);
    m_Ack = std::move(ack);
}

void UdpCmdBuffer::AssignContent(const rdhelper::CCommand& command)
{
    if (command.GetLength() > rdhelper::CCommand::MaxPayloadLength || command.GetType() > rdhelper::CCommand::MaxV1Type) {
        m_Content.Clear();
        command.WriteV1(m_Content);  // throws as the framing does
        return;
    }
    // Written in place: through the stream buffer's put operations this costs as much as the
    // rest of a buffer's round trip.
    const std::size_t frameSize = command.GetV1FrameSize();
    uint8_t* frame = m_Content.SetFrame(frameSize, rdhelper::CCommand::V1HeaderSize);
    rdhelper::WriteLittleEndian<uint16_t>(frame, rdhelper::CCommand::V1Magic);
    frame[kTypeOffset] = static_cast<uint8_t>(command.GetType());
    rdhelper::WriteLittleEndian<uint16_t>(frame + 3, static_cast<uint16_t>(command.GetLength()));
    command.WritePayload(frame + rdhelper::CCommand::V1HeaderSize);
}

uint8_t* UdpCmdBuffer::Content::SetFrame(std::size_t frameSize, std::size_t alignedAt)
{
    const std::size_t room = kPayloadAlignment - 1 + frameSize;
    if (Capacity() < room) {
        Clear();
        Reserve(room);
    }
    char* base = eback();
    const std::size_t skip =
        (kPayloadAlignment - (reinterpret_cast<std::uintptr_t>(base) + alignedAt) % kPayloadAlignment) % kPayloadAlignment;
    char* frame = base + skip;
    setg(base, frame, frame + frameSize);
    setp(frame + frameSize, frame + frameSize);
    return reinterpret_cast<uint8_t*>(frame);
}

} // namespace rdasiolib
