#include "media/remoteaudio/AudioPCMToStereoProcessor.h"

#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioFramePCMInt16.h"

namespace rdmultimedia {

AudioPCMToStereoProcessor::AudioPCMToStereoProcessor(const DataTypeAudioFramePCM& outputType) : m_OutputType(outputType) {}

MultimediaPipeline::DataPtr AudioPCMToStereoProcessor::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || item->GetDataType().GetTypeId() != DataTypeAudioFramePCM::kTypeId)
        return nullptr;
    const auto& type = static_cast<const DataTypeAudioFramePCM&>(item->GetDataType());
    const uint32_t inputChannels = type.GetChannels();
    const uint32_t outputChannels = m_OutputType.GetChannels();
    if (inputChannels == 2 && outputChannels == 2)
        return item;
    if (inputChannels != 1 || outputChannels != 2) {
        RD_LOG(rdhelper::LogLevel::Warning, L"MonoToStereoConvertProcessor unsuported input format");
        return nullptr;
    }
    const int16_t* input = nullptr;
    uint32_t inputCount = 0;
    if (item->GetKind() == AudioFrameMonoPCMInt16::kKind) {
        const auto& mono = static_cast<const AudioFrameMonoPCMInt16&>(*item);
        input = mono.SampleData();
        inputCount = mono.GetSampleCount();
    } else if (item->GetKind() == AudioFramePCMInt16::kKind) {
        const auto& pcm = static_cast<const AudioFramePCMInt16&>(*item);
        input = pcm.SampleData();
        inputCount = pcm.GetSampleCount();
    } else {
        return nullptr;
    }
    auto stereo = AudioFramePCMInt16::Create(m_OutputType);
    stereo->SetTimestamp(item->GetTimestamp());
    stereo->SetSequenceNumber(item->GetSequenceNumber());
    int16_t* const out = stereo->SampleData();
    const uint32_t outCount = stereo->GetSampleCount();
    uint32_t i = 0;
    for (; 2 * i < outCount && i < inputCount; ++i)
        out[2 * i] = out[2 * i + 1] = input[i];
    // A shorter input leaves the rest silent rather than unwritten.
    for (uint32_t at = 2 * i; at < outCount; ++at)
        out[at] = 0;
    return stereo;
}

} // namespace rdmultimedia
