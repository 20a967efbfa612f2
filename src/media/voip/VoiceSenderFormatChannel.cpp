#include "media/voip/VoiceSenderFormatChannel.h"

#include "core/BCommand.h"
#include "media/pipeline/Data.h"
#include "media/pipeline/DistributionPipe.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/voip/VoiceSenderEncodingPipeline.h"

#include <boost/format.hpp>

namespace rdmultimedia {

VoiceSenderFormatChannel::VoiceSenderFormatChannel(int version, const DataTypeAudioFramePCM& type,
                                                   std::shared_ptr<MultimediaPipeline::PipelineFactory> factory)
    : m_Version(version), m_Factory(std::move(factory))
{
    m_Pipe = m_Factory->CreateDistributionPipe();
    m_Input = CreateVoiceSenderEncodingPipeline(version, type, m_Tail, *m_Factory, m_InitCommand);
    if (m_Tail)
        m_Tail->SetOutput(m_Pipe->CreateInputPort());
    SetLogPrefix(L"");
}

void VoiceSenderFormatChannel::SetLogPrefix(const std::wstring& prefix)
{
    m_LogPrefix = (boost::wformat(L"%sFormat channel %s: ") % prefix % VoIPVersionLogPrefix(m_Version)).str();
    m_Pipe->SetLogPrefix(m_LogPrefix, L"");
}

boost::signals2::connection VoiceSenderFormatChannel::ConnectUsageChanged(const ActivitySlot& slot)
{
    return m_Activity.connect(slot);
}

std::size_t VoiceSenderFormatChannel::GetSinkCount() const
{
    std::lock_guard lock(m_Lock);
    return m_Subscribers.size();
}

void VoiceSenderFormatChannel::AddSink(const std::shared_ptr<MultimediaPipeline::IFilter>& sink)
{
    if (!sink)
        return;
    bool first = false, added = false;
    {
        // The pipe's change is queued under the lock: an addition and a removal on two threads
        // reach the pipe in the order they changed the set.
        std::lock_guard lock(m_Lock);
        first = m_Subscribers.empty();
        added = m_Subscribers.insert(sink).second;
        // A sink added during a talk learns of it before the talk's next frame, so that the
        // talk's end reaches its session. The sinks already there hear no second start.
        if (added)
            m_Pipe->AddFilterToldOfTalk(sink);
    }
    if (first && added)
        m_Activity(true);
}

void VoiceSenderFormatChannel::RemoveSink(const std::shared_ptr<MultimediaPipeline::IFilter>& sink)
{
    bool last = false, removed = false;
    {
        std::lock_guard lock(m_Lock);
        removed = m_Subscribers.erase(sink) > 0;
        last = removed && m_Subscribers.empty();
        if (removed)
            m_Pipe->RemoveFilter(sink);
    }
    if (last)
        m_Activity(false);
}

} // namespace rdmultimedia
