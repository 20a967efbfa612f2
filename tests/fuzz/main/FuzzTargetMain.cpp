// libFuzzer's entry points for the one fuzz program: the name it was started by (a link named
// after a target, e.g. build/asan/Base64Fuzz) chooses the target, which also keeps libFuzzer's own
// restarts of argv[0] on the same target.
#include "FuzzTargetTable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const rdfuzz::FuzzTarget* g_Target = nullptr;

const rdfuzz::FuzzTarget* TargetNamed(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (size_t i = 0; i < rdfuzz::kFuzzTargetCount; ++i)
        if (std::strcmp(rdfuzz::kFuzzTargets[i].name, name) == 0)
            return &rdfuzz::kFuzzTargets[i];
    return nullptr;
}

} // namespace

// The frame block cache keeps freed frames poisoned, with its free list inside them: pointers in
// poisoned memory must count, or the leak check after an input reports every cached block but the
// first of a size.
extern "C" const char* __lsan_default_options()
{
    return "use_poisoned=1";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    g_Target = *argc > 0 ? TargetNamed((*argv)[0]) : nullptr;
    if (!g_Target) {
        std::fprintf(stderr, "%s: start this program by the name of one of its fuzz targets:\n",
                     *argc > 0 ? (*argv)[0] : "rd_fuzz");
        for (size_t i = 0; i < rdfuzz::kFuzzTargetCount; ++i)
            std::fprintf(stderr, "  %s\n", rdfuzz::kFuzzTargets[i].name);
        std::exit(2);
    }
    return g_Target->initialize ? g_Target->initialize(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return g_Target->testOneInput(data, size);
}
