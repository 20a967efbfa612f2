// The one message record of the system: a command type byte and parameters keyed by a one-byte
// id, each a byte string. IPC messages, session commands, server requests and stream records are
// all BCommands; typed accessors put values in and take them out, the wire form turns them to bytes.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/ByteBuffer.h"
#include "core/ParticipantIdentifier.h"
#include "core/PropertyValue.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace rdhelper {

class CStreamData;

// What every typed getter returns: the number of bytes (characters for texts) that produced the
// value, and 0 when there is no value; the value is then zero, false or empty.
template <class T>
struct ParamResult {
    uint32_t length = 0;
    T value{};
};

// The two meanings of a 32-bit stream argument of the constructors.
struct StreamSelector {
    uint32_t value;
};
struct StreamId {
    uint32_t value;
};

class BCommand {
public:
    // Reserved ids: routing and bookkeeping. All from FirstRoutingParam on but the class are
    // stripped before a command goes to a partner. 242 and 243 are the sender's own word.
    static constexpr uint8_t FirstRoutingParam = 239;
    static constexpr uint8_t ParamStreamPacketValue = 239;      // 4 bytes
    static constexpr uint8_t ParamStreamRegistrationFlag = 240; // 1
    static constexpr uint8_t ParamHasReplyHandler = 241;        // 1
    static constexpr uint8_t ParamSenderUserId = 242;           // 4
    static constexpr uint8_t ParamSenderProcessMask = 243;      // 4
    static constexpr uint8_t ParamStreamMarker = 244;           // 2
    static constexpr uint8_t ParamStreamSelector = 245;         // 4
    // 245 = 1: the private stream to the participant in 247; 2 to 8: the session's standard streams.
    static constexpr uint32_t StreamSelectorPrivate = 1;
    static constexpr uint8_t ParamStreamId = 246;               // 4
    static constexpr uint8_t ParamTargetParticipant = 247;      // 8
    static constexpr uint8_t ParamParticipant = 248;            // 8
    static constexpr uint8_t ParamEncryptionMode = 249;         // 4
    static constexpr uint8_t ParamAnsweredRequest = 250;        // 4
    static constexpr uint8_t ParamSendClass = 251;              // 4
    static constexpr uint8_t ParamSessionId = 252;              // 4
    static constexpr uint8_t ParamDestinationMask = 253;        // 4
    static constexpr uint8_t ParamCommandClass = 254;           // 1
    static constexpr uint8_t ParamRequestId = 255;              // 4

    // Command classes (parameter 254): receivers dispatch on the class, then on the type.
    enum CommandClass : uint8_t {
        ClassNone = 0,
        ClassIpcControl = 1,
        ClassSessionControl = 2,
        ClassAccount = 3,
        ClassSession = 4,
        ClassMeeting = 6,
        ClassRouter = 11,
        ClassRemoteSupport = 12,
        ClassSecureNetwork = 15,
    };

    // Parameters of the constructor for account-side packets.
    static constexpr uint8_t ParamAccountFirstValue = 6;
    static constexpr uint8_t ParamAccountSecondValue = 22;
    static constexpr uint8_t ParamAccountExtra = 93;

    // Kinds of data stream; StreamTypeName gives their names.
    enum StreamType : uint32_t {
        StreamType_Unknown = 0,
        StreamType_Misc = 1,
        StreamType_Screen = 2,
        StreamType_Audio = 3,
        StreamType_Video = 4,
        StreamType_Chat = 5,
        StreamType_File = 6,
        StreamType_VPN = 7,
        StreamType_FileBox = 8,
        StreamType_DragDrop = 9,
        StreamType_ScreenVideo = 10,
        StreamType_RemoteAudio = 11,
        StreamType_RemoteAudioControl = 12,
        StreamType_Print = 13,
        StreamType_RemoteSupport = 14,
        StreamType_RS_Misc = 15,
        StreamType_RS_Monitoring = 16,
        StreamType_RS_Apps = 17,
        StreamType_RS_Processes = 18,
        StreamType_RS_Configuration = 19,
        StreamType_RS_Logs = 20,
        StreamType_RS_Screenshot = 21,
        StreamType_RS_Chat = 22,
        StreamType_RS_Legacy = 23,
        StreamType_Clipboard = 24,
        StreamType_VoIP_Control = 25,
        StreamType_VoIP_Data = 26,
    };

