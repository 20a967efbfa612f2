// Buddy transport commands as a router delivers them to a client, the routing prefix already
// removed: a command record's wire form in clear (CMD_BUDDY), RSA-encrypted to the receiver's
// exchange key or under the session key (CMD_BUDDY_ENCRYPTED), cut into pieces as the senders cut
// them. Header-only, so that fuzz targets can use it as well.
#pragma once

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/ToCCommands.h"
#include "crypto/CEncryption.h"
#include "crypto/SessionKey.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace rdtest {

using BuddyBytes = std::vector<uint8_t>;

// Received lengths from which a piece is full, so that more follow.
inline constexpr uint32_t kPlainBuddyPiece = 32728;
inline constexpr uint32_t kRsaBuddyPiece = rdhelper::SplitLimits::MaxRsaBody;
inline constexpr uint32_t kRsaPlainPerBlock = 117;

inline BuddyBytes WireForm(const rdhelper::BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return BuddyBytes(bytes.begin(), bytes.end());
}

// A record of that type whose wire form is exactly `wireLength` bytes (at least 7): one
// parameter 1 of counting bytes.
inline rdhelper::BCommand BuddyOfWireLength(uint8_t type, uint32_t wireLength)
{
    rdhelper::BCommand command(type);
    BuddyBytes value(wireLength - rdhelper::BCommand::HeaderSize - rdhelper::BCommand::EntryHeaderSize);
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = uint8_t(i * 7 + 1);
    command.SetParam(1, value.data(), int32_t(value.size()));
    return command;
}

inline rdhelper::CCommand BuddyPiece(uint16_t type, const uint8_t* bytes, std::size_t length)
{
    return rdhelper::CCommand(type, bytes, uint32_t(length));
}

// Consecutive pieces of the given lengths; the last length repeats for what is left. Always at
// least one piece.
inline std::vector<rdhelper::CCommand> CutBuddy(uint16_t type, const BuddyBytes& bytes,
                                                const std::vector<uint32_t>& lengths)
{
    std::vector<rdhelper::CCommand> pieces;
    std::size_t offset = 0;
    do {
        const uint32_t wanted = lengths[std::min(pieces.size(), lengths.size() - 1)];
        const std::size_t length = std::min<std::size_t>(wanted, bytes.size() - offset);
        pieces.push_back(BuddyPiece(type, bytes.data() + offset, length));
        offset += length;
    } while (offset < bytes.size());
    return pieces;
}

inline std::vector<rdhelper::CCommand> PlainBuddyPieces(const BuddyBytes& wire, uint32_t pieceLength = kPlainBuddyPiece)
{
    return CutBuddy(rdhelper::CMD_BUDDY, wire, {pieceLength});
}

// Session-key pieces as the splitter makes them: per piece of at most 31744 plain bytes, the
// checksum of the zero-padded text and its AES cipher text.
inline std::vector<rdhelper::CCommand> SessionKeyBuddyPieces(const BuddyBytes& wire, const rdhelper::SessionKey& key)
{
    std::vector<rdhelper::CCommand> pieces;
    rdhelper::SplitIntoCCommands(pieces, wire.data(), uint32_t(wire.size()), key, nullptr,
                                 rdhelper::CMD_BUDDY_ENCRYPTED);
    return pieces;
}

// The whole wire form encrypted block by block to the receiver's exchange key (117 plain bytes
// into 128), then cut into pieces of 255 blocks.
inline std::vector<rdhelper::CCommand> RsaBuddyPieces(const BuddyBytes& wire, const rdhelper::CEncryption& toReceiver)
{
    const uint32_t blocks = std::max<uint32_t>(1, uint32_t((wire.size() + kRsaPlainPerBlock - 1) / kRsaPlainPerBlock));
    BuddyBytes buffer(std::max<std::size_t>(wire.size(), std::size_t(blocks) * rdhelper::CEncryption::RsaBlockSize));
    std::copy(wire.begin(), wire.end(), buffer.begin());
    uint32_t length = uint32_t(wire.size());
    if (!toReceiver.RSAEncrypt(buffer.data(), length, uint32_t(buffer.size())))
        throw std::runtime_error("RsaBuddyPieces: RSA encryption failed");
    buffer.resize(length);
    return CutBuddy(rdhelper::CMD_BUDDY_ENCRYPTED, buffer, {kRsaBuddyPiece});
}

// Encrypts to this process's own exchange key (installed with CEncryption::SetPrivateKeys).
inline rdhelper::CEncryption OwnKeyEncryptor()
{
    uint8_t blob[rdhelper::CEncryption::PublicKeyBlobSize];
    uint32_t length = sizeof blob;
    rdhelper::CEncryption encryption;
    if (!rdhelper::CEncryption::ExportPublicKey(0, blob, length) || !encryption.ReadPartnerPublicKey(blob, length))
        throw std::runtime_error("OwnKeyEncryptor: no own exchange key");
    return encryption;
}

} // namespace rdtest
