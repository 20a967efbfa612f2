// Reads a partner's path list from arbitrary UTF-16LE bytes. The reader must not crash, and its
// items, joined again with separators and ended with the terminator, must read back unchanged:
// the split takes the first separator each time and keeps nothing after the last terminator.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "data/FileTransferCommands.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace rddatatransceiver;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()) - 2)
        return 0;
    // The bytes as the partner's string parameter: terminated, as the sender writes it.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize(size + (size % 2) + 2, 0);
    rdhelper::BCommand command(RDCmdFT_RequestDownload);
    command.SetParam(FTParam::PathList, bytes.data(), int32_t(bytes.size()));
    const std::vector<std::string> items = GetParamPathList(command, FTParam::PathList);

    // A separator after every item but a last one that is not empty: the text after the last
    // separator is an item only when something stands there, and it may end in a lone U+0001.
    std::wstring joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        joined += rdhelper::Utf8ToWString(items[i]);
        if (i + 1 < items.size() || items[i].empty())
            joined += kPathListSeparator;
    }
    joined += kPathListTerminator;
    if (ParsePathList(joined) != items)
        std::abort();
    return 0;
}
