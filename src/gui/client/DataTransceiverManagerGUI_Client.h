// The controlling side's data-transceiver manager: its classic file transfer runs the client
// instance the file transfer window drives. No transfer of this side counts as active for the
// question asked before a session closes, so the manager's answers stay those of its base.
#pragma once

#include "data/DataTransceiverManagerGUI.h"

namespace rdgui {

class DataTransceiverManagerGUI_Client : public DataTransceiverManagerGUI {
public:
    ~DataTransceiverManagerGUI_Client() override = default;
};

} // namespace rdgui
