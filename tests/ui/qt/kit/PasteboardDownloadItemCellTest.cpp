// The download list's row: where its parts lie, and a cancel only for a click pressed and released
// on the row's cancel button; the window's row leaves when its download ends.
#include "ui/qt/kit/PasteboardDownloadItemCell.h"

#include "clipboard/PasteboardDownloadItem.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/PasteboardDownloadController.h"

#include <QApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pasteboarddownloaditemcelltest {
namespace {

namespace dt = rddatatransceiver;
using Cell = rdgui::PasteboardDownloadItemCell;

TEST(PasteboardDownloadItemCellTest, ARowPlacesItsPartsFromItsFrame)
{
    struct Case {
        QRect frame;
        QSize title;
        bool subtitle;
        Cell::Layout expected;
    };
    const Case cases[] = {
        {QRect(0, 0, 400, 64), QSize(100, 14), true,
         {QRect(10, 13, 32, 32), QRect(59, 6, 100, 14), QRect(59, 29, 310, 12), QRect(374, 26, 17, 17), QRect(59, 43, 100, 12)}},
        // A row further down; a title wider than its place is cut to it.
        {QRect(0, 64, 300, 64), QSize(500, 14), true,
         {QRect(10, 77, 32, 32), QRect(59, 70, 210, 14), QRect(59, 93, 210, 12), QRect(274, 90, 17, 17), QRect(59, 107, 210, 12)}},
        // A row at most 90 points wide leaves the title no width; no subtitle, no rectangle for it.
        {QRect(0, 0, 90, 64), QSize(40, 14), false,
         {QRect(10, 13, 32, 32), QRect(59, 6, 0, 14), QRect(59, 29, 0, 12), QRect(64, 26, 17, 17), QRect()}},
    };
    for (const Case& c : cases) {
        const Cell::Layout layout = Cell::LayoutFor(c.frame, c.title, c.subtitle, 12);
        EXPECT_EQ(layout.image, c.expected.image);
        EXPECT_EQ(layout.title, c.expected.title);
        EXPECT_EQ(layout.progress, c.expected.progress);
        EXPECT_EQ(layout.cancelButton, c.expected.cancelButton);
        EXPECT_EQ(layout.subtitle, c.expected.subtitle);
        EXPECT_EQ(layout.subtitle.isEmpty(), !c.subtitle);
    }
    EXPECT_EQ(Cell::Shown(QString::fromUtf16(u"a\u202Eb\u200Bc\nd")), QStringLiteral("abcd"));
}

// A download that delivers its first piece and then waits until it is stopped.
struct HeldDownload {
    std::atomic<bool> shouldRun{true};
    std::atomic<bool> started{false};
    dt::PasteboardDownloadItem::Downloader AsDownloader(const std::shared_ptr<HeldDownload>& self)
    {
        return {[self](const dt::PasteboardDownloadItem::DataBlock& block, uint32_t, uint64_t, const std::string&) {
                    const std::string piece(4096, 'p');
                    block(reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(piece.size()));
                    self->started = true;
                    while (self->shouldRun)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    return false;
                },
                [self] { self->shouldRun = false; }};
    }
};

class PasteboardDownloadWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdtest::QtTestApplication::Ensure();
        dt::PasteboardFileInformation::Attributes attributes;
        attributes.type = dt::PasteboardFileInformation::FileType::Regular;
        attributes.size = 100000;
        m_item = std::make_shared<dt::PasteboardDownloadItem>(
            m_download->AsDownloader(m_download),
            std::make_shared<dt::PasteboardFileInformation>("report", "pdf", attributes, 1), m_target.Path(), nullptr);
        m_window.addDownloadItem(m_item);
        m_window.listView()->resize(400, Cell::kRowHeight);
    }
    void TearDown() override { m_download->shouldRun = false; }

    QStyleOptionViewItem Option() const
    {
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 400, Cell::kRowHeight);
        return option;
    }
    // A mouse event of the kind at the point, to the row's cell.
    bool Mouse(QEvent::Type type, QPoint at)
    {
        QMouseEvent event(type, at, m_window.listView()->viewport()->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        return m_window.cell()->editorEvent(&event, m_window.listView()->model(), Option(), Index());
    }
    QModelIndex Index() const { return m_window.listView()->model()->index(0, 0); }
    QPoint Button() const { return Cell::LayoutOf(Option().rect, *m_item).cancelButton.center(); }

    rdtest::ScratchFolder m_target;
    std::shared_ptr<HeldDownload> m_download = std::make_shared<HeldDownload>();
    std::shared_ptr<dt::PasteboardDownloadItem> m_item;
    rdgui::PasteboardDownloadController m_window;
};

TEST_F(PasteboardDownloadWindowTest, OnlyAClickOnTheButtonCancels)
{
    ASSERT_EQ(m_window.listView()->model()->rowCount(), 1);
    EXPECT_TRUE(m_window.isVisible());
    std::vector<std::shared_ptr<dt::PasteboardDownloadItem>> cancels;
    QObject::connect(m_window.cell(), &Cell::didCancelForItem,
                     [&](const std::shared_ptr<dt::PasteboardDownloadItem>& item) { cancels.push_back(item); });
    // Pressed beside the button: nothing is highlighted, a release on the button cancels nothing.
    EXPECT_FALSE(Mouse(QEvent::MouseButtonPress, QPoint(100, 20)));
    EXPECT_FALSE(m_window.cell()->IsHighlighted(Index()));
    Mouse(QEvent::MouseButtonRelease, Button());
    // Pressed on the button and dragged away before the release.
    EXPECT_TRUE(Mouse(QEvent::MouseButtonPress, Button()));
    EXPECT_TRUE(m_window.cell()->IsHighlighted(Index()));
    Mouse(QEvent::MouseMove, QPoint(100, 20));
    Mouse(QEvent::MouseButtonRelease, QPoint(100, 20));
    EXPECT_FALSE(m_window.cell()->IsHighlighted(Index()));
    EXPECT_TRUE(cancels.empty());
    EXPECT_TRUE(m_download->shouldRun);

    EXPECT_TRUE(Mouse(QEvent::MouseButtonPress, Button()));
    Mouse(QEvent::MouseButtonRelease, Button());
    ASSERT_EQ(cancels.size(), 1U);
    EXPECT_EQ(cancels[0], m_item);
    // The window stops the item; its row leaves once the download has ended, and the window closes.
    EXPECT_FALSE(m_download->shouldRun);
    EXPECT_TRUE(rdtest::Eventually([&] {
        QApplication::processEvents();
        return m_window.listView()->model()->rowCount() == 0;
    }));
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_EQ(m_item->GetDownloadState(), dt::PasteboardDownloadItem::kFailed);
}

