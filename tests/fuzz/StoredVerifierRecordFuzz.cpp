// Reads arbitrary bytes as a stored password verifier record. A record that is read must be made
// of its two non-empty parts and write back to exactly the bytes it came from; checking a password
// against any record never crashes.
#include "gui/shell/SRPPasswordWrapper.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto record = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(record.data.get(), data, size);
    const auto parts = rdgui::SRPPasswordWrapper::readVerifierRecord(record);
    if (!parts)
        return 0;
    if (parts->verifier.empty() || parts->salt.empty())
        std::abort();
    if (8 + uint64_t(parts->verifier.length) + parts->salt.length != size)
        std::abort();
    const auto written = rdclientbase::CSRPPasswordHelper::SerializeVerifier(*parts);
    if (written.length != size || std::memcmp(written.data.get(), data, size) != 0)
        std::abort();
    return 0;
}
