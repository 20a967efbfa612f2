// The interface side's reader of one row of the partner's clipboard content (one format, or one
// file of the file-contents format): finds the acknowledge data buffer through the snapshot's
// receiver, starts the item and hands its bytes to a callback in pieces of 4096 bytes. A download
// runs on the calling thread and blocks it until the item arrived or failed; how long it waits
// for the next data is the caller's (kMainThreadWaitMilliseconds on the main thread).
#pragma once

#include "clipboard/ClipboardRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rddatatransceiver {

class AckDataReceiver;

class PasteboardDataDownloader {
public:
    static constexpr uint32_t kPieceSize = 4096;
    // The most bytes of one format (not a file) that are fetched.
    static constexpr uint64_t kMostFormatBytes = 256ull * 1024 * 1024;

    using Callback = std::function<void(const uint8_t* bytes, uint32_t length)>;

    PasteboardDataDownloader(std::weak_ptr<AckDataReceiver> receiver, std::shared_ptr<ClipboardContent> content,
                             ClipboardContentRowPtr sourceRow);

    // An ordinary format, no file.
    bool StartDownload(const Callback& callback, uint64_t size);
    // True when the item arrived completely. A false result leaves what the callback received.
    bool StartDownload(const Callback& callback, uint32_t dataIndex, uint64_t size, const std::wstring& fileName);
    // From any thread: the running download aborts at its next piece.
    void StopDownload() { m_shouldRun = false; }
    void SetWaitMilliseconds(uint32_t milliseconds) { m_waitMilliseconds = milliseconds; }

private:
    const std::weak_ptr<AckDataReceiver> m_receiver;
    const std::shared_ptr<ClipboardContent> m_content;
    const ClipboardContentRowPtr m_sourceRow;
    std::atomic<bool> m_shouldRun{true};
    std::atomic<uint32_t> m_waitMilliseconds;
};

} // namespace rddatatransceiver