    // Wire form: type and count, then per parameter its id, 4 length bytes and the bytes.
    static constexpr uint32_t HeaderSize = 2;
    static constexpr uint32_t EntryHeaderSize = 5;
    static constexpr uint32_t MaxParamCount = 255;
    // Readers refuse entries of this length or more.
    static constexpr uint32_t MaxEntryLength = 2147483643;
    // Copied parameters up to this size (flags, numbers, identifiers) live in the command's own
    // array: most parameters are that short, and each would otherwise cost an allocation.
    static constexpr uint32_t InlineParamSize = 8;
    // Longer copied parameters up to this size share one array of the command, so that reading a
    // command of many short parameters allocates once rather than once per parameter; longer ones
    // have an array each, which GetParam hands out without a copy.
    static constexpr uint32_t PackedParamSize = 256;

    BCommand() = default;
    explicit BCommand(uint8_t type) : m_type(type) {}
    // An answer carries the request's number (its 255) in 250.
    BCommand(uint8_t type, uint8_t commandClass, const std::shared_ptr<const BCommand>& answeredRequest = {});
    BCommand(uint8_t type, StreamSelector selector);
    BCommand(uint8_t type, StreamId streamId);
    // A session command for the private stream to one participant.
    BCommand(uint8_t type, const ParticipantIdentifier& target);
    // The same by name: class 4, 245 = 1 and the participant's 8 bytes in 247 address the command
    // to that one participant.
    static BCommand MakeForParticipant(uint8_t type, const ParticipantIdentifier& participant)
    {
        return BCommand(type, participant);
    }
    // A packet for the servers' account side (class 3).
    BCommand(uint8_t type, uint32_t firstValue, uint32_t secondValue, const ByteArrayTuple& extra);

    BCommand(const BCommand& other);
    // A copy with room for `spareParams` more parameters, for a command kept to gain them later
    // (a held-back command gets its routing fields when it goes out): they then go in place.
    BCommand(const BCommand& other, size_t spareParams);
    BCommand(BCommand&& other) noexcept;
    BCommand& operator=(const BCommand& other);
    BCommand& operator=(BCommand&& other) noexcept;
    virtual ~BCommand() = default;

    uint8_t GetType() const { return m_type; }
    void SetType(uint8_t type) { m_type = type; }

    // Setters replace an existing parameter of the same id.
    // Without `copy` the bytes are borrowed and must outlive every use of this command.
    void SetParam(uint8_t id, const void* bytes, int32_t length, bool copy = true);
    void SetParamBuffer(uint8_t id, const ByteArrayTuple& buffer);
    void SetParamBuffer(uint8_t id, ByteArrayTuple&& buffer);
    void SetEmptyParam(uint8_t id);
    void SetParamString(uint8_t id, const std::wstring& text);
    void SetParamByteString(uint8_t id, const std::string& bytes);
    void SetParamByteStringOrEmpty(uint8_t id, const std::string& bytes);
    void SetParamGuid(uint8_t id, const boost::uuids::uuid& guid);
    void SetParamByteBuffer(uint8_t id, const ByteBuffer& buffer, bool copy);
    void SetParamU8(uint8_t id, uint8_t value);
    void SetParamBool(uint8_t id, bool value);
    void SetParamU16(uint8_t id, uint16_t value);
    void SetParamU32(uint8_t id, uint32_t value);
    void SetParamInt32(uint8_t id, int32_t value);
    void SetParamInt64(uint8_t id, int64_t value);
    void SetParamUInt64(uint8_t id, uint64_t value);
    void SetParamDouble(uint8_t id, double value);

    // Room for `count` parameters in all, for a command whose parameters are known ahead.
    void ReserveParams(size_t count) { m_params.reserve(count); }

    bool HasParam(uint8_t id) const;
    ByteArrayTuple GetParam(uint8_t id) const;
    uint32_t CopyParam(uint8_t id, std::shared_ptr<uint8_t[]>& bytes) const;
    ByteBuffer GetParamByteBuffer(uint8_t id) const;
    // Fixed-size getters demand the exact length; anything else gives (0, 0).
    ParamResult<uint8_t> GetParamU8(uint8_t id) const;
    ParamResult<bool> GetParamBool(uint8_t id) const;
    ParamResult<uint16_t> GetParamU16(uint8_t id) const;
    ParamResult<uint32_t> GetParamU32(uint8_t id) const;
    ParamResult<int32_t> GetParamInt32(uint8_t id) const;
    ParamResult<int64_t> GetParamInt64(uint8_t id) const;
    ParamResult<uint64_t> GetParamUInt64(uint8_t id) const;
    ParamResult<double> GetParamDouble(uint8_t id) const;
    ParamResult<boost::uuids::uuid> GetParamGuid(uint8_t id) const;
    // A NUL-terminated UTF-16LE text; an unterminated one is logged and gives (0, "").
    // A peer can send such texts at will, so their lines share one process-wide repeat limiter.
    ParamResult<std::wstring> GetParamString(uint8_t id) const;
    ParamResult<std::string> GetParamByteString(uint8_t id) const;

