// Data-stream packets of CStreamManager: cut from the commands queued on an own stream, and put
// back in order and parsed into commands on an incoming stream.
//
// A packet is a CMD_DATA_STREAM command: a header (length, flags, packet ID, stream ID, all
// little-endian) and the payload, the stream's bytes encrypted with the session cipher restarted
// at the packet's place in the stream. Nothing travels and nothing is taken without a key: a
// packet in the clear could be read, or forged, by the router between the participants.
#include "network/CStreamManager.h"

#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CCommand.h"
#include "core/CStreamData.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "crypto/CAESEncryption.h"
#include "network/CDataStreamIn.h"
#include "platform/MonotonicClock.h"
#include "network/CDataStreamOut.h"
#include "network/CPacketCache.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

namespace rdnetwork {

namespace {

constexpr uint32_t kStreamHeaderFlagsOffset = 2;
constexpr uint32_t kStreamHeaderPacketIdOffset = 4;
constexpr uint32_t kStreamHeaderStreamIdOffset = 8;
constexpr uint16_t kStreamRestartFlags = CStreamManager::kPacketFlagRestart | CStreamManager::kPacketFlagRestartSecond;
constexpr uint16_t kEntryRestartFlags = StreamEntry::kFlagRestart | StreamEntry::kFlagRestartSecond;
// Delivery class bits of a packet: the stream starts every command afresh, a command begins in
// the packet, the packet ends on a command boundary.
constexpr uint8_t kDeliverySequencesBound = 4;
constexpr uint8_t kDeliveryCommandBegins = 1;
constexpr uint8_t kDeliveryEndsOnBoundary = 2;

// The key stream of a packet starts from an IV whose first 8 bytes are this value, little-endian.
uint64_t StreamPacketCipherPosition(uint32_t packetId, uint32_t streamId)
{
    return (uint64_t{streamId} << 32) | packetId;
}

// Whether the cipher can place a packet's key stream: it needs a key, and position 0 would go on
// with the previous packet's key stream instead of restarting it.
bool StreamPacketCipherReady(rdhelper::CAESEncryption& cipher, uint32_t packetId, uint32_t streamId)
{
    return StreamPacketCipherPosition(packetId, streamId) != 0 && cipher.Crypt(nullptr, 0, 0);
}

} // namespace

void CStreamManager::FillStreamBuffer(CDataStreamOut& stream, uint16_t target, uint8_t& deliveryClass, uint16_t& flags)
{
    rdhelper::CStreamData& buffer = *stream.SendBuffer;
    if (stream.RestartAt && rdplatform::MonotonicClock::NowMilliseconds() >= *stream.RestartAt) {
        stream.RestartAt.reset();
        stream.RestartNext = true;
    }
    for (StreamEntry& entry : stream.Queue) {
        const uint32_t held = buffer.GetLength();
        if (held >= target)
            return;
        // Such a command only ever starts at the start of a packet.
        const bool restart =
            stream.flag103 || (entry.Flags & kEntryRestartFlags) != 0 || (stream.RestartNext && entry.Written == 0);
        if (restart && held != 0)
            return;
        if (entry.Written == entry.Length) {
            entry.BufferEnd = static_cast<int32_t>(held);
            continue;
        }
        while (entry.Written < entry.Length) {
            if (buffer.GetLength() >= target)
                return;
            if (entry.Written == 0) {
                deliveryClass |= kDeliveryCommandBegins;
                if (restart) {
                    flags |= kPacketFlagRestart;
                    stream.RestartNext = false;
                    // A deflating buffer cannot stop deflating: level 1 (none) is not taken from a
                    // command, or the sender would stop starting fresh deflate states while the
                    // receiver still restarts its inflater on every restart packet.
                    if (entry.Level != 0 && entry.Level != stream.value105 &&
                        stream.value105 != CDataStreamOut::kNoCompression &&
                        entry.Level != CDataStreamOut::kNoCompression) {
                        stream.value105 = entry.Level;
                        buffer.SetCompressionLevel(entry.Level);
                    }
                    if (stream.value105 != CDataStreamOut::kNoCompression)
                        buffer.ResetCompression();
                    if (entry.Flags & StreamEntry::kFlagRestartSecond)
                        flags |= kPacketFlagRestartSecond;
                }
            }
            const uint32_t piece = std::min(entry.Length - entry.Written, kFillPieceBytes);
            if (!buffer.Append(entry.Data.data.get() + entry.Written, piece, true)) {
                RD_LOG_LIMITED(m_LogLimiter, L"FillStreamBuffer(): stream buffer refused", rdhelper::LogLevel::Error,
                               boost::wformat(L"CStreamManager[%1%]::FillStreamBuffer(): stream buffer of stream %2% "
                                              L"refused %3% bytes (error %4%)") %
                                   m_Session.RemoteSessionID % stream.streamId % piece % buffer.GetError());
                return;
            }
            entry.Written += piece;
        }
        entry.BufferEnd = static_cast<int32_t>(buffer.GetLength());
    }
}

bool CStreamManager::BuildStreamPacket(CDataStreamOut& stream, uint32_t maxPacketSize, rdhelper::CCommand& packet,
                                       std::vector<SendAcknowledgeTask>& tasks)
{
    // A size at or below the header would leave no payload, or wrap the 16-bit target round to a
    // packet of about 64 KiB; above the transport's payload limit the packet could not be framed.
    if (maxPacketSize <= kStreamHeaderSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"BuildStreamPacket(): maxPacketSize", rdhelper::LogLevel::Error,
                       boost::wformat(L"CStreamManager[%1%]::BuildStreamPacket(): maxPacketSize=%2% leaves no "
                                      L"payload") %
                           m_Session.RemoteSessionID % maxPacketSize);
        return false;
    }
    const auto target = static_cast<uint16_t>(
        std::min<uint32_t>(maxPacketSize, rdhelper::CCommand::MaxPayloadLength) - kStreamHeaderSize);
    const uint32_t packetId = stream.PacketCounter + 1;
    {
        // Without a key the commands wait; the key does not go away once it is there.
        std::lock_guard lock(m_CryptoLock);
        if (!StreamPacketCipherReady(*m_Cipher, packetId, stream.streamId))
            return false;
    }

