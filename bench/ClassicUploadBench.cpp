// A 1 GiB upload of the classic file transfer between two features joined by the in-process
// pseudo-socket pair: the controlling side's client thread offers the file, the incoming side's
// server thread accepts it into the folder of the request, the client sends it in packages of
// 81 920 bytes, each after the acknowledgement of the one before, and the server writes it. Beside
// it, its yardstick in the same run: the same file copied between two threads over loopback TCP
// in 81 920-byte writes, each write waiting for a 4-byte answer, the receiver writing to a file.
// The upload's row shows its rate against the yardstick's mean rate over its repetitions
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
    static Files files("classic-upload");
    return files;
}

void BM_LoopbackTcpCopyYardstick(benchmark::State& state) { RunLoopbackYardstick(state, TheFiles()); }
BENCHMARK(BM_LoopbackTcpCopyYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClassicUpload(benchmark::State& state)
{
    const Files& files = TheFiles();
    RunTransfers(state, files, "upload", [&](FeaturePair& features) {
        return features.thread->Upload(L"", files.Served().string(), files.Received().string(), {"data"});
    });
}
BENCHMARK(BM_ClassicUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return rdbench::RunBenchmarksAfter(argc, argv, [] { TheFiles(); });
}
