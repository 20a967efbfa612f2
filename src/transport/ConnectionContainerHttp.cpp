#include "transport/ConnectionContainerHttp.h"

#include "transport/CHttpConnection.h"

#include <algorithm>

namespace rdasiolib {

std::shared_ptr<CHttpConnection> ConnectionContainerHttp::FindWaitingGetConnection() const
{
    std::lock_guard held(m_Lock);
    for (const std::shared_ptr<IConnection>& connection : m_Connections) {
        if (connection->GetConnectionType() != IConnection::Type_Http)
            continue;
        auto http = std::static_pointer_cast<CHttpConnection>(connection);
        if (http->IsGETRequestWaitingForData())
            return http;
    }
    return nullptr;
}

bool ConnectionContainerHttp::Contains(const std::shared_ptr<IConnection>& connection) const
{
    std::lock_guard held(m_Lock);
    return std::find(m_Connections.begin(), m_Connections.end(), connection) != m_Connections.end();
}

} // namespace rdasiolib
