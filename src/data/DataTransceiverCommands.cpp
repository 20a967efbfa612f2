#include "data/DataTransceiverCommands.h"

#include "core/LittleEndian.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

namespace dtcommands {

// "2.0" in UTF-16LE with its terminator; no receiver reads it, but the partner expects 8 bytes.
constexpr uint8_t kProtocolVersion[8] = {'2', 0, '.', 0, '0', 0, 0, 0};
constexpr uint32_t kStreamSelectorValue = 2;

constexpr wchar_t kMalformedInit[] =
    L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: Malformed Transceiver Init %1%";
constexpr wchar_t kInvalidInitId[] =
    L"CSendFileModule_Base::Received_DataTransceiverInitFromRemote: data transceiver ID invalid!";
constexpr wchar_t kMalformedEntry[] = L"DT: DataTransceiverRDCommands: malformed data entry";
constexpr wchar_t kNotInfos[] = L"DT: DataTransceiverInstanceRDStreams: %1% is no RDCmdDataTransceiverInfos command";
constexpr wchar_t kNoDestination[] =
    L"DT: DataTransceiverInstanceRDStreams: RDCmdDataTransceiverInfos had an no DestinationTransceiverID.";
constexpr wchar_t kWrongDestination[] =
    L"DT: DataTransceiverInstanceRDStreams: RDCmdDataTransceiverInfos had wrong DestinationID: %1% instead of %2%";
constexpr wchar_t kUnexpectedRequest[] = L"DT: DataTransceiverInstanceRDStreams: An unexpected request packet arrived";

} // namespace dtcommands

using namespace dtcommands;

// The exact widths come first: they read in place, while GetParam copies a short parameter into
// an array of its own, which would cost every packet a few allocations.
std::optional<uint32_t> ReadU32(const rdhelper::BCommand& command, uint8_t id)
{
    if (const auto exact = command.GetParamU32(id); exact.length != 0)
        return exact.value;
    const rdhelper::ByteArrayTuple param = command.GetParam(id);
    if (param.length == 0)
        return std::nullopt;
    return param.length >= 4 ? rdhelper::ReadLittleEndian<uint32_t>(param.data.get()) : 0u;
}

std::optional<uint8_t> ReadU8(const rdhelper::BCommand& command, uint8_t id)
{
    if (const auto exact = command.GetParamU8(id); exact.length != 0)
        return exact.value;
    const rdhelper::ByteArrayTuple param = command.GetParam(id);
    if (param.length == 0)
        return std::nullopt;
    return param.data[0];
}

InitCommand MakeInit(uint32_t transceiverId, TransceiverFeature feature, bool reannounce)
{
    InitCommand command;
    command.SetParamU32(dtparam::TransceiverId, transceiverId);
    command.SetParamU8(dtparam::Feature, uint8_t(feature));
    command.SetParam(dtparam::ProtocolVersion, kProtocolVersion, sizeof(kProtocolVersion));
    if (reannounce)
        command.SetParamU16(rdhelper::BCommand::ParamStreamMarker, dtparam::MarkerPlain);
    return command;
}

std::optional<InitRoute> RouteInit(const rdhelper::BCommand& command)
{
    const auto id = ReadU32(command, dtparam::TransceiverId);
    const auto feature = ReadU8(command, dtparam::Feature);
    if (!id || *id == 0 || !feature)
        return std::nullopt;
    if (*feature != uint8_t(TransceiverFeature::FileBox) && *feature != uint8_t(TransceiverFeature::SendFile))
        return std::nullopt;
    return InitRoute{*id, TransceiverFeature(*feature)};
}

std::optional<uint32_t> ReadSendFileInit(const rdhelper::BCommand& command, rdhelper::LogRepeatLimiter* limiter)
{
    const auto feature = ReadU8(command, dtparam::Feature);
    if (!feature) {
        RD_LOG_LIMITED_IF(limiter, kMalformedInit, rdhelper::LogLevel::Error,
                          boost::wformat(kMalformedInit) % unsigned(dtparam::Feature));
        return std::nullopt;
    }
    if (*feature != uint8_t(TransceiverFeature::SendFile))
        return std::nullopt;
    const uint32_t id = ReadU32(command, dtparam::TransceiverId).value_or(0);
    if (id == 0) {
        RD_LOG_LIMITED_IF(limiter, kInvalidInitId, rdhelper::LogLevel::Error, std::wstring(kInvalidInitId));
        return std::nullopt;
    }
    return id;
}

