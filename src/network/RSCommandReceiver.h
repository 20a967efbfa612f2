// The session member that forwards the partner's remote-support commands (class 12) to the local
// processes of the session's OS session: most go to the GUI process, the teardown pair to both,
// the rest to the process of the session's direction. The data path's accumulators feed it.
#pragma once

#include "network/BCommandClassHandler.h"

#include <cstdint>

namespace rdnetwork {

class RSCommandReceiver : public BCommandClassHandler {
public:
    using BCommandClassHandler::BCommandClassHandler;

    // The process types that take a command of that type on a session of that direction; 0 (no
    // direction yet) takes none.
    static uint32_t ProcessTypesFor(uint8_t type, uint32_t direction);

protected:
    // The set-up pair also marks that the partner has introduced itself.
    void HandleBCommandInternal(rdhelper::BCommand& command) override;
};

} // namespace rdnetwork
