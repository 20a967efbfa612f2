// A filter that passes every item on unchanged, for the places of a graph where a pipe needs a
// filter and nothing is to be done. It remembers the last sender status it saw.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <memory>

namespace MultimediaPipeline {

class ForwardingFilter : public IFilter {
public:
    ForwardingFilter() = default;

    void Process(const std::shared_ptr<Data>& item) override;
    void SetOutput(const std::shared_ptr<PipeInputPort>& output) override { m_Output = output; }
    void Reset() override {}

    // Sees every item before it goes on.
    virtual void Inspect(const std::shared_ptr<Data>& item);

    bool GetSenderStatus() const { return m_SenderActive; }

private:
    std::shared_ptr<PipeInputPort> m_Output;
    bool m_SenderActive = false;
};

} // namespace MultimediaPipeline
