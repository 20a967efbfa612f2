// Sealing the stored cloud-storage connections as the access manager does before a store: a
// 64 KiB document as the writer gives it in UTF-8, encrypted with the connections key in GCM
// through the key store (a fresh IV drawn each time), beside raw Crypto++ AES-GCM of the same
// bytes with a counting IV. Target: within 1.2 times the yardstick's time.
#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "crypto/StoredDataEncryption.h"
#include "gui/web/CloudStorageAccessManagerImpl.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>

#include <cstring>
#include <string>

namespace cloudstorageconnectionsencryptbench {
namespace {

namespace cs = rdgui::CloudStorage;

// As many connections as fit into 64 KiB of document, with token-like texts.
std::wstring Document()
{
    cs::CloudStorageAuthentications list;
    for (int i = 0; list.size() < cs::accessmanager::kMaxConnections; ++i)
        list.push_back({L"provider-" + std::to_wstring(i), std::wstring(700, wchar_t(L'a' + i % 26)),
                        std::wstring(300, wchar_t(L'A' + i % 26))});
    std::wstring document = cs::SerializeCloudStorageAuthentications(list);
    document.resize(64 * 1024 - 1, L' ');
    return document;
}

void BM_ConnectionsSealBesideRawAesGcm(benchmark::State& state)
{
    const std::wstring document = Document();
    const std::string utf8 = rdhelper::WStringToUtf8(document);
    const rdencrypt::StoredDataKeyHandle key(false, false);
    uint8_t rawKey[16];
    for (int i = 0; i < 16; ++i)
        rawKey[i] = uint8_t(i * 7 + 1);
    uint8_t iv[12] = {};
    std::string sealed(utf8.size() + 16, '\0');
    uint32_t counter = 0;

    rdbench::RunPairedBatches(
        state, 16, int64_t(utf8.size()),
        [&] {
            const rdhelper::ByteBuffer out = cs::SealCloudStorageDocument(key, utf8);
            benchmark::DoNotOptimize(out.GetData().get());
        },
        [&] {
            ++counter;
            std::memcpy(iv, &counter, sizeof(counter));
            CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
            gcm.SetKeyWithIV(rawKey, sizeof rawKey, iv, sizeof iv);
            gcm.ProcessData(reinterpret_cast<uint8_t*>(sealed.data()), reinterpret_cast<const uint8_t*>(utf8.data()),
                            utf8.size());
            gcm.TruncatedFinal(reinterpret_cast<uint8_t*>(sealed.data()) + utf8.size(), 16);
            benchmark::DoNotOptimize(sealed.data());
        });
}

BENCHMARK(BM_ConnectionsSealBesideRawAesGcm)->Unit(benchmark::kMicrosecond)->MinTime(2)->UseRealTime();

} // namespace
} // namespace cloudstorageconnectionsencryptbench

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return rdbench::RunWithTargets(
        argc, argv,
        {{"BM_ConnectionsSealBesideRawAesGcm", "64 KiB connections document sealed beside raw Crypto++ AES-GCM", 1.2}});
}
