// The 1 GiB file of the file-transfer benchmarks and their yardstick: a warm pread(2) loop over
// the file in packages of the transfer's size, each package copied once more with memcpy. The
// yardstick's rate per package size is kept for the rows that follow it in the same run.
#pragma once

#include "data/TransmissionControl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace rdbench {

constexpr uint64_t kFileSize = 1ull << 30;

// Pseudo-random bytes, so that no layer below can make the file cheaper than it is.
struct BenchFile {
    BenchFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        path = folder / "data";
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (uint64_t written = 0; written < kFileSize; written += block.size()) {
            for (size_t i = 0; i < block.size(); ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                block[i] = char(state);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    ~BenchFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    std::filesystem::path folder;
    std::filesystem::path path;
};

inline BenchFile& File()
{
    static BenchFile file;
    return file;
}

// Bytes per second of the yardstick by package size, for the rows that follow it.
inline std::map<uint32_t, double>& YardstickRates()
{
    static std::map<uint32_t, double> rates;
    return rates;
}

inline uint32_t PackageSize(bool dynamic)
{
    using rddatatransceiver::TransmissionControl;
    return dynamic ? TransmissionControl::kLargestPackageSize : TransmissionControl::kDefaultPackageSize;
}

// The yardstick's row: range(0) picks the dynamic package size.
inline void PreadMemcpyYardstick(benchmark::State& state)
{
    const uint32_t packageSize = PackageSize(state.range(0) != 0);
    const int fd = ::open(File().path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    std::vector<uint8_t> package(packageSize);
    std::vector<uint8_t> copy(packageSize);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uint64_t sum = 0;
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(fd, package.data(), package.size(), offset);
            if (n <= 0)
                break;
            std::memcpy(copy.data(), package.data(), size_t(n));
            sum += copy[0];
            offset += n;
        }
        benchmark::DoNotOptimize(sum);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
    YardstickRates()[packageSize] = double(state.iterations()) * double(kFileSize) / seconds;
}

// The rate of a row over its yardstick's, 0 when the yardstick has not run.
inline double OfYardstick(bool dynamic, double seconds, int64_t iterations)
{
    const double rate = double(iterations) * double(kFileSize) / seconds;
    const double yardstick = YardstickRates()[PackageSize(dynamic)];
    return yardstick > 0 ? rate / yardstick : 0;
}

} // namespace rdbench
