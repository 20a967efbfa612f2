#include "ui/qt/kit/PasteboardDownloadController.h"

#include "clipboard/PasteboardDownloadItem.h"
#include "clipboard/PasteboardDownloadQueue.h"
#include "clipboard/PasteboardFileProvider.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/FileManagerFolders.h"
#include "ui/qt/kit/PasteboardDownloadItemCell.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace rdgui {

using ItemPtr = std::shared_ptr<rddatatransceiver::PasteboardDownloadItem>;

class PasteboardDownloadListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(items.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(items.size()))
            return {};
        if (role == PasteboardDownloadItemCell::kItemRole)
            return QVariant::fromValue(items[size_t(index.row())]);
        if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole)
            return PasteboardDownloadItemCell::Shown(QString::fromStdWString(items[size_t(index.row())]->Title()));
        return {};
    }
    void Append(const ItemPtr& item)
    {
        const int row = int(items.size());
        beginInsertRows(QModelIndex(), row, row);
        items.push_back(item);
        endInsertRows();
    }
    void Remove(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        items.erase(items.begin() + row);
        endRemoveRows();
    }
    void Changed(int row) { emit dataChanged(index(row), index(row)); }
    int RowOf(const ItemPtr& item) const
    {
        const auto found = std::find(items.begin(), items.end(), item);
        return found == items.end() ? -1 : int(found - items.begin());
    }

    std::vector<ItemPtr> items;
};

namespace {

// Hands the function to the main thread through the interface's own loop, whose hand-over the
// thread checker sees (Qt's queue it does not); without a registered loop, as in the window's own
// tests, through a queued call.
void PostToMainThread(std::function<void()> function)
{
    if (CMainThreadCall::Post(function))
        return;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(function), Qt::QueuedConnection);
}

// Runs the function on the window's thread (the main thread), at once when called there; posted,
// it is dropped if the window is gone by then.
template <class Function>
void OnWindowThread(QObject* window, Function function)
{
    if (QThread::currentThread() == window->thread()) {
        function();
        return;
    }
    PostToMainThread([window = QPointer<QObject>(window), function = std::move(function)]() mutable {
        if (window)
            function();
    });
}

} // namespace

PasteboardDownloadController::PasteboardDownloadController(QWidget* parent)
    : QWidget(parent, Qt::Window), m_queue(std::make_unique<rddatatransceiver::PasteboardDownloadQueue>(kQueueLabel))
{
    setWindowTitle(tr("Copying files from the partner."));
    // The window comes and goes with its downloads; its closing never ends the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowIcon(ApplicationIcon());
    m_model = new PasteboardDownloadListModel(this);
    m_list = new QListView(this);
    m_cell = new PasteboardDownloadItemCell(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_cell);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_cell, &PasteboardDownloadItemCell::didCancelForItem, this,
            [this](const ItemPtr& item) { didCancelForItem(item); });

    m_saveText = new QLabel(tr("The partner's files were not pasted into a folder. You can choose one for them."), this);
    m_saveText->setWordWrap(true);
    m_saveButton = new QPushButton(ThemeIcon("document-save-as"), tr("Save to…"), this);
    m_saveButton->setToolTip(tr("Choose the folder that receives the partner's files."));
    connect(m_saveButton, &QPushButton::clicked, this, [this] { chooseFolder(); });
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(m_saveText, 1);
    saveRow->addWidget(m_saveButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(m_list, 1);
    layout->addLayout(saveRow);
    m_saveText->hide();
    m_saveButton->hide();
    m_chooser = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, tr("Choose the folder for the partner's files."));
    };
}

PasteboardDownloadController::~PasteboardDownloadController()
{
    if (m_registered)
        rddatatransceiver::PasteboardFileProvider::SetDownloadWindow({});
    // The downloads stop, so the queue's running job ends; no job reaches the window afterwards.
    for (const ItemPtr& item : m_model->items) {
        item->SetObserver(nullptr);
        item->Stop();
    }
    m_queue.reset();
}

