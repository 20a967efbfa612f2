// The connection container of an HTTP tunnel carrier: besides what every container does it finds
// the incoming tunnel connection whose open GET answer waits for bytes, so that the carrier can
// hand it what it has queued.
#pragma once

#include "transport/ConnectionContainer.h"

#include <memory>

namespace rdasiolib {

class CHttpConnection;

class ConnectionContainerHttp : public ConnectionContainer {
public:
    using ConnectionContainer::ConnectionContainer;

    // The first incoming tunnel connection, in order of addition, with an open GET waiting for
    // data; empty when there is none.
    std::shared_ptr<CHttpConnection> FindWaitingGetConnection() const;
    bool Contains(const std::shared_ptr<IConnection>& connection) const;
};

} // namespace rdasiolib
