#include "core/RouterCmd.h"

#include "core/BitScramble.h"
#include "core/CException.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"

#include <boost/format.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

namespace rdhelper {

namespace {

// Answers are matched to requests by command ID, so the IDs must not be guessable from outside.
uint32_t RandomSeed()
{
    uint32_t seed = 0;
    try {
        seed = std::random_device()();
    } catch (const std::exception&) {
        seed = static_cast<uint32_t>(GetMonotonicMilliseconds());
    }
    return seed ? seed : 1;
}

std::atomic<uint32_t>& NextCommandId()
{
    static std::atomic<uint32_t> next{RandomSeed()};
    return next;
}

[[noreturn]] void Fail(const char* text) { throw CException(text); }

} // namespace

RouterCmdHeader RouterCmdHeader::Read(const uint8_t* bytes)
{
    RouterCmdHeader header;
    header.headerLength = ReadLittleEndian<uint16_t>(bytes);
    header.contentKind = ReadLittleEndian<uint16_t>(bytes + 2);
    header.senderId = ReadLittleEndian<uint32_t>(bytes + 4);
    header.targetId = ReadLittleEndian<uint32_t>(bytes + 8);
    header.commandId = ReadLittleEndian<uint32_t>(bytes + 12);
    header.lengthOfData = ReadLittleEndian<uint16_t>(bytes + 16);
    header.offsetToData = ReadLittleEndian<uint16_t>(bytes + 18);
    header.flags = ReadLittleEndian<uint16_t>(bytes + 20);
    header.reserved = ReadLittleEndian<uint16_t>(bytes + 22);
    return header;
}

void RouterCmdHeader::Write(uint8_t* bytes) const
{
    WriteLittleEndian(bytes, headerLength);
    WriteLittleEndian(bytes + 2, contentKind);
    WriteLittleEndian(bytes + 4, senderId);
    WriteLittleEndian(bytes + 8, targetId);
    WriteLittleEndian(bytes + 12, commandId);
    WriteLittleEndian(bytes + 16, lengthOfData);
    WriteLittleEndian(bytes + 18, offsetToData);
    WriteLittleEndian(bytes + 20, flags);
    WriteLittleEndian(bytes + 22, reserved);
}

uint32_t RouterCmd::TakeCommandIds(uint32_t count) { return NextCommandId().fetch_add(count); }

void RouterCmd::SetNextCommandIdForTesting(uint32_t next) { NextCommandId().store(next); }

std::vector<CCommand> RouterCmd::MakeCCommands(const uint8_t* content, uint32_t length, uint32_t targetId,
                                               uint32_t senderId, uint16_t contentKind,
                                               RCmdAckMap::AckHandler handler, std::chrono::milliseconds timeout)
{
    const uint32_t pieces =
        std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{length} + kMaxPieceContent - 1) / kMaxPieceContent));
    // One step for all pieces, so that they carry consecutive IDs whoever else sends.
    const uint32_t firstId = TakeCommandIds(pieces);
    std::vector<CCommand> commands;
    commands.reserve(pieces);
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint32_t offset = i * kMaxPieceContent;
        const uint32_t size = std::min(kMaxPieceContent, length - offset);
        RouterCmdHeader header;
        header.contentKind = contentKind;
        header.senderId = senderId;
        header.targetId = targetId;
        header.commandId = firstId + i;
        header.lengthOfData = static_cast<uint16_t>(size);
        if (i == 0)
            header.flags |= RouterCmdHeader::Flag_FirstPiece;
        if (i == pieces - 1)
            header.flags |= RouterCmdHeader::Flag_LastPiece | (handler ? RouterCmdHeader::Flag_AckRequested : 0);

        CCommand& command = commands.emplace_back(CMD_ROUTERCMD);
        command.AllocateData(RouterCmdHeader::kSize + size);
        header.Write(command.GetData());
        if (size)
            std::memcpy(command.GetData() + RouterCmdHeader::kSize, content + offset, size);
    }
    if (handler)
        RCmdAckMap::AddAckHandler(firstId + pieces - 1, targetId, std::move(handler), timeout);
    return commands;
}

