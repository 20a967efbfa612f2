// Feeds arbitrary bytes to the command record readers. They must agree with each other, never
// crash or over-allocate, and what parses must write back to the same bytes whenever the input
// listed distinct ids in ascending order.
#include "core/BCommand.h"
#include "core/CException.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>
#include <limits>

using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;

namespace {

bool SameBytes(const ByteArrayTuple& a, const uint8_t* b, size_t length)
{
    return a.length == length && std::memcmp(a.data.get(), b, length) == 0;
}

// Whether the entries of an input that parsed come in strictly ascending id order.
bool IdsAscending(const uint8_t* data, size_t consumed)
{
    int last = -1;
    size_t pos = BCommand::HeaderSize;
    while (pos < consumed) {
        const int id = data[pos];
        if (id <= last)
            return false;
        last = id;
        uint32_t n;
        std::memcpy(&n, data + pos + 1, 4);
        pos += BCommand::EntryHeaderSize + n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    const auto length = int32_t(size);

    BCommand thrown;
    bool threw = false;
    try {
        thrown.Deserialize(data, length);
    } catch (const rdhelper::CException&) {
        threw = true;
    }
    BCommand tried;
    const int32_t consumed = tried.TryDeserialize(data, length);
    if (threw != (consumed == 0) || consumed < 0 || consumed > length)
        std::abort();

    auto copy = ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(copy.data.get(), data, size);
    const BCommand exact = BCommand::FromBuffer(copy);
    const auto shared = BCommand::FromBufferShared(copy);
    if ((shared != nullptr) != (consumed != 0 && consumed == length))
        std::abort();
    if (threw)
        return 0;

    const ByteArrayTuple written = tried.Serialize();
    if (!SameBytes(thrown.Serialize(), written.data.get(), written.length))
        std::abort();
    if (shared && !SameBytes(exact.Serialize(), written.data.get(), written.length))
        std::abort();
    if (IdsAscending(data, size_t(consumed)) && !SameBytes(written, data, size_t(consumed)))
        std::abort();
    // A written form always reads back to itself.
    const BCommand reread = BCommand::FromBuffer(written);
    if (!SameBytes(reread.Serialize(), written.data.get(), written.length))
        std::abort();
    return 0;
}
