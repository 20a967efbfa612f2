// Cutting 1 MiB into session-key pieces (zero-padded, block checksum, AES-128-CBC in place) beside
// the same work done directly with Crypto++'s AES and CRC-32C on one buffer; and the clear split
// beside memcpy.
#include "core/BCommand.h"
#include "core/ToCCommands.h"
#include "crypto/SessionKey.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/crc.h>
#include <cryptopp/modes.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr uint32_t Size = 1 << 20;
constexpr uint32_t Piece = rdhelper::SplitLimits::MaxSessionKeyPiece;

std::vector<uint8_t> Input()
{
    std::vector<uint8_t> bytes(Size);
    std::iota(bytes.begin(), bytes.end(), uint8_t(0));
    return bytes;
}

void BM_SplitIntoCCommands(benchmark::State& state)
{
    const auto input = Input();
    const auto key = rdhelper::CreateSessionKey();
    const auto prefix = rdhelper::CommandRoutingPrefix::For(1, 2);
    for (auto _ : state) {
        std::vector<rdhelper::CCommand> out;
        rdhelper::SplitIntoCCommands(out, input.data(), Size, *key, &prefix, rdhelper::CMD_BUDDY_ENCRYPTED);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
}
BENCHMARK(BM_SplitIntoCCommands);

void BM_CryptoppAesCbcAndCrc32c(benchmark::State& state)
{
    const auto input = Input();
    const auto key = rdhelper::CreateSessionKey();
    const uint8_t iv[16] = {};
    std::vector<uint8_t> work(Size + 16);
    for (auto _ : state) {
        std::memcpy(work.data(), input.data(), Size);
        for (uint32_t offset = 0; offset < Size; offset += Piece) {
            const uint32_t length = std::min(Piece, Size - offset);
            const uint32_t padded = (length + 15) / 16 * 16;
            std::memset(work.data() + offset + length, 0, padded - length);
            // Its start and final inversions cost nothing beside the bytes.
            CryptoPP::CRC32C crc;
            crc.Update(work.data() + offset, padded);
            uint32_t checksum;
            crc.Final(reinterpret_cast<CryptoPP::byte*>(&checksum));
            benchmark::DoNotOptimize(checksum);
            CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption aes(key->data(), key->size(), iv);
            aes.ProcessData(work.data() + offset, work.data() + offset, padded);
        }
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
}
BENCHMARK(BM_CryptoppAesCbcAndCrc32c);

void BM_ToCCommandsClear(benchmark::State& state)
{
    rdhelper::BCommand record(7);
    const auto input = Input();
    record.SetParam(1, input.data(), int32_t(Size));
    const auto prefix = rdhelper::CommandRoutingPrefix::For(1);
    for (auto _ : state) {
        auto out = rdhelper::ToCCommands(record, prefix, nullptr, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
}
BENCHMARK(BM_ToCCommandsClear);

void BM_MemcpyTwice(benchmark::State& state)
{
    // Serialising once and copying into the pieces once: two copies of every byte.
    const auto input = Input();
    std::vector<uint8_t> serialized(Size), pieces(Size);
    for (auto _ : state) {
        std::memcpy(serialized.data(), input.data(), Size);
        std::memcpy(pieces.data(), serialized.data(), Size);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
}
BENCHMARK(BM_MemcpyTwice);

void BM_MemcpyTwiceFreshBuffers(benchmark::State& state)
{
    // The same copies into buffers allocated per run, as a split allocates its record and pieces.
    const auto input = Input();
    constexpr uint32_t PieceSize = rdhelper::SplitLimits::MaxPlainBody;
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> serialized(new uint8_t[Size]);
        std::memcpy(serialized.get(), input.data(), Size);
        std::vector<std::unique_ptr<uint8_t[]>> pieces;
        for (uint32_t offset = 0; offset < Size; offset += PieceSize) {
            const uint32_t length = std::min(PieceSize, Size - offset);
            pieces.emplace_back(new uint8_t[length]);
            std::memcpy(pieces.back().get(), serialized.get() + offset, length);
        }
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
}
BENCHMARK(BM_MemcpyTwiceFreshBuffers);

} // namespace

BENCHMARK_MAIN();