std::vector<CCommand> RouterCmd::MakeCCommandsFromBCommand(const BCommand& command, uint32_t targetId,
                                                           uint32_t senderId, RCmdAckMap::AckHandler handler,
                                                           std::chrono::milliseconds timeout)
{
    const ByteArrayTuple bytes = command.Serialize();
    return MakeCCommands(bytes.data.get(), bytes.length, targetId, senderId, RouterCmdHeader::Content_BCommand,
                         std::move(handler), timeout);
}

bool RouterCmd::AddCCommand(const CCommand& command)
{
    const uint32_t length = command.GetLength();
    const uint8_t* payload = command.GetData();
    if (length < RouterCmdHeader::kSize)
        Fail("Command too short");
    const RouterCmdHeader header = RouterCmdHeader::Read(payload);
    if (header.headerLength < RouterCmdHeader::kSize)
        Fail("Header too short");
    if (header.headerLength > length)
        Fail("Not enough data for header");
    const uint32_t end = uint32_t{header.headerLength} + header.offsetToData + header.lengthOfData;
    if (end > length)
        Fail("Not enough data for offsetToData and lengthOfData");
    const uint8_t* content = payload + header.headerLength + header.offsetToData;

    const bool last = (header.flags & RouterCmdHeader::Flag_LastPiece) != 0;
    if ((header.flags & RouterCmdHeader::Flag_FirstPiece) && last) {
        if (m_finished) {
            DiscardResult();
            Fail("Command already finished");
        }
        m_result.assign(content, content + header.lengthOfData);
        m_finished = true;
    } else if (!AddPiece(header, content)) {
        return false;
    }

    if (end < length)
        RD_LOG(LogLevel::Error, boost::wformat(L"RouterCmd::AddCCommand(): Data remaining (%1% Bytes)") % (length - end));
    return last;
}

bool RouterCmd::AddPiece(const RouterCmdHeader& header, const uint8_t* content)
{
    ChunkState& state = StateOf(header.senderId);
    const uint32_t id = header.commandId;
    if (state.complete) {
        Drop(state);
        Fail("Command already finished");
    }
    if (header.flags & RouterCmdHeader::Flag_FirstPiece) {
        // The first piece of the command under way again: dropped like a repeated later piece
        // rather than restarting, which would lose the command at its next piece.
        if (state.started && id == state.firstId)
            return DropDuplicate(header);
        if (state.started) {
            RD_LOG(LogLevel::Warning, boost::wformat(L"RouterCmd::AddCCommand(): Received beginning of new stream, but "
                                                     L"previous was not finished. Discard old data (%1% Bytes).") %
                                          state.buffer.size());
            Reset(state);
        }
        state.firstId = id;
    } else if (!state.started) {
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"RouterCmd::AddCCommand(): Discard command (%1% Bytes) because first chunk was not received.") %
                   state.buffer.size());
        Drop(state);
        Fail("First chunk is missing from big command");
    } else if (id != state.lastId + 1) {
        // Within the range received so far: a repeat, harmless.
        if (id != state.firstId && id - state.firstId < 65536 && state.lastId - id < 65536)
            return DropDuplicate(header);
        Drop(state);
        Fail("Chunk is missing from big command");
    }

    if (state.buffer.size() + header.lengthOfData > kMaxContentPerSender) {
        RD_LOG(LogLevel::Warning, boost::wformat(L"RouterCmd::AddCCommand(): Discard command (%1% Bytes) of sender %2% "
                                                 L"because it exceeds %3% Bytes.") %
                                      state.buffer.size() % header.senderId % kMaxContentPerSender);
        Drop(state);
        Fail("Big command exceeds the size limit");
    }
    Append(header.senderId, state, content, header.lengthOfData);

    const bool last = (header.flags & RouterCmdHeader::Flag_LastPiece) != 0;
    state.started = true;
    state.lastId = id;
    state.complete = last;
    if (last) {
        // The state stays complete and is dropped by the sender's next piece.
        if (m_finished) {
            DiscardResult();
            Fail("Command already finished");
        }
        // The buffers change places, so that both keep their memory for the next command.
        m_bufferedBytes -= state.buffer.capacity();
        m_result.swap(state.buffer);
        m_bufferedBytes += state.buffer.capacity();
        m_finished = true;
        if (m_bufferedBytes > kMaxBufferedBytes)
            Drop(state);
        else
            Reset(state);
    }
    return true;
}

