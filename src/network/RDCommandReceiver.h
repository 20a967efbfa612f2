// The session member that takes the partner's BCommands of class 4 once the data path has rebuilt
// them, decides which local processes of the session's OS session get each (the GUI, the desktop
// process or both, by type and direction), and forwards it there. On the way it takes the partner's
// Info command, the calling partner's connection mode, the logoff-time commands and type 49 into
// the record, and answers a classic
// file-transfer command itself when no GUI process could take it.
#pragma once

#include "network/BCommandClassHandler.h"

#include <cstdint>

namespace rdnetwork {

class RDCommandReceiver : public BCommandClassHandler {
public:
    // Command types with a side effect here.
    static constexpr uint8_t kTypeInfo = 7;
    static constexpr uint8_t kTypeLogoffPending = 28;
    static constexpr uint8_t kTypeLogoffNow = 29;
    static constexpr uint8_t kTypeLogoffCancelled = 30;
    static constexpr uint8_t kTypeSessionKind = 49;
    // The connection mode that the calling partner logs in with (its parameter 0).
    static constexpr uint8_t kTypeConnectionMode = 13;
    static constexpr uint8_t kFirstFileTransferType = 200;
    // The answer to a file-transfer command that no GUI process can take.
    static constexpr uint8_t kTypeFileTransferRefused = 253;
    static constexpr uint32_t kFileTransferRefusedCode = 1001;
    // The end reason of a video call that the partner's session takes over.
    static constexpr uint32_t kReasonVideoCallTakenOver = 11;

    using BCommandClassHandler::BCommandClassHandler;

    // The process-type mask the command goes to (0: none), with the side effects of its type.
    uint32_t RouteCommand(rdhelper::BCommand& command);
    void ReceivedInfo(const rdhelper::BCommand& command);

protected:
    void HandleBCommandInternal(rdhelper::BCommand& command) override;

private:
    void ReceivedSessionKind(const rdhelper::BCommand& command);
    void ReceivedConnectionMode(const rdhelper::BCommand& command);
    void CheckFileTransferTaker();
};

} // namespace rdnetwork
