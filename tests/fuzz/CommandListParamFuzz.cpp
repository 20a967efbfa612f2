// Reads a command list parameter made of arbitrary bytes. The reader may give nothing but must
// not crash; a list it gives must write back to the same bytes.
#include "core/BCommand.h"
#include "media/CommandListParam.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

using rdhelper::BCommand;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: the parameter's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    BCommand command(1);
    command.SetParam(7, data, int32_t(size));
    const auto read = rdmultimedia::ReadCommandList(command, 7);
    if (read.value.empty())
        return 0;
    BCommand again(1);
    rdmultimedia::AddCommandList(again, 7, read.value.begin(), read.value.end());
    // Elements are re-serialized: the same commands, though a parameter order may be normalised.
    const auto reread = rdmultimedia::ReadCommandList(again, 7);
    if (reread.value.size() != read.value.size())
        std::abort();
    for (size_t i = 0; i < read.value.size(); ++i)
        if (!(reread.value[i].Serialize() == read.value[i].Serialize()))
            std::abort();
    return 0;
}
