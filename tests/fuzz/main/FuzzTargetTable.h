// The fuzz targets linked into the one fuzz program, by name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rdfuzz {

struct FuzzTarget {
    const char* name;
    int (*testOneInput)(const uint8_t* data, size_t size);
    // Null when the target needs no set-up.
    int (*initialize)(int* argc, char*** argv);
};

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;

} // namespace rdfuzz
