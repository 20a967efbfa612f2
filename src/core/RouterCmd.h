// Router commands: content sent to another ID through the routers as CMD_ROUTERCMD transport
// commands, each starting with a 24-byte router header. Content larger than one transport command
// goes in pieces with consecutive command IDs; a RouterCmd object on the receiving side puts each
// sender's pieces together again and hands the content out as a record or transport commands.
#pragma once

#include "core/AckWrapper.h"
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/RCmdAckMap.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rdhelper {

class CRCmdAck;

// At the start of every CMD_ROUTERCMD payload, little-endian. The content follows after
// headerLength + offsetToData bytes.
struct RouterCmdHeader {
    static constexpr uint16_t kSize = 24;

    enum ContentKind : uint16_t {
        Content_BCommand = 1,
        Content_CCommand = 2,
        Content_CCommands = 3,
    };
    static constexpr uint16_t Flag_FirstPiece = 1;
    static constexpr uint16_t Flag_LastPiece = 2;
    // Set together on the last piece when the sender waits for an acknowledgement; a receiver
    // answers when Flag_AnswerRequested is set.
    static constexpr uint16_t Flag_AckRequested = 12;
    static constexpr uint16_t Flag_AnswerRequested = 4;
    // A router or relay without a route answers with a no-route record.
    static constexpr uint16_t Flag_NoRouteAnswerRequested = 8;

    uint16_t headerLength = kSize;
    uint16_t contentKind = Content_BCommand;
    uint32_t senderId = 0;
    uint32_t targetId = 0;
    uint32_t commandId = 0;
    uint16_t lengthOfData = 0;
    uint16_t offsetToData = 0;
    uint16_t flags = 0;
    uint16_t reserved = 0;

    // Both take kSize bytes.
    static RouterCmdHeader Read(const uint8_t* bytes);
    void Write(uint8_t* bytes) const;
};

// A received router command carrying a record, as its handler gets it.
struct tRouterCmd {
    uint32_t senderId = 0;
    uint32_t targetId = 0;
    BCommand command;
    // Empty when the sender asked for no acknowledgement.
    std::shared_ptr<CRCmdAck> ack;
};

class RouterCmd {
public:
    // 24 + 32744 = 32768, the payload limit of a transport command.
    static constexpr uint32_t kMaxPieceContent = CCommand::MaxPayloadLength - RouterCmdHeader::kSize;
    // Bounds of what remote senders can make this object hold: content per sender, senders with
    // state, memory held for all of them together, and how long an idle sender's state is kept.
    static constexpr uint32_t kMaxContentPerSender = 16u << 20;
    static constexpr size_t kMaxSenders = 64;
    static constexpr uint64_t kMaxBufferedBytes = 64u << 20;
    static constexpr uint64_t kIdleSenderMs = 120000;

    // Sending. With a handler, the last piece asks for an acknowledgement and the handler waits in
    // RCmdAckMap under (its command ID, target ID). Empty content still makes one (empty) piece.
    static std::vector<CCommand> MakeCCommands(const uint8_t* content, uint32_t length, uint32_t targetId,
                                               uint32_t senderId, uint16_t contentKind,
                                               RCmdAckMap::AckHandler handler, std::chrono::milliseconds timeout);
    static std::vector<CCommand> MakeCCommandsFromBCommand(const BCommand& command, uint32_t targetId,
                                                           uint32_t senderId, RCmdAckMap::AckHandler handler,
                                                           std::chrono::milliseconds timeout);

    // Receiving. True when this piece finished a router command, whose content must then be
    // taken with one of the Deserialize operations before the next piece is added. Throws
    // CException for a malformed or out-of-sequence piece.
    bool AddCCommand(const CCommand& command);
    bool AddCCommands(const std::vector<CCommand>& commands);

    // Each takes the finished content; none throws, and every path leaves nothing finished.
    bool DeserializeBCmd(BCommand& command);
    // The first record; bytes after it are discarded.
    bool DeserializeCCmd(CCommand& command);
    // Appends every record; those read before a bad one stay in the list.
    bool DeserializeCCmds(std::vector<CCommand>& commands);

    // One transport-command record (16-bit type, 32-bit length, payload scrambled as on the
    // wire) at `position`, which it advances. Marks and send class of `command` are kept.
    static bool ReadCCommandRecord(const uint8_t* bytes, uint32_t& position, uint32_t total, CCommand& command);

    bool IsFinished() const { return m_finished; }
    size_t SenderCount() const { return m_pieces.size(); }
    uint64_t BufferedBytes() const { return m_bufferedBytes; }

    // The process-wide source of command IDs; a test sets where it counts on from.
    static uint32_t TakeCommandIds(uint32_t count);
    static void SetNextCommandIdForTesting(uint32_t next);

private:
    struct ChunkState {
        uint32_t firstId = 0;
        uint32_t lastId = 0;
        std::vector<uint8_t> buffer;
        bool started = false;
        bool complete = false;
        uint64_t lastActivity = 0;
    };
    using Senders = std::map<uint32_t, ChunkState>;

    ChunkState& StateOf(uint32_t senderId);
    void EvictIdle(uint64_t now);
    void Evict(Senders::iterator sender, const wchar_t* why);
    // Evicts other senders, least recently active first, until `bytes` more fit.
    void MakeRoom(uint32_t senderId, uint64_t bytes);
    void Append(uint32_t senderId, ChunkState& state, const uint8_t* content, uint32_t length);
    // Reset keeps the state's memory for its next command; Drop lets it go.
    void Reset(ChunkState& state);
    void Drop(ChunkState& state);
    // False for a repeated piece, which is dropped.
    bool AddPiece(const RouterCmdHeader& header, const uint8_t* content);
    // Logs a repeated piece and returns false.
    static bool DropDuplicate(const RouterCmdHeader& header);
    void DiscardResult();

    Senders m_pieces;
    std::vector<uint8_t> m_result;
    bool m_finished = false;
    // Memory held by the senders' states (capacity, not content).
    uint64_t m_bufferedBytes = 0;
};

} // namespace rdhelper

namespace rdrcmd {

// The router commands of a record; a callback waits for the answer as an error code of the
// "RCommand" category and the answer record. The caller sends the list.
std::vector<rdhelper::CCommand> MakeRouterCommands(const rdhelper::BCommand& command, uint32_t targetId,
                                                   uint32_t senderId, AckCallback callback,
                                                   std::chrono::milliseconds timeout);

} // namespace rdrcmd
