// The partner's side of the first session-key negotiation, for a test that plays the other end of
// a session byte by byte: it acts as the initiator, sends the key request built field by field
// from the layout (not with the program's own writer), and waits for the program's answer.
// After a confirmation its cipher talks to the program: Crypt encrypts what the partner sends,
// Crypt2 decrypts what the program sends.
//
// It signs with this process's own legacy signing key (installed from `ownExchangePrivateKey` and
// `ownSignaturePrivateKey` when given, else whatever CEncryption::SetPrivateKeys set last); the
// program must know the public half of that key for the partner's ID, from the master's
// GetSignatureKey answer or the connection request.
#pragma once

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "network/NegotiateEncryptionV1.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

class PartnerEncryptionV1 {
public:
    using Send = std::function<void(const rdhelper::CCommand&)>;
    // The program's next command; none once the link has ended or the caller's wait ran out.
    using Receive = std::function<std::optional<rdhelper::CCommand>()>;

    struct Keys {
        // The program's legacy exchange key, the public blob the master hands out for it.
        std::vector<uint8_t> programPublicKey;
        std::vector<uint8_t> ownExchangePrivateKey;
        std::vector<uint8_t> ownSignaturePrivateKey;
    };

    struct Options {
        std::string confirmationText = rdnetwork::NegotiateEncryptionV1::kDefaultConfirmationText;
        // Changes the 532 request bytes just before they go out (a tampering test).
        std::function<void(std::vector<uint8_t>&)> alterRequest;
    };

    struct Result {
        // 94 the program confirmed, 95 it refused; 0 when the link gave no answer, or the request
        // could not be made (see `error`).
        uint16_t answer = 0;
        std::string error;
        std::shared_ptr<rdhelper::CAESEncryption> sessionKey;
        // What else the program sent while the partner waited, in order.
        std::vector<rdhelper::CCommand> passedOver;

        bool Confirmed() const { return answer == rdnetwork::EncryptionNegotiation::kCmdConfirmEncryption; }
    };

    static Result Run(const Send& send, const Receive& receive, const Keys& keys)
    {
        return Run(send, receive, keys, Options());
    }

    static Result Run(const Send& send, const Receive& receive, const Keys& keys, const Options& options)
    {
        Result result;
        if (!keys.ownExchangePrivateKey.empty() &&
            !rdhelper::CEncryption::SetPrivateKeys(
                keys.ownExchangePrivateKey.data(), uint32_t(keys.ownExchangePrivateKey.size()),
                keys.ownSignaturePrivateKey.data(), uint32_t(keys.ownSignaturePrivateKey.size()))) {
            result.error = "own private keys not readable";
            return result;
        }
        auto cipher = std::make_shared<rdhelper::CAESEncryption>();
        std::vector<uint8_t> request;
        if (!BuildRequest(*cipher, keys.programPublicKey, options.confirmationText, request, result.error))
            return result;
        if (options.alterRequest)
            options.alterRequest(request);
        send(rdhelper::CCommand(rdnetwork::EncryptionNegotiation::kCmdRequestEncryption, request.data(),
                                uint32_t(request.size())));
        while (const std::optional<rdhelper::CCommand> command = receive()) {
            const uint16_t type = command->GetType();
            if (type == rdnetwork::EncryptionNegotiation::kCmdConfirmEncryption ||
                type == rdnetwork::EncryptionNegotiation::kCmdEncryptionRequestFailed) {
                result.answer = type;
                if (result.Confirmed())
                    result.sessionKey = cipher;
                return result;
            }
            result.passedOver.push_back(*command);
        }
        return result;
    }

    // The 532-byte request: mode 1, 256 key bits, the envelope length, the envelope over the two
    // key units (outgoing at 0, incoming at 76, 152 bytes in all), the confirmation text
    // encrypted with the outgoing key stream in bytes 524 to 528.
    static bool BuildRequest(rdhelper::CAESEncryption& cipher, const std::vector<uint8_t>& programPublicKey,
                             const std::string& confirmationText, std::vector<uint8_t>& request, std::string& error)
    {
        if (!cipher.ReadPartnerPublicKey(programPublicKey.data(), uint32_t(programPublicKey.size()))) {
            error = "the program's public key is not readable";
            return false;
        }
        cipher.GenerateKeys();
        request.assign(532, 0);
        uint8_t* envelope = request.data() + 12;
        uint32_t room = 48;
        uint32_t room2 = 48;
        if (!cipher.GetKey(envelope, room) || !cipher.GetKey2(envelope + 76, room2)) {
            error = "no key units";
            return false;
        }
        uint32_t length = 152;
        if (cipher.EncryptAndSign(envelope, length, 512) != rdhelper::CEncryption::EnvelopeEncrypted) {
            error = "encrypting and signing failed";
            return false;
        }
        rdhelper::WriteLittleEndian<uint32_t>(request.data(), 1);
        rdhelper::WriteLittleEndian<uint32_t>(request.data() + 4, 256);
        rdhelper::WriteLittleEndian<uint32_t>(request.data() + 8, length);
        uint8_t* confirmation = request.data() + 524;
        std::copy_n(confirmationText.begin(), std::min<std::size_t>(confirmationText.size(), 4), confirmation);
        cipher.Crypt(confirmation, 5, 0);
        return true;
    }
};

} // namespace rdtest