void PasteboardDownloadController::registerAsDownloadWindow()
{
    // Calls from any thread reach the window on the main thread, and none reaches it once it is gone.
    const QPointer<PasteboardDownloadController> window(this);
    rddatatransceiver::PasteboardFileProvider::SetDownloadWindow(
        {[window](const ItemPtr& item) {
             PostToMainThread([window, item] {
                 if (window)
                     window->addDownloadItem(item);
             });
         },
         [window](std::function<void(const std::filesystem::path&)> saveInto) {
             PostToMainThread([window, saveInto = std::move(saveInto)]() mutable {
                 if (window)
                     window->offerSaveTo(std::move(saveInto));
             });
         }});
    m_registered = true;
    FileManagerFolders::WatchForPastes();
}

std::vector<ItemPtr> PasteboardDownloadController::downloadItems() const
{
    return m_model->items;
}

void PasteboardDownloadController::addDownloadItem(ItemPtr item)
{
    if (!item)
        return;
    OnWindowThread(this, [this, item] {
        m_model->Append(item);
        const QPointer<PasteboardDownloadController> window(this);
        const std::weak_ptr<rddatatransceiver::PasteboardDownloadItem> weak = item;
        // The download's thread only posts: whether the window still exists is asked on the main
        // thread, which is the one that destroys it.
        item->SetObserver([window, weak](rddatatransceiver::PasteboardDownloadItem::Change change) {
            const bool stateChanged = change == rddatatransceiver::PasteboardDownloadItem::Change::DownloadState;
            PostToMainThread([window, weak, stateChanged] {
                if (const ItemPtr changed = weak.lock(); changed && window)
                    window->itemChanged(changed, stateChanged);
            });
        });
        arrange();
        item->StartDownloadOnQueue(*m_queue);
    });
}

void PasteboardDownloadController::itemChanged(const ItemPtr& item, bool stateChanged)
{
    const int row = m_model->RowOf(item);
    if (row < 0)
        return;
    if (!stateChanged || item->GetDownloadState() == rddatatransceiver::PasteboardDownloadItem::kRunning) {
        m_model->Changed(row);
        return;
    }
    m_model->Remove(row);
    item->SetObserver(nullptr);
    item->Reset();
    arrange();
}

void PasteboardDownloadController::didCancelForItem(const ItemPtr& item)
{
    if (item)
        item->Stop();
}

void PasteboardDownloadController::offerSaveTo(std::function<void(const std::filesystem::path&)> saveInto)
{
    if (!saveInto)
        return;
    OnWindowThread(this, [this, saveInto = std::move(saveInto)]() mutable {
        m_saveOffers.push_back(std::move(saveInto));
        arrange();
    });
}

void PasteboardDownloadController::chooseFolder()
{
    if (m_saveOffers.empty())
        return;
    const QString folder = m_chooser ? m_chooser(this) : QString();
    if (folder.isEmpty())
        return;
    // The oldest offer first; fetching its file list waits on the partner, so it runs on the queue.
    auto saveInto = std::move(m_saveOffers.front());
    m_saveOffers.erase(m_saveOffers.begin());
    const std::filesystem::path path = folder.toStdString();
    m_queue->Async([saveInto = std::move(saveInto), path] { saveInto(path); });
    arrange();
}

void PasteboardDownloadController::arrange()
{
    const bool offering = !m_saveOffers.empty();
    m_saveText->setVisible(offering);
    m_saveButton->setVisible(offering);
    const int rows = std::min(int(m_model->items.size()), kMaxVisibleRows);
    m_list->setVisible(rows > 0);
    m_list->setFixedHeight(rows * PasteboardDownloadItemCell::kRowHeight + 2 * m_list->frameWidth());
    if (rows == 0 && !offering) {
        close();
        return;
    }
    adjustSize();
    resize(std::max(width(), 420), sizeHint().height());
    show();
}

} // namespace rdgui
