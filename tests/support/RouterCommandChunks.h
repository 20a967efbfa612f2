// Router commands as they arrive on a router connection: one CMD_ROUTERCMD chunk behind its
// 24-byte header, and the transport-command records that content kinds 2 and 3 carry.
#pragma once

#include "core/BitScramble.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rdtest {

inline rdhelper::CCommand RouterCommandChunk(uint16_t contentKind, const std::vector<uint8_t>& content,
                                             uint16_t flags, uint32_t commandId, uint32_t senderId,
                                             uint32_t targetId)
{
    rdhelper::RouterCmdHeader header;
    header.contentKind = contentKind;
    header.senderId = senderId;
    header.targetId = targetId;
    header.commandId = commandId;
    header.lengthOfData = static_cast<uint16_t>(content.size());
    header.flags = flags;
    std::vector<uint8_t> payload(rdhelper::RouterCmdHeader::kSize + content.size());
    header.Write(payload.data());
    std::copy(content.begin(), content.end(), payload.begin() + rdhelper::RouterCmdHeader::kSize);
    return rdhelper::CCommand(rdhelper::CMD_ROUTERCMD, payload.data(), static_cast<uint32_t>(payload.size()));
}

// Type, length and the payload, scrambled as on the wire where its type is.
inline std::vector<uint8_t> TransportCommandRecord(const rdhelper::CCommand& command)
{
    std::vector<uint8_t> bytes(6 + command.GetLength());
    rdhelper::WriteLittleEndian(bytes.data(), uint16_t(command.GetType()));
    rdhelper::WriteLittleEndian(bytes.data() + 2, command.GetLength());
    if (rdhelper::CCommand::IsScrambledType(command.GetType()))
        rdhelper::BitScrambleCopy(command.GetData(), bytes.data() + 6, command.GetLength());
    else
        std::copy(command.GetData(), command.GetData() + command.GetLength(), bytes.begin() + 6);
    return bytes;
}

} // namespace rdtest
