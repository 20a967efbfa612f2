// One protocol version's encoded voice: the version's encoding chain and a distribution pipe
// that hands its packets to the sessions' branches (subscribers). The activity signal says when
// the first subscriber arrives (true) and the last leaves (false), so the voice sender encodes a
// version only while someone takes it.
#pragma once

#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"
#include "media/voip/VoIPVersion.h"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace MultimediaPipeline {
class DistributionPipe;
class PipelineFactory;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class VoiceSenderFormatChannel {
public:
    using ActivitySlot = std::function<void(bool)>;

    VoiceSenderFormatChannel(int version, const DataTypeAudioFramePCM& type,
                             std::shared_ptr<MultimediaPipeline::PipelineFactory> factory);
    VoiceSenderFormatChannel(const VoiceSenderFormatChannel&) = delete;
    VoiceSenderFormatChannel& operator=(const VoiceSenderFormatChannel&) = delete;

    int GetVersion() const { return m_Version; }
    // Version 3: the type-84 codec description; version 1: the Speex one (type 41).
    std::shared_ptr<rdhelper::BCommand> GetInitCommand() const { return m_InitCommand; }
    const std::shared_ptr<MultimediaPipeline::PipelineFactory>& GetFactory() const { return m_Factory; }
    // The head of the encoding chain, which the gated frames are pushed into.
    std::shared_ptr<MultimediaPipeline::IFilter> GetInputFilter() const { return m_Input; }
    std::shared_ptr<MultimediaPipeline::IFilter> GetInput() const { return m_Input; }
    void SetLogPrefix(const std::wstring& prefix);
    boost::signals2::connection ConnectUsageChanged(const ActivitySlot& slot);
    boost::signals2::connection ConnectActivityObserver(const ActivitySlot& slot) { return ConnectUsageChanged(slot); }
    // The usage signal runs on the caller's thread, outside the lock. A sink already added is
    // not added to the pipe again: its session would get every frame twice.
    void AddSink(const std::shared_ptr<MultimediaPipeline::IFilter>& sink);
    void RemoveSink(const std::shared_ptr<MultimediaPipeline::IFilter>& sink);
    void AddSubscriber(const std::shared_ptr<MultimediaPipeline::IFilter>& sink) { AddSink(sink); }
    void RemoveSubscriber(const std::shared_ptr<MultimediaPipeline::IFilter>& sink) { RemoveSink(sink); }
    std::size_t GetSinkCount() const;

private:
    const int m_Version;
    const std::shared_ptr<MultimediaPipeline::PipelineFactory> m_Factory;
    std::shared_ptr<MultimediaPipeline::DistributionPipe> m_Pipe;
    std::shared_ptr<MultimediaPipeline::IFilter> m_Input;
    std::shared_ptr<MultimediaPipeline::IFilter> m_Tail;
    std::shared_ptr<rdhelper::BCommand> m_InitCommand;
    boost::signals2::signal<void(bool)> m_Activity;
    mutable std::mutex m_Lock;
    std::set<std::shared_ptr<MultimediaPipeline::IFilter>> m_Subscribers;
    std::wstring m_LogPrefix;
};

} // namespace rdmultimedia
