// The network side of the in-process IPC: makes the network-side end for each GUI-side
// in-process connector that connects, and keeps the list of those ends.
#pragma once

#include "ipc/CProcessConnector.h"

#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {

class CIntraProcessConnector;

class CIntraProcessConnectorServer {
public:
    // Every end the server makes reports to this callback.
    explicit CIntraProcessConnectorServer(CProcessConnector::EventFunction eventFunction);

    // Makes the network-side end, pairs it with `guiEnd` and lists it.
    void Connect(const std::shared_ptr<CIntraProcessConnector>& guiEnd);
    void Remove(const std::shared_ptr<CProcessConnector>& connector);
    // Stops the ends from the last to the first and empties the list.
    void StopAll();
    std::vector<std::shared_ptr<CIntraProcessConnector>> GetConnectors() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<CIntraProcessConnector>> m_ends;
    const CProcessConnector::EventFunction m_eventFunction;
};

} // namespace rdhelper
