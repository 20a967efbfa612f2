// An account storage request as the connector sends it after a sign-in: a fresh token of the
// account (its command serialised and signed with HMAC-SHA-512) and the store request built and
// serialised for the channel, beside raw HMAC-SHA-512 of the same token bytes and the serialise of
// the same request. Target: within 1.2 times the yardstick's time.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "crypto/AccountServiceToken.h"
#include "crypto/ISecureNetwork.h"
#include "gui/account/AccountTypes.h"
#include "gui/web/AccountStorageProviderConnector.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <memory>

namespace accountstoragerequestbench {
namespace {

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
namespace as = rdgui::accountstorage;

// The channel's part that the request pays for: the command in its byte form.
class SerialisingChannel : public rdencrypt::ISecureNetwork {
public:
    void SendBCommand(uint32_t, const BCommand& command, SendCallback) override { bytes = command.Serialize(); }
    void SendData(uint32_t, uint32_t, const ByteArrayTuple&, SendCallback) override {}
    boost::signals2::connection RegisterBCommandCallback(uint8_t, DataCallback) override { return {}; }
    ByteArrayTuple bytes;
};

ByteArrayTuple Filled(uint32_t length, uint8_t seed)
{
    auto bytes = ByteArrayTuple::Allocate(length);
    for (uint32_t i = 0; i < length; ++i)
        bytes.data.get()[i] = static_cast<uint8_t>(seed + i * 31);
    return bytes;
}

void BM_StorageRequestBesideRawHmacAndSerialise(benchmark::State& state)
{
    const ByteArrayTuple key = Filled(32, 5);
    const ByteArrayTuple value = Filled(2048, 9);
    const auto channel = std::make_shared<SerialisingChannel>();
    const auto connector = rdgui::AccountStorageProviderConnector::Create(
        {[&] { return std::make_shared<rdencrypt::AccountServiceToken>(7001, 99, 3, as::kServiceName, key); },
         [&] { return channel; }});
    boost::uuids::uuid area{};
    area.data[0] = 1;

    // The yardstick's inputs: the same token bytes and the request the connector sends.
    const rdencrypt::AccountServiceToken sample(7001, 99, 3, as::kServiceName, key);
    const ByteArrayTuple tokenData = sample.GetTokenData();
    connector->StoreAccountStorageValue(area, L"connections", value, {});
    BCommand request;
    request.TryDeserialize(channel->bytes.begin(), static_cast<int32_t>(channel->bytes.length));
    uint8_t digest[CryptoPP::SHA512::DIGESTSIZE];

    rdbench::RunPairedBatches(
        state, 64, int64_t(value.length),
        [&] {
            connector->OnLoginStateChanged(rdguibackend::Account::LoggedOut);
            connector->StoreAccountStorageValue(area, L"connections", value, {});
        },
        [&] {
            CryptoPP::HMAC<CryptoPP::SHA512> mac(key.begin(), key.length);
            mac.CalculateDigest(digest, tokenData.begin(), tokenData.length);
            benchmark::DoNotOptimize(digest);
            const ByteArrayTuple bytes = request.Serialize();
            benchmark::DoNotOptimize(bytes.data.get());
        });
    if (channel->bytes.empty())
        state.SkipWithError("nothing was sent");
}

BENCHMARK(BM_StorageRequestBesideRawHmacAndSerialise)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace accountstoragerequestbench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_StorageRequestBesideRawHmacAndSerialise",
          "storage request with a fresh signed token beside raw HMAC-SHA-512 and the serialise", 1.2}});
}
