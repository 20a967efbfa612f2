// One packet of encoded sound in a media graph: what the encoder step makes, what the command
// senders send, what the command receiver and the jitter-buffer filter hand to the decoder step.
// The bytes are shared: passing a frame on or taking its buffer copies no byte; only Clone and
// CopyFrom copy them. The descriptor is never filled by the voice transport (the codec knows the
// format), but CreateEmpty keeps it. A frame is a jitter-buffer payload itself: the receive filter
// puts the frame it got into its buffer, so a packet costs no wrapper to allocate and free.
#pragma once

#include "core/ByteArrayTuple.h"
#include "media/audio/AudioFrame.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/audio/PipelineJitterBufferPacketData.h"

#include <cstdint>
#include <memory>

namespace rdmultimedia {

class DataTypeAudioFrameEncoded : public DataTypeAudioFrame {
public:
    static constexpr int kTypeId = MultimediaPipeline::DataTypeId::AudioFrameEncoded;

    int GetTypeId() const override { return kTypeId; }
};

class AudioFrameEncoded : public AudioFrame, public IJitterBufferPacketData {
public:
    static constexpr int kKind = MultimediaPipeline::DataKind::EncodedFrame;

    // A frame in one block of this thread's frame block cache, for the stages that make one per
    // packet.
    static std::shared_ptr<AudioFrameEncoded> Create();

    const MultimediaPipeline::DataType& GetDataType() const override { return m_Type; }
    int GetKind() const override { return kKind; }
    MultimediaPipeline::Data* Clone() const override;
    // The descriptor is kept; no bytes, a zero header.
    MultimediaPipeline::Data* CreateEmpty() const override;
    // The audio frame's fields, then from another encoded frame a copy of its bytes in an array
    // of this frame's own. The descriptor stays.
    void CopyFrom(const MultimediaPipeline::Data& source) override;

    const rdhelper::ByteArrayTuple& GetEncodedData() const { return m_Bytes; }
    // A buffer that shares this frame's bytes.
    rdhelper::ByteArrayTuple CopyEncodedData() const { return m_Bytes; }
    // Shares the given bytes; the array may be longer than `length`.
    void SetEncodedData(const rdhelper::ByteArrayTuple& bytes) { m_Bytes = bytes; }
    void SetEncodedData(uint32_t length, std::shared_ptr<uint8_t[]> bytes) { m_Bytes = {length, std::move(bytes)}; }

    DataTypeAudioFrameEncoded& MutableType() { return m_Type; }

private:
    rdhelper::ByteArrayTuple m_Bytes;
    DataTypeAudioFrameEncoded m_Type;
};

} // namespace rdmultimedia
