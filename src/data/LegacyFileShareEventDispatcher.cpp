#include "data/LegacyFileShareEventDispatcher.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

uint32_t LegacyFileShareEventDispatcher::GuiUpdaterCallBack(const LegacyFileEventObject& event)
{
    switch (event.GetType()) {
    case 0: return 0;
    case 1: return OnFileEvent1(event);
    case 2: return OnRemoteFileInfosChanged(event);
    case 3: return OnLocalFileInfosChanged(event);
    case 4: return OnTransferStarted(event);
    case 5: return OnTransferProgress(event);
    case 6: return OnFileEvent6(event);
    case 7: return OnFileEvent7(event);
    case 8: return OnFileEvent8(event);
    case 9: return OnTransferFinished(event);
    case 10: return OnFileEvent10(event);
    case 11: return OnTransferAborted(event);
    case 12: return OnFileEvent12(event);
    case 13: return OnFileEvent13(event);
    case 14: return OnWriteError(event);
    case 15: return OnChosenFileIsDirectory(event);
    case 16: return OnChosenFileTooLarge(event);
    case 17: return OnTransferReset(event);
    case 18: return OnFileSendFailed(event);
    case 19: return OnAccessDenied(event);
    case 20: return OnChosenFileNotAvailable(event);
    case 21: return OnDownloadNotAvailable(event);
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"FileShareEventDispatcher::GuiUpdaterCallBack: unknown file event object type: %1%") %
                   event.GetType());
        return 0;
    }
}

} // namespace rddatatransceiver
