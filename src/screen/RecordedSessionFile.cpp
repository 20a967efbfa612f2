/*
 * Builds and reads the pieces of a recorded session: the header text, the time stamp before a
 * record, the encrypted metadata and the length of a serialised command. Metadata is serialised as
 * a command with one nested command per participant, then encrypted, then Base64 encoded; reading
 * undoes these steps in reverse and gives up at the first mismatch. The functions keep no state
 * between calls.
 */
#include "screen/RecordedSessionFile.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"
#include "ipc/Base64.h"

#include <cstring>
#include <cwchar>

namespace rdgui {

namespace {

// Used twice when reading: the cipher text must be a multiple of it, and the padding must be
// shorter than it.
constexpr uint32_t kMetadataCipherBlock = 16;

// The key is widened byte by byte, so it has to be ASCII. In the value each control character
// becomes one underscore, which keeps its length: a line feed between A and B gives A_B.
void AppendHeaderLine(std::wstring& text, std::string_view key, const std::wstring& value)
{
    text.append(key.begin(), key.end());
    text.push_back(rds::kSeparator);
    // Values such as the partner's name come from outside: a line end in one would end the
    // header early or add lines, a separator would split it.
    for (const wchar_t c : value)
        text.push_back(c < 0x20 || c == 0x7f ? L'_' : c);
    text.append(rds::kLineEnd.begin(), rds::kLineEnd.end());
}

// Least significant byte first: 10 27 00 00 (hex) gives 10000. Each byte is widened before its
// shift, so the top one cannot run into the sign bit of an int. The caller makes sure that four
// bytes are there.
uint32_t RdsFileU32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The result is a complete command of its own, which the metadata list holds as plain bytes.
// ReadParticipant reads the same four parameters, so the two must change together.
rdhelper::ByteArrayTuple SerializeParticipant(const rdhelper::ParticipantIdentifier& id,
                                              const RecordingMetadataParticipant& participant)
{
    rdhelper::BCommand command(rds::kTypeMetadataParticipant, rds::kCommandClass);
    command.SetParamBuffer(rds::kParamParticipantId, id.ToBuffer());
    command.SetParamString(rds::kParamParticipantName, participant.name);
    command.SetParamU8(rds::kParamParticipantKind4, participant.kind4);
    command.SetParamU8(rds::kParamParticipantKind1, participant.kind1);
    return command.Serialize();
}

// Type and class must both match; a class parameter of length 0 counts as no match, whatever its
// value says.
bool IsRecorderCommand(const rdhelper::BCommand& command, uint8_t type)
{
    const auto commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass);
    return command.GetType() == type && commandClass.length != 0 && commandClass.value == rds::kCommandClass;
}

// A participant command of the metadata; nothing when it is not one.
std::optional<std::pair<rdhelper::ParticipantIdentifier, RecordingMetadataParticipant>> ReadParticipant(
    const rdhelper::ByteArrayTuple& bytes)
{
    // The command has to fill the entry exactly: if only 38 of 40 bytes are consumed, the entry is
    // refused.
    rdhelper::BCommand command;
    if (bytes.length == 0 ||
        command.TryDeserialize(bytes.data.get(), static_cast<int32_t>(bytes.length)) != int32_t(bytes.length) ||
        !IsRecorderCommand(command, rds::kTypeMetadataParticipant))
        return std::nullopt;
    // Checked before the conversion, because an identifier has one fixed size. The name and the
    // two kinds are not checked for presence.
    const rdhelper::ByteArrayTuple id = command.GetParam(rds::kParamParticipantId);
    if (id.length != rdhelper::ParticipantIdentifier::BufferSize)
        return std::nullopt;
    RecordingMetadataParticipant participant;
    participant.name = command.GetParamString(rds::kParamParticipantName).value;
    participant.kind4 = command.GetParamU8(rds::kParamParticipantKind4).value;
    participant.kind1 = command.GetParamU8(rds::kParamParticipantKind1).value;
    return std::make_pair(rdhelper::ParticipantIdentifier::FromBuffer(id), std::move(participant));
}

} // namespace

// Hour and minute are separated by a dot instead of a colon. wcsftime returns 0 when the text does
// not fit, which yields an empty string.
std::wstring FormatRecordingDate(const std::tm& localTime)
{
    wchar_t text[64];
    const size_t length = std::wcsftime(text, std::size(text), L"%Y-%m-%d %H.%M", &localTime);
    return std::wstring(text, length);
}

std::string BuildHeaderText(const RecordedSessionHeader& header)
{
    // Built as wide text and converted once, as the names in it may be any text.
    std::wstring text(rds::kMagic.begin(), rds::kMagic.end());
    // The magic stands alone on the first line; the key lines follow in the order of the calls
    // below.
    text.append(rds::kLineEnd.begin(), rds::kLineEnd.end());
    AppendHeaderLine(text, rds::kKeyVersion, std::to_wstring(rds::kVersion));
    AppendHeaderLine(text, rds::kKeyRDVersion, header.rdVersion);
    AppendHeaderLine(text, rds::kKeyDate, header.date);
    AppendHeaderLine(text, rds::kKeyRDServer, header.rdServer);
    AppendHeaderLine(text, rds::kKeyClientID, std::to_wstring(header.clientId));
    AppendHeaderLine(text, rds::kKeyServerID, header.serverId);
    AppendHeaderLine(text, rds::kKeyLocalParticipantID, std::to_wstring(header.localParticipantId));
    AppendHeaderLine(text, rds::kKeyGUID, header.guid);
    if (header.hasStreamTypes)
        AppendHeaderLine(text, rds::kKeyStreamTypes, L"2");
    // A value of 0 is expressed by leaving the line out.
    if (header.screenFeatures != 0)
        AppendHeaderLine(text, rds::kKeyScreenFeatures, std::to_wstring(header.screenFeatures));
    return rdhelper::WStringToUtf8(text);
}

