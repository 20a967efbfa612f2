// Turns the bytes of one incoming data stream back into command records. The stream manager gives
// each packet's payload to Append and drains GetNextCommand; a command may span packets and comes
// out as soon as its last byte is there. The stream buffer inflates the bytes of a compressed stream.
#pragma once

#include "core/BCommand.h"
#include "core/CStreamData.h"

#include <cstdint>
#include <memory>

namespace rdhelper {

class LogRepeatLimiter;

class BCommandStreamReader {
public:
    // Marker requests that the owner ORs in from the stream packet headers.
    static constexpr uint16_t FlagStartMark = 1;
    static constexpr uint16_t FlagEndMark = 2;
    // Bits of parameter 244 of a command handed out.
    static constexpr uint16_t MarkerStart = 1;
    static constexpr uint16_t MarkerStreamDrained = 2;

    // A partner decides the lengths it announces: a parameter or command longer than these is
    // never waited for. The stream is reset and the violation logged instead.
    static constexpr uint32_t DefaultMaxParamLength = 32u << 20;
    static constexpr uint32_t DefaultMaxCommandSize = 64u << 20;
    // A sender ends every command at a flush point, which costs at least four bytes of a compressed
    // stream, so a stream never carries more commands than bytes. Deflate turns a byte into up to
    // about a thousand, and every two bytes can be an empty command: each byte appended allows one
    // command, and a command past what the bytes allowed resets the stream as a violation. What is
    // not used is kept up to this many commands, for the packets appended before a drain.
    static constexpr uint32_t MaxCommandCredit = 1u << 18;

    explicit BCommandStreamReader(std::shared_ptr<CStreamData> stream,
                                  uint32_t maxParamLength = DefaultMaxParamLength,
                                  uint32_t maxCommandSize = DefaultMaxCommandSize);
    ~BCommandStreamReader();
    BCommandStreamReader(const BCommandStreamReader&) = delete;
    BCommandStreamReader& operator=(const BCommandStreamReader&) = delete;

    // Buffers the bytes (inflating them on a compressed stream). Returns false when the buffer
    // refused them (damaged compressed data, bytes behind the end of a finished compressed
    // stream, or more than it may hold): the stream has then been reset and the failure logged.
    // The commands of a compressed stream that ends in these bytes still come out.
    bool Append(const void* bytes, uint32_t count);
    // The next complete command, or an empty pointer when the buffered bytes do not complete one.
    // With `drained`, also whether the buffer was left empty: no further command can come out
    // before more bytes are appended, so a caller draining the stream can stop without asking again.
    std::shared_ptr<BCommand> GetNextCommand(bool* drained = nullptr);
    // As GetNextCommand, into `command`; false when no command is complete. The command it
    // replaces gives its parameter array to the next command read, so an owner that passes the
    // same object each time allocates no array per command.
    // With `partialBytes`, also PartialCommandBytes as the call leaves the reader; when that is 0,
    // the buffer's spare room goes back, as by PartialCommandBytesReleasingRoom.
    bool GetNextCommand(BCommand& command, bool* drained, uint64_t* partialBytes = nullptr);
    // Append, then GetNextCommand, under one taking of the lock, for an owner that drains after
    // every append. A refusal is logged as by Append and yields no command.
    bool AppendAndGetNext(const void* bytes, uint32_t count, BCommand& command, bool* drained,
                          uint64_t* partialBytes = nullptr);
    // Restarts decompression and drops held bytes and the partial command; the flags stay.
    void Reset();
    // Drops held bytes and the partial command but keeps the decompression state.
    void Clear();
    // What the partial command holds: its buffered bytes and the parameters already taken.
    uint64_t PartialCommandBytes() const;
    // PartialCommandBytes; when that is 0, the buffer's spare room goes back under the same lock.
    uint64_t PartialCommandBytesReleasingRoom();
    // Empties a command but keeps its parameter array, for an owner that keeps the object.
    static void EmptyKeepingRoom(BCommand& command, uint8_t type = 0);

    void AddFlags(uint16_t flags);
    uint16_t GetFlags() const;

    const std::shared_ptr<CStreamData>& GetStream() const { return m_stream; }

private:
    enum State : int32_t {
        ExpectCommandHeader = 0,
        ExpectParamHeader = 1,
        ExpectParamData = 2,
    };
    // What one reading step achieved.
    enum class Step { NeedMore, Continue, Complete };

    class ChunkSource;

    // With the stream buffer's lock held by `stream`. The reading steps take either the held
    // buffer or a ChunkSource over it.
    bool AppendHeld(CStreamData::Held& stream, const void* bytes, uint32_t count, int32_t& error);
    template <class Source>
    bool NextCommandFrom(Source& stream, BCommand& command, bool* drained);
    template <class Source>
    Step ReadCommandHeader(Source& stream);
    template <class Source>
    Step ReadParamHeader(Source& stream);
    template <class Source>
    Step ReadParamData(Source& stream);
    Step ParamDone();
    void FinishCommand(bool drained, BCommand& command);
    uint64_t PartialHeld(const CStreamData::Held& stream) const;
    // PartialHeld, giving back the spare room when it is 0.
    uint64_t SettledPartial(CStreamData::Held& stream);
    // Drops the partial command and resets the reading state.
    void ClearReadingState();
    void ResetReadingState();
    template <class Source>
    void ResetAfterViolation(Source& stream);
    void LogRefused(uint32_t count, int32_t error);

    const std::shared_ptr<CStreamData> m_stream;
    const uint32_t m_maxParamLength;
    const uint32_t m_maxCommandSize;
    // The partner can make every packet a violation.
    const std::unique_ptr<LogRepeatLimiter> m_logLimiter;

    // Guarded by the stream buffer's lock, taken once per call through CStreamData::Held.
    // The partial command between calls.
    BCommand m_command;
    // Where the command being read is built: m_command, or during a call the caller's object.
    BCommand* m_building = &m_command;
    uint8_t m_paramsLeft = 0;
    State m_state = ExpectCommandHeader;
    uint8_t m_paramId = 0;
    uint32_t m_paramLength = 0;
    // Serialised size of the partial command so far, checked against m_maxCommandSize.
    uint64_t m_commandSize = 0;
    // Commands the appended bytes still allow (MaxCommandCredit).
    uint32_t m_commandCredit = 0;
    uint16_t m_flags = 0;
    uint8_t m_pendingStartMark = 1;
};

} // namespace rdhelper
