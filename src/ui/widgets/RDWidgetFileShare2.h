// The file box's model (widget type 1024): it observes the session's meeting file controller and
// cloud-storage file controller, keeps one entry per announced file, turns their events into list
// changes and messages, and hands the user's files (local paths, cloud files from the picker) and
// the organizer's share-with-all switch to the controllers and the participant manager. The
// widget class derives from it and from the view half and shows what it is told.
//
// The controllers report on whatever thread they run; the entries are guarded by one lock and the
// view half carries each change to the main thread. The picker is opened, used and closed on the
// main thread only.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "data/CloudFileInfo.h"
#include "data/IFileInfoUpdateObserver.h"
#include "gui/widgets/RDWidgetModel.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rddatatransceiver::FileSharing {
class DTFileController;
class FileInfoContainer;
class IFileShareController;
} // namespace rddatatransceiver::FileSharing

namespace rddatatransceiver::CloudStorage {
class CloudStorageFileController;
}

namespace rdgui::CloudStorage {
class ICloudFilePickerWindow;
}

namespace rdgui {

class RDWidgetFileShare2 : public RDWidgetModel, public rddatatransceiver::FileSharing::IFileInfoUpdateObserver {
public:
    using FileInfoContainer = rddatatransceiver::FileSharing::FileInfoContainer;
    using IFileShareController = rddatatransceiver::FileSharing::IFileShareController;
    using FSUpdateEvent = rddatatransceiver::FileSharing::FSUpdateEvent;
    using FSFileInfoEvent = rddatatransceiver::FileSharing::FSFileInfoEvent;
    using CloudFileInfo = rddatatransceiver::CloudStorage::CloudFileInfo;

    static constexpr uint32_t kWidgetType = 1024;
    // The changes the view half is told of.
    enum ItemChange : int32_t { ItemAdded = 1, ItemRemoved = 2, ItemInfoChanged = 3, ItemProgressChanged = 4 };
    // The overwrite question's answers.
    enum OverwriteAnswer : int32_t { NoAnswer = 0, Overwrite = 1, Skip = 2, CancelTransfer = 3 };
    // Participants can announce files without end: the box lists at most this many.
    static constexpr std::size_t kMaxEntries = 1000;
    // The meeting switch that lets every participant share files.
    static constexpr uint32_t kSwitchShareWithAll = 2;
    // The longest name shown, in characters.
    static constexpr std::size_t kMaxNameLength = 255;

    RDWidgetFileShare2();
    ~RDWidgetFileShare2() override;

    uint32_t GetWidgetType() const override { return kWidgetType; }
    // Closes an open picker whenever the account's login state turns to anything but logged in.
    void Init() override;
    // Wires the session's controllers to this widget.
    void OnSessionAdded(const SessionWeak& session) override;

    // The controllers' reports.
    void OnUpdate(std::weak_ptr<IFileShareController> controller, FSUpdateEvent event) override;
    bool OnFileInfoEvent(FSFileInfoEvent event, uint32_t fileId) override;
    void OnFileAdded(std::weak_ptr<IFileShareController> controller, uint32_t fileId) override;
    void OnRegistered() override;

    // What the controllers' notifiers hold: it reaches this widget weakly, so a registration
    // never keeps the widget alive, and registering it again replaces the earlier one.
    std::shared_ptr<rddatatransceiver::FileSharing::IFileInfoUpdateObserver> GetObserver();

    // The user's commands; the controllers are called on the main thread.
    void ShareLocalFiles(const std::vector<std::filesystem::path>& paths);
    void ShareCloudFiles(std::list<CloudFileInfo> files);
    void ToggleAllowShareFilesWithAll();
    bool IsShareFilesWithAllSet() const;
    // Whether the own side may put files into the box.
    bool CanShare() const;
    // Opens the picker, with the provider preselected when it is not empty.
    void ShowCloudFilePicker(const std::wstring& provider);

    // The picker's reports (main thread).
    void OnCloudFilePickerAuthenticationChanged(const std::wstring& json);
    void OnCloudFilePickerFilesSelected(const std::wstring& json);

    // The entries, by identifier.
    std::shared_ptr<FileInfoContainer> GetEntry(uint32_t fileId) const;
    std::vector<uint32_t> GetEntryIds() const;
    std::size_t GetEntryCount() const;
    // The name the box shows of an entry: its base name without control characters.
    std::wstring GetEntryName(uint32_t fileId) const;
    // The last component of a name a partner gave, cleaned as CleanText and cut to
    // kMaxNameLength; "_" when nothing usable is left (an empty name, "." or "..").
    static std::wstring BaseName(const std::wstring& name);
    // The text without control, direction and zero-width characters, cut to the length: a
    // partner's name as the box shows it.
    static std::wstring CleanText(const std::wstring& text, std::size_t maxLength);
    // Whether the picker's file may be shared: an https URL with a host, of a provider the picker
    // offers, with a name.
    static bool IsAcceptableCloudFile(const CloudFileInfo& file, const std::vector<std::wstring>& providers);

    std::shared_ptr<rddatatransceiver::FileSharing::DTFileController> GetFileController() const;
    std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileController> GetCloudStorageFileController() const;

protected:
    // The view half's operations; OnFileItemChanged and UpdateCanShare are called on any thread.
    virtual void OnFileItemChanged(int32_t change, uint32_t fileId) = 0;
    virtual void UpdateCanShare() = 0;
    virtual std::shared_ptr<CloudStorage::ICloudFilePickerWindow> CreateCloudFilePickerWindow();
    virtual void ShowMessage(const std::wstring& text) = 0;
    // Blocks until the user answered; an OverwriteAnswer.
    virtual int32_t AskOverwrite(const std::wstring& path) = 0;

    std::shared_ptr<RDWidgetFileShare2> LockFileShareSelf() const;

private:
    class ObserverProxy;

    void ConfirmOverwrite(uint32_t fileId);
    void OpenCloudFilePickerWindow(const std::wstring& provider, const std::wstring& authentications);
    void ClosePicker();
    void AnnounceExistingFiles(const std::shared_ptr<IFileShareController>& controller);
    std::wstring NameOf(const FileInfoContainer& entry) const;

    mutable std::mutex m_filesLock;
    std::map<uint32_t, std::shared_ptr<FileInfoContainer>> m_files;
    rdhelper::LogRepeatLimiter m_refusals{[] { return std::wstring(L"FileBox"); }};

    std::mutex m_observerLock;
    std::shared_ptr<ObserverProxy> m_observer;

    // Main thread only.
    std::shared_ptr<CloudStorage::ICloudFilePickerWindow> m_picker;
    boost::signals2::scoped_connection m_loginStateConnection;
};

} // namespace rdgui
