// Decoding a custom configuration's signature file: DeserializeFromString (base64 and the table of
// texts) on a file of the usual form, beside Crypto++'s Base64Decoder on the same bytes, which
// only decodes. The target is within 1.5 times the yardstick's time.
#include "core/TextConversion.h"
#include "gui/customizable/CustomConfigurationJsonSignature.h"

#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include <stdexcept>
#include <string>

namespace {

// A signature table as the maker's tool writes it: the 256-byte signature in base64 and a few
// descriptive entries, with the line break the file ends in.
std::string SignatureFile()
{
    std::string signature;
    for (int i = 0; i < 256; ++i)
        signature.push_back(static_cast<char>(i * 37 + 11));
    std::string encoded;
    CryptoPP::StringSource(signature, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(encoded), false));
    return rdcustomizable::CustomConfigurationJsonSignature::SerializeToString(
               {{L"signature", rdhelper::Utf8ToWString(encoded)},
                {L"algorithm", L"RSA-PSS-SHA512"},
                {L"keyid", L"configuration-2026"},
                {L"created", L"2026-12-01T00:00:00Z"}}) +
           "\n";
}

const std::string& Input()
{
    static const std::string input = SignatureFile();
    return input;
}

void DecodeOurs(const std::string& input)
{
    rdcustomizable::CustomConfigurationJsonSignature signature;
    if (!signature.DeserializeFromString(input) || signature.GetTable().size() != 4)
        throw std::runtime_error("signature not decoded");
    benchmark::DoNotOptimize(signature);
}

void DecodeCryptoPP(const std::string& input)
{
    std::string decoded;
    CryptoPP::StringSource(input, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    benchmark::DoNotOptimize(decoded);
}

void BM_DecodeOurs(benchmark::State& state)
{
    for (auto _ : state)
        DecodeOurs(Input());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Input().size()));
}
BENCHMARK(BM_DecodeOurs)->Name("SignatureDecode/ours");

void BM_DecodeCryptoPP(benchmark::State& state)
{
    for (auto _ : state)
        DecodeCryptoPP(Input());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Input().size()));
}
BENCHMARK(BM_DecodeCryptoPP)->Name("SignatureDecode/Crypto++ Base64Decoder");

void BM_DecodePaired(benchmark::State& state)
{
    rdbench::RunPairedBatches(
        state, 64, int64_t(Input().size()), [] { DecodeOurs(Input()); }, [] { DecodeCryptoPP(Input()); });
}
BENCHMARK(BM_DecodePaired)->Name("SignatureDecode/paired with Crypto++ Base64Decoder");

} // namespace

BENCHMARK_MAIN();
