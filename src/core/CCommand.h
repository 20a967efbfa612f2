// The transport command: a 16-bit type and a payload of at most 32768 bytes, framed on a byte
// stream with the short V1 header or the numbered V2 header. Every message to and from the routers,
// the master servers and the partners travels as one; the carriers frame and read it.
#pragma once

#include "core/CCommandType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

namespace rdhelper {

// An object that travels with a command inside the process and is never written to the wire.
class CCommandAttachment {
public:
    virtual ~CCommandAttachment() = default;
    virtual std::shared_ptr<CCommandAttachment> Clone() const = 0;
};

// The header record of a framed command; in this order and little-endian it is the V2 header on
// the wire. A V1 frame fills only the first three fields.
struct CCommandHeader {
    uint16_t MagicCode = 0;
    uint16_t CommandType = 0;
    uint32_t Length = 0;
    uint32_t CommandNumber = 0;
    uint32_t AckNumber = 0;
    uint32_t Flags = 0;
    uint32_t Offset = 0;
};

class CCommand {
public:
    static constexpr uint16_t V1Magic = 0x2417;
    static constexpr uint16_t V2Magic = 0x3011;
    static constexpr uint32_t V1HeaderSize = 5;
    static constexpr uint32_t V2HeaderSize = 24;
    static constexpr uint32_t MaxV2DataOffset = 16384;
    static constexpr uint32_t MaxPayloadLength = 32768;
    static constexpr uint16_t MaxV1Type = 127;

    // Types whose payload travels unscrambled (the rotation is ScrambleRotationBits of
    // core/BitScramble.h): cipher text gains nothing from the scramble, and the data streams' bulk
    // traffic is spared the pass. Both ends must agree on this set.
    static constexpr uint16_t UnscrambledTypes[] = {
        CMD_MASTERCOMMAND_ENCRYPTED, CMD_MASTERRESPONSE_ENCRYPTED, CMD_BUDDY_ENCRYPTED, CMD_REQUESTROUTE_ENCRYPTED,
        CMD_DATA_ENCRYPTED,          CMD_DATA3_ENCRYPTED,          CMD_DATA_STREAM,
    };

    static constexpr uint32_t DefaultSendClass = 136;
    static constexpr uint32_t CompressedSendClassBit = 8;

    // Marks: a whole command is both first and last piece.
    static constexpr uint8_t MarkFirstPiece = 1;
    static constexpr uint8_t MarkLastPiece = 2;
    static constexpr uint8_t MarkSwitch = 4;
    static constexpr uint8_t MarksWhole = MarkFirstPiece | MarkLastPiece;

    // Flags of the V2 header.
    static constexpr uint32_t FlagNumbered = 1;
    static constexpr uint32_t FlagAckValid = 2;
    static constexpr uint32_t FlagSwitch = 4;
    static constexpr uint32_t FlagFirstPiece = 8;
    static constexpr uint32_t FlagLastPiece = 16;

    CCommand() = default;
    explicit CCommand(uint16_t type) : m_type(type) {}
    CCommand(uint16_t type, const uint8_t* bytes, uint32_t length);
    CCommand(const CCommand& other);
    CCommand(CCommand&& other) noexcept;
    CCommand& operator=(const CCommand& other);
    CCommand& operator=(CCommand&& other) noexcept;
    ~CCommand() = default;

    void Swap(CCommand& other) noexcept;

    // Replaces type and payload (copying `length` bytes) and resets send class, marks and
    // attachment.
    void Assign(uint16_t type, const uint8_t* bytes, uint32_t length);
    // Replaces the payload with an uninitialised one of `length` bytes (0 keeps the current
    // length) for the caller to fill, in the current storage when it is large enough; returns the
    // length.
    uint32_t AllocateData(uint32_t length);
    // Assign without the copy: the payload is `length` uninitialised bytes (none for 0) for the
    // caller to fill, in the current storage when it is large enough. Readers fill one command
    // again and again with it.
    uint8_t* AssignUninitialised(uint16_t type, uint32_t length);

    uint16_t GetType() const { return m_type; }
    void SetType(uint16_t type) { m_type = type; }
    uint32_t GetLength() const { return m_length; }
    const uint8_t* GetData() const { return m_data.get(); }
    uint8_t* GetData() { return m_data.get(); }

