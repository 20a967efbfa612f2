#include "media/voip/VoiceSenderFormatChannel.h"

#include "core/BCommand.h"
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

boost::signals2::connection VoiceSenderFormatChannel::ConnectActivityObserver(const ActivitySlot& slot)
{
    return m_Activity.connect(slot);
}

void VoiceSenderFormatChannel::AddSubscriber(const std::shared_ptr<MultimediaPipeline::IFilter>& filter)
{
    bool first = false;
    {
        std::lock_guard lock(m_Lock);
        first = m_Subscribers.empty();
        m_Subscribers.insert(filter);
    }
    if (first)
        m_Activity(true);
    m_Pipe->AddFilter(filter);
}

void VoiceSenderFormatChannel::RemoveSubscriber(const std::shared_ptr<MultimediaPipeline::IFilter>& filter)
{
    bool last = false;
    {
        std::lock_guard lock(m_Lock);
        last = m_Subscribers.erase(filter) > 0 && m_Subscribers.empty();
    }
    if (last)
        m_Activity(false);
    m_Pipe->RemoveFilter(filter);
}

} // namespace rdmultimedia
