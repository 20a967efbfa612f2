// A 1 GiB download of the classic file transfer between two features joined by the in-process
// pseudo-socket pair: the controlling side's client thread asks for the file, the incoming side's
// server thread offers it (with the CRC-32 of the whole file), sends it in packages of 81 920 bytes,
// each after the acknowledgement of the one before, and the client writes it to its folder. Beside
// it, its yardstick in the same run: the same file copied between two threads over loopback TCP
// in 81 920-byte writes, each write waiting for a 4-byte answer, the receiver writing to a file.
// The download's row shows its rate against the yardstick's mean rate over its repetitions
// (x_yardstick; the target is at least 0.7). The file lies in a temporary folder under the build
// folder and is removed after the run.
#include "support/ClassicTransferRun.h"
#include "support/PreparedMain.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace rdbench::classic;

Files& TheFiles()
{
    static Files files("classic-download");
    return files;
}

void BM_LoopbackTcpCopyYardstick(benchmark::State& state) { RunLoopbackYardstick(state, TheFiles()); }
BENCHMARK(BM_LoopbackTcpCopyYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicDownload(benchmark::State& state)
{
    const Files& files = TheFiles();
    RunTransfers(state, files, "download", [&](FeaturePair& features) {
        return features.thread->Download(L"", files.Served().string(), files.Received().string(), {"data"});
    });
}
BENCHMARK(BM_ClassicDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return rdbench::RunBenchmarksAfter(argc, argv, [] { TheFiles(); });
}
