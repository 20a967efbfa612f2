// The packet record in which an encoded frame waits in a receive channel's jitter buffer: the
// jitter-buffer filter wraps each frame in one and takes the frame back out when the buffer
// releases the packet.
#pragma once

#include "media/pipeline/Data.h"

#include <memory>

namespace rdmultimedia {

class IJitterBufferPacketData {
public:
    virtual ~IJitterBufferPacketData() = default;
};

class PipelineJitterBufferPacketData : public IJitterBufferPacketData {
public:
    explicit PipelineJitterBufferPacketData(MultimediaPipeline::DataPtr data) : m_Data(std::move(data)) {}

    MultimediaPipeline::DataPtr GetData() const { return m_Data; }

private:
    const MultimediaPipeline::DataPtr m_Data;
};

} // namespace rdmultimedia
