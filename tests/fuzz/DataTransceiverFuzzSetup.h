// What the data transceiver's fuzz targets share: the log switched off before the first input,
// a check that ends the run when a property fails, and the partner's command of an input. A
// target includes this header once, in place of an initialiser of its own.
#pragma once

#include "core/BCommand.h"
#include "../support/QuietLogging.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

namespace rdfuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// An input of up to 1 MiB that is one whole command and nothing after it; false for any other.
inline bool WholeCommandOfInput(const uint8_t* data, size_t size, rdhelper::BCommand& command)
{
    return size <= 1 << 20 && command.TryDeserialize(data, int32_t(size)) == int32_t(size);
}

} // namespace rdfuzz
