// The voice sender's automatic gain control: a pipeline step in front of the noise gate and the
// encoder that runs SpeexDSP's preprocessor on each microphone frame in place. The interface sets
// the gain-control level (a target of level × 2444) and hears the current one through an observer.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>

struct SpeexPreprocessState_;

namespace rdmultimedia {

class SpeexPreprocessor : public MultimediaPipeline::IProcessor {
public:
    static constexpr int kLevelFactor = 2444;
    static constexpr int kMinAgcTarget = 0;
    static constexpr int kMaxAgcTarget = 22000;
    static constexpr int kMinAgcMaxGain = 0;
    static constexpr int kMaxAgcMaxGain = 40;

    SpeexPreprocessor(int sampleRate, int frameSize);
    ~SpeexPreprocessor() override;
    SpeexPreprocessor(const SpeexPreprocessor&) = delete;
    SpeexPreprocessor& operator=(const SpeexPreprocessor&) = delete;

    // Mono 16-bit frames of the state's frame size are preprocessed in place and passed on; every
    // other item passes unchanged.
    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override;
    void Reset() override {}

    void SetAgcLevel(int level);
    // The observer stays connected while the preprocessor lives and hears the current level at once.
    void ConnectAgcLevelObserver(const std::function<void(int)>& observer);

    int GetAgcTarget() const;
    int GetAgcMaxGain() const;
    int GetFrameSize() const { return m_FrameSize; }

private:
    boost::signals2::signal<void(int)> m_LevelChanged;
    SpeexPreprocessState_* m_State;
    const int m_FrameSize;
};

} // namespace rdmultimedia
