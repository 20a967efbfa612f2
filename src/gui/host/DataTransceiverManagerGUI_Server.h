// The incoming side's data-transceiver manager: it knows whether the classic file transfer has a
// transfer running (the question asked before a session may close quietly) and clears its table.
#pragma once

#include "data/DataTransceiverManagerGUI.h"

namespace rdgui {

class DataTransceiverManagerGUI_Server : public DataTransceiverManagerGUI {
public:
    // Only the classic kind (0) can be active on this side.
    bool HasActiveTransfers(int32_t kind, int32_t flags) override;
    bool HasAnyActiveTransfers(int32_t flags) override;
    void ResetTransfers() override;
};

} // namespace rdgui
