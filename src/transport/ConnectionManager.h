// The process-wide registry of live connections by connection ID, the source of those IDs, and
// the keeper of the connection gauges of the transport statistics (objects alive, registered,
// and alive per listening port). The factory registers what it creates; a connection's close
// unregisters it. Static state only.
#pragma once

#include "transport/ConnectionTables.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace rdasiolib {

class IConnection;

class ConnectionManager {
public:
    ConnectionManager() = delete;

    // A duplicate ID is logged and keeps the first entry.
    static void AddConnection(const std::shared_ptr<IConnection>& connection);
    // An unknown ID is logged and changes nothing.
    static void RemoveConnection(const IConnection& connection);
    // 1 for the first connection of the process; never reused.
    static uint64_t NewConnectionId();

    static void ConnectionCreated();
    static void ConnectionDestroyed();
    static void IncrementPortCount(ConnectionTables::PortIndex index);
    static void DecrementPortCount(ConnectionTables::PortIndex index);
    // Live connection objects of the port index, closed ones not yet released included.
    static uint32_t GetPortCount(ConnectionTables::PortIndex index);

    static std::shared_ptr<IConnection> FindConnection(uint64_t id);
    static std::vector<std::shared_ptr<IConnection>> GetConnections();

    // The program's stop: a peer that never closes or never reads must not hold it. Every
    // registered connection that is stopping (writing out its queue, or half-closed and waiting
    // for the peer's close) closes at once, and so does every stop from here on.
    static void CloseStoppingConnections();
    // Whether stops close at once; until the program's stop they wait for the peer.
    static bool StopsCloseAtOnce();
    // Stops wait for the peer again (tests).
    static void ResetStopsForTesting();
};

} // namespace rdasiolib
