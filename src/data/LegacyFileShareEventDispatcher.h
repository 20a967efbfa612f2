// Turns the one event callback of a data-transceiver instance into one named callback per event
// code, so that a receiver (the send-file module) implements an operation for each kind of event
// instead of a switch. Keeps no state: it may be called on any thread, and the callbacks move
// their work where it belongs.
#pragma once

#include "data/LegacyFileEventObject.h"

#include <cstdint>

namespace rddatatransceiver {

class LegacyFileShareEventDispatcher {
public:
    virtual ~LegacyFileShareEventDispatcher() = default;

    // The callback of the event's code, answering what it answers; 0 for code 0 (no event) and,
    // logged as an error, for a code that has no callback.
    uint32_t GuiUpdaterCallBack(const LegacyFileEventObject& event);

    // In the order receivers implement them, which is not the order of the codes (in brackets).
    virtual uint32_t OnFileEvent1(const LegacyFileEventObject& event) = 0;             // 1
    virtual uint32_t OnRemoteFileInfosChanged(const LegacyFileEventObject& event) = 0; // 2
    virtual uint32_t OnLocalFileInfosChanged(const LegacyFileEventObject& event) = 0;  // 3
    virtual uint32_t OnTransferStarted(const LegacyFileEventObject& event) = 0;        // 4
    virtual uint32_t OnTransferProgress(const LegacyFileEventObject& event) = 0;       // 5
    virtual uint32_t OnTransferFinished(const LegacyFileEventObject& event) = 0;       // 9
    virtual uint32_t OnTransferAborted(const LegacyFileEventObject& event) = 0;        // 11
    virtual uint32_t OnFileEvent12(const LegacyFileEventObject& event) = 0;            // 12
    virtual uint32_t OnFileEvent13(const LegacyFileEventObject& event) = 0;            // 13
    virtual uint32_t OnTransferReset(const LegacyFileEventObject& event) = 0;          // 17
    virtual uint32_t OnFileSendFailed(const LegacyFileEventObject& event) = 0;         // 18
    virtual uint32_t OnDownloadNotAvailable(const LegacyFileEventObject& event) = 0;   // 21
    virtual uint32_t OnFileEvent6(const LegacyFileEventObject& event) = 0;             // 6
    virtual uint32_t OnFileEvent7(const LegacyFileEventObject& event) = 0;             // 7
    virtual uint32_t OnFileEvent8(const LegacyFileEventObject& event) = 0;             // 8
    virtual uint32_t OnFileEvent10(const LegacyFileEventObject& event) = 0;            // 10
    virtual uint32_t OnWriteError(const LegacyFileEventObject& event) = 0;             // 14
    virtual uint32_t OnChosenFileIsDirectory(const LegacyFileEventObject& event) = 0;  // 15
    virtual uint32_t OnChosenFileTooLarge(const LegacyFileEventObject& event) = 0;     // 16
    virtual uint32_t OnAccessDenied(const LegacyFileEventObject& event) = 0;           // 19
    virtual uint32_t OnChosenFileNotAvailable(const LegacyFileEventObject& event) = 0; // 20
};

} // namespace rddatatransceiver
