#include "clipboard/ClipboardTransferStatusHandler.h"

#include "gui/shell/LocalizedStrings.h"

namespace rddatatransceiver {

ClipboardTransferStatusHandler::ClipboardTransferStatusHandler(const std::shared_ptr<LogDrivers>& drivers)
    : DataTransceiverStatusHandler(kKind, drivers)
{
}

bool ClipboardTransferStatusHandler::ShouldNotifyDisplay(const std::shared_ptr<DataTransceiverTransferStatus>& transfer,
                                                         int32_t displayType)
{
    if (!transfer)
        return false;
    switch (displayType) {
    case 1:
        return transfer->GetFlag() == 0;
    case 2:
        return true;
    case 3:
        return transfer->GetFlag() != 0;
    default:
        return false;
    }
}

std::wstring ClipboardTransferStatusHandler::GetProgressText() const
{
    return GetLocalizedWString(L"IDS_CLIPBOARD_SENDING");
}

std::wstring ClipboardTransferStatusHandler::GetCancelText() const
{
    return GetLocalizedWString(L"IDS_CLIPBOARD_TRANSFER_CANCEL");
}

bool ClipboardTransferStatusHandler::DecideLogDriver(const std::shared_ptr<DataTransceiverTransferStatus>& transfer,
                                                     int32_t driverKey)
{
    return ShouldNotifyDisplay(transfer, driverKey);
}

} // namespace rddatatransceiver
