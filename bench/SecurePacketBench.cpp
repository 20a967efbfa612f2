// A secure packet's round trip between two established in-process connections (the request sealed
// and opened, its empty answer sealed and opened) beside raw Crypto++ AES-GCM on the same two
// bodies: with a mode object per message, with reused ones, and with command records serialized
// and parsed and a fresh IV from a new pool per message. At 32 KiB the round trip should stay
// within 10% of the first yardstick (a mode object per message, as the connection makes a cipher
// per packet): the connection writes the body's wire form straight into the cipher, the payload
// from its own bytes, and opens it in place, draws IVs from a reserve of its own rather than a
// pool per packet and keeps the cipher of its key. The loopback link carries each outer command as
// the bytes a router would and parses what arrives in place, so the request's serialization (one
// copy of the sealed body) is part of the round trip; what is left beyond that (the lock, the send
// queue, the acknowledgement, the dispatch to the handlers, a few small allocations per packet) is
// fixed, not per byte.
#include "core/BCommand.h"
#include "crypto/CipherFactory.h"
#include "crypto/RandomBytes.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkData.h"
#include "../tests/support/LoopbackSecureNetwork.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using GCMEncryption = CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Encryption;
using GCMDecryption = CryptoPP::GCM<CryptoPP::AES, CryptoPP::GCM_2K_Tables>::Decryption;

constexpr uint32_t kTag = 16;
constexpr uint32_t kIV = 12;

// A payload command whose serialized form is `size` bytes.
ByteArrayTuple PayloadOf(uint32_t size)
{
    BCommand payload(42, 77);
    const uint32_t overhead = payload.GetSerializedSize() + BCommand::EntryHeaderSize;
    std::vector<uint8_t> bytes(size > overhead ? size - overhead : 0, 0x5a);
    payload.SetParam(1, bytes.data(), int32_t(bytes.size()));
    return payload.Serialize();
}

struct Pair {
    std::shared_ptr<rdtest::LoopbackLink> link = std::make_shared<rdtest::LoopbackLink>(true);
    std::shared_ptr<rdtest::LoopbackSecureNetwork> client = rdtest::LoopbackSecureNetwork::Create(link, 100, {}, 1);
    std::shared_ptr<rdtest::LoopbackSecureNetwork> server = rdtest::LoopbackSecureNetwork::Create(link, 200, {}, 2);
    std::shared_ptr<rdencrypt::SecureNetworkConnection> connection;

    Pair()
    {
        client->DropDelayedCalls();
        server->DropDelayedCalls();
        server->SetDataHandler(
            [](const rdencrypt::SecureNetworkData& data) { data.ack->SetResult({}, rdrcmd::AckResult_Success); });
        connection = client->Connect(200);
        client->SetRecording(false);
        server->SetRecording(false);
        if (connection->GetState() != rdencrypt::SecureNetworkConnection::StateEstablished)
            throw std::runtime_error("no connection");
    }
    ~Pair()
    {
        client->Close();
        server->Close();
    }
};