    uint32_t GetSendClass() const { return m_sendClass; }
    void SetSendClass(uint32_t sendClass) { m_sendClass = sendClass; }
    const std::shared_ptr<CCommandAttachment>& GetAttachment() const { return m_attachment; }
    void SetAttachment(std::shared_ptr<CCommandAttachment> attachment) { m_attachment = std::move(attachment); }

    uint8_t GetMarks() const { return m_marks; }
    void SetMarks(uint8_t marks) { m_marks = marks; }
    bool IsSwitchMarked() const { return (m_marks & MarkSwitch) != 0; }
    // V2 flag bits 2 to 4 from the marks, and back (marks bits 3 to 7 are kept).
    uint32_t MarksToHeaderFlags() const;
    void SetMarksFromHeaderFlags(uint32_t flags);

    bool IsMeetingControl() const { return IsMeetingControlType(m_type); }

    static bool IsNumberedType(uint16_t type);
    static bool IsMeetingControlType(uint16_t type);
    static bool IsStreamOrProtectedType(uint16_t type);
    // Whether the payload of `type` travels scrambled on the wire.
    static bool IsScrambledType(uint16_t type);

    size_t GetV1FrameSize() const { return size_t{m_length} + V1HeaderSize; }

    // The writers throw CException for a payload above MaxPayloadLength, for a V1 type above
    // MaxV1Type, and when the stream takes fewer bytes than it was given.
    void WriteV1(std::streambuf& stream) const;
    // Appends the V1 frame to `buffer`.
    void WriteV1ToBuffer(std::vector<uint8_t>& buffer) const;
    static void WriteV1Header(std::streambuf& stream, uint16_t type, uint32_t length);
    static void WriteV2Header(std::streambuf& stream, uint16_t type, uint32_t length, uint32_t commandNumber,
                              uint32_t ackNumber, uint32_t flags);
    // The payload as it goes on the wire (scrambled for a scrambled type); the command stays clear.
    void WritePayload(std::streambuf& stream) const;
    // The same into `GetLength()` bytes that the caller has reserved.
    void WritePayload(uint8_t* destination) const;

private:
    void Reset() noexcept;
    // Makes room for `length` bytes, keeping storage that is large enough; 0 releases it.
    void Reserve(uint32_t length);

    uint16_t m_type = 0;
    uint32_t m_length = 0;
    uint32_t m_capacity = 0;
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_sendClass = DefaultSendClass;
    std::shared_ptr<CCommandAttachment> m_attachment;
    uint8_t m_marks = MarksWhole;
};

inline void swap(CCommand& a, CCommand& b) noexcept { a.Swap(b); }

namespace detail {
// CCommand::UnscrambledTypes as bits 0 to 127, looked up once per frame.
inline constexpr std::array<uint64_t, 2> UnscrambledBitmap = [] {
    std::array<uint64_t, 2> bitmap{};
    for (uint16_t type : CCommand::UnscrambledTypes) {
        if (type >= 128)
            throw "an unscrambled type above the bitmap";
        bitmap[type >> 6] |= uint64_t{1} << (type & 63);
    }
    return bitmap;
}();
} // namespace detail

inline uint8_t* CCommand::AssignUninitialised(uint16_t type, uint32_t length)
{
    if (length == 0 || !m_data || m_capacity < length)
        Reserve(length);
    m_type = type;
    m_length = length;
    m_sendClass = DefaultSendClass;
    m_attachment.reset();
    m_marks = MarksWhole;
    return m_data.get();
}

inline uint32_t CCommand::MarksToHeaderFlags() const
{
    return ((m_marks & MarkSwitch) ? FlagSwitch : 0) | ((m_marks & MarkFirstPiece) ? FlagFirstPiece : 0) |
           ((m_marks & MarkLastPiece) ? FlagLastPiece : 0);
}

inline bool CCommand::IsScrambledType(uint16_t type)
{
    return type >= 128 || ((detail::UnscrambledBitmap[type >> 6] >> (type & 63)) & 1) == 0;
}

// Bit 3 of a send class asks the data streams for compressed transfer.
inline bool IsCompressedSendClass(uint32_t sendClass) { return (sendClass & CCommand::CompressedSendClassBit) != 0; }

} // namespace rdhelper
