// The partner's copied files as the local clipboard promises them. A file manager that pastes
// reads the list of copied files (text/uri-list or x-special/gnome-copied-files) and copies what
// it names into the folder shown; the list names one hidden, empty marker file in the user's
// private runtime folder ($XDG_RUNTIME_DIR/rondelmark/), and a FileSystemObserver watches the
// user's folders for the copy of it. Where the copy appears is the paste location: the copy is
// removed, the clipboard emptied (the promise is used up), the partner's file list fetched and one
// download item per top-level item handed to the download window. When no paste is seen in time,
// the window is asked to offer a folder chooser instead.
//
// A paste location must be a folder of this user's own: a copy of the marker seen in anyone
// else's folder is ignored, and the promise waits on.
//
// The file provider makes one promise for a partner's content that carries files; the promise
// reaches the partner only through the functions it is given.
#pragma once

#include "clipboard/PasteboardDownloadItem.h"
#include "clipboard/PasteboardFileInformation.h"
#include "platform/FileSystemObserver.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rddatatransceiver {

class PasteboardFilePromise : public rdplatform::FileSystemObserverDelegate,
                              public std::enable_shared_from_this<PasteboardFilePromise> {
public:
    using Bytes = std::vector<uint8_t>;
    // The list of copied files as the GNOME file managers read it: "copy", then one URI a line.
    static constexpr const char* kGnomeCopiedFilesType = "x-special/gnome-copied-files";
    static constexpr const char* kMarkerFolderName = "rondelmark";

    // What the promise needs of the partner's side.
    struct Partner {
        // The partner's file list, fetched when the paste is seen (blocking); empty when it
        // cannot be had.
        std::function<PasteboardFileInformation::List()> fileInformation;
        // Registers the incoming transfer of these many announced bytes with the receiver.
        std::function<void(uint64_t totalSize)> startTransmission;
        // A fresh downloader of the file contents, one per download item.
        std::function<PasteboardDownloadItem::Downloader()> makeDownloader;
        // Kept by every download item until its last file has ended (the file provider, which
        // holds the promise: a weak reference until then).
        std::weak_ptr<void> keepAlive;
        // A hold on the receiver the files come through, kept with keepAlive.
        std::function<std::shared_ptr<void>()> holdReceiver;
    };
    // Where the download items go: the download window's list.
    using ItemSink = std::function<void(const std::shared_ptr<PasteboardDownloadItem>& item)>;
    // Offers the user a folder chooser; `saveInto` starts the downloads into the chosen folder.
    using SaveOffer = std::function<void(std::function<void(const std::filesystem::path& folder)> saveInto)>;
    using ObserverFactory = std::function<std::shared_ptr<rdplatform::FileSystemObserver>(const std::string& fileName)>;
    // The folders to watch: the home folder and those the desktop's file managers show.
    using WatchedFolders = std::function<std::vector<std::filesystem::path>()>;

    PasteboardFilePromise(Partner partner, ItemSink itemSink, SaveOffer saveOffer);
    ~PasteboardFilePromise() override;

    // The folders every new promise watches: the home folder until the application names more.
    static void SetDefaultWatchedFolders(WatchedFolders folders);
    static std::vector<std::filesystem::path> DefaultWatchedFolders();

    // Tests watch with a fake observer, or other folders.
    void SetObserverFactory(ObserverFactory factory) { m_observerFactory = std::move(factory); }
    void SetWatchedFolders(WatchedFolders folders) { m_watchedFolders = std::move(folders); }

    // The data of the file list formats: the marker's URI, made and watched for at the first
    // request; nothing for other types, once the promise is used up or once terminating.
    std::optional<Bytes> DataForType(const std::string& type);
    // The application quits: every request is answered with nothing.
    void SetTerminating();

    // The paste's downloads into the folder, as when the paste was seen there.
    void SaveInto(const std::filesystem::path& folder);

    // The marker's path while the promise waits for the paste; empty otherwise.
    std::filesystem::path MarkerPath() const;
    // $XDG_RUNTIME_DIR/rondelmark/ made private when missing; empty when it cannot be had.
    static std::filesystem::path MarkerFolder();
    // Whether the folder is a folder (not a link) that this user owns.
    static bool BelongsToUser(const std::filesystem::path& folder);

    void FileSystemObserverDidObserveChangeInFile(rdplatform::FileSystemObserver& observer, const std::string& fileName,
                                                  const std::filesystem::path& folder) override;
    void FileSystemObserverDidTimeout(rdplatform::FileSystemObserver& observer) override;

private:
    enum class State { Idle, Waiting, Delivered, Lost };
    bool MakeMarker();
    void EndWatch();
    void Deliver(const std::filesystem::path& folder);

    Partner m_partner;
    ItemSink m_itemSink;
    SaveOffer m_saveOffer;
    ObserverFactory m_observerFactory;
    WatchedFolders m_watchedFolders;
    mutable std::mutex m_lock;
    State m_state = State::Idle;
    bool m_terminating = false;
    std::filesystem::path m_marker;
    std::string m_markerUri;
    std::shared_ptr<rdplatform::FileSystemObserver> m_observer;
};

} // namespace rddatatransceiver