void BM_SecurePacketRoundTrip(benchmark::State& state)
{
    static Pair* pair = new Pair;
    const ByteArrayTuple payload = PayloadOf(uint32_t(state.range(0)));
    bool answered = false;
    const auto callback = [&answered](const boost::system::error_code& error, const BCommand&) { answered = !error; };
    for (auto _ : state) {
        answered = false;
        pair->connection->SendSecurePacket(200, cmd::PayloadType_BCommand, payload, pair->client, callback);
        if (!answered)
            throw std::runtime_error("no answer");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The two bodies a round trip seals and opens: the request's with the payload, the answer's empty.
struct RawBodies {
    explicit RawBodies(uint32_t size)
    {
        namespace b = cmd::SecurePacketBodyParam;
        BCommand body(cmd::SecurePacketBody, BCommand::ClassSecureNetwork);
        for (uint8_t id : {b::PayloadType, b::Serial, b::DestinationID, b::SenderID})
            body.SetParamU32(id, 1);
        const uint32_t empty = body.GetSerializedSize();
        body.SetParamBuffer(b::Payload, PayloadOf(size));
        sizes = {body.GetSerializedSize(), empty};
        for (uint32_t n : sizes) {
            plain.emplace_back(n, 0x33);
            sealed.emplace_back(n + kTag);
            opened.emplace_back(n);
        }
        rdencrypt::FillRandomBytes(key, sizeof key);
        rdencrypt::FillRandomBytes(iv, sizeof iv);
    }

    template <class Encryption, class Decryption>
    void Message(size_t i, Encryption& encryption, Decryption& decryption)
    {
        encryption.EncryptAndAuthenticate(sealed[i].data(), sealed[i].data() + sizes[i], kTag, iv, kIV, nullptr, 0,
                                          plain[i].data(), sizes[i]);
        if (!decryption.DecryptAndVerify(opened[i].data(), sealed[i].data() + sizes[i], kTag, iv, kIV, nullptr, 0,
                                         sealed[i].data(), sizes[i]))
            throw std::runtime_error("tag");
    }

    std::vector<uint32_t> sizes;
    std::vector<std::vector<uint8_t>> plain, sealed, opened;
    uint8_t key[32];
    uint8_t iv[kIV];
};

void BM_RawGCMPerMessage(benchmark::State& state)
{
    RawBodies raw(uint32_t(state.range(0)));
    for (auto _ : state) {
        for (size_t i = 0; i < raw.sizes.size(); ++i) {
            GCMEncryption encryption;
            GCMDecryption decryption;
            encryption.SetKeyWithIV(raw.key, sizeof raw.key, raw.iv, kIV);
            decryption.SetKeyWithIV(raw.key, sizeof raw.key, raw.iv, kIV);
            raw.Message(i, encryption, decryption);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_RawGCMReused(benchmark::State& state)
{
    RawBodies raw(uint32_t(state.range(0)));
    GCMEncryption encryption;
    GCMDecryption decryption;
    encryption.SetKeyWithIV(raw.key, sizeof raw.key, raw.iv, kIV);
    decryption.SetKeyWithIV(raw.key, sizeof raw.key, raw.iv, kIV);
    for (auto _ : state)
        for (size_t i = 0; i < raw.sizes.size(); ++i)
            raw.Message(i, encryption, decryption);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// What a round trip cannot do without: per message its body as a command record, serialized,
// sealed under a fresh IV with a mode object set up for it, opened and parsed in place; the
// request's payload parsed in place too.
void BM_RawGCMWithCommands(benchmark::State& state)
{
    namespace b = cmd::SecurePacketBodyParam;
    RawBodies raw(uint32_t(state.range(0)));
    const ByteArrayTuple payload = PayloadOf(uint32_t(state.range(0)));
    for (auto _ : state) {
        for (size_t i = 0; i < raw.sizes.size(); ++i) {
            BCommand body(cmd::SecurePacketBody, BCommand::ClassSecureNetwork);
            for (uint8_t id : {b::PayloadType, b::Serial, b::DestinationID, b::SenderID})
                body.SetParamU32(id, 1);
            if (i == 0)
                body.SetParamBuffer(b::Payload, payload);
            const ByteArrayTuple plain = body.Serialize();
            std::vector<uint8_t> sealed(plain.length + kTag);
            const ByteArrayTuple opened(plain.length, std::make_shared_for_overwrite<uint8_t[]>(plain.length));
            rdencrypt::FillRandomBytes(raw.iv, kIV);
            GCMEncryption encryption;
            GCMDecryption decryption;
            encryption.SetKeyWithIV(raw.key, sizeof raw.key, raw.iv, kIV);
            decryption.SetKeyWithIV(raw.key, sizeof raw.key, raw.iv, kIV);
            encryption.EncryptAndAuthenticate(sealed.data(), sealed.data() + plain.length, kTag, raw.iv, kIV, nullptr,
                                              0, plain.data.get(), plain.length);
            if (!decryption.DecryptAndVerify(opened.data.get(), sealed.data() + plain.length, kTag, raw.iv, kIV,
                                             nullptr, 0, sealed.data(), plain.length))
                throw std::runtime_error("tag");
            BCommand received;
            received.DeserializeShared(opened);
            BCommand message;
            if (i == 0)
                message.DeserializeShared(received.GetParam(b::Payload));
            benchmark::DoNotOptimize(message);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_SecurePacketRoundTrip)->Arg(1024)->Arg(32 * 1024);
BENCHMARK(BM_RawGCMPerMessage)->Arg(1024)->Arg(32 * 1024);
BENCHMARK(BM_RawGCMReused)->Arg(1024)->Arg(32 * 1024);
BENCHMARK(BM_RawGCMWithCommands)->Arg(1024)->Arg(32 * 1024);

} // namespace

BENCHMARK_MAIN();
