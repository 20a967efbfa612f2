// The incoming side's data-transceiver manager: its classic file transfer serves each partner's
// requests on a server thread of its own and reports them to the host's transfer log; it tells
// whether one of them is running (the question asked before a session may close quietly) and drops
// them all.
#pragma once

#include "data/DataTransceiverManagerGUI.h"

#include <memory>

namespace rddatatransceiver {
class IClassicalFileTransferStatusHandlerBase;
}

namespace rdgui {

class DataTransceiverManagerGUI_Server : public DataTransceiverManagerGUI {
public:
    ~DataTransceiverManagerGUI_Server() override;

    // Only the classic kind (0) can be active on this side.
    bool HasActiveTransfers(int32_t kind, int32_t flags) override;
    bool HasAnyActiveTransfers(int32_t flags) override;
    void ResetTransfers() override;

protected:
    // Gives the new classic file transfer a host file-transfer log window of its own.
    void ClassicalFileTransferMade(rddatatransceiver::DataTransceiverClassicalFileTransfer& transfer) override;

private:
    // Held here: the feature keeps its status handler only weakly.
    std::shared_ptr<rddatatransceiver::IClassicalFileTransferStatusHandlerBase> m_serverLog;
};

} // namespace rdgui
