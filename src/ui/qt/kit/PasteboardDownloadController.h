// The clipboard file download window: one row per download item of the partner's pasted files
// (drawn by PasteboardDownloadItemCell), shown while there are rows and closed when the last has
// ended, at most ten rows high. It owns the serial queue on which every item's files download, one
// at a time; an item leaves the list when its state changes. Where no paste location was seen, it
// offers to save the partner's files into a folder the user chooses.
#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListView;
class QPushButton;

namespace rddatatransceiver {
class PasteboardDownloadItem;
class PasteboardDownloadQueue;
}

namespace rdgui {

class PasteboardDownloadItemCell;
class PasteboardDownloadListModel;

class PasteboardDownloadController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxVisibleRows = 10;
    // The queue's label: the application's reverse-DNS prefix and ".pasteboard".
    static constexpr const char* kQueueLabel = "com.rondelmark.pasteboard";

    explicit PasteboardDownloadController(QWidget* parent = nullptr);
    ~PasteboardDownloadController() override;

    // From any thread: the item joins the list (on the main thread) and starts on the queue.
    void addDownloadItem(std::shared_ptr<rddatatransceiver::PasteboardDownloadItem> item);
    // From any thread: a paste that was not seen; the window offers a folder for it.
    void offerSaveTo(std::function<void(const std::filesystem::path& folder)> saveInto);
    // Makes this window the one the partner's pasted files go to (the file provider's download
    // window) until it ends.
    void registerAsDownloadWindow();
    // The user cancelled the item's download.
    void didCancelForItem(const std::shared_ptr<rddatatransceiver::PasteboardDownloadItem>& item);

    std::vector<std::shared_ptr<rddatatransceiver::PasteboardDownloadItem>> downloadItems() const;
    QListView* listView() const { return m_list; }
    PasteboardDownloadItemCell* cell() const { return m_cell; }
    QPushButton* saveButton() const { return m_saveButton; }
    // Asks for the folder; tests answer it themselves.
    void setFolderChooser(std::function<QString(QWidget* parent)> chooser) { m_chooser = std::move(chooser); }

private:
    void itemChanged(const std::shared_ptr<rddatatransceiver::PasteboardDownloadItem>& item, bool stateChanged);
    void chooseFolder();
    void arrange();

    std::unique_ptr<rddatatransceiver::PasteboardDownloadQueue> m_queue;
    PasteboardDownloadListModel* m_model = nullptr;
    PasteboardDownloadItemCell* m_cell = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_saveText = nullptr;
    QPushButton* m_saveButton = nullptr;
    std::vector<std::function<void(const std::filesystem::path&)>> m_saveOffers;
    std::function<QString(QWidget*)> m_chooser;
    bool m_registered = false;
};

} // namespace rdgui
