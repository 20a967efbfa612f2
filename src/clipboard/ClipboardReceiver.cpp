#include "clipboard/ClipboardReceiver.h"

#include "clipboard/PasteboardDataDownloader.h"
#include "core/Logging.h"
#include "data/DataTransceiverBaseParticipantOptions.h"
#include "data/TransmissionControl.h"

#include <boost/format.hpp>

namespace rddatatransceiver {

ClipboardReceiver::ClipboardReceiver(ClipboardSnapshotID snapshotId,
                                     std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
    : AckDataReceiver(snapshotId, std::move(options), 1, TransmissionControl::kModePrivateStream)
{
}

ClipboardReceiver::~ClipboardReceiver()
{
    CancelPrefetch();
    std::shared_ptr<ClipboardDataProvider> provider;
    std::thread prefetch;
    {
        std::lock_guard lock(m_bufferLock);
        provider = std::move(m_provider);
        prefetch = std::move(m_prefetchThread);
    }
    if (provider) {
        provider->StopProviding(true);
        provider->FinishProviding();
    }
    if (prefetch.joinable()) {
        // The prefetch may hold the last reference itself.
        if (prefetch.get_id() == std::this_thread::get_id())
            prefetch.detach();
        else
            prefetch.join();
    }
}

std::vector<uint32_t> ClipboardReceiver::RowsToPrefetch(const ClipboardContent& content)
{
    std::vector<uint32_t> rows;
    uint64_t total = 0;
    const ClipboardContentRows& all = content.GetRows();
    for (uint32_t row = 0; row < all.size(); ++row) {
        const ClipboardContentRowPtr& entry = all[row];
        if (!entry || entry->HasData() || entry->GetName() == kClipboardFormatFileContents)
            continue;
        const uint64_t size = entry->GetSize();
        if (size == 0 || size > kMostPrefetchedFormat)
            continue;
        if (total + size > kMostPrefetchedContent)
            break;
        total += size;
        rows.push_back(row);
    }
    return rows;
}

void ClipboardReceiver::Abort(TransmissionID id)
{
    CancelPrefetch();
    AckDataReceiver::Abort(id);
}

void ClipboardReceiver::ReceiverProvideClipboardData(const std::shared_ptr<ClipboardContent>& content)
{
    const auto options = GetParticipantOptions();
    if (!content || !options)
        return;
    auto control = std::make_shared<TransmissionControl>(TransmissionControl::kModePrivateStream, options->GetAnnouncedValue());
    CreateAckDataBuffer(content->GetSnapshotId(), std::move(control));
    const std::shared_ptr<AckDataBuffer> buffer = GetAckDataBuffer();
    if (!buffer)
        return;
    auto provider = std::make_shared<ClipboardDataProvider>(content->GetSnapshotId());
    {
        std::lock_guard lock(m_bufferLock);
        m_provider = provider;
        m_offerCancelled = false;
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"ClipboardReceiver::ReceiverProvideClipboardData: Snapshot: %1%, formats: %2% ") %
               content->GetSnapshotId() % content->GetRowCount());
    const std::vector<uint32_t> rows = RowsToPrefetch(*content);
    if (rows.empty()) {
        Offer(content);
        return;
    }
    const std::weak_ptr<ClipboardReceiver> weak = std::static_pointer_cast<ClipboardReceiver>(weak_from_this().lock());
    std::thread previous;
    {
        std::lock_guard lock(m_bufferLock);
        m_prefetching = true;
        m_prefetchBuffer = buffer;
        previous = std::move(m_prefetchThread);
        // The packets the prefetch waits for arrive on the calling thread: it runs on its own.
        m_prefetchThread = std::thread([weak, buffer, content, rows] {
            if (const auto self = weak.lock())
                self->Prefetch(buffer, content, rows);
        });
    }
    if (previous.joinable())
        previous.join();
}

void ClipboardReceiver::Prefetch(const std::shared_ptr<AckDataBuffer>& buffer,
                                 const std::shared_ptr<ClipboardContent>& content, const std::vector<uint32_t>& rows)
{
    const std::weak_ptr<AckDataReceiver> weak = std::static_pointer_cast<AckDataReceiver>(weak_from_this().lock());
    uint64_t held = 0;
    for (const uint32_t row : rows) {
        const ClipboardContentRowPtr& entry = content->GetRows()[row];
        auto downloader = std::make_shared<PasteboardDataDownloader>(weak, content, entry);
        downloader->SetWaitMilliseconds(AckDataBuffer::kMainThreadWaitMilliseconds);
        {
            std::lock_guard lock(m_bufferLock);
            if (m_offerCancelled)
                break;
            m_prefetchDownloader = downloader;
        }
        std::vector<uint8_t> bytes;
        const bool complete = downloader->StartDownload(
            [&bytes](const uint8_t* data, uint32_t length) { bytes.insert(bytes.end(), data, data + length); },
            entry->GetSize());
        if (!complete) {
            // A partner this slow is asked again at the paste; the rest is not fetched ahead.
            buffer->Abort();
            break;
        }
        // A common format may outgrow its announced size; what no longer fits waits for the paste.
        if (held + bytes.size() > AckDataBuffer::kMostPrefetched)
            continue;
        held += bytes.size();
        auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), tuple.data.get());
        buffer->AddPrefetched({ExtendedData(row, AckDataBuffer::kNoIndex, std::move(tuple))});
    }
    bool offer = false;
    {
        std::lock_guard lock(m_bufferLock);
        m_prefetchDownloader.reset();
        m_prefetchBuffer.reset();
        m_prefetching = false;
        offer = !m_offerCancelled;
    }
    if (offer)
        Offer(content);
}

