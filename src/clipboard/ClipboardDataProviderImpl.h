// The platform side of offering a partner's clipboard content on the local pasteboard: puts the
// content's formats there as promises that the receiver's buffer fulfils when an application
// pastes.
#pragma once

#include "clipboard/ClipboardRecords.h"

#include <memory>

namespace rddatatransceiver {

class ClipboardReceiver;

class ClipboardDataProviderImpl {
public:
    explicit ClipboardDataProviderImpl(ClipboardSnapshotID snapshotId) : m_snapshotId(snapshotId) {}
    virtual ~ClipboardDataProviderImpl() = default;
    ClipboardDataProviderImpl(const ClipboardDataProviderImpl&) = delete;
    ClipboardDataProviderImpl& operator=(const ClipboardDataProviderImpl&) = delete;

    virtual void ProvideClipboardData(const std::weak_ptr<ClipboardReceiver>& receiver,
                                      const std::shared_ptr<ClipboardContent>& content) = 0;
    virtual void StopProviding(bool reset) = 0;
    virtual void FinishProviding() = 0;
    virtual bool IsProvidingFinished() const = 0;

    ClipboardSnapshotID GetSnapshotId() const { return m_snapshotId; }

private:
    const ClipboardSnapshotID m_snapshotId;
};

} // namespace rddatatransceiver
