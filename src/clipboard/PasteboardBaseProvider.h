// What the pasteboard asks for a partner's promised format: the common base of the providers of
// ordinary formats and of files. It finds the content's row for a pasteboard type and fetches a
// row's bytes from the partner through the snapshot's receiver, blocking the asking thread (the
// toolkit's, while an application pastes) for at most the main thread's wait per piece. It never
// keeps the receiver alive. Once the application terminates it answers nothing.
#pragma once

#include "clipboard/ClipboardRecords.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rddatatransceiver {

class ClipboardReceiver;

class PasteboardBaseProvider : public std::enable_shared_from_this<PasteboardBaseProvider> {
public:
    using Bytes = std::vector<uint8_t>;

    PasteboardBaseProvider() = default;
    virtual ~PasteboardBaseProvider() = default;
    PasteboardBaseProvider(const PasteboardBaseProvider&) = delete;
    PasteboardBaseProvider& operator=(const PasteboardBaseProvider&) = delete;

    void SetClipboardReceiver(std::weak_ptr<ClipboardReceiver> receiver);
    std::weak_ptr<ClipboardReceiver> GetClipboardReceiver() const;
    void SetClipboardContent(std::shared_ptr<ClipboardContent> content);
    std::shared_ptr<ClipboardContent> GetClipboardContent() const;
    bool IsTerminating() const { return m_terminating.load(); }
    void SetTerminating(bool terminating) { m_terminating.store(terminating); }

    // The first row named exactly as the type, else the first named as its common format (then
    // `isCommonFormat` is set); empty once the receiver is gone.
    ClipboardContentRowPtr RowWithType(const std::string& type, bool* isCommonFormat = nullptr) const;
    // Inline data as it is, else the row fetched from the partner; nothing when that failed.
    std::optional<Bytes> DataForRow(const ClipboardContentRowPtr& row) const;
    // The pasteboard no longer needs the provider: it leaves the registry, unless terminating.
    void PasteboardFinishedWithDataProvider();

private:
    mutable std::mutex m_lock;
    std::weak_ptr<ClipboardReceiver> m_receiver;
    std::shared_ptr<ClipboardContent> m_content;
    std::atomic<bool> m_terminating{false};
};

} // namespace rddatatransceiver
