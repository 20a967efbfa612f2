// The layout of a recorded session file (.rds): a text header, zlib blocks of timed session
// commands, an end marker and an encrypted metadata trailer. The session recorder writes it with
// RecordedSessionWriter; RecordedSessionReader reads it back. This header holds what both share.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "crypto/StoredBytesKey.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rdgui {

namespace rds {

inline constexpr std::string_view kMagic = "RDS";
inline constexpr uint32_t kVersion = 5;
inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr char kSeparator = '\t';

inline constexpr std::string_view kKeyVersion = "Version";
inline constexpr std::string_view kKeyRDVersion = "RDVersion";
inline constexpr std::string_view kKeyDate = "Date";
inline constexpr std::string_view kKeyRDServer = "RDServer";
inline constexpr std::string_view kKeyClientID = "ClientID";
inline constexpr std::string_view kKeyServerID = "ServerID";
inline constexpr std::string_view kKeyLocalParticipantID = "LocalParticipantID";
inline constexpr std::string_view kKeyGUID = "GUID";
inline constexpr std::string_view kKeyStreamTypes = "StreamTypes";
inline constexpr std::string_view kKeyScreenFeatures = "ScreenFeatures";
inline constexpr std::string_view kKeyMetadataPosition = "MetadataPosition";
inline constexpr uint32_t kMetadataPositionDigits = 16;
inline constexpr std::string_view kBeginLine = "BEGIN\r\n";
inline constexpr std::string_view kEndMarker = "\r\nEND\r\n";

// Block: "KEY", u32 compressed length, u32 uncompressed length, the zlib stream.
inline constexpr std::string_view kBlockTag = "KEY";
inline constexpr uint32_t kBlockHeaderSize = 11;
// Record: CR LF, u32 milliseconds, CR LF, then one serialized command.
inline constexpr uint32_t kRecordHeaderSize = 8;
// The last record of a recording: a type-0 command without parameters.
inline constexpr std::array<uint8_t, 2> kFinalRecord = {0x00, 0x00};

// Command types the recorder itself builds.
inline constexpr uint8_t kTypeMetadata = 1;
inline constexpr uint8_t kTypeMetadataParticipant = 2;
inline constexpr uint8_t kTypeKeyframe = 25;
inline constexpr uint8_t kTypeVideoKeyframeIndex = 77;
inline constexpr uint8_t kTypeParticipantEnabledMarker = 79;
inline constexpr uint8_t kCommandClass = 4;

// Parameters of the metadata command and of its participant commands.
inline constexpr uint8_t kParamMetadataText = 1;
inline constexpr uint8_t kParamMetadataParticipants = 2;
inline constexpr uint8_t kParamMetadataMarker = 3;
inline constexpr uint8_t kParamParticipantId = 1;
inline constexpr uint8_t kParamParticipantName = 2;
inline constexpr uint8_t kParamParticipantKind4 = 3;
inline constexpr uint8_t kParamParticipantKind1 = 4;

} // namespace rds

// The values of the header lines; the recorder takes them from the live session.
struct RecordedSessionHeader {
    std::wstring rdVersion;
    std::wstring date;  // FormatRecordingDate of the local start time
    std::wstring rdServer;
    int32_t clientId = 0;
    std::wstring serverId;
    int64_t localParticipantId = 0;
    std::wstring guid;
    bool hasStreamTypes = false;  // the session has a participant manager
    uint32_t screenFeatures = 0;  // its line is left out when 0
};

// "%Y-%m-%d %H.%M".
std::wstring FormatRecordingDate(const std::tm& localTime);

// The header lines as UTF-8, from "RDS" to the last value line (not the metadata offset line).
std::string BuildHeaderText(const RecordedSessionHeader& header);

// CR LF, the time little-endian, CR LF: what stands before each command of a block.
std::array<uint8_t, rds::kRecordHeaderSize> RecordHeader(uint32_t milliseconds);

struct RecordingMetadataParticipant {
    std::wstring name;
    uint8_t kind4 = 0;  // a kind-4 source command was kept while its recording was enabled
    uint8_t kind1 = 0;  // the same for kind 1
};

struct RecordingMetadata {
    std::wstring text;
    uint8_t marker = 0;  // a marker command (type 73) was recorded
    std::map<rdhelper::ParticipantIdentifier, RecordingMetadataParticipant> participants;

    bool operator==(const RecordingMetadata&) const = default;
};

inline bool operator==(const RecordingMetadataParticipant& a, const RecordingMetadataParticipant& b)
{
    return a.name == b.name && a.kind4 == b.kind4 && a.kind1 == b.kind1;
}

// The metadata command, serialized, encrypted with the stored-bytes cipher under `key` and in
// base64: the trailer of the file.
std::string BuildRecordingMetadata(const RecordingMetadata& metadata,
                                   const rdhelper::StoredBytesKey& key = rdhelper::StoredBytesKey::Current());

// The trailer read back. The cipher carries no authentication, so anything that does not
// decrypt to a well-formed metadata command under `key` reads as no metadata.
std::optional<RecordingMetadata> ReadRecordingMetadata(std::string_view text,
                                                       const rdhelper::StoredBytesKey& key = rdhelper::StoredBytesKey::Current());

// The length of the serialized command at the start of `bytes` as its own parameter lengths give
// it; nothing when they run past the end.
std::optional<uint32_t> SerializedCommandLength(const uint8_t* bytes, size_t size);

} // namespace rdgui