void ClipboardReceiver::Offer(const std::shared_ptr<ClipboardContent>& content)
{
    std::shared_ptr<ClipboardDataProvider> provider;
    {
        std::lock_guard lock(m_bufferLock);
        provider = m_provider;
    }
    if (provider)
        provider->ProvideClipboardData(std::static_pointer_cast<ClipboardReceiver>(weak_from_this().lock()), content);
}

void ClipboardReceiver::CancelPrefetch()
{
    std::shared_ptr<PasteboardDataDownloader> downloader;
    std::shared_ptr<AckDataBuffer> buffer;
    {
        std::lock_guard lock(m_bufferLock);
        m_offerCancelled = true;
        if (!m_prefetching)
            return;
        downloader = m_prefetchDownloader;
        buffer = m_prefetchBuffer;
    }
    if (downloader)
        downloader->StopDownload();
    // Ends a read that waits for data at once.
    if (buffer)
        buffer->Abort();
}

void ClipboardReceiver::ReceiverStopActiveProviding(bool reset)
{
    CancelPrefetch();
    std::shared_ptr<ClipboardDataProvider> provider;
    {
        std::lock_guard lock(m_bufferLock);
        provider = m_provider;
    }
    if (!provider)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"ClipboardReceiver::ReceiverStopActiveProviding: Snapshot: %1%, reset: %2%") %
               GetTransmissionId() % reset);
    provider->StopProviding(reset);
}

void ClipboardReceiver::ReceiverStopProvider(bool abort)
{
    CancelPrefetch();
    std::shared_ptr<ClipboardDataProvider> provider;
    {
        std::lock_guard lock(m_bufferLock);
        if (m_provider) {
            RD_LOG(rdhelper::LogLevel::Verbose,
                   boost::wformat(L"ClipboardReceiver::ReceiverStopProvider: Snapshot: %1%, abort: %2% ") %
                       GetTransmissionId() % abort);
            provider = m_provider;
        }
    }
    ReceiverStop(GetTransmissionId(), abort);
    if (provider) {
        provider->StopProviding(true);
        provider->FinishProviding();
    }
}

bool ClipboardReceiver::IsProvidingFinished() const
{
    std::shared_ptr<ClipboardDataProvider> provider;
    {
        std::lock_guard lock(m_bufferLock);
        provider = m_provider;
    }
    return !provider || provider->IsProvidingFinished();
}

bool ClipboardReceiver::HasActiveReader() const
{
    if (m_pasteHolds->load() != 0)
        return true;
    std::lock_guard lock(m_bufferLock);
    if (m_prefetching)
        return true;
    const std::shared_ptr<AckDataBuffer> buffer = GetAckDataBuffer();
    // This copy and the receiver's own are two.
    return buffer && (buffer->IsRunning() || buffer.use_count() > 2);
}

std::shared_ptr<void> ClipboardReceiver::HoldForPaste()
{
    m_pasteHolds->fetch_add(1);
    return std::shared_ptr<void>(nullptr, [holds = m_pasteHolds](void*) { holds->fetch_sub(1); });
}

} // namespace rddatatransceiver
