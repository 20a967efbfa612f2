// The main of a benchmark program whose data is made before the first benchmark runs, so that no
// run's time holds the making (a large file written, a tree laid out).
#pragma once

#include <benchmark/benchmark.h>

namespace rdbench {

template <class Prepare>
int RunBenchmarksAfter(int argc, char** argv, Prepare prepare)
{
    benchmark::Initialize(&argc, argv);
    prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace rdbench
