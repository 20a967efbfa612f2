// Sequences of Control_IPCAuth (and stray commands) as the service reads them before a peer has
// authenticated: each record of the input is a kind byte and up to 16 bytes, sent as a stray
// command, a challenge, an answer with those bytes, or the genuine answer to the service's
// challenge (with the client's or, wrongly, the service's constant). The service must authenticate
// exactly when a genuine client answer follows its challenge, and every failure must close.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "ipc/IpcHandshake.h"
#include "ipc/IpcServiceHandshake.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using rdhelper::BCommand;
using namespace rdinterprocessbase;

constexpr std::size_t kAuthFuzzMaxSteps = 12;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    IpcServiceHandshake handshake(1000, 77);
    std::optional<BCommand> challengeSent;
    for (std::size_t step = 0; step < kAuthFuzzMaxSteps && input.Has(1); ++step) {
        const uint8_t kind = input.Byte();
        size_t got = 0;
        const uint8_t* bytes = input.Take(kind >> 4, got);
        BCommand command = MakeIpcControl(IpcControl::IPCAuth);
        bool genuine = false;
        switch (kind & 7) {
        case 0:
            command = BCommand(bytes && got ? bytes[0] : 3, BCommand::ClassIpcControl);
            break;
        case 1:
            command.SetParam(IpcAuthParam::Challenge, bytes, static_cast<int32_t>(got));
            break;
        case 2:
        case 3:
            command.SetParam(IpcAuthParam::Answer, bytes, static_cast<int32_t>(got));
            break;
        default:
            if (challengeSent) {
                const bool client = (kind & 7) != 7;
                const IpcDigest digest =
                    IpcAuthAnswer(challengeSent->GetParam(IpcAuthParam::Challenge),
                                  GetIpcAuthConstant(client ? IpcAuthConstantKind::Client : IpcAuthConstantKind::Service));
                command.SetParam(IpcAuthParam::Answer, digest.data(), int32_t(digest.size()));
                genuine = client;
            }
        }
        const int32_t before = handshake.GetAuthStatus();
        const bool isAuth = command.GetType() == IpcControl::IPCAuth &&
                            command.GetParamU8(BCommand::ParamCommandClass).value == BCommand::ClassIpcControl;
        const auto outcome = handshake.ReceiveBeforeAuthentication(command);
        if (before == IpcServiceHandshake::AuthNotStarted && isAuth) {
            // The opening message of any content is answered with an answer and a challenge.
            if (outcome.close || outcome.send.size() != 1 || outcome.send[0].GetParam(IpcAuthParam::Answer).length != 16 ||
                outcome.send[0].GetParam(IpcAuthParam::Challenge).length != kIpcChallengeLength ||
                handshake.GetAuthStatus() != IpcServiceHandshake::AuthChallengeSent)
                std::abort();
            challengeSent = outcome.send[0];
            continue;
        }
        // Only the genuine answer to the challenge sent passes (no other bytes share its digest).
        const bool passes = before == IpcServiceHandshake::AuthChallengeSent && isAuth && genuine;
        if (passes != handshake.IsAuthenticated() || passes == outcome.close || !outcome.send.empty())
            std::abort();
        if (!passes && handshake.GetAuthStatus() != IpcServiceHandshake::AuthFailed)
            std::abort();
        // Authenticated or failed, the exchange is over.
        return 0;
    }
    return 0;
}