// The time sits between two line ends, least significant byte first: 1000 ms is E8 03 00 00. Its
// bytes can themselves equal a carriage return or line feed (13 ms starts with 0D), so a record
// cannot be found by searching for line ends.
std::array<uint8_t, rds::kRecordHeaderSize> RecordHeader(uint32_t milliseconds)
{
    return {'\r', '\n', uint8_t(milliseconds), uint8_t(milliseconds >> 8), uint8_t(milliseconds >> 16),
            uint8_t(milliseconds >> 24), '\r', '\n'};
}

std::string BuildRecordingMetadata(const RecordingMetadata& metadata, const rdhelper::StoredBytesKey& key)
{
    rdhelper::BCommand command(rds::kTypeMetadata, rds::kCommandClass);
    command.SetParamString(rds::kParamMetadataText, metadata.text);
    command.AddParamVector(rds::kParamMetadataParticipants, metadata.participants,
                           [](const auto& entry) { return SerializeParticipant(entry.first, entry.second); });
    command.SetParamU8(rds::kParamMetadataMarker, metadata.marker);
    const rdhelper::ByteArrayTuple plain = command.Serialize();
    uint32_t length = plain.length;
    const auto cipher = rdhelper::EncryptStoredBytes(plain.data.get(), length, 0, key);
    // An empty string is the only sign that encryption failed, so the caller has to test for it
    // before writing.
    if (!cipher)
        return {};
    return rdhelper::Base64Encode(cipher.get(), length);
}

std::optional<RecordingMetadata> ReadRecordingMetadata(std::string_view text, const rdhelper::StoredBytesKey& key)
{
    const std::string cipher = rdhelper::Base64Decode(std::string(text));
    // 96 decoded bytes go on, 100 are refused as no whole number of blocks. The upper bound keeps
    // the cast to int32_t for TryDeserialize from overflowing.
    if (cipher.empty() || cipher.size() % kMetadataCipherBlock != 0 || cipher.size() > INT32_MAX)
        return std::nullopt;
    const uint32_t length = static_cast<uint32_t>(cipher.size());
    const auto plain = rdhelper::DecryptStoredBytes(reinterpret_cast<const uint8_t*>(cipher.data()), length, 0, key);
    if (!plain)
        return std::nullopt;
    rdhelper::BCommand command;
    // With 96 bytes decrypted, a command of 90 leaves 6 bytes of padding and passes, while one of
    // 80 leaves 16 and is refused. The test for used <= 0 comes first, since a negative count
    // would turn into a huge unsigned one.
    const int32_t used = command.TryDeserialize(plain.get(), static_cast<int32_t>(length));
    // What follows the command is the cipher's zero padding, shorter than a block.
    if (used <= 0 || length - uint32_t(used) >= kMetadataCipherBlock)
        return std::nullopt;
    for (uint32_t i = uint32_t(used); i < length; ++i)
        if (plain[i] != 0)
            return std::nullopt;
    if (!IsRecorderCommand(command, rds::kTypeMetadata))
        return std::nullopt;

    RecordingMetadata metadata;
    metadata.text = command.GetParamString(rds::kParamMetadataText).value;
    metadata.marker = command.GetParamU8(rds::kParamMetadataMarker).value;
    // A missing list is valid and means no participants; a list that is present but has length 0
    // is refused.
    if (command.HasParam(rds::kParamMetadataParticipants)) {
        const auto list = command.GetParamVectorOfByteArray(rds::kParamMetadataParticipants);
        if (list.length == 0)
            return std::nullopt;
        // One unreadable participant refuses the whole metadata, so the caller never gets a
        // partial list.
        for (const auto& bytes : list.value) {
            auto participant = ReadParticipant(bytes);
            if (!participant)
                return std::nullopt;
            metadata.participants.insert(std::move(*participant));
        }
    }
    return metadata;
}

// Finds where a command ends without deserialising it, by stepping over its entries; nothing is
// returned when the buffer ends before the command does. Bytes after the command are ignored. One
// entry with 3 bytes of data gives HeaderSize + EntryHeaderSize + 3.
std::optional<uint32_t> SerializedCommandLength(const uint8_t* bytes, size_t size)
{
    if (size < rdhelper::BCommand::HeaderSize)
        return std::nullopt;
    const uint32_t count = bytes[1];
    size_t offset = rdhelper::BCommand::HeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        // offset never exceeds size, here and after each step, so this subtraction cannot wrap.
        if (size - offset < rdhelper::BCommand::EntryHeaderSize)
            return std::nullopt;
        const uint32_t length = RdsFileU32(bytes + offset + 1);
        offset += rdhelper::BCommand::EntryHeaderSize;
        // Compared with what remains instead of adding to offset first, as that sum could wrap
        // where size_t has 32 bits.
        if (length > size - offset)
            return std::nullopt;
        offset += length;
    }
    // Up to 255 entries, each with a 32-bit length, can add up to more than the return type holds.
    if (offset > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(offset);
}

} // namespace rdgui
