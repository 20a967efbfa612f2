// The file transfer window as a person sees it, offscreen: both tables filled from a fixture
// folder look as the stored picture does, the dividers keep their minima, the buttons carry
// icons and tooltips, the partner's names stay plain single lines, and the keys, the drag
// between the tables and the path fields reach the controller.
#include "ui/qt/files/QtFiletransferWindow.h"

#include "session/CFileManager.h"
#include "support/FakeFileTransferMediator.h"
#include "support/ScratchFolder.h"
#include "ui/files/FiletransferController.h"
#include "ui/kit/RDFoundation.h"
#include "ui/files/CFileTransferWindowClientInterface.h"
#include "ui/qt/files/QtFiletransferWindowRegistration.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/kit/CMainThreadCall.h"

#include "ui/qt/TestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QKeyEvent>
#include <QShortcut>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>

#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace qtfiletransferwindowtest {
namespace {

using rdgui::FileTableEntry;
using rdgui::FileTableSide;
using Call = rdtest::FakeFileTransferMediator::Call;

// The rows of a folder as the window client makes them: name, type, size and date of each entry.
std::vector<FileTableEntry> Listing(const std::filesystem::path& folder)
{
    std::vector<FileTableEntry> entries;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        FileTableEntry entry;
        entry.name = item.path().filename().wstring();
        entry.directory = item.is_directory();
        entry.type = entry.directory ? rdgui::TLC(L"IDS_FT_STRING_FOLDER") : FileTableEntry::kTypeFile;
        entry.icon.kind = entry.directory ? rdgui::FileIcon::OfFolder : rdgui::FileIcon::OfFile;
        entry.icon.value = item.path().string();
        if (!entry.directory)
            entry.size = item.file_size();
        entry.modificationDate = rdclientbase::CFileManager::GetFileTime(item.path());
        entries.push_back(std::move(entry));
    }
    return entries;
}

class QtFiletransferWindowTest : public testing::Test {
protected:
    QtFiletransferWindowTest()
    {
        rdtest::EnsureApplication();
        // Dates and sizes drawn the same wherever the test runs.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        QLocale::setDefault(QLocale::c());
        auto owned = std::make_unique<rdgui::QtFiletransferWindow>(*controller);
        window = owned.get();
        controller->AttachWidgets(std::move(owned));
    }
    ~QtFiletransferWindowTest() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QDialog"))
                widget->close();
        controller.reset();
        QLocale::setDefault(saved);
    }

    // A fixture folder of files and folders with fixed sizes and dates.
    std::filesystem::path Fixture()
    {
        const auto folder = scratch.Path() / "fixture";
        std::filesystem::create_directories(folder / "Projects");
        std::filesystem::create_directories(folder / "Photos");
        const struct {
            const char* name;
            std::size_t size;
        } files[] = {{"notes.txt", 1234}, {"report.pdf", 48213}, {"holiday.png", 204800}, {"archive.tar.gz", 3000000},
                     {"README", 87}};
        for (const auto& file : files)
            std::ofstream(folder / file.name) << std::string(file.size, 'x');
        int64_t time = 1714560000; // 2024-05-01 10:40 UTC
        for (const auto& item : std::filesystem::directory_iterator(folder))
            rdclientbase::CFileManager::SetFileTime(item.path(), time += 86400);
        return folder;
    }

    void FillBoth(const std::filesystem::path& folder)
    {
        controller->LocalFindStart();
        for (const FileTableEntry& entry : Listing(folder))
            controller->FoundLocalFileItem(entry);
        controller->LocalFindEnd("/home/demo/fixture");
        // The client adds ".." to a folder's listing.
        std::vector<FileTableEntry> remote{FileTableEntry::NavigateUpwardsEntry()};
        for (const FileTableEntry& entry : Listing(folder))
            remote.push_back(entry);
        controller->FoundRemoteFiles(remote, "C:/Users/demo/fixture");
        controller->SetRemoteText(L"These are the files of the partner's computer.");
        controller->WriteToLog(L"10:00:00 The file transfer session has started.\n");
    }

    QLocale saved;
    rdtest::ScratchFolder scratch;
    std::shared_ptr<rdtest::FakeFileTransferMediator> mediator = std::make_shared<rdtest::FakeFileTransferMediator>();
    std::shared_ptr<rdgui::FiletransferController> controller =
        std::make_shared<rdgui::FiletransferController>(mediator);
    rdgui::QtFiletransferWindow* window = nullptr;
};

