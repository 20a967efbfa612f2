// The receiver of one clipboard content the partner announced: it makes the acknowledge data
// buffer through which the content's formats are pulled and the provider that offers them on the
// local pasteboard. Small formats are fetched before they are offered, on a thread of the
// receiver's own, so that a paste of them does not wait on the network (an application that
// pastes gives up after a few seconds); the rest is fetched when an application pastes it.
#pragma once

#include "clipboard/AckDataReceiver.h"
#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/ClipboardRecords.h"

#include <cstdint>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace rddatatransceiver {

class PasteboardDataDownloader;

class ClipboardReceiver : public AckDataReceiver {
public:
    // The most bytes of one format fetched ahead, and of all of a content's.
    static constexpr uint64_t kMostPrefetchedFormat = 1024 * 1024;
    static constexpr uint64_t kMostPrefetchedContent = 1024 * 1024;

    ClipboardReceiver(ClipboardSnapshotID snapshotId, std::shared_ptr<DataTransceiverBaseParticipantOptions> options);
    ~ClipboardReceiver() override;

    // The partner ended the transmission or the stream stops: an offer still being prepared is
    // dropped with the fetch ahead of it, as the content is no longer to be had.
    void Abort(TransmissionID id) override;
    void ReceiverProvideClipboardData(const std::shared_ptr<ClipboardContent>& content);
    // A newer content arrived: the provider stops offering, and an offer still being prepared is
    // dropped.
    void ReceiverStopActiveProviding(bool reset);
    // Ends the transmission (done, or cancelled when aborting) and finishes the provider.
    void ReceiverStopProvider(bool abort);
    bool IsProvidingFinished() const;
    // Whether a reader works on the buffer now: an item runs, someone besides the receiver holds
    // the buffer, or a paste still has files to fetch.
    bool HasActiveReader() const;
    // Held by a paste until its last file has ended: between two files nobody reads the buffer,
    // and a newer content must not retire the receiver the rest of the paste reads from.
    std::shared_ptr<void> HoldForPaste();

    // The rows fetched before the content is offered: those without inline data of at most
    // kMostPrefetchedFormat announced bytes (files excluded), in order while their sizes add up to
    // at most kMostPrefetchedContent.
    static std::vector<uint32_t> RowsToPrefetch(const ClipboardContent& content);

private:
    void Prefetch(const std::shared_ptr<AckDataBuffer>& buffer, const std::shared_ptr<ClipboardContent>& content,
                  const std::vector<uint32_t>& rows);
    void Offer(const std::shared_ptr<ClipboardContent>& content);
    void CancelPrefetch();

    std::shared_ptr<ClipboardDataProvider> m_provider;
    // The prefetch's state, under the base's lock.
    std::thread m_prefetchThread;
    std::shared_ptr<PasteboardDataDownloader> m_prefetchDownloader;
    std::shared_ptr<AckDataBuffer> m_prefetchBuffer;
    bool m_prefetching = false;
    bool m_offerCancelled = false;
    // Shared with the holds, which may outlive the receiver.
    const std::shared_ptr<std::atomic<uint32_t>> m_pasteHolds = std::make_shared<std::atomic<uint32_t>>(0);
};

} // namespace rddatatransceiver
