// Offers a partner's clipboard content on the desktop's clipboard without fetching its data: one
// item whose marker is stored at once and whose other formats are promised (ClipboardContentOffer
// says which), written through the general pasteboard, whose Qt form is one QMimeData that asks
// the promise when an application pastes. The promise asks the content's data provider, which
// pulls the format from the partner through the receiver, waiting on the main thread no longer
// than the main thread's wait; formats the receiver fetched ahead come at once. The lists of
// copied files (also in the GNOME file managers' form) go to the file provider, which answers
// with its marker and downloads the files where the file manager pastes it.
//
// The providers are registered while the item is on the clipboard: when it is replaced (a newer
// content, a copy elsewhere) the item and its promise go, and the providers leave the registry.
// Stopping needs nothing: the newer content's item replaces the older one.
#pragma once

#include "clipboard/ClipboardDataProviderImpl.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace rddatatransceiver {

class ClipboardDataProviderImplLinux : public ClipboardDataProviderImpl {
public:
    // Contents a partner may have logged a minute; further ones are counted into one summary.
    static constexpr uint32_t kMostOfferLinesPerMinute = 20;

    explicit ClipboardDataProviderImplLinux(ClipboardSnapshotID snapshotId);

    void ProvideClipboardData(const std::weak_ptr<ClipboardReceiver>& receiver,
                              const std::shared_ptr<ClipboardContent>& content) override;
    void StopProviding(bool reset) override;
    void FinishProviding() override;
    bool IsProvidingFinished() const override;

    // The receivers' providers are of this kind from now on; Unregister takes the maker away.
    static void Register();
    static void Unregister();

private:
    std::atomic<bool> m_finished{false};
};

} // namespace rddatatransceiver
