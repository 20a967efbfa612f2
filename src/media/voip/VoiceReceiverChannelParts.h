// The two parts a voice receiver channel joins, as the channel uses them: the receiver of one
// participant's VoIP commands, which announces the stream's initialisation and turns commands
// into encoded items, and the receive pipeline (jitter buffer, decoder, splitter) built for an
// initialisation. The channel makes them through the factories given here.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "media/audio/DataTypeAudioFrame.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/slot.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace MultimediaPipeline {
class Clock;
class FusionPipe;
class PipeInputPort;
class PipelineFactory;

// How a participant's stream travels: both set unless the session's transport is UDP.
struct DataStreamInfo {
    bool lossless = false;
    bool ordered = false;
    bool operator==(const DataStreamInfo&) const = default;
};
} // namespace MultimediaPipeline

namespace rdmultimedia {

class IVoIPBCommandReceiver {
public:
    using InitSlot = std::function<void(const std::shared_ptr<rdhelper::BCommand>&, int version, unsigned long frameMs)>;
    using IntSlot = std::function<void(int)>;

    virtual ~IVoIPBCommandReceiver() = default;
    // A receiver that holds an initialisation already calls the slot at once.
    virtual boost::signals2::connection ConnectInit(const InitSlot& slot, const std::weak_ptr<void>& tracked) = 0;
    virtual boost::signals2::connection ConnectIntNotification(const IntSlot& slot) = 0;
    virtual bool ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    virtual void SetStatusStreamIsUsed(bool used) = 0;
    virtual MultimediaPipeline::DataStreamInfo GetDataStreamInfo() const = 0;
    virtual void SetOutput(const std::shared_ptr<MultimediaPipeline::PipeInputPort>& port) = 0;
    virtual void SetLogPrefix(const std::wstring& prefix, const std::wstring& label) = 0;
};

class IVoiceReceiverChannelPipeline {
public:
    using DataStreamInfoQuery = std::function<MultimediaPipeline::DataStreamInfo()>;

    virtual ~IVoiceReceiverChannelPipeline() = default;
    virtual bool IsBuilt() const = 0;
    // Whether it still serves this initialisation: its codec takes the command's parameters and
    // the frame length is its own.
    virtual bool Fits(const std::shared_ptr<rdhelper::BCommand>& command, unsigned long frameMs) const = 0;
    virtual std::shared_ptr<MultimediaPipeline::PipeInputPort> GetInputPort() const = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual void SetLogPrefix(const std::wstring& prefix, const std::wstring& description) = 0;
    virtual void SetDataStreamInfoQuery(DataStreamInfoQuery query) = 0;
    // Its output becomes one new input of the mixer; called on the receiver's strand.
    virtual void AddToMixer(MultimediaPipeline::FusionPipe& /*mixer*/) {}
    // Ends that input once what it holds has gone through; nothing without an earlier add.
    virtual void RemoveFromMixer(MultimediaPipeline::FusionPipe& /*mixer*/) {}
};

struct VoiceReceiverChannelParts {
    using MakeReceiver = std::function<std::shared_ptr<IVoIPBCommandReceiver>(
        const rdhelper::ParticipantIdentifier&, int32_t sessionId, const std::wstring& prefix)>;
    using MakePipeline = std::function<std::shared_ptr<IVoiceReceiverChannelPipeline>(
        const std::shared_ptr<rdhelper::BCommand>& command, unsigned long frameMs, const DataTypeAudioFramePCM& output,
        const std::shared_ptr<MultimediaPipeline::Clock>& downstream,
        const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory, const std::wstring& prefix)>;
    // The participant as the voice log shows it, from the session and the participant.
    using Describe = std::function<std::wstring(int32_t sessionId, const rdhelper::ParticipantIdentifier&)>;

    MakeReceiver makeReceiver;
    MakePipeline makePipeline;
    Describe describe;
};

} // namespace rdmultimedia
