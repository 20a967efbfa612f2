#include "clipboard/PasteboardDataDownloader.h"

#include "clipboard/AckDataBuffer.h"
#include "clipboard/AckDataReceiver.h"
#include "core/Logging.h"
#include "platform/MonotonicClock.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace rddatatransceiver {

namespace {

// How often a reader waiting for another one looks at its stop and its time.
constexpr int kReaderLockSliceMilliseconds = 20;

} // namespace

PasteboardDataDownloader::PasteboardDataDownloader(std::weak_ptr<AckDataReceiver> receiver,
                                                   std::shared_ptr<ClipboardContent> content,
                                                   ClipboardContentRowPtr sourceRow)
    : m_receiver(std::move(receiver)), m_content(std::move(content)), m_sourceRow(std::move(sourceRow)),
      m_waitMilliseconds(AckDataBuffer::kDownloadWaitMilliseconds)
{
}

bool PasteboardDataDownloader::StartDownload(const Callback& callback, uint64_t size)
{
    return StartDownload(callback, AckDataBuffer::kNoIndex, size, std::wstring());
}

bool PasteboardDataDownloader::StartDownload(const Callback& callback, uint32_t dataIndex, uint64_t size,
                                             const std::wstring& fileName)
{
    const std::shared_ptr<AckDataReceiver> receiver = m_receiver.lock();
    if (!receiver || !m_content || !m_sourceRow)
        return false;
    const ClipboardContentRows& rows = m_content->GetRows();
    const auto found = std::find(rows.begin(), rows.end(), m_sourceRow);
    if (found == rows.end())
        return false;
    const uint32_t row = uint32_t(found - rows.begin());
    const bool file = dataIndex != AckDataBuffer::kNoIndex;
    if (!file && size > kMostFormatBytes) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Pasteboard: Refused a format of %1% bytes, more than %2%") %
                                              size % kMostFormatBytes);
        return false;
    }
    // Another item of this content is under way (a file while an application pastes a format):
    // this one waits for it as long as it would wait for data.
    // Each slice ends on the system clock: a lock waited for on the steady clock is taken with a
    // call that the thread checker does not see, so that it took every unlock for a fault and
    // missed the order the lock gives. The whole wait is measured on the monotonic clock.
    std::unique_lock<std::timed_mutex> reading(receiver->ReaderLock(), std::defer_lock);
    const uint64_t until = rdplatform::MonotonicClock::NowMilliseconds() + m_waitMilliseconds;
    while (!reading.try_lock_until(std::chrono::system_clock::now() +
                                   std::chrono::milliseconds(kReaderLockSliceMilliseconds))) {
        if (!m_shouldRun || rdplatform::MonotonicClock::NowMilliseconds() >= until) {
            RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"Pasteboard: Another item of the content is still being fetched"));
            return false;
        }
    }
    const std::shared_ptr<AckDataBuffer> buffer = receiver->GetAckDataBuffer();
    if (!buffer) {
        RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"Pasteboard: No acknowledge data buffer found."));
        return false;
    }
    // A common format's size is its source format's, which its conversion may outgrow; a file or
    // one platform's own format arrives as announced.
    const uint64_t limit = !file && IsClipboardCommonFormat(m_sourceRow->GetName()) ? kMostFormatBytes : size;
    buffer->Start(row, dataIndex, size, limit);
    if (file)
        receiver->ReceiverSetFileInfo(m_content->GetSnapshotId(), dataIndex, uint32_t(size), uint32_t(size >> 32),
                                      fileName);
    std::unique_ptr<uint8_t[]> piece(new uint8_t[kPieceSize]);
    int32_t result = 0;
    uint32_t count = 0;
    do {
        if (!m_shouldRun) {
            RD_LOG(rdhelper::LogLevel::Info, std::wstring(L"Pasteboard: Download aborted by user"));
            buffer->Abort();
        }
        count = buffer->Read(kPieceSize, piece.get(), result, m_waitMilliseconds);
        if ((result == AckDataBuffer::Complete || result == AckDataBuffer::Success) && callback)
            callback(piece.get(), count);
    } while (count == kPieceSize);
    return result == AckDataBuffer::Success;
}

} // namespace rddatatransceiver
