#include "data/DataTransceiverPackets.h"

#include "core/CException.h"
#include "core/LittleEndian.h"

#include <boost/format.hpp>

#include <cstring>

namespace rddatatransceiver {

namespace dtpackets {

using rdhelper::LogLevel::Error;

constexpr wchar_t kItemsPastParameter[] = L"DataTransceiverPackets: appended items run past their parameter";
constexpr wchar_t kSinkMalformed[] = L"DataTransmissionSink: Received Malformed FileStream request";
constexpr wchar_t kSinkBadFinRequest[] = L"DataTransmissionSink: Received malformed FileChunks.FinRequest packet";
constexpr wchar_t kSinkBadFinSession[] = L"DataTransmissionSink: Received malformed FinSession packet";
constexpr wchar_t kSourceMalformed[] = L"DataTransmissionSource: Received Malformed FileStream request";
constexpr wchar_t kSourceBadFinSession[] =
    L"DataTransmissionSource: Received possibly malformed FileChunks.FinSession packet, maybe access denied, error or "
    L"undefined";
constexpr wchar_t kFileNoId[] = L"DT: DataTransceiverInstanceRDStreams: Received packet without fileID";
constexpr wchar_t kFileBadFin[] = L"DT: DataTransceiverInstanceRDStreams: Received malformed FileStream_Fin packet";
constexpr wchar_t kFileBadEnd[] =
    L"DT: DataTransceiverInstanceRDStreams: could not process RDCmdDataTransceiverChunks command";
constexpr wchar_t kFileMalformed[] = L"DT: DataTransceiverInstanceRDStreams: Received malformed packet";

#define RD_DT_REFUSE(limiter, line) RD_LOG_LIMITED_IF((limiter), (line), Error, std::wstring(line))

ChunksCommand PrivateStreamPacket(const PrivateStreamHeader& header, size_t further)
{
    ChunksCommand command;
    command.ReserveParams(5 + further);
    command.SetParamU32(chunkparam::Pid, header.pid);
    command.SetParamU32(chunkparam::TransmissionId, header.transmission);
    command.SetParamU8(chunkparam::DataKind, header.dataKind);
    command.SetParamU8(chunkparam::OptionsKind, header.optionsKind);
    return command;
}

ChunksCommand FileStreamPacketOf(uint32_t streamId, uint32_t transceiverId, size_t further)
{
    ChunksCommand command;
    command.ReserveParams(4 + further);
    command.SetParamU32(chunkparam::Pid, streamId);
    command.SetParamU32(chunkparam::TransceiverId, transceiverId);
    command.SetParamU32(chunkparam::TransmissionId, streamId);
    return command;
}

} // namespace dtpackets

using namespace dtpackets;

rdhelper::ByteArrayTuple ExtendedData::Serialize() const
{
    auto out = rdhelper::ByteArrayTuple::Allocate(uint32_t(kHeaderSize + m_data.length));
    rdhelper::WriteLittleEndian(out.data.get(), m_format);
    rdhelper::WriteLittleEndian(out.data.get() + 4, m_index);
    rdhelper::WriteLittleEndian(out.data.get() + 8, m_data.length);
    if (m_data.length != 0)
        std::memcpy(out.data.get() + kHeaderSize, m_data.data.get(), m_data.length);
    return out;
}

ExtendedData ExtendedData::Parse(const uint8_t* bytes, size_t length)
{
    if (length < kHeaderSize)
        throw rdhelper::CException("not enough data available to parse ExtendedData");
    const uint32_t n = rdhelper::ReadLittleEndian<uint32_t>(bytes + 8);
    if (n > length - kHeaderSize)
        throw rdhelper::CException("not enough data available to parse ExtendedData");
    auto data = rdhelper::ByteArrayTuple::Allocate(n);
    if (n != 0)
        std::memcpy(data.data.get(), bytes + kHeaderSize, n);
    return ExtendedData(rdhelper::ReadLittleEndian<uint32_t>(bytes), rdhelper::ReadLittleEndian<uint32_t>(bytes + 4),
                        std::move(data));
}

std::optional<std::vector<ExtendedData>> ReadAppendedItems(const rdhelper::BCommand& command,
                                                           rdhelper::LogRepeatLimiter* limiter)
{
    const rdhelper::ByteArrayTuple param = command.GetParam(chunkparam::AppendedItems);
    std::vector<ExtendedData> items;
    const uint8_t* const bytes = param.data.get();
    size_t at = 0;
    // Every item is at least a length word and an ExtendedData header, so the list holds at most
    // one item per 16 bytes of the parameter.
    while (at < param.length) {
        const size_t left = param.length - at;
        if (left < 4) {
            RD_DT_REFUSE(limiter, kItemsPastParameter);
            return std::nullopt;
        }
        const uint32_t itemLength = rdhelper::ReadLittleEndian<uint32_t>(bytes + at);
        if (itemLength > left - 4) {
            RD_DT_REFUSE(limiter, kItemsPastParameter);
            return std::nullopt;
        }
        try {
            items.push_back(ExtendedData::Parse(bytes + at + 4, itemLength));
        } catch (const rdhelper::CException&) {
            RD_DT_REFUSE(limiter, kItemsPastParameter);
            return std::nullopt;
        }
        at += 4 + size_t(itemLength);
    }
    return items;
}

rdhelper::ByteArrayTuple WriteAppendedItems(const std::vector<ExtendedData>& items)
{
    size_t total = 0;
    for (const ExtendedData& item : items)
        total += 4 + ExtendedData::kHeaderSize + item.GetLength();
    auto out = rdhelper::ByteArrayTuple::Allocate(uint32_t(total));
    uint8_t* at = out.data.get();
    for (const ExtendedData& item : items) {
        rdhelper::WriteLittleEndian(at, uint32_t(ExtendedData::kHeaderSize + item.GetLength()));
        rdhelper::WriteLittleEndian(at + 4, item.GetFormat());
        rdhelper::WriteLittleEndian(at + 8, item.GetIndex());
        rdhelper::WriteLittleEndian(at + 12, item.GetLength());
        if (item.GetLength() != 0)
            std::memcpy(at + 16, item.GetData().data.get(), item.GetLength());
        at += 16 + item.GetLength();
    }
    return out;
}

ChunksCommand MakeDataPackage(const PrivateStreamHeader& header, const rdhelper::ByteArrayTuple& data,
                              const std::vector<ExtendedData>& items)
{
    ChunksCommand command = PrivateStreamPacket(header, 2);
    if (data.length != 0)
        command.SetParamBuffer(chunkparam::Data, data);
    if (!items.empty())
        command.SetParamBuffer(chunkparam::AppendedItems, WriteAppendedItems(items));
    return command;
}

ChunksCommand MakeFinRequest(const PrivateStreamHeader& header, FinRequest code)
{
    ChunksCommand command = PrivateStreamPacket(header, 1);
    command.SetParamU8(chunkparam::FinRequest, uint8_t(code));
    return command;
}

ChunksCommand MakeFinSession(const PrivateStreamHeader& header, FinSession code)
{
    ChunksCommand command = PrivateStreamPacket(header, 1);
    command.SetParamU8(chunkparam::FinSession, uint8_t(code));
    return command;
}

ChunksCommand MakeDataRequest(const PrivateStreamHeader& header, uint32_t index, uint32_t format)
{
    ChunksCommand command = PrivateStreamPacket(header, 2);
    command.SetParamU32(chunkparam::Index, index);
    command.SetParamU32(chunkparam::Format, format);
    return command;
}

ChunksCommand MakeAcknowledgement(const PrivateStreamHeader& header, uint32_t index, uint32_t format)
{
    ChunksCommand command = PrivateStreamPacket(header, 3);
    command.SetParamU8(chunkparam::AckMarker, 0);
    command.SetParamU32(chunkparam::Index, index);
    command.SetParamU32(chunkparam::Format, format);
    return command;
}

std::optional<SinkPacket> ReadSinkPacket(const rdhelper::BCommand& command, rdhelper::LogRepeatLimiter* limiter)
{
    const auto transmission = ReadU32(command, chunkparam::TransmissionId);
    if (!transmission) {
        RD_DT_REFUSE(limiter, kSinkMalformed);
        return std::nullopt;
    }
    SinkPacket packet;
    packet.transmission = *transmission;
    auto items = ReadAppendedItems(command, limiter);
    if (!items)
        return std::nullopt;
    packet.data = command.GetParam(chunkparam::Data);
    if (packet.data.length != 0 || !items->empty()) {
        packet.kind = SinkPacket::Kind::Package;
        packet.items = std::move(*items);
        return packet;
    }
    if (const auto fin = ReadU8(command, chunkparam::FinRequest)) {
        switch (FinRequest(*fin)) {
        case FinRequest::DataComplete:
            packet.code = CompletionCode::Complete;
            break;
        case FinRequest::ReadError:
            packet.code = CompletionCode::SourceReadError;
            break;
        case FinRequest::NoData:
            packet.code = CompletionCode::Aborted;
            break;
        default:
            RD_DT_REFUSE(limiter, kSinkBadFinRequest);
            return std::nullopt;
        }
        packet.kind = SinkPacket::Kind::Finished;
        return packet;
    }
    if (const auto fin = ReadU8(command, chunkparam::FinSession)) {
        // The sender only ever aborts; a "finished" from it is not a sender's packet.
        if (*fin != uint8_t(FinSession::Aborted)) {
            RD_DT_REFUSE(limiter, kSinkBadFinSession);
            return std::nullopt;
        }
        packet.kind = SinkPacket::Kind::Aborted;
        packet.code = CompletionCode::Aborted;
        return packet;
    }
    return packet;
}

std::optional<SourcePacket> ReadSourcePacket(const rdhelper::BCommand& command, rdhelper::LogRepeatLimiter* limiter)
{
    const auto transmission = ReadU32(command, chunkparam::TransmissionId);
    if (!transmission) {
        RD_DT_REFUSE(limiter, kSourceMalformed);
        return std::nullopt;
    }
    SourcePacket packet;
    packet.transmission = *transmission;
    if (const auto fin = ReadU8(command, chunkparam::FinSession)) {
        if (*fin == uint8_t(FinSession::Finished)) {
            packet.code = CompletionCode::Complete;
        } else if (*fin == uint8_t(FinSession::Aborted)) {
            packet.code = CompletionCode::Aborted;
        } else {
            RD_DT_REFUSE(limiter, kSourceBadFinSession);
            return std::nullopt;
        }
        packet.kind = SourcePacket::Kind::Finished;
        return packet;
    }
    const auto index = ReadU32(command, chunkparam::Index);
    if (!index)
        return packet;
    packet.index = *index;
    packet.format = ReadU32(command, chunkparam::Format).value_or(SourcePacket::kAnyFormat);
    packet.kind = ReadU8(command, chunkparam::AckMarker) ? SourcePacket::Kind::Acknowledgement
                                                         : SourcePacket::Kind::DataRequest;
    return packet;
}

ChunksCommand MakeFileData(uint32_t streamId, uint32_t transceiverId, const rdhelper::ByteArrayTuple& data)
{
    ChunksCommand command = FileStreamPacketOf(streamId, transceiverId, 1);
    if (data.length != 0)
        command.SetParamBuffer(chunkparam::Data, data);
    return command;
}

ChunksCommand MakeFileFin(uint32_t streamId, uint32_t transceiverId, FileStreamFin code)
{
    ChunksCommand command = FileStreamPacketOf(streamId, transceiverId, 1);
    command.SetParamU8(chunkparam::FinRequest, uint8_t(code));
    return command;
}

ChunksCommand MakeFileReceptionEnd(uint32_t streamId, uint32_t transceiverId, uint8_t code)
{
    ChunksCommand command = FileStreamPacketOf(streamId, transceiverId, 1);
    command.SetParamU8(chunkparam::FinSession, code);
    return command;
}

std::optional<FileStreamPacket> ReadFileStreamPacket(const rdhelper::BCommand& command,
                                                     rdhelper::LogRepeatLimiter* limiter)
{
    const auto transmission = ReadU32(command, chunkparam::TransmissionId);
    if (!transmission) {
        RD_DT_REFUSE(limiter, kFileNoId);
        return std::nullopt;
    }
    FileStreamPacket packet;
    packet.transmission = *transmission;
    packet.data = command.GetParam(chunkparam::Data);
    if (packet.data.length != 0) {
        packet.kind = FileStreamPacket::Kind::Data;
        return packet;
    }
    if (const auto fin = ReadU8(command, chunkparam::FinRequest)) {
        if (*fin == uint8_t(FileStreamFin::FileComplete)) {
            packet.kind = FileStreamPacket::Kind::FileComplete;
        } else if (*fin == uint8_t(FileStreamFin::FileAccessFailed)) {
            packet.kind = FileStreamPacket::Kind::FileAccessFailed;
        } else {
            RD_DT_REFUSE(limiter, kFileBadFin);
            return std::nullopt;
        }
        return packet;
    }
    if (const auto end = ReadU8(command, chunkparam::FinSession)) {
        if (*end != 1 && *end != 2) {
            RD_DT_REFUSE(limiter, kFileBadEnd);
            return std::nullopt;
        }
        packet.kind = FileStreamPacket::Kind::ReceptionEnd;
        return packet;
    }
    RD_DT_REFUSE(limiter, kFileMalformed);
    return std::nullopt;
}


#undef RD_DT_REFUSE

} // namespace rddatatransceiver
