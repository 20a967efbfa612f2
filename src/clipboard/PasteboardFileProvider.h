// The provider of a partner's copied files: the pasteboard asks it for the list of copied files
// (text/uri-list, x-special/gnome-copied-files) when a file manager reads or pastes the clipboard.
// It answers through its file promise with the marker to watch for, and once the paste is seen it
// fetches the partner's file list from the file group descriptor row, registers the transfer with
// the receiver and hands one download item per top-level item, each with a downloader of the
// file-contents row, to the download window. Each item keeps the provider until its last file has
// ended; the provider's end ends the receiver's providing of the snapshot.
#pragma once

#include "clipboard/PasteboardBaseProvider.h"
#include "clipboard/PasteboardFilePromise.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rddatatransceiver {

class PasteboardFileProvider : public PasteboardBaseProvider {
public:
    // Where download items and unseen pastes go: the download window, which the application puts
    // in place at start-up (nothing goes anywhere until it does).
    struct DownloadWindow {
        PasteboardFilePromise::ItemSink addDownloadItem;
        PasteboardFilePromise::SaveOffer offerSaveTo;
    };
    static void SetDownloadWindow(DownloadWindow window);

    PasteboardFileProvider() = default;
    ~PasteboardFileProvider() override;

    // The marker's file list for the list formats; nothing for other types, when the content has no
    // file list, or once terminating.
    std::optional<Bytes> ProvideDataForType(const std::string& type);
    // The partner's file list, fetched (blocking) from the row of the requested type's common
    // format; empty when it cannot be had, or is in another form than a file group descriptor.
    PasteboardFileInformation::List GetPasteboardFileInformation() const;

    // Made at the first request.
    std::shared_ptr<PasteboardFilePromise> Promise();

private:
    std::shared_ptr<PasteboardFilePromise> MakePromise();
    ClipboardContentRowPtr FileContentsRow() const;
    PasteboardDownloadItem::Downloader MakeDownloader() const;

    mutable std::mutex m_lock;
    std::string m_pasteboardType;
    std::shared_ptr<PasteboardFilePromise> m_promise;
};

} // namespace rddatatransceiver
