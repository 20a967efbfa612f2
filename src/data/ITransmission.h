// What the status handling needs of a sender or receiver that moves a transfer: its number and a
// way to cancel it.
#pragma once

#include "data/TransmissionTypes.h"

namespace rddatatransceiver {

class ITransmission {
public:
    virtual ~ITransmission() = default;
    virtual TransmissionID GetTransmissionID() const = 0;
    // Ends the transmission with CompletionCode::Aborted.
    virtual void Abort(TransmissionID id) = 0;
};

} // namespace rddatatransceiver
