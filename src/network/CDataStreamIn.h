// Another participant's data stream as this session receives it: the parser that rebuilds its
// commands, the last packet taken and the packets kept for later.
#pragma once

#include "session/DataStream.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class BCommandStreamReader;
}

namespace rdnetwork {

class CPacketCache;

class CDataStreamIn : public rdhelper::DataStream {
public:
    // Inflating unless `compressionLevel` is 1.
    explicit CDataStreamIn(uint32_t compressionLevel);
    ~CDataStreamIn() override;

    std::shared_ptr<rdhelper::BCommandStreamReader> Parser;
    uint32_t LastPacketID = 0;
    std::shared_ptr<CPacketCache> Cache;
    bool Subscribed = false;
    // Its parser's partial command as last counted into the manager's sum over all streams.
    uint64_t PartialBytes = 0;
    // Set when the manager forgot the stream; its parser counts no more.
    bool Removed = false;
};

} // namespace rdnetwork
