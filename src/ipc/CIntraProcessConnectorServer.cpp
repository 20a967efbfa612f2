#include "ipc/CIntraProcessConnectorServer.h"

#include "ipc/CIntraProcessConnector.h"

#include <algorithm>

namespace rdhelper {

CIntraProcessConnectorServer::CIntraProcessConnectorServer(CProcessConnector::EventFunction eventFunction)
    : m_eventFunction(std::move(eventFunction))
{
}

void CIntraProcessConnectorServer::Connect(const std::shared_ptr<CIntraProcessConnector>& guiEnd)
{
    auto networkEnd = CIntraProcessConnector::Create(m_eventFunction);
    CIntraProcessConnector::Pair(guiEnd, networkEnd);
    std::lock_guard held(m_lock);
    m_ends.push_back(std::move(networkEnd));
}

void CIntraProcessConnectorServer::Remove(const std::shared_ptr<CProcessConnector>& connector)
{
    std::lock_guard held(m_lock);
    std::erase_if(m_ends, [&](const auto& end) { return end.get() == connector.get(); });
}

void CIntraProcessConnectorServer::StopAll()
{
    std::vector<std::shared_ptr<CIntraProcessConnector>> ends;
    {
        std::lock_guard held(m_lock);
        ends.swap(m_ends);
    }
    // Outside the lock: a Stop called on a strand may run an event handler at once, and the
    // handlers of the network side remove ends from this list.
    while (!ends.empty()) {
        ends.back()->Stop();
        ends.pop_back();
    }
}

std::vector<std::shared_ptr<CIntraProcessConnector>> CIntraProcessConnectorServer::GetConnectors() const
{
    std::lock_guard held(m_lock);
    return m_ends;
}

} // namespace rdhelper
