// The progress dialog as a person sees it, offscreen: at 50 % it looks like its stored picture
// (within what font rendering changes, while a dialog at 0 % does not), it blocks only its file
// transfer window, its abort button has an icon, a tooltip and asks the client, its timer ticks
// once a second, a second dialog of the same window replaces the first, and CloseDialog ends it.
#include "ui/qt/files/QtFileTransferProgressDialog.h"

#include "support/AbortAskingClient.h"
#include "ui/files/CFileTransferProcessDialog.h"
#include "ui/kit/CMainThreadCall.h"

#include "ui/qt/TestApplication.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace qtfiletransferprogressdialogtest {
namespace {

using rdgui::CFileTransferProcessDialog;

// The pictures kept beside this file; RD_UPDATE_TEST_PICTURES=1 stores what the test draws.
std::filesystem::path PicturePath(const char* name)
{
    std::filesystem::path source(__FILE__);
    if (!source.is_absolute())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path() / source;
    return source.parent_path() / "pictures" / name;
}

// The share of pixels that differ by more than anti-aliased glyph edges make between font
// renderings; a picture of another size is first brought to the stored one when it is close.
double DifferingShare(QImage drawn, const QImage& stored)
{
    if (stored.isNull() || std::abs(drawn.width() - stored.width()) > stored.width() / 10 ||
        std::abs(drawn.height() - stored.height()) > stored.height() / 10)
        return 1.0;
    drawn = drawn.scaled(stored.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB32);
    const QImage reference = stored.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = reference.pixel(x, y);
            const int difference = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                             std::abs(qBlue(a) - qBlue(b))});
            if (difference > 80)
                ++differing;
        }
    }
    return double(differing) / (reference.width() * reference.height());
}
constexpr double kFontTolerance = 0.02;

// The file transfer window the dialog blocks.
struct TransferWindow : rdgui::IFileTransferSheetParent, rdgui::IQtProgressDialogParent {
    TransferWindow()
    {
        widget.resize(700, 400);
        widget.show();
    }
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override { return nullptr; }
    QWidget* ProgressDialogParent() const override { return const_cast<QWidget*>(&widget); }
    QWidget widget;
};

class QtFileTransferProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IFileTransferProcessDialogViewFactory::Set(
            std::make_shared<rdgui::QtFileTransferProgressDialogFactory>());
    }
    void TearDown() override
    {
        for (const auto& dialog : dialogs)
            dialog->CloseDialog();
        Settle();
        rdgui::IFileTransferProcessDialogViewFactory::Set(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }
    void Settle()
    {
        loop->RunPending();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    // A download shown on the window with the file and the whole at the given share.
    QDialog* Shown(uint64_t fileDone, uint64_t totalDone)
    {
        auto dialog = CFileTransferProcessDialog::factory(L"Anna", CFileTransferProcessDialog::DirectionDownload, 0,
                                                          client, window);
        dialogs.push_back(dialog);
        dialog->ShowDialog();
        dialog->StartProgress();
        dialog->SetFileCount(4);
        dialog->SetCurrentFileNumber(2);
        dialog->SetCurrentPath(L"/srv/data/report.pdf");
        dialog->SetFileSize(1048576);
        dialog->SetFileBytesDone(fileDone);
        dialog->SetTotalSize(4 * 1048576);
        dialog->SetTotalBytesDone(totalDone);
        dialog->Refresh();
        dialog->OnTimerTick();
        dialog->Refresh();
        QApplication::processEvents();
        return Window();
    }
    // The window's shown progress dialog; a replaced one is hidden until it is deleted.
    QDialog* Window() const
    {
        for (QDialog* dialog : window->widget.findChildren<QDialog*>(QStringLiteral("FileTransferProgressDialog"),
                                                                     Qt::FindDirectChildrenOnly))
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    template <class T>
    T* Child(const char* name) const
    {
        return Window() ? Window()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    const std::shared_ptr<rdtest::AbortAskingClient> client = std::make_shared<rdtest::AbortAskingClient>();
    const std::shared_ptr<TransferWindow> window = std::make_shared<TransferWindow>();
    std::vector<std::shared_ptr<CFileTransferProcessDialog>> dialogs;
};

TEST_F(QtFileTransferProgressDialogTest, AtHalfwayItLooksLikeItsStoredPicture)
{
    QDialog* shown = Shown(524288, 2 * 1048576);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Copying files from Anna"));
    EXPECT_EQ(Child<QProgressBar>("fileProgress")->value(), 50);
    EXPECT_EQ(Child<QProgressBar>("totalProgress")->value(), 50);
    EXPECT_EQ(Child<QLabel>("fileLabel")->text(),
              QStringLiteral("Copying /srv/data/report.pdf: 512.00 kB of 1.00 MB.   4 s"));
    EXPECT_EQ(Child<QLabel>("totalLabel")->text(),
              QStringLiteral("Copying file 2 of 4: 2.00 MB of 4.00 MB.   512.00 kB/s  1 s"));
    const QImage drawn = shown->grab().toImage();

    const std::filesystem::path path = PicturePath("FileTransferProgressDialog50.png");
    if (qEnvironmentVariable("RD_UPDATE_TEST_PICTURES") == QStringLiteral("1"))
        ASSERT_TRUE(drawn.save(QString::fromStdString(path.string())));
    const QImage stored(QString::fromStdString(path.string()));
    ASSERT_FALSE(stored.isNull()) << path;
    EXPECT_LT(DifferingShare(drawn, stored), kFontTolerance) << "drawn " << drawn.width() << "x" << drawn.height();

    // The same dialog with empty bars is beyond the tolerance: it does see the bars.
    Shown(0, 0);
    ASSERT_NE(Window(), nullptr);
    EXPECT_GT(DifferingShare(Window()->grab().toImage(), stored), kFontTolerance);
}

TEST_F(QtFileTransferProgressDialogTest, ItBlocksItsWindowTicksEverySecondAndItsButtonAsksTheClient)
{
    QDialog* shown = Shown(0, 0);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->parentWidget(), &window->widget);
    EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
    EXPECT_NE(dialogs.back()->GetSheetParent(), nullptr) << "questions are asked on the dialog while it is shown";

    auto* timer = shown->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);

    auto* abort = Child<QPushButton>("abortButton");
    ASSERT_NE(abort, nullptr);
    EXPECT_FALSE(abort->icon().isNull());
    EXPECT_FALSE(abort->toolTip().isEmpty());
    EXPECT_EQ(abort->text(), QStringLiteral("Abort"));
    abort->click();
    EXPECT_EQ(client->asked, std::vector<bool>{false});

    // Escape does not take the progress away while the transfer runs.
    shown->reject();
    shown->close();
    EXPECT_TRUE(shown->isVisible());
}

TEST_F(QtFileTransferProgressDialogTest, ASecondDialogReplacesTheFirstAndCloseDialogEndsTheWindow)
{
    QPointer<QDialog> first = Shown(0, 0);
    ASSERT_TRUE(first);
    QPointer<QDialog> second = Shown(524288, 524288);
    Settle();
    EXPECT_FALSE(first) << "one progress dialog per window";
    ASSERT_TRUE(second);
    EXPECT_EQ(window->widget.findChildren<QDialog*>().size(), 1);

    dialogs.back()->CloseDialog();
    EXPECT_TRUE(second) << "closed on the main thread after CloseDialog returns";
    Settle();
    EXPECT_FALSE(second);
}

} // namespace
} // namespace qtfiletransferprogressdialogtest
