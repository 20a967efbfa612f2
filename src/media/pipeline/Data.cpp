/*
 * Implements how items are duplicated. Where an item has content to keep, Clone builds a new
 * object and fills it through the virtual CopyFrom, while CreateEmpty only constructs one and
 * leaves the header at zero.
 */
#include "media/pipeline/Data.h"

namespace MultimediaPipeline {

void Data::CopyFrom(const Data& source)
{
    m_Timestamp = source.m_Timestamp;
    m_FrameState = source.m_FrameState;
    m_SequenceNumber = source.m_SequenceNumber;
    m_PlaybackTick = source.m_PlaybackTick;
    // Copied along with the tick, so that a copy of an item never given a tick does not pass for
    // tick 0.
    m_HasPlaybackTick = source.m_HasPlaybackTick;
}

Data* ControlDataReset::Clone() const
{
    auto* copy = new ControlDataReset(m_Flag);
    copy->CopyFrom(*this);
    return copy;
}

Data* ControlDataReset::CreateEmpty() const { return new ControlDataReset(m_Flag); }

void ControlDataReset::CopyFrom(const Data& source)
{
    Data::CopyFrom(source);
    // A source of another class still hands over its header; the flag then stays as it was.
    if (const auto* reset = dynamic_cast<const ControlDataReset*>(&source))
        m_Flag = reset->m_Flag;
}

// No CopyFrom call is needed, as this class copies nothing.
Data* ControlDataEndOfStream::Clone() const { return new ControlDataEndOfStream; }

Data* ControlDataEndOfStream::CreateEmpty() const { return new ControlDataEndOfStream; }

Data* ControlDataSenderStatus::Clone() const
{
    auto* copy = new ControlDataSenderStatus;
    copy->CopyFrom(*this);
    return copy;
}

Data* ControlDataSenderStatus::CreateEmpty() const { return new ControlDataSenderStatus; }

void ControlDataSenderStatus::CopyFrom(const Data& source)
{
    Data::CopyFrom(source);
    if (const auto* status = dynamic_cast<const ControlDataSenderStatus*>(&source))
        m_Active = status->m_Active;
}

Data* FusionData::Clone() const { return new FusionData; }

Data* FusionData::CreateEmpty() const { return new FusionData; }

} // namespace MultimediaPipeline