    uint8_t deliveryClass = stream.flag103 ? kDeliverySequencesBound : 0;
    uint16_t flags = 0;
    FillStreamBuffer(stream, target, deliveryClass, flags);
    const uint32_t available = stream.SendBuffer->GetLength();
    if (available == 0)
        return false;
    if (stream.PacketCounter == 0)
        flags |= kPacketFlagRestart;

    const uint32_t length = std::min<uint32_t>(target, available);
    uint8_t* data = packet.AssignUninitialised(rdhelper::CMD_DATA_STREAM, length + kStreamHeaderSize);
    rdhelper::WriteLittleEndian<uint16_t>(data, static_cast<uint16_t>(kStreamHeaderSize));
    rdhelper::WriteLittleEndian<uint32_t>(data + kStreamHeaderPacketIdOffset, packetId);
    rdhelper::WriteLittleEndian<uint32_t>(data + kStreamHeaderStreamIdOffset, stream.streamId);
    stream.PacketCounter = packetId;
    uint8_t* payload = data + kStreamHeaderSize;
    stream.SendBuffer->Read(payload, length);
    {
        std::lock_guard lock(m_CryptoLock);
        m_Cipher->Crypt(payload, length, StreamPacketCipherPosition(packetId, stream.streamId));
    }
    AccountLimitedSend(stream.type, static_cast<uint16_t>(length));
    stream.LastSend = std::chrono::system_clock::now();

    // The commands whose last byte is in this packet have gone; the others move up by its length.
    while (!stream.Queue.empty() && stream.Queue.front().BufferEnd >= 0) {
        StreamEntry& first = stream.Queue.front();
        if (static_cast<uint32_t>(first.BufferEnd) > length) {
            for (StreamEntry& entry : stream.Queue)
                if (entry.BufferEnd >= 0)
                    entry.BufferEnd -= static_cast<int32_t>(length);
            break;
        }
        if (first.Acknowledgement)
            tasks.push_back({first.Acknowledgement, first.AckProcesses, first.AckSession});
        if (first.Flags & StreamEntry::kFlagEndOfStream) {
            flags |= kPacketFlagEndOfStream;
            stream.Finished = true;
        }
        stream.Queue.pop_front();
    }

    rdhelper::WriteLittleEndian<uint16_t>(data + kStreamHeaderFlagsOffset, flags);
    if (stream.Queue.empty() || stream.Queue.front().Written == 0)
        deliveryClass |= kDeliveryEndsOnBoundary;
    SetCommandFlags(packet, deliveryClass);
    return true;
}

