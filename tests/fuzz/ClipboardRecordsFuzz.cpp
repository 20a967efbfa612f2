// Feeds a partner's clipboard records to every reader, whole, cut at every length and with one
// length or count of the input set to all ones. Each read either gives a record whose byte form
// is no longer than its input allows, or throws the reader's own exception text; nothing reads
// past its input, and no read allocates more than its input's size can justify.
#include "clipboard/ClipboardRecords.h"
#include "core/CException.h"
#include "DataTransceiverFuzzSetup.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using rdfuzz::Check;

namespace {

namespace dt = rddatatransceiver;

// The largest allocation of this thread while it watches; a reader that trusted a length before
// checking it would ask for up to 4 GiB (or 16 GiB of wide characters).
thread_local bool t_watching = false;
thread_local size_t t_largest = 0;

void WatchMalloc(const volatile void*, size_t size)
{
    if (t_watching && size > t_largest)
        t_largest = size;
}
void WatchFree(const volatile void*) {}

// Installed with the first input: the other targets of the program do without the hook.
bool Hooked()
{
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(WatchMalloc, WatchFree) != 0;
    return hooked;
}

enum Kind { Content, Row, Information, Descriptor, Group, KindCount };

const char* const kClassNames[KindCount] = {"ClipboardContent", "ClipboardContentRow", "ClipboardInformation",
                                             "ClipboardFileDescriptor", "ClipboardFileGroupDescriptor"};

// The byte form of what the reader made, or nothing when it threw its exception.
std::vector<uint8_t> Read(Kind kind, const uint8_t* bytes, uint32_t length, std::string& failure)
{
    try {
        rdhelper::ByteArrayTuple written;
        switch (kind) {
        case Content:
            written = dt::ClipboardContent::FromBytes(bytes, length)->ToBuffer();
            break;
        case Row:
            written = dt::ClipboardContentRow::FromBytes(bytes, length)->ToBuffer();
            break;
        case Information:
            written = dt::ClipboardInformation::FromBytes(bytes, length).ToBuffer();
            break;
        case Descriptor:
            written = dt::ClipboardFileDescriptor::FromBytes(bytes, length)->ToBuffer();
            break;
        case Group:
            written = dt::ClipboardFileGroupDescriptor::FromBytes(bytes, length)->ToBuffer();
            break;
        case KindCount:
            break;
        }
        return std::vector<uint8_t>(written.begin(), written.end());
    } catch (const rdhelper::CException& e) {
        failure = e.what();
        return {};
    }
}

void ReadEveryWay(Kind kind, const uint8_t* bytes, uint32_t length)
{
    std::string failure;
    t_largest = 0;
    t_watching = true;
    const std::vector<uint8_t> written = Read(kind, bytes, length, failure);
    t_watching = false;
    // A wide string holds 4 bytes a UTF-16 unit, so its copy may take twice the text's bytes.
    Check(t_largest <= 2 * size_t(length) + 1024);
    if (!failure.empty()) {
        // A list fails with its own name or with that of the element that failed.
        const bool own = failure == std::string("not enough data available to parse ") + kClassNames[kind];
        const bool element =
            (kind == Content && failure == "not enough data available to parse ClipboardContentRow") ||
            (kind == Group && failure == "not enough data available to parse ClipboardFileDescriptor");
        Check(own || element);
        return;
    }
    // Writers add back at most a participant part of 8 bytes; strings only shrink (bad code units
    // are dropped) and empty list elements are left out.
    Check(written.size() <= size_t(length) + 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every cut of every kind is read: the work grows with the square of the size.
    if (size < 1 || size > 512)
        return 0;
    Check(Hooked());
    const uint8_t choice = data[0];
    const uint8_t* bytes = data + 1;
    const uint32_t length = uint32_t(size - 1);

    // Cut at every length, into a copy of exactly that size so that ASan sees any read past it.
    for (uint32_t cut = 0; cut <= length; ++cut) {
        std::vector<uint8_t> piece(bytes, bytes + cut);
        for (int kind = 0; kind < KindCount; ++kind)
            ReadEveryWay(Kind(kind), piece.data(), cut);
    }
    // One 32-bit field (or the information record's length byte) set to all ones.
    if (length >= 4) {
        std::vector<uint8_t> ones(bytes, bytes + length);
        const uint32_t at = choice % (length - 3);
        std::memset(ones.data() + at, 0xff, 4);
        for (int kind = 0; kind < KindCount; ++kind)
            ReadEveryWay(Kind(kind), ones.data(), length);
    }
    return 0;
}