bool RouterCmd::DropDuplicate(const RouterCmdHeader& header)
{
    RD_LOG(LogLevel::Warning,
           boost::wformat(L"RouterCmd::AddCCommand(): Received duplicate Command. Discard %1% Bytes.") %
               header.lengthOfData);
    return false;
}

void RouterCmd::Append(uint32_t senderId, ChunkState& state, const uint8_t* content, uint32_t length)
{
    std::vector<uint8_t>& buffer = state.buffer;
    const size_t needed = buffer.size() + length;
    if (needed > buffer.capacity()) {
        const size_t grown = std::max<size_t>(needed, std::min<size_t>(2 * buffer.capacity(), kMaxContentPerSender));
        MakeRoom(senderId, grown - buffer.capacity());
        const size_t before = buffer.capacity();
        buffer.reserve(grown);
        m_bufferedBytes += buffer.capacity() - before;
    }
    buffer.insert(buffer.end(), content, content + length);
}

RouterCmd::ChunkState& RouterCmd::StateOf(uint32_t senderId)
{
    const uint64_t now = GetMonotonicMilliseconds();
    auto found = m_pieces.find(senderId);
    if (found == m_pieces.end()) {
        EvictIdle(now);
        if (m_pieces.size() >= kMaxSenders) {
            auto oldest = std::min_element(m_pieces.begin(), m_pieces.end(), [](const auto& a, const auto& b) {
                return a.second.lastActivity < b.second.lastActivity;
            });
            Evict(oldest, L"too many senders");
        }
        found = m_pieces.emplace(senderId, ChunkState{}).first;
    }
    found->second.lastActivity = now;
    return found->second;
}

void RouterCmd::EvictIdle(uint64_t now)
{
    for (auto it = m_pieces.begin(); it != m_pieces.end();) {
        auto next = std::next(it);
        if (it->second.lastActivity + kIdleSenderMs <= now)
            Evict(it, L"idle");
        it = next;
    }
}

void RouterCmd::Evict(Senders::iterator sender, const wchar_t* why)
{
    if (sender->second.started)
        RD_LOG(LogLevel::Warning, boost::wformat(L"RouterCmd::AddCCommand(): Discard command (%1% Bytes) of sender %2%: %3%.") %
                                      sender->second.buffer.size() % sender->first % why);
    m_bufferedBytes -= sender->second.buffer.capacity();
    m_pieces.erase(sender);
}

void RouterCmd::MakeRoom(uint32_t senderId, uint64_t bytes)
{
    while (m_bufferedBytes + bytes > kMaxBufferedBytes) {
        auto victim = m_pieces.end();
        for (auto it = m_pieces.begin(); it != m_pieces.end(); ++it)
            if (it->first != senderId && it->second.buffer.capacity() != 0 &&
                (victim == m_pieces.end() || it->second.lastActivity < victim->second.lastActivity))
                victim = it;
        if (victim == m_pieces.end())
            return;
        Evict(victim, L"too much data held");
    }
}

void RouterCmd::Reset(ChunkState& state)
{
    state.buffer.clear();
    state.firstId = 0;
    state.lastId = 0;
    state.started = false;
    state.complete = false;
}

