// The clipboard's transfer status handler: the texts the status displays show while clipboard data
// moves, and which displays learn of a clipboard transfer at all.
#pragma once

#include "data/DataTransceiverStatusHandler.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rddatatransceiver {

class ClipboardTransferStatusHandler : public DataTransceiverStatusHandler {
public:
    static constexpr int32_t kKind = 4;

    explicit ClipboardTransferStatusHandler(const std::shared_ptr<LogDrivers>& drivers);

    // Which displays report a clipboard transfer: type 1 only those without the transfer's flag,
    // type 2 all, type 3 only those with it, no other type.
    static bool ShouldNotifyDisplay(const std::shared_ptr<DataTransceiverTransferStatus>& transfer, int32_t displayType);

protected:
    std::wstring GetProgressText() const override;
    std::wstring GetCancelText() const override;
    bool DecideLogDriver(const std::shared_ptr<DataTransceiverTransferStatus>& transfer, int32_t driverKey) override;
};

} // namespace rddatatransceiver
