// Sends command records to the master server: cut into CMD_BUDDY pieces behind a routing prefix
// and queued on the process-wide keep-alive session, whose router hands them on to the master.
// The session counters, the answers of this client to the server network and the IPC link's
// master-bound commands go out through it.
#pragma once

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class CSendCommandToMaster {
public:
    // Sent for the given client ID (a session's or this machine's). The command gains a request
    // number (parameter 255) when it has none, and the result is that number; 0 when nothing was
    // sent because an ID is missing or the command could not be cut. Without a keep-alive
    // session the pieces are dropped. Any thread.
    static uint32_t SendBCommandToMaster(rdhelper::BCommand& command, uint32_t sessionHalvornId);
};

} // namespace rdnetwork
