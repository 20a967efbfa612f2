// Arbitrary bytes for the root helper's request reader, as any local caller could send them:
// - a frame is accepted only when it reads exactly, and encoding what was read gives back the same
//   bytes (one wire form per request);
// - reading the header and then the payload decides the same as reading the frame whole;
// - an accepted header never announces more than the payload limit.
#include "ipc/HelperProtocol.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using rdhelper::HelperFrameError;
using rdhelper::HelperFrameHeader;
using rdhelper::HelperProtocol;
using rdhelper::HelperRequest;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2 * HelperProtocol::kMaxPayloadSize)
        return 0;
    HelperRequest whole;
    const HelperFrameError error = HelperProtocol::ReadRequest(data, size, whole);

    if (size >= HelperProtocol::kHeaderSize) {
        HelperFrameHeader header;
        HelperFrameError split = HelperProtocol::ReadRequestHeader(data, header);
        if (split == HelperFrameError::None) {
            Check(header.length <= HelperProtocol::kMaxPayloadSize);
            HelperRequest parts;
            split = HelperProtocol::ReadRequestPayload(header, data + HelperProtocol::kHeaderSize,
                                                       size - HelperProtocol::kHeaderSize, parts);
            if (split == HelperFrameError::None)
                Check(parts == whole);
        }
        Check(split == error);
    } else {
        Check(error == HelperFrameError::Incomplete);
    }

    if (error == HelperFrameError::None) {
        const std::vector<uint8_t> again = HelperProtocol::EncodeRequest(whole);
        Check(again == std::vector<uint8_t>(data, data + size));
    }
    return 0;
}
