/*
 * Answers a pasteboard type with a row of the partner's content and turns that row into bytes.
 * Receiver and content are set separately, and every reader takes its own copy of the pointer
 * under the lock, so the lock is not held while rows are searched or a download blocks. A row to
 * be downloaded must belong to the content set at that moment, because the downloader looks for it
 * there.
 */
#include "clipboard/PasteboardBaseProvider.h"

#include "clipboard/AckDataBuffer.h"
#include "clipboard/ClipboardReceiver.h"
#include "clipboard/PasteboardDataDownloader.h"
#include "clipboard/PasteboardFormat.h"
#include "clipboard/PasteboardProviderController.h"
#include "core/TextConversion.h"

#include <algorithm>

namespace rddatatransceiver {

namespace {

// What is reserved ahead for a download; the announced size is the partner's word.
constexpr uint64_t kMostReserved = 1024 * 1024;

} // namespace

void PasteboardBaseProvider::SetClipboardReceiver(std::weak_ptr<ClipboardReceiver> receiver)
{
    std::lock_guard lock(m_lock);
    m_receiver = std::move(receiver);
}

std::weak_ptr<ClipboardReceiver> PasteboardBaseProvider::GetClipboardReceiver() const
{
    std::lock_guard lock(m_lock);
    return m_receiver;
}

void PasteboardBaseProvider::SetClipboardContent(std::shared_ptr<ClipboardContent> content)
{
    std::lock_guard lock(m_lock);
    m_content = std::move(content);
}

std::shared_ptr<ClipboardContent> PasteboardBaseProvider::GetClipboardContent() const
{
    std::lock_guard lock(m_lock);
    return m_content;
}

ClipboardContentRowPtr PasteboardBaseProvider::RowWithType(const std::string& type, bool* isCommonFormat) const
{
    // Cleared first, so that the flag is false on every path that finds no common row.
    if (isCommonFormat)
        *isCommonFormat = false;
    const std::shared_ptr<ClipboardContent> content = GetClipboardContent();
    if (GetClipboardReceiver().expired() || !content)
        return nullptr;
    const std::wstring name = rdhelper::Utf8ToWString(type);
    const auto named = [&content](const std::wstring& wanted) -> ClipboardContentRowPtr {
        for (const ClipboardContentRowPtr& row : content->GetRows())
            if (row && row->GetName() == wanted)
                return row;
        return nullptr;
    };
    if (ClipboardContentRowPtr row = named(name))
        return row;
    const std::wstring common = PasteboardFormat::CommonFormat(name);
    // The type is itself the common name, which the first search has already tried.
    if (common == name)
        return nullptr;
    ClipboardContentRowPtr row = named(common);
    if (row && isCommonFormat)
        *isCommonFormat = true;
    return row;
}

std::optional<PasteboardBaseProvider::Bytes> PasteboardBaseProvider::DataForRow(const ClipboardContentRowPtr& row) const
{
    if (!row)
        return std::nullopt;
    if (row->HasData())
        return Bytes(row->GetData().begin(), row->GetData().end());
    Bytes data;
    // The vector still grows beyond this: a row announced as 3 MiB starts with 1 MiB reserved.
    data.reserve(size_t(std::min(row->GetSize(), kMostReserved)));
    PasteboardDataDownloader downloader(GetClipboardReceiver(), GetClipboardContent(), row);
    downloader.SetWaitMilliseconds(AckDataBuffer::kMainThreadWaitMilliseconds);
    // The callback runs on this thread before StartDownload returns, so it may hold the local
    // vector by reference.
    const bool complete = downloader.StartDownload(
        [&data](const uint8_t* bytes, uint32_t length) { data.insert(data.end(), bytes, bytes + length); },
        row->GetSize());
    // The bytes received before the failure are dropped here; a caller gets the whole row or
    // nothing.
    if (!complete)
        return std::nullopt;
    return data;
}

void PasteboardBaseProvider::PasteboardFinishedWithDataProvider()
{
    if (!IsTerminating())
        PasteboardProviderController::SharedInstance().RemoveProvider(this);
}

} // namespace rddatatransceiver
