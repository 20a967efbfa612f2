// The payload of a jitter-buffer packet, and a wrapper that makes any pipeline item one. An encoded
// frame is a payload itself (the jitter-buffer filter puts frames unwrapped); the filter also takes
// the item back out of a wrapper that a buffer of another maker releases.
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