    // The command's participant (248); the zero identifier when absent or not 8 bytes.
    ParticipantIdentifier GetParticipantId() const;
    void SetParticipantId(const ParticipantIdentifier& id);

    void RemoveRoutingParams();
    // "CC=<class> CT=<type>", for log lines.
    std::wstring ToString() const;

    // Process-wide request numbers, never 0; seeded with the process ID times 100000.
    static uint32_t NextRequestId();
    static uint32_t RequestIdSeed(int32_t processId);
    // For tests: where the next NextRequestId counts on from.
    static void ResetRequestIdCounter(uint32_t value);
    // For tests: logs the unterminated texts' summary and starts their window afresh.
    static void FlushParamReadLimiter();

    // Wire form. The writers refuse (CException) a command whose form the count field or a
    // 32-bit length cannot express.
    uint32_t GetSerializedSize() const;
    uint64_t GetSerializedSize64() const;
    ByteArrayTuple Serialize() const;
    // The size Serialize would write, with its checks (CException); then SerializeInto writes
    // exactly that many bytes to `out`, for callers that place the bytes themselves.
    uint32_t GetWritableSize() const;
    void SerializeInto(uint8_t* out) const;
    void SerializeToStream(std::streambuf& out) const;
    // Appends field by field and flushes once at the end; false when the buffer refused bytes.
    bool SerializeToStreamData(CStreamData& out) const;
    // Readers start from an empty command. Deserialize throws on malformed input and accepts
    // (and logs) a tail; TryDeserialize returns the bytes consumed, 0 when malformed.
    void Deserialize(const void* bytes, int32_t length);
    void Deserialize(const ByteArrayTuple& buffer);
    // As Deserialize, but the parameters share `buffer`'s array rather than copy it: for bytes
    // nobody changes afterwards, such as a freshly decrypted message. Any parameter kept keeps
    // the whole array alive.
    void DeserializeShared(const ByteArrayTuple& buffer);
    int32_t TryDeserialize(const void* bytes, int32_t length);
    // TryDeserialize into parameters that share `buffer`'s array, as DeserializeShared.
    int32_t TryDeserializeShared(const ByteArrayTuple& buffer);
    // Exact fit or nothing: an empty command, an empty pointer.
    static BCommand FromBuffer(const ByteArrayTuple& buffer);
    static std::shared_ptr<BCommand> FromBufferShared(const ByteArrayTuple& buffer);

    // Vector parameters: an element list of (4-byte length, bytes) entries, no count.
    // The encoder turns an element into a ByteArrayTuple; an empty range stores nothing.
    template <class Range, class Encoder>
    void AddParamVector(uint8_t id, const Range& elements, Encoder&& encode);
    // The decoder turns an element's bytes into a value; throws CException on a malformed list
    // and passes the decoder's exceptions on.
    template <class Decoder>
    auto GetParamVector(uint8_t id, Decoder&& decode) const;
    // The same for the common element types; these log a malformed list and give (0, {}).
    ParamResult<std::vector<std::wstring>> GetParamVectorOfString(uint8_t id) const;
    ParamResult<std::vector<int32_t>> GetParamVectorOfInt(uint8_t id) const;
    ParamResult<std::vector<int64_t>> GetParamVectorOfINT64(uint8_t id) const;
    ParamResult<std::vector<ByteArrayTuple>> GetParamVectorOfByteArray(uint8_t id) const;

    static ByteArrayTuple SerializeInteger64(int64_t value);
    static int64_t DeserializeInteger64(const ByteArrayTuple& bytes);
    static ByteArrayTuple SerializeBool(bool value);
    static bool DeserializeBool(const ByteArrayTuple& bytes);

