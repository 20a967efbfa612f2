// The platform-neutral holder of one snapshot's pasteboard provider. The platform's implementation
// comes from the maker that the program registers at start-up (tests register fakes); without one
// nothing is offered and the provider counts as finished.
#pragma once

#include "clipboard/ClipboardDataProviderImpl.h"

#include <functional>
#include <memory>

namespace rddatatransceiver {

class ClipboardDataProvider {
public:
    using ImplMaker = std::function<std::shared_ptr<ClipboardDataProviderImpl>(ClipboardSnapshotID)>;

    explicit ClipboardDataProvider(ClipboardSnapshotID snapshotId);

    void ProvideClipboardData(const std::weak_ptr<ClipboardReceiver>& receiver,
                              const std::shared_ptr<ClipboardContent>& content);
    void StopProviding(bool reset);
    void FinishProviding();
    bool IsProvidingFinished() const;

    // Empty takes the maker away.
    static void SetImplMaker(ImplMaker maker);

private:
    const std::shared_ptr<ClipboardDataProviderImpl> m_impl;
};

} // namespace rddatatransceiver