void RouterCmd::Drop(ChunkState& state)
{
    m_bufferedBytes -= state.buffer.capacity();
    std::vector<uint8_t>().swap(state.buffer);
    Reset(state);
}

void RouterCmd::DiscardResult()
{
    m_result.clear();
    m_finished = false;
}

bool RouterCmd::AddCCommands(const std::vector<CCommand>& commands)
{
    bool finished = false;
    for (const CCommand& command : commands)
        finished = AddCCommand(command);
    return finished;
}

bool RouterCmd::DeserializeBCmd(BCommand& command)
{
    if (!m_finished) {
        RD_LOG(LogLevel::Error, std::wstring(L"RouterCmd::DeserializeBCmd(): command not finished"));
        return false;
    }
    bool parsed = true;
    try {
        command.Deserialize(m_result.data(), static_cast<int32_t>(m_result.size()));
    } catch (const CException&) {
        parsed = false;
    }
    DiscardResult();
    return parsed;
}

bool RouterCmd::DeserializeCCmd(CCommand& command)
{
    bool read = false;
    if (m_finished) {
        uint32_t position = 0;
        read = ReadCCommandRecord(m_result.data(), position, static_cast<uint32_t>(m_result.size()), command);
    } else {
        RD_LOG(LogLevel::Error, std::wstring(L"RouterCmd::DeserializeCCmd(): command not finished"));
    }
    DiscardResult();
    return read;
}

bool RouterCmd::DeserializeCCmds(std::vector<CCommand>& commands)
{
    if (!m_finished) {
        RD_LOG(LogLevel::Error, std::wstring(L"RouterCmd::DeserializeCCmds(): command not finished"));
        DiscardResult();
        return false;
    }
    const uint32_t total = static_cast<uint32_t>(m_result.size());
    commands.reserve(commands.size() + (total + kMaxPieceContent - 1) / kMaxPieceContent);
    bool read = true;
    for (uint32_t position = 0; position < total;) {
        CCommand command;
        if (!ReadCCommandRecord(m_result.data(), position, total, command)) {
            read = false;
            break;
        }
        commands.push_back(std::move(command));
    }
    DiscardResult();
    return read;
}

bool RouterCmd::ReadCCommandRecord(const uint8_t* bytes, uint32_t& position, uint32_t total, CCommand& command)
{
    if (position > total || total - position < 6)
        return false;
    const uint16_t type = ReadLittleEndian<uint16_t>(bytes + position);
    const uint32_t length = ReadLittleEndian<uint32_t>(bytes + position + 2);
    position += 6;
    if (total - position < length)
        return false;
    if (length) {
        command.SetType(type);
        command.AllocateData(length);
        if (CCommand::IsScrambledType(type))
            BitDescrambleCopy(bytes + position, command.GetData(), length);
        else
            std::memcpy(command.GetData(), bytes + position, length);
    } else {
        const uint8_t marks = command.GetMarks();
        const uint32_t sendClass = command.GetSendClass();
        auto attachment = command.GetAttachment();
        command.Assign(type, nullptr, 0);
        command.SetMarks(marks);
        command.SetSendClass(sendClass);
        command.SetAttachment(std::move(attachment));
    }
    position += length;
    return true;
}

} // namespace rdhelper

namespace rdrcmd {

std::vector<rdhelper::CCommand> MakeRouterCommands(const rdhelper::BCommand& command, uint32_t targetId,
                                                   uint32_t senderId, AckCallback callback,
                                                   std::chrono::milliseconds timeout)
{
    rdhelper::RCmdAckMap::AckHandler handler;
    if (callback)
        handler = BindAckWrapper(std::move(callback));
    return rdhelper::RouterCmd::MakeCCommandsFromBCommand(command, targetId, senderId, std::move(handler), timeout);
}

} // namespace rdrcmd
