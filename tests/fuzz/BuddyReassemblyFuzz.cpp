// Feeds buddy pieces into the keep-alive channel handler of one connection. Each chunk of the
// input is a mode byte, a 16-bit length and that many bytes: the mode's low bits send them as a
// plain piece, as an encrypted piece as given, or wrapped by this target in the session-key or
// the RSA form so that decrypted data reaches the reassembly; its high bit stretches the piece to
// a full one. The pending data must never pass its limit.
#include "../support/BuddyCommands.h"
#include "../support/MasterKeyPairs.h"
#include "../support/SilentRemoteSession.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "network/CInterProcessNetwork.h"
#include "network/CProcessCommandHandlerKeepAliveClient.h"
#include "network/NetworkSingletons.h"
#include "../support/QuietLogging.h"
#include "StrandPool.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

namespace {

using Handler = rdnetwork::CProcessCommandHandlerKeepAliveClient;

constexpr rdnetwork::SessionKeyBytes kSessionKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// RSA wrapping is slow: only short pieces get it.
constexpr uint32_t kMaxRsaWrapped = 4 * rdtest::kRsaPlainPerBlock;

std::vector<rdhelper::CCommand> Pieces(uint8_t mode, const rdtest::BuddyBytes& bytes)
{
    static const rdhelper::CEncryption ownKey = rdtest::OwnKeyEncryptor();
    switch (mode & 3) {
    case 0: return {rdtest::BuddyPiece(rdhelper::CMD_BUDDY, bytes.data(), bytes.size())};
    case 1: return {rdtest::BuddyPiece(rdhelper::CMD_BUDDY_ENCRYPTED, bytes.data(), bytes.size())};
    case 2: return rdtest::SessionKeyBuddyPieces(bytes, kSessionKey);
    default:
        if (bytes.size() > kMaxRsaWrapped)
            return {};
        return rdtest::RsaBuddyPieces(bytes, ownKey);
    }
}

// Waits until what was posted to the I/O worker before has run.
void DrainWorker()
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&done] { done.set_value(); });
    done.get_future().wait();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdtest::SwitchLoggingOff();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey),
                                          rdtest::TestSignaturePrivateKey, sizeof(rdtest::TestSignaturePrivateKey));
    rdnetwork::SessionKeyInstance.Set(std::make_shared<const rdnetwork::SessionKeyBytes>(kSessionKey));
    rdnetwork::InterProcessNetworkInstance.Set(std::make_shared<rdnetwork::CInterProcessNetwork>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SilentRemoteSession session;
    Handler handler(session, nullptr, nullptr, nullptr, nullptr, nullptr);
    size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t mode = data[at];
        uint32_t length = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
        at += 3;
        length = std::min<uint32_t>({length, uint32_t(size - at), rdhelper::CCommand::MaxPayloadLength});
        rdtest::BuddyBytes bytes(data + at, data + at + length);
        at += length;
        if (mode & 0x80)
            bytes.resize(std::min<size_t>(std::max<size_t>(bytes.size(), Handler::kPlainFullPiece + (mode & 0x3c)),
                                          rdhelper::CCommand::MaxPayloadLength),
                         0xff);
        for (const rdhelper::CCommand& piece : Pieces(mode, bytes)) {
            handler.ProcessBuddyCommand(piece, (mode & 0x40) ? -1 : 1);
            if (handler.PendingBuddyLength() > Handler::kMaxPendingBuddyData)
                std::abort();
        }
    }
    // A router ping (type 35) arms the handler's ping timer on the I/O worker: its cancellation,
    // and the strand work that follows it, run before the handler goes.
    handler.CancelHandlerTimers();
    DrainWorker();
    DrainWorker();
    // What the input forwarded waits for processes that never connect; dropped here, by the input
    // that queued it, so that the queues do not fill the heap that every leak check scans.
    rdnetwork::InterProcessNetworkInstance.Get()->Stop();
    return 0;
}
