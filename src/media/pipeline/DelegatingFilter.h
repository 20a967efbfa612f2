// Turns a processor (encoder, decoder, mixer, preprocessor, stereo conversion) into a filter:
// items go through the processor and what it returns goes on; a reset resets the processor on
// its way past, and sender status passes the processor by.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <memory>

namespace MultimediaPipeline {

class DelegatingFilter : public IFilter {
public:
    // The processor is shared with whoever made it; an empty one makes the filter drop all.
    explicit DelegatingFilter(std::shared_ptr<IProcessor> processor);

    void Process(const std::shared_ptr<Data>& item) override;
    void SetOutput(const std::shared_ptr<PipeInputPort>& output) override { m_Output = output; }
    void Reset() override;

private:
    std::shared_ptr<PipeInputPort> m_Output;
    const std::shared_ptr<IProcessor> m_Processor;
};

} // namespace MultimediaPipeline
