// The cost of a suppressed message (one level comparison, no formatting) and of a written line,
// with fwrite + fflush of a line of the same length as the yardstick for the latter.
#include "core/CLogging.h"
#include "core/Logging.h"

#include <benchmark/benchmark.h>
#include <boost/format.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

// Points the log folders at a scratch folder for the life of one benchmark.
struct ScratchLogFolder {
    ScratchLogFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        setenv("RONDELMARK_ROOT", (root / "machine").c_str(), 1);
        setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    }
    ~ScratchLogFolder() { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

void SuppressedLog(benchmark::State& state)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    int value = 0;
    for (auto _ : state) {
        RD_LOG(rdhelper::LogLevel::Debug, (boost::wformat(L"Bench::Suppressed: value %1%") % value).str());
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(SuppressedLog);

void WrittenLine(benchmark::State& state)
{
    ScratchLogFolder folder;
    rdhelper::CLogging logger;
    logger.SetState(true);
    const std::wstring text = L"Bench::Written: a line of ordinary length with a number 12345";
    for (auto _ : state)
        logger.Write(rdhelper::LogLevel::Info, text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WrittenLine);

void FwriteFflushYardstick(benchmark::State& state)
{
    ScratchLogFolder folder;
    std::FILE* file = std::fopen((folder.root / "yardstick.log").c_str(), "a");
    const std::string line(120, 'x');
    for (auto _ : state) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FwriteFflushYardstick);

} // namespace

BENCHMARK_MAIN();
