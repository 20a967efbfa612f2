// The working pieces of a media graph: filters (wired, each pushing into the port of the next
// pipe), processors (a filter's work without wiring), active sources, suppliers, splitters and
// mergers. Filters take no locks: the pipe in front of a filter hands it one item at a time, in
// push order, on the pusher's thread or on one strand.
#pragma once

#include "media/pipeline/Data.h"

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <string>

namespace MultimediaPipeline {

class PipeInputPort;

class IFilter {
public:
    virtual ~IFilter() = default;
    virtual void Process(const DataPtr& item) = 0;
    // The port the filter pushes its results into; set while the graph is built.
    virtual void SetOutput(const std::shared_ptr<PipeInputPort>& port) = 0;
    // Filters that log put the prefix before their own name; those that report statistics keep
    // the label.
    virtual void SetLogPrefix(const std::wstring& /*prefix*/, const std::wstring& /*label*/) {}
    virtual void Reset() = 0;
};

// Brings items into the graph from outside; nothing is pushed into it.
class ISourceFilter : public IFilter {
public:
    void Process(const DataPtr&) override {}
};

// Ends a chain; it has no output.
class ISinkFilter : public IFilter {
public:
    void SetOutput(const std::shared_ptr<PipeInputPort>&) override {}
};

class IProcessor {
public:
    virtual ~IProcessor() = default;
    // An empty result passes nothing on.
    virtual DataPtr Process(const DataPtr& item) = 0;
    virtual void Reset() = 0;
};

class IActiveSource {
public:
    virtual ~IActiveSource() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
};

class IDataSupplier {
public:
    using Receiver = std::function<void(const DataPtr&)>;

    virtual ~IDataSupplier() = default;
    // The receiver is called after those connected before it, with every item passed on.
    virtual boost::signals2::connection Connect(const Receiver& receiver) = 0;
};

class IDataSplitter {
public:
    virtual ~IDataSplitter() = default;
    virtual std::shared_ptr<FusionData> Split(const DataPtr& item, int parts) = 0;
    virtual bool CanSplit(int kind) const = 0;
    // What the splitter filter calls: Split's parts appended to `into`, false where Split gives
    // nothing. A splitter on a per-frame path overrides it to write its parts straight into the
    // filter's list, so that no fused item is made and freed per input.
    virtual bool SplitInto(const DataPtr& item, int parts, FusionData::ItemList& into)
    {
        const std::shared_ptr<FusionData> split = Split(item, parts);
        if (!split)
            return false;
        // A fused item no one else holds gives its parts up; one the splitter keeps is copied.
        if (split.use_count() == 1) {
            for (DataPtr& part : split->MutableItems())
                into.push_back(std::move(part));
        } else {
            into.insert(into.end(), split->GetItems().begin(), split->GetItems().end());
        }
        return true;
    }
};

class IDataMerger {
public:
    virtual ~IDataMerger() = default;
    virtual DataPtr Merge(const std::shared_ptr<FusionData>& parts, int count) = 0;
    virtual bool CanMerge(int kind) const = 0;
};

} // namespace MultimediaPipeline
