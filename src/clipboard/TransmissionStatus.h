// What an acknowledge data buffer asks its owner to tell the partner: request an item, acknowledge
// consumed bytes, cancel an item or report it done. The owner turns it into a chunk command.
#pragma once

#include "data/TransmissionTypes.h"

#include <cstdint>
#include <string>

namespace rddatatransceiver {

struct TransmissionStatus {
    enum Kind : int32_t {
        Request = 1,
        Acknowledge = 2,
        Cancel = 4,
        Done = 5,
    };

    int32_t kind = 0;
    TransmissionID transmissionId = 0;
    uint32_t streamId = 0;
    uint32_t format = 0; // the item's row
    uint32_t index = 0;  // the item's data index
    std::wstring text;
};

} // namespace rddatatransceiver