void CStreamManager::IncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache)
{
    using rdhelper::LogLevel::Error;
    // The session is ending: what the partner sends on is not taken.
    if (m_Session.PartialCommandsEnding.load())
        return;
    const uint32_t length = packet.GetLength();
    if (length <= 1 || !packet.GetData()) {
        RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): cmd.ulLength", Error,
                       boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): cmd.ulLength=%2%") %
                           m_Session.RemoteSessionID % length);
        return;
    }
    const uint8_t* data = packet.GetData();
    const uint32_t headerLength = rdhelper::ReadLittleEndian<uint16_t>(data);
    if (headerLength < kStreamHeaderSize) {
        RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): headerlen smaller", Error,
                       boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): headerlen=%2% smaller than "
                                      L"tDataStreamHeaderSizeV1") %
                           m_Session.RemoteSessionID % headerLength);
        return;
    }
    if (headerLength >= length) {
        RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): cmd.ulLength, but headerlen", Error,
                       boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): cmd.ulLength=%2%, but "
                                      L"headerlen=%3%") %
                           m_Session.RemoteSessionID % length % headerLength);
        return;
    }
    const uint16_t flags = rdhelper::ReadLittleEndian<uint16_t>(data + kStreamHeaderFlagsOffset);
    const uint32_t packetId = rdhelper::ReadLittleEndian<uint32_t>(data + kStreamHeaderPacketIdOffset);
    const uint32_t streamId = rdhelper::ReadLittleEndian<uint32_t>(data + kStreamHeaderStreamIdOffset);
    bool ready = false;
    {
        std::lock_guard lock(m_CryptoLock);
        ready = StreamPacketCipherReady(*m_Cipher, packetId, streamId);
    }
    if (!ready) {
        RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): no session key", Error,
                       boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): no session key for packetID=%2% "
                                      L"of stream %3%, dropped") %
                           m_Session.RemoteSessionID % packetId % streamId);
        return;
    }

    const auto stream = FindIncomingStream(streamId);
    if (!stream) {
        RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): anticipating", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): anticipating streamID=%2%!") %
                           m_Session.RemoteSessionID % streamId);
        AnticipatePacket(streamId, packet);
        return;
    }
    {
        std::unique_lock lock(*stream->mutex);
        if (!stream->Subscribed) {
            RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): storing packet for unsubscribed stream",
                           rdhelper::LogLevel::Warning,
                           boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): storing packet for "
                                          L"unsubscribed stream %2% (packetID = %3%, lastPacket = %4%)") %
                               m_Session.RemoteSessionID % streamId % packetId % stream->LastPacketID);
            stream->Cache->Add(packet);
            lock.unlock();
            BoundPacketCaches();
            return;
        }
        if (flags & kStreamRestartFlags) {
            stream->Parser->Reset();
            stream->Cache->RemoveUpTo(packetId);
        } else {
            const uint32_t next = stream->LastPacketID + 1;
            if (packetId > next) {
                stream->Cache->Add(packet);
                lock.unlock();
                BoundPacketCaches();
                ProcessCachedPackets(stream);
                return;
            }
            if (packetId < next) {
                RD_LOG_LIMITED(m_LogLimiter, L"IncomingStreamCommand(): dropped packetID", rdhelper::LogLevel::Info,
                               boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): dropped "
                                              L"packetID=%2% from stream %3%") %
                                   m_Session.RemoteSessionID % packetId % streamId);
                return;
            }
        }
        stream->Parser->AddFlags(flags);
        stream->LastPacketID = packetId;
        // The packet is the sender's to keep: the payload is decrypted in a copy.
        std::vector<uint8_t> payload(data + headerLength, data + length);
        {
            std::lock_guard cryptoLock(m_CryptoLock);
            m_Cipher->Crypt(payload.data(), static_cast<uint32_t>(payload.size()),
                            StreamPacketCipherPosition(packetId, streamId));
        }
        stream->Parser->Append(payload.data(), static_cast<uint32_t>(payload.size()));
    }
    if (!fromCache)
        ProcessCachedPackets(stream);
    DeliverCompletedCommands(stream);
    bool overBound = false;
    {
        std::lock_guard lock(*stream->mutex);
        overBound = CountPartialCommand(*stream);
    }
    if (overBound)
        PartialCommandBoundReached(*stream);
}

bool CStreamManager::CountPartialCommand(CDataStreamIn& stream)
{
    if (stream.Removed)
        return false;
    const uint64_t partial = stream.Parser->PartialCommandBytesReleasingRoom();
    // Shares grow only on the strand and shrink elsewhere; the unsigned difference wraps to the
    // right sum either way.
    const uint64_t change = partial - stream.PartialBytes;
    const uint64_t total = m_PartialBytes.fetch_add(change) + change;
    m_Session.PartialCommandBytes.fetch_add(change);
    stream.PartialBytes = partial;
    // Before the login the legacy data's partial commands count too, against the small bound.
    if (total <= kMaxPartialCommandBytes && !m_Session.PartialCommandsPastLoginBound())
        return false;
    // The session ends over it; until then the stream holds nothing.
    stream.Parser->Reset();
    stream.Parser->GetStream()->ReleaseSpareRoom();
    m_PartialBytes.fetch_sub(partial);
    m_Session.PartialCommandBytes.fetch_sub(partial);
    stream.PartialBytes = 0;
    return true;
}