// A key pressed and released on the widget.
void KeyClick(QWidget* widget, Qt::Key key)
{
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
    QApplication::sendEvent(widget, &up);
    QApplication::processEvents();
}

// Pixels that differ by more than a font's edge smoothing, as a share of all pixels.
double Differing(const QImage& a, const QImage& b)
{
    std::size_t differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64)
                ++differing;
        }
    return double(differing) / double(a.width() * a.height());
}

TEST_F(QtFiletransferWindowTest, BothTablesFilledFromAFixtureFolderLookAsTheStoredPicture)
{
    FillBoth(Fixture());
    window->Window()->resize(960, 640);
    controller->ShowWindow();
    QApplication::processEvents();
    ASSERT_EQ(window->Table(FileTableSide::Local)->model()->rowCount(), 8);
    ASSERT_EQ(window->Table(FileTableSide::Remote)->model()->rowCount(), 8);
    const QImage picture = window->Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // RD_WRITE_PICTURES names a folder that receives the picture drawn, to store it anew.
    if (const char* out = std::getenv("RD_WRITE_PICTURES"))
        picture.save(QDir(QString::fromLocal8Bit(out)).filePath(QStringLiteral("FiletransferWindow.png")));
    const QImage stored = QImage(QStringLiteral(":/pictures/FiletransferWindow.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(stored.isNull()) << "the stored picture is built into the test program";
    ASSERT_EQ(picture.size(), stored.size());
    EXPECT_LT(Differing(picture, stored), 0.015);

    // The picture is not blank: ".." tops each table, and a different table would not match.
    EXPECT_EQ(window->Table(FileTableSide::Local)->model()->index(0, 0).data().toString(), QStringLiteral(".."));
    controller->FoundRemoteFiles({}, "C:/");
    QApplication::processEvents();
    const QImage emptied = window->Window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(Differing(emptied, stored), 0.002);
}

TEST_F(QtFiletransferWindowTest, TheDividersKeepTheTablesAndTheLogAtTheirMinima)
{
    window->Window()->resize(1000, 700);
    controller->ShowWindow();
    QApplication::processEvents();
    QSplitter* sides = window->SidesSplitter();
    QSplitter* log = window->LogSplitter();
    // Drags the divider with the mouse as far as it goes towards the position.
    const auto moveTo = [](QSplitter* splitter, int position) {
        QSplitterHandle* handle = splitter->handle(1);
        const QPointF start = QRectF(handle->rect()).center();
        const QPointF end = splitter->orientation() == Qt::Horizontal
                                ? QPointF(handle->mapFrom(splitter, QPoint(position, 0)).x(), start.y())
                                : QPointF(start.x(), handle->mapFrom(splitter, QPoint(0, position)).y());
        const QPointF global = handle->mapToGlobal(start);
        QMouseEvent press(QEvent::MouseButtonPress, start, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        QMouseEvent move(QEvent::MouseMove, end, handle->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, end, handle->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        QApplication::processEvents();
    };
    moveTo(sides, 10);
    EXPECT_EQ(sides->sizes().at(0), 350);
    moveTo(sides, sides->width());
    EXPECT_EQ(sides->sizes().at(1), 350);
    moveTo(log, 10);
    EXPECT_EQ(log->sizes().at(0), 305);
    moveTo(log, log->height());
    EXPECT_EQ(log->sizes().at(1), 95);
}

TEST_F(QtFiletransferWindowTest, EveryButtonCarriesAThemeIconAndASentenceAsTooltip)
{
    const auto buttons = window->Window()->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 12);
    for (const QToolButton* button : buttons) {
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
        EXPECT_TRUE(button->toolTip().endsWith(QLatin1Char('.'))) << button->objectName().toStdString();
    }
    EXPECT_TRUE(window->Window()->findChild<QToolButton*>(QStringLiteral("Upload")));
    EXPECT_TRUE(window->Window()->findChild<QToolButton*>(QStringLiteral("Download")));
}

TEST_F(QtFiletransferWindowTest, ThePartnersNamesShowAsPlainSingleLines)
{
    FileTableEntry plain;
    plain.name = L"plain.txt";
    plain.type = FileTableEntry::kTypeFile;
    std::vector<FileTableEntry> entries{plain};
    for (const std::wstring& name : {std::wstring(L"two\r\nlines.txt"), std::wstring(L"invoice\u202Efdp.exe"),
                                     std::wstring(L"\u2066a\u2069\u200Fb"), std::wstring(600, L'w')}) {
        FileTableEntry entry = plain;
        entry.name = name;
        entries.push_back(entry);
    }
    controller->FoundRemoteFiles(entries, "C:/odd\ndir");
    controller->SetRemoteText(L"Partner\r\nfake line \u202E");
    controller->WriteToLog(L"10:00:00 Copied two\r\nlines.txt.\n");
    controller->ShowWindow();
    QApplication::processEvents();

    QTableView* table = window->Table(FileTableSide::Remote);
    const int plainHeight = table->rowHeight(0);
    bool longShown = false;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QString shown = table->model()->index(row, 0).data().toString();
        longShown = longShown || shown == QString(600, QLatin1Char('w'));
        for (const QChar c : shown) {
            EXPECT_GE(c.unicode(), 0x20) << row;
            EXPECT_FALSE(c.unicode() == 0x202E || c.unicode() == 0x2066 || c.unicode() == 0x2069 || c.unicode() == 0x200F)
                << row;
        }
        EXPECT_EQ(table->rowHeight(row), plainHeight) << "row " << row << " stays one line";
    }
    EXPECT_TRUE(longShown) << "the long name is kept whole; the view elides it";
    EXPECT_FALSE(window->PathField(FileTableSide::Remote)->currentText().contains(QLatin1Char('\n')));
    EXPECT_EQ(window->Caption(FileTableSide::Remote)->text(), QString::fromStdWString(L"Partner\uFFFD\uFFFDfake line \uFFFD"));
    EXPECT_EQ(window->Log()->blockCount(), 2) << "one log line and the empty line after it";
}

TEST_F(QtFiletransferWindowTest, KeysDragAndPathFieldsReachTheController)
{
    FileTableEntry file;
    file.name = L"a.txt";
    file.type = FileTableEntry::kTypeFile;
    file.size = 5;
    controller->LocalFindStart();
    controller->FoundLocalFileItem(file);
    controller->LocalFindEnd("/home/demo");
    controller->ShowWindow();
    QApplication::processEvents();
    QTableView* local = window->Table(FileTableSide::Local);
    local->selectRow(1);

    // Dragging the selection onto the partner's table copies it there; onto itself, nothing.
    QMimeData* dragged = local->model()->mimeData({local->model()->index(1, 0)});
    QAbstractItemModel* remote = window->Table(FileTableSide::Remote)->model();
    EXPECT_FALSE(local->model()->canDropMimeData(dragged, Qt::CopyAction, -1, -1, {}));
    remote->dropMimeData(dragged, Qt::CopyAction, -1, -1, {});
    delete dragged;
    EXPECT_EQ(mediator->Calls("Upload"), (std::vector<Call>{{"Upload", {L"a.txt"}}}));

    // Delete asks on the window; the question blocks this window only.
    local->setFocus();
    KeyClick(local, Qt::Key_Delete);
    auto* question = window->Window()->findChild<QMessageBox*>(QStringLiteral("FiletransferQuestion"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    EXPECT_EQ(question->text(), QStringLiteral("Do you want to delete the 1 selected items?"));
    question->buttons().at(0)->click();
    QApplication::processEvents();
    EXPECT_EQ(mediator->Calls("DeleteLocal"), (std::vector<Call>{{"DeleteLocal", {L"/home/demo/a.txt"}}}));

    // F7 asks the new folder's name.
    QShortcut* f7 = nullptr;
    for (QShortcut* shortcut : window->Window()->findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence(Qt::Key_F7))
            f7 = shortcut;
    ASSERT_NE(f7, nullptr);
    emit f7->activated();
    auto* input = window->Window()->findChild<QInputDialog*>(QStringLiteral("FiletransferNewFolder"));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->windowModality(), Qt::WindowModal);
    input->setTextValue(QStringLiteral("made"));
    input->accept();
    QApplication::processEvents();
    EXPECT_EQ(mediator->Calls("CreateLocal"), (std::vector<Call>{{"CreateLocal", {L"/home/demo/made"}}}));

    // Return in a path field goes there.
    mediator->calls.clear();
    QComboBox* path = window->PathField(FileTableSide::Remote);
    path->lineEdit()->setText(QStringLiteral("D:/data"));
    KeyClick(path->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(mediator->calls, (std::vector<Call>{{"NavigateRemote", {L"D:/data"}}}));

    // Closing the window tells the mediator.
    window->Window()->close();
    EXPECT_EQ(mediator->Calls("Close").size(), 1u);
}

// A client that lets go of its window when the window tells it that it closes, as the real one does.
class ReleasingClient : public rdgui::IFileTransferClientWindowOperations {
public:
    std::shared_ptr<rdgui::IFileTransferWindowView> window;
    int closes = 0;

    void CloseWindow() override
    {
        ++closes;
        window.reset();
    }
    void NavigateToRemotePath(const std::string&) override {}
    void DeleteRemoteFiles(const std::string&, const Names&) override {}
    void CreateRemoteDirectory(const std::string&) override {}
    void DownloadFiles(const Names&) override {}
    void UploadFiles(const Names&) override {}
    void NavigateToLocalPath(const std::string&) override {}
    void WriteToLog(const std::wstring&) override {}
    std::string GetCurrentLocalDirectory() override { return "/"; }
    std::string GetCurrentRemoteDirectory() override { return "C:/"; }
};

TEST(QtFiletransferWindowFactoryTest, ClosingTheWindowTellsTheClientOnceAndTheWindowGoesWhenTheClientLetsGo)
{
    rdtest::EnsureApplication();
    auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    rdgui::RegisterQtFiletransferWindow();
    const auto factory = rdgui::IFileTransferWindowFactory::Get();
    ASSERT_NE(factory, nullptr);
    auto client = std::make_shared<ReleasingClient>();
    const auto mediator = factory->CreateMediator(client);
    client->window = factory->CreateWindow(mediator);
    ASSERT_NE(client->window, nullptr);
    client->window->ShowWindow();
    QApplication::processEvents();
    EXPECT_TRUE(client->window->IsWindowVisible());
    const std::weak_ptr<rdgui::IFileTransferWindowView> gone = client->window;

    QPointer<QWidget> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("FiletransferWindow") && widget->isVisible())
            shown = widget;
    ASSERT_TRUE(shown);
    shown->close();
    EXPECT_EQ(client->closes, 1);
    EXPECT_TRUE(gone.expired());
    // The widgets themselves go once the close has returned.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_TRUE(shown.isNull());

    rdgui::IFileTransferWindowFactory::Set(nullptr);
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace qtfiletransferwindowtest