InfosCommand MakeInfosFileList(uint32_t transceiverId, const rdhelper::ByteArrayTuple& groupBlock)
{
    InfosCommand command;
    command.SetParamU32(rdhelper::BCommand::ParamStreamSelector, kStreamSelectorValue);
    command.SetParamU32(dtparam::TransceiverId, transceiverId);
    command.SetParamBuffer(dtparam::FileList, groupBlock);
    return command;
}

InfosCommand MakeInfosGroup(uint32_t transceiverId, uint32_t groupId, TransmissionID transmission, bool restarted,
                            const rdhelper::ByteArrayTuple& groupBlock)
{
    InfosCommand command;
    command.SetParamU32(rdhelper::BCommand::ParamStreamId, groupId);
    command.SetParamU32(dtparam::TransceiverId, transceiverId);
    command.SetParamU32(dtparam::GroupTransmission, transmission);
    command.SetParamU16(rdhelper::BCommand::ParamStreamMarker,
                        restarted ? dtparam::MarkerRestarted : dtparam::MarkerPlain);
    command.SetParamBuffer(dtparam::Group, groupBlock);
    return command;
}

std::optional<LegacyFileInfoGroup> ReadGroupBlock(const rdhelper::ByteArrayTuple& block, rdhelper::LogRepeatLimiter* limiter)
{
    std::optional<LegacyFileInfoGroup> list;
    // The length and version words come first; the list reader checks them and every entry
    // against the block, so nothing in it can reach past the parameter.
    if (block.length > 8)
        list = ReadFileInfoList(block.data.get(), block.length);
    if (!list)
        RD_LOG_LIMITED_IF(limiter, kMalformedEntry, rdhelper::LogLevel::Error, std::wstring(kMalformedEntry));
    return list;
}

std::optional<uint32_t> RouteInfos(const rdhelper::BCommand& command)
{
    const rdhelper::ByteArrayTuple param = command.GetParam(dtparam::TransceiverId);
    if (param.length < 4)
        return std::nullopt;
    const uint32_t id = rdhelper::ReadLittleEndian<uint32_t>(param.data.get());
    return id != 0 ? std::optional<uint32_t>(id) : std::nullopt;
}

std::optional<ReceivedInfos> ReadInfos(const rdhelper::BCommand& command, uint32_t ownTransceiverId,
                                       rdhelper::LogRepeatLimiter* limiter)
{
    using rdhelper::LogLevel::Error;
    if (command.GetType() != rdhelper::RDCmdDataTransceiverInfos::kType) {
        RD_LOG_LIMITED_IF(limiter, kNotInfos, Error, boost::wformat(kNotInfos) % unsigned(command.GetType()));
        return std::nullopt;
    }
    const auto destination = ReadU32(command, dtparam::TransceiverId);
    if (!destination) {
        RD_LOG_LIMITED_IF(limiter, kNoDestination, Error, std::wstring(kNoDestination));
        return std::nullopt;
    }
    if (*destination != ownTransceiverId) {
        RD_LOG_LIMITED_IF(limiter, kWrongDestination, Error,
                          boost::wformat(kWrongDestination) % *destination % ownTransceiverId);
        return std::nullopt;
    }
    ReceivedInfos infos;
    infos.sender = command.GetParticipantId();
    if (command.HasParam(dtparam::FileList)) {
        infos.fileList = ReadGroupBlock(command.GetParam(dtparam::FileList), limiter);
        if (infos.fileList)
            return infos;
    }
    // Not a usable file list: the group of a transmission, or nothing.
    const auto transmission = ReadU32(command, dtparam::GroupTransmission);
    if (!transmission)
        return std::nullopt;
    infos.transmission = *transmission;
    infos.group = ReadGroupBlock(command.GetParam(dtparam::Group), limiter);
    if (!infos.group) {
        RD_LOG_LIMITED_IF(limiter, kUnexpectedRequest, Error, std::wstring(kUnexpectedRequest));
        return std::nullopt;
    }
    return infos;
}

std::optional<ChunksRoute> RouteChunks(const rdhelper::BCommand& command)
{
    ChunksRoute route;
    if (auto id = ReadU32(command, dtparam::TransceiverId)) {
        route.transceiverId = *id;
        return route;
    }
    if (auto kind = ReadU8(command, 101)) {
        route.optionsKind = *kind;
        return route;
    }
    return std::nullopt;
}

} // namespace rddatatransceiver
