// The control item with which a receiver tells its pipeline that a channel's sender went silent:
// it carries the packet number of the last packet sent before the silence as its sequence number.
#pragma once

#include "media/pipeline/Data.h"

#include <cstdint>

namespace rdmultimedia {

class ControlDataMuteChannel final : public MultimediaPipeline::ControlData {
public:
    static constexpr int kKind = MultimediaPipeline::DataKind::MuteChannel;

    explicit ControlDataMuteChannel(int32_t lastPacketNumber) : m_LastPacketNumber(lastPacketNumber)
    {
        SetSequenceNumber(lastPacketNumber);
    }

    int GetKind() const override { return kKind; }
    MultimediaPipeline::Data* Clone() const override
    {
        auto* copy = new ControlDataMuteChannel(m_LastPacketNumber);
        copy->CopyFrom(*this);
        return copy;
    }
    // The same packet number, nothing else copied.
    MultimediaPipeline::Data* CreateEmpty() const override { return new ControlDataMuteChannel(m_LastPacketNumber); }

private:
    const int32_t m_LastPacketNumber;
};

} // namespace rdmultimedia