void CStreamManager::PartialCommandBoundReached(const CDataStreamIn& stream)
{
    if (m_Session.PartialCommandsEnding.exchange(true))
        return;
    RD_LOG(rdhelper::LogLevel::Critical,
           boost::wformat(L"CStreamManager[%1%]::IncomingStreamCommand(): partial commands of all streams past %2% "
                          L"bytes (%3% before the login succeeded) with stream %4%, ending the session") %
               m_Session.RemoteSessionID % kMaxPartialCommandBytes % RDSessionInformation::kMaxPartialBytesBeforeLogin %
               stream.streamId);
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(SessionControl::kReasonReceiver);
}

void CStreamManager::ForgetIncomingStream(CDataStreamIn& stream)
{
    std::lock_guard lock(*stream.mutex);
    stream.Removed = true;
    m_PartialBytes.fetch_sub(stream.PartialBytes);
    m_Session.PartialCommandBytes.fetch_sub(stream.PartialBytes);
    stream.PartialBytes = 0;
}

void CStreamManager::ProcessCachedPackets(const std::shared_ptr<CDataStreamIn>& stream)
{
    std::vector<rdhelper::CCommand> taken;
    {
        std::lock_guard lock(*stream->mutex);
        CPacketCache& cache = *stream->Cache;
        // The count, not the number alone: an empty cache reports a number that a stream at the
        // end of the number range expects next.
        uint32_t next = stream->LastPacketID + 1;
        while (cache.Count() != 0 && cache.FirstPacketNumber() == next) {
            taken.push_back(cache.Front());
            cache.PopFront();
            ++next;
        }
    }
    for (const rdhelper::CCommand& packet : taken)
        IncomingStreamCommand(packet, true);
}

// One stream's lock at a time, so that no order between them is needed. Each round empties the
// largest cache or brings the sum under the bound.
void CStreamManager::BoundPacketCaches()
{
    std::vector<std::shared_ptr<CDataStreamIn>> streams;
    {
        std::lock_guard lock(m_StreamLock);
        streams.reserve(m_IncomingStreams.size());
        for (const auto& [id, stream] : m_IncomingStreams)
            streams.push_back(stream);
    }
    for (;;) {
        uint64_t total = 0;
        uint32_t largestBytes = 0;
        const CDataStreamIn* largest = nullptr;
        for (const auto& stream : streams) {
            std::lock_guard lock(*stream->mutex);
            const uint32_t bytes = stream->Cache->TotalBytes();
            total += bytes;
            if (bytes > largestBytes) {
                largestBytes = bytes;
                largest = stream.get();
            }
        }
        if (total <= CPacketCache::kMaxBytesOfAllStreams || !largest)
            return;
        std::size_t dropped = 0;
        {
            std::lock_guard lock(*largest->mutex);
            dropped = largest->Cache->DropLowest(total - CPacketCache::kMaxBytesOfAllStreams);
        }
        RD_LOG_LIMITED(m_LogLimiter, L"BoundPacketCaches(): caches hold", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CStreamManager[%1%]::BoundPacketCaches(): caches hold %2% bytes (limit %3%), "
                                      L"dropped the lowest %4% packets of stream %5%") %
                           m_Session.RemoteSessionID % total % CPacketCache::kMaxBytesOfAllStreams % dropped %
                           largest->streamId);
    }
}

void CStreamManager::DeliverCompletedCommands(const std::shared_ptr<CDataStreamIn>& stream)
{
    const std::weak_ptr<CDataStreamIn> weak = stream;
    for (;;) {
        std::shared_ptr<rdhelper::BCommand> command;
        bool drained = false;
        {
            // Not held while the command is delivered: its receivers may subscribe or remove streams.
            std::lock_guard lock(*stream->mutex);
            command = stream->Parser->GetNextCommand(&drained);
        }
        if (!command)
            return;
        DeliverCommand(*command, weak);
        if (drained)
            return;
    }
}

void CStreamManager::DeliverCommand(rdhelper::BCommand& command, const std::weak_ptr<CDataStreamIn>& stream)
{
    const auto delivering = stream.lock();
    // The caller holds the stream; what ends the delivery is its removal from the manager.
    if (!delivering || FindIncomingStream(delivering->streamId) != delivering)
        return;
    command.SetParamBuffer(rdhelper::BCommand::ParamParticipant, delivering->source.ToBuffer());
    command.SetParamU32(rdhelper::BCommand::ParamStreamId, delivering->streamId);
    ReceiveBCommand(command);
}

} // namespace rdnetwork
