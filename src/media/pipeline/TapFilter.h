// Lets code outside a pipeline watch the items that pass one point of it: each item is copied
// once, the copy is handed to every subscribed receiver on the pipe's thread, then the item
// itself goes on unchanged. Used at the end of the sender's audio pipeline and between the mixer
// and the playback sink.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <boost/signals2/signal.hpp>

#include <memory>

namespace MultimediaPipeline {

class TapFilter : public IFilter, public IDataSupplier {
public:
    using DataSignal = boost::signals2::signal<void(const DataPtr&)>;

    TapFilter() = default;

    void Process(const std::shared_ptr<Data>& item) override;
    void SetOutput(const std::shared_ptr<PipeInputPort>& output) override { m_Output = output; }
    void Reset() override {}
    // Connects at the end of the receiver list; any thread.
    boost::signals2::connection Connect(const Receiver& receiver) override;
    // The same for a receiver that tracks the objects it uses: it is skipped and dropped once
    // one of them is gone.
    boost::signals2::connection ConnectSlot(const DataSignal::slot_type& receiver);

private:
    std::shared_ptr<PipeInputPort> m_Output;
    DataSignal m_Signal;
};

} // namespace MultimediaPipeline
