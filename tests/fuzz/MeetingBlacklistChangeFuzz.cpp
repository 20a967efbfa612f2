// Reads arbitrary bytes as the two parameters of a change of the meeting's black list (IPC type 20,
// class 1), split at the first byte's count. Only an 8-byte window and a 4-byte add or remove are
// taken, and what is taken is exactly those bytes.
#include "core/CLogging.h"
#include "desktop/DesktopGuiCommands.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdshared::DesktopGuiCommands;
    if (size == 0)
        return 0;
    const size_t split = std::min<size_t>(data[0], size - 1);
    const uint8_t* window = data + 1;
    const uint8_t* action = data + 1 + split;
    const size_t actionLength = size - 1 - split;
    const auto change = DesktopGuiCommands::ReadBlacklistChange(window, split, action, actionLength);
    if (!change)
        return 0;
    if (split != 8 || actionLength != 4 || (action[0] != 20 && action[0] != 21) || action[1] || action[2] || action[3])
        std::abort();
    uint64_t expected = 0;
    for (int byte = 7; byte >= 0; --byte)
        expected = expected << 8 | window[byte];
    if (change->window != expected || change->add != (action[0] == 20))
        std::abort();
    return 0;
}
