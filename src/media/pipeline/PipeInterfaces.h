// Pipes join filters. A producer pushes into a pipe's input port; the pipe hands the item to its
// output filter on the pushing thread or on a strand of a pool. Ownership runs downstream only: a
// port holds its pipe, a pipe its output filter, a filter its output port.
#pragma once

#include "media/pipeline/FilterInterfaces.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace MultimediaPipeline {

class PipeInputPort {
public:
    using Receive = std::function<void(const DataPtr&)>;

    // The callable holds the pipe that made the port.
    explicit PipeInputPort(Receive receive) : m_Receive(std::move(receive)) {}

    // Returns once the pipe has taken the item; an empty port throws std::bad_function_call.
    void Push(const DataPtr& item) const { m_Receive(item); }

private:
    Receive m_Receive;
};

class IPipe {
public:
    IPipe() = default;
    IPipe(const IPipe&) = delete;
    IPipe& operator=(const IPipe&) = delete;
    virtual ~IPipe() = default;

    // Needs the pipe to be owned by a shared pointer (std::bad_weak_ptr otherwise).
    virtual std::shared_ptr<PipeInputPort> CreateInputPort() = 0;
    // Belongs to building the graph: takes no lock, called before items flow.
    virtual void SetOutput(const std::shared_ptr<IFilter>& filter) = 0;
    virtual void SetLogPrefix(const std::wstring& /*prefix*/, const std::wstring& /*label*/) {}
};

} // namespace MultimediaPipeline
