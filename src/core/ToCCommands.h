// Cuts a command record into the transport commands that carry it through the server network:
// each one a 24-byte routing prefix for the router and a piece of the record, in clear, encrypted
// as a whole with the receiver's RSA key, or piece by piece under the session key. The receiving
// side is SplitCommandReceiver.
#pragma once

#include "core/CCommand.h"
#include "crypto/SessionKey.h"

#include <array>
#include <cstdint>
#include <vector>

namespace rdhelper {

class BCommand;
class CEncryption;

// Filled by the sender and copied unchanged to the head of every piece; the router strips it.
struct CommandRoutingPrefix {
    static constexpr uint32_t Size = 24;
    static constexpr uint8_t KindFirstIdOnly = 0;
    static constexpr uint8_t KindBothIds = 1;

    uint8_t kind = KindFirstIdOnly;
    // The ID the command is sent for (this computer, or the session or client routed for).
    uint32_t firstId = 0;
    // This computer's own ID with KindBothIds, else 0.
    uint32_t secondId = 0;

    static CommandRoutingPrefix For(uint32_t id) { return {KindFirstIdOnly, id, 0}; }
    static CommandRoutingPrefix For(uint32_t id, uint32_t ownId) { return {KindBothIds, id, ownId}; }
    std::array<uint8_t, Size> ToBytes() const;
};

struct SplitLimits {
    // Largest body per transport command in each treatment.
    static constexpr uint32_t MaxPlainBody = CCommand::MaxPayloadLength - CommandRoutingPrefix::Size; // 32744
    static constexpr uint32_t MaxRsaBody = 255 * 128;                                                  // 32640
    static constexpr uint32_t MaxSessionKeyPiece = 0x7C00;                                             // 31744
    static constexpr uint32_t ChecksumSize = 4;
};

// Parameters of the record that steer the split.
constexpr uint8_t ParamDeliveredSessionKey = 43;
constexpr uint8_t ParamSplitEncryption = 249;
// The record type that delivers the session key (in parameter 43) to a partner.
constexpr uint8_t SessionKeyDeliveryType = 4;

// Parameter 249 chooses the treatment: 0 clear; 3 RSA; any other value the session key when one is
// given, else (for 1 only) RSA. A request that cannot be met throws CEncryptionError and sends
// nothing; so does an RSA failure. A record of type 4 carries the session key in parameter 43
// only when it goes out RSA-encrypted, and one that already holds a parameter 43 is never sent
// otherwise. Serialiser errors pass through unchanged. `type` is CMD_BUDDY in every caller; it
// becomes CMD_BUDDY_ENCRYPTED for encrypted pieces.
std::vector<CCommand> ToCCommands(BCommand& record, const CommandRoutingPrefix& prefix, const CEncryption* rsaEncryptor,
                                  const SessionKeyPtr& sessionKey, uint16_t type = CMD_BUDDY);

// Appends the pieces of the session-key treatment: per piece of at most 31744 bytes, the block
// checksum of the zero-padded plain text and the AES-CBC cipher text of it. Always at least one
// piece. Without a prefix the bodies stand alone.
void SplitIntoCCommands(std::vector<CCommand>& out, const uint8_t* bytes, uint32_t length, const SessionKey& sessionKey,
                        const CommandRoutingPrefix* prefix, uint16_t type);

} // namespace rdhelper
