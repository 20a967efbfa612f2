// The CRC-32 of a 256 MiB file through the file handle, beside zlib's crc32 on the same bytes:
// once over the bytes in memory (the CRC alone) and once read from the file in 64 KiB chunks with
// read(2) (the least a CRC of a file costs). The file lives in a private temporary folder and is
// in the page cache after the first pass.
#include "session/CFileHandle.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kFileSize = 256u << 20;

struct BenchFile {
    BenchFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        path = folder / "data";
        bytes.resize(kFileSize);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (std::size_t j = 0; j < 8; ++j)
                bytes[i + j] = static_cast<unsigned char>(state >> (8 * j));
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~BenchFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::filesystem::path path;
    std::vector<unsigned char> bytes;
};

BenchFile& File()
{
    static BenchFile file;
    return file;
}

void BM_FileHandleCrc32(benchmark::State& state)
{
    const BenchFile& file = File();
    rdclientbase::CFileHandle handle;
    // Opened afresh each time: an open handle keeps the CRC of the whole file once it has it.
    for (auto _ : state) {
        if (!handle.Open(file.path.string(), std::ios_base::in)) {
            state.SkipWithError("cannot open the file");
            return;
        }
        benchmark::DoNotOptimize(handle.CRC32(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_FileHandleCrc32)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32InMemory(benchmark::State& state)
{
    const BenchFile& file = File();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, file.bytes.data(), uInt(file.bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ZlibCrc32InMemory)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32ReadChunks(benchmark::State& state)
{
    const BenchFile& file = File();
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<unsigned char> chunk(rdclientbase::CFileHandle::kCrcChunkSize);
    for (auto _ : state) {
        uLong crc = ::crc32(0, Z_NULL, 0);
        ::lseek(fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
            crc = ::crc32(crc, chunk.data(), uInt(n));
        benchmark::DoNotOptimize(crc);
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}
BENCHMARK(BM_ZlibCrc32ReadChunks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
