// The three session commands in which the data transceivers of two participants talk: Init
// announces an instance, Infos describes the offered files, Chunks carries a stream's packets
// (DataTransceiverPackets.h). Writers build them as the partner expects them byte for byte;
// readers take them apart as the partner may send them, refusing what they cannot use with a
// line at level 300 and an empty result, never an exception.
#pragma once

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "data/FileInfoList.h"
#include "data/TransmissionTypes.h"

#include <cstdint>
#include <optional>

namespace rdhelper {

// The typed commands: class 4 (session commands), Init with the stream selector 2 in 245.
struct RDCmdDataTransceiverInit {
    static constexpr uint8_t kType = 61;
    static BCommand Make() { return BCommand(kType, StreamSelector{2}); }
};
struct RDCmdDataTransceiverInfos {
    static constexpr uint8_t kType = 62;
    static BCommand Make() { return BCommand(kType, BCommand::ClassSession); }
};
struct RDCmdDataTransceiverChunks {
    static constexpr uint8_t kType = 63;
    // Room for the most parameters a packet carries, so that building one allocates its
    // parameter array once: a package is built for every 32 KB sent.
    static constexpr size_t kMostParams = 8;
    static BCommand Make()
    {
        BCommand command(kType);
        command.ReserveParams(kMostParams);
        command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassSession);
        return command;
    }
};

} // namespace rdhelper

namespace rddatatransceiver {

using InitCommand = rdhelper::Command<rdhelper::RDCmdDataTransceiverInit>;
using InfosCommand = rdhelper::Command<rdhelper::RDCmdDataTransceiverInfos>;
using ChunksCommand = rdhelper::Command<rdhelper::RDCmdDataTransceiverChunks>;

namespace dtparam {
// Init
constexpr uint8_t TransceiverId = 1;
constexpr uint8_t Feature = 2;
constexpr uint8_t ProtocolVersion = 3;
// Infos
constexpr uint8_t FileList = 3;
constexpr uint8_t GroupTransmission = 5;
constexpr uint8_t Group = 6;
// Stream layer's flag word (244): 1 plain, 4 a restarted transmission.
constexpr uint16_t MarkerPlain = 1;
constexpr uint16_t MarkerRestarted = 4;
} // namespace dtparam

// The feature an instance serves (Init's parameter 2).
enum class TransceiverFeature : uint8_t {
    FileBox = 1,
    SendFile = 2,
};

// The reading rules every receiver shares: a 32-bit parameter is its first 4 bytes, a shorter
// non-empty one reads 0; a one-byte parameter is its first byte; empty or missing is absent.
std::optional<uint32_t> ReadU32(const rdhelper::BCommand& command, uint8_t id);
std::optional<uint8_t> ReadU8(const rdhelper::BCommand& command, uint8_t id);

// ---- Init ----

// 45 bytes on the wire; `reannounce` adds 244 = 1 for the stream layer.
InitCommand MakeInit(uint32_t transceiverId, TransceiverFeature feature, bool reannounce);

struct InitRoute {
    uint32_t transceiverId = 0;
    TransceiverFeature feature = TransceiverFeature::FileBox;
};
// The manager's reading: a non-zero identifier and a feature of 1 or 2, else dropped unlogged.
std::optional<InitRoute> RouteInit(const rdhelper::BCommand& command);
// The send-file module's reading: the identifier of a send-file Init. A missing feature and a
// zero identifier are logged; an Init of another feature is not.
std::optional<uint32_t> ReadSendFileInit(const rdhelper::BCommand& command, rdhelper::LogRepeatLimiter* limiter);

// ---- Infos ----

// The file-list form, sent whenever the offered files change.
InfosCommand MakeInfosFileList(uint32_t transceiverId, const rdhelper::ByteArrayTuple& groupBlock);
// The group form, sent when a transmission of the group starts.
InfosCommand MakeInfosGroup(uint32_t transceiverId, uint32_t groupId, TransmissionID transmission, bool restarted,
                            const rdhelper::ByteArrayTuple& groupBlock);

// A group block: its first u32 is its length, the second its version (2 or 3), then the
// entries. Anything else logs "DT: DataTransceiverRDCommands: malformed data entry".
std::optional<LegacyFileInfoGroup> ReadGroupBlock(const rdhelper::ByteArrayTuple& block, rdhelper::LogRepeatLimiter* limiter);

// The manager's reading: the addressed instance (parameter 1, at least 4 bytes, not 0).
std::optional<uint32_t> RouteInfos(const rdhelper::BCommand& command);

struct ReceivedInfos {
    rdhelper::ParticipantIdentifier sender; // 248
    // The file-list form holds `fileList`; the group form `transmission` and `group`.
    std::optional<LegacyFileInfoGroup> fileList;
    TransmissionID transmission = 0;
    std::optional<LegacyFileInfoGroup> group;
};
// The receiving instance's reading, for the instance of `ownTransceiverId`.
std::optional<ReceivedInfos> ReadInfos(const rdhelper::BCommand& command, uint32_t ownTransceiverId,
                                       rdhelper::LogRepeatLimiter* limiter);

// ---- Chunks routing ----

struct ChunksRoute {
    // File-stream packets name their instance; private-stream ones the kind of their options.
    std::optional<uint32_t> transceiverId;
    std::optional<uint8_t> optionsKind;
};
// The manager's reading: by parameter 1 when present, else by 101; neither drops it unlogged.
std::optional<ChunksRoute> RouteChunks(const rdhelper::BCommand& command);

} // namespace rddatatransceiver