    // A settings value under `valueId`, with its type descriptor (8 bytes: the value-type code
    // in the high half) under `descriptorId`. The count is the getter's length or the number of
    // vector elements; a malformed vector throws CException.
    void AddParamAny(uint8_t valueId, const PropertyValue& value, uint8_t descriptorId);
    ParamResult<PropertyValue> GetParamAny(uint8_t valueId, uint8_t descriptorId) const;

private:
    struct Param {
        uint8_t id = 0;
        // The bytes are at `packed` in the command's packed array.
        bool isPacked = false;
        uint32_t length = 0;
        std::shared_ptr<uint8_t[]> shared;
        const uint8_t* borrowed = nullptr;
        union {
            // The bytes when neither shared, borrowed nor packed (and length is not 0).
            uint8_t inlined[InlineParamSize] = {};
            uint32_t packed;
        };
    };

    // The packed array of the parameters' copied bytes. Bytes of a replaced or removed parameter
    // stay unused until the array is next rebuilt (when it is full), so it holds at most about
    // twice the live bytes. Once a GetParam tuple points into it, no byte of it is written again.
    struct PackedBytes {
        std::shared_ptr<uint8_t[]> bytes;
        uint32_t used = 0;
        uint32_t capacity = 0;
        mutable std::atomic<bool> handedOut{false};
    };

    const uint8_t* BytesOf(const Param& param) const
    {
        if (param.borrowed)
            return param.borrowed;
        if (param.shared || param.length == 0)
            return param.shared.get();
        return param.isPacked ? m_packed.bytes.get() + param.packed : param.inlined;
    }
    const Param* Find(uint8_t id) const;
    void Store(Param param);
    // A copy of `length` bytes: in the entry, in the packed array or in an array of its own.
    Param CopiedParam(uint8_t id, const uint8_t* bytes, uint32_t length);
    // Room for `length` more packed bytes; may move the packed parameters to a new array.
    void ReservePacked(uint32_t length);
    // Makes `params` (which may be m_params) this command's parameters with their packed bytes
    // (read from `source`) in a new packed array of this command alone, with `extra` bytes free;
    // `copyBorrowed` copies borrowed bytes too; the entries have room for `spareParams` more.
    void RepackFrom(const std::vector<Param>& params, const uint8_t* source, uint32_t extra, bool copyBorrowed,
                    size_t spareParams = 0);
    static bool IsPackable(uint32_t length) { return length > InlineParamSize && length <= PackedParamSize; }
    template <class T>
    ParamResult<T> GetFixed(uint8_t id) const;
    void Clear();
    // With `owner` (the array `in` points to), the parameters point into it instead of owning copies.
    int32_t ParseEntries(const uint8_t* in, int32_t length, const std::shared_ptr<uint8_t[]>* owner = nullptr);
    void LogTail(const uint8_t* tail, uint32_t length) const;
    uint32_t CheckedSerializedSize() const;
    uint32_t ForEachElement(uint8_t id, const std::function<void(const ByteArrayTuple&)>& visit) const;
    static void AppendElement(std::vector<uint8_t>& list, const ByteArrayTuple& element);
    void StoreElementList(uint8_t id, const std::vector<uint8_t>& list);

    uint8_t m_type = 0;
    // Sorted by id, at most one per id: a command holds few parameters, and one array keeps
    // lookups, copies and parsing to one allocation besides the parameters' bytes.
    std::vector<Param> m_params;
    // The sum of the parameters' lengths, kept as they change: a command's size is asked for on
    // other threads than the one that built it, and a walk would pull every entry across.
    uint64_t m_paramBytes = 0;
    PackedBytes m_packed;
};

// A BCommand for one particular command: Tag::Make() builds it.
template <class Tag>
class Command : public BCommand {
public:
    Command() : BCommand(Tag::Make()) {}
};

// The name of a stream type ("?" for unknown ones), with "StreamType_" in front when asked.
std::wstring StreamTypeName(uint32_t streamType, bool withPrefix);

ByteArrayTuple BCommandToByteArrayTuple(const BCommand& command);
// Throws CException on malformed input.
BCommand ByteArrayTupleToBCommand(const ByteArrayTuple& buffer);

template <class Range, class Encoder>
void BCommand::AddParamVector(uint8_t id, const Range& elements, Encoder&& encode)
{
    std::vector<uint8_t> list;
    for (const auto& element : elements)
        AppendElement(list, encode(element));
    if (!list.empty())
        StoreElementList(id, list);
}

template <class Decoder>
auto BCommand::GetParamVector(uint8_t id, Decoder&& decode) const
{
    using Element = std::decay_t<std::invoke_result_t<Decoder&, const ByteArrayTuple&>>;
    ParamResult<std::vector<Element>> result;
    result.length = ForEachElement(id, [&](const ByteArrayTuple& bytes) { result.value.push_back(decode(bytes)); });
    return result;
}

} // namespace rdhelper