TEST_F(PasteboardDownloadWindowTest, TheSaveOfferRunsInTheChosenFolder)
{
    std::atomic<int> saved{0};
    std::filesystem::path chosen;
    m_window.setFolderChooser([&](QWidget*) { return QString::fromStdString(m_target.Path().string()); });
    m_window.offerSaveTo([&](const std::filesystem::path& folder) {
        chosen = folder;
        ++saved;
    });
    QApplication::processEvents();
    ASSERT_TRUE(m_window.saveButton()->isVisibleTo(&m_window));
    EXPECT_FALSE(m_window.saveButton()->icon().isNull());
    EXPECT_FALSE(m_window.saveButton()->toolTip().isEmpty());
    // The queue is the held download's until it ends.
    m_download->shouldRun = false;
    m_window.saveButton()->click();
    EXPECT_TRUE(rdtest::Eventually([&] { return saved == 1; }));
    EXPECT_EQ(chosen, m_target.Path());
    EXPECT_FALSE(m_window.saveButton()->isVisibleTo(&m_window));
}


// Twelve downloads list twelve rows in a window ten rows high; added from other threads, they
// reach the list on the main thread, and the window goes with the last.
TEST_F(PasteboardDownloadWindowTest, TwelveItemsShowTenRows)
{
    const int frame = 2 * m_window.listView()->frameWidth();
    EXPECT_EQ(m_window.listView()->height(), Cell::kRowHeight + frame) << "one row for the first item";
    std::vector<std::shared_ptr<HeldDownload>> downloads;
    std::vector<std::thread> adders;
    for (int i = 0; i < 11; ++i) {
        downloads.push_back(std::make_shared<HeldDownload>());
        dt::PasteboardFileInformation::Attributes attributes;
        attributes.type = dt::PasteboardFileInformation::FileType::Regular;
        attributes.size = 100000;
        auto item = std::make_shared<dt::PasteboardDownloadItem>(
            downloads.back()->AsDownloader(downloads.back()),
            std::make_shared<dt::PasteboardFileInformation>("file" + std::to_string(i), "txt", attributes, 1),
            m_target.Path(), nullptr);
        adders.emplace_back([this, item] { m_window.addDownloadItem(item); });
    }
    for (std::thread& adder : adders)
        adder.join();
    EXPECT_TRUE(rdtest::Eventually([&] {
        QApplication::processEvents();
        return m_window.listView()->model()->rowCount() == 12;
    }));
    EXPECT_EQ(m_window.listView()->height(), rdgui::PasteboardDownloadController::kMaxVisibleRows * Cell::kRowHeight + frame);
    m_download->shouldRun = false;
    for (const auto& download : downloads)
        download->shouldRun = false;
    for (const auto& item : m_window.downloadItems())
        m_window.didCancelForItem(item);
    EXPECT_TRUE(rdtest::Eventually([&] {
        QApplication::processEvents();
        return m_window.listView()->model()->rowCount() == 0;
    }));
    EXPECT_FALSE(m_window.isVisible());
}

// The download's thread and other threads reach the window only through the main thread's loop,
// whose hand-over the thread checker sees, and what they posted does nothing once the window is
// gone.
TEST(PasteboardDownloadWindowThreadsTest, OtherThreadsReachTheWindowThroughTheMainThreadsLoop)
{
    rdtest::QtTestApplication::Ensure();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    struct Unregister {
        ~Unregister() { rdgui::CMainThreadCall::SetLoop(nullptr); }
    } unregister;
    rdtest::ScratchFolder target;
    auto download = std::make_shared<HeldDownload>();
    dt::PasteboardFileInformation::Attributes attributes;
    attributes.type = dt::PasteboardFileInformation::FileType::Regular;
    attributes.size = 100000;
    const auto item = std::make_shared<dt::PasteboardDownloadItem>(
        download->AsDownloader(download), std::make_shared<dt::PasteboardFileInformation>("report", "pdf", attributes, 1),
        target.Path(), nullptr);
    auto window = std::make_unique<rdgui::PasteboardDownloadController>();

    std::thread([&] { window->addDownloadItem(item); }).join();
    QApplication::processEvents();
    EXPECT_EQ(window->listView()->model()->rowCount(), 0) << "nothing reached the window past the loop";
    EXPECT_GE(loop->RunPending(), 1u);
    EXPECT_EQ(window->listView()->model()->rowCount(), 1);

    // The download's progress, posted from its thread, may still wait in the loop when the window
    // goes: run then, it finds no window.
    ASSERT_TRUE(rdtest::Eventually([&] { return download->started.load(); }));
    QApplication::processEvents();
    window.reset();
    loop->RunPending();
}

} // namespace
} // namespace pasteboarddownloaditemcelltest
