// The account window's picture: the placeholder until the cache has the picture and the picture
// once it is announced, and "Change picture…" running the file panel and the upload, with a
// sentence for each outcome.
#include "ui/qt/account/AccountPictureImages.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/QtAccountPropertiesDialog.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <mutex>

namespace accountpropertiespicturetest {
namespace {

using rdgui::PictureErrorCode;

// Runs the real dialog in this process against a fake picture source. The settings, the link and
// the list root are process-wide instances, so the fixture puts its own in place before a dialog
// is built and takes them out afterwards.
class AccountPropertiesPictureTest : public testing::Test {
protected:
    AccountPropertiesPictureTest()
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
        root->SetLoggedInAccount(4711, 0, 0, L"account one");
        // The record is fetched, changed and set back as a whole. Its id 4711 is the one under
        // which the fake source holds the picture and which the notification names.
        rdbuddytypes::tAccountProperties record = root->GetAccountData();
        record.accountId = 4711;
        record.displayName = L"Ann";
        record.accountPictureUrl = "https://pictures.example.test/4711";
        root->SetAccountData(record);
    }
    // The body of the destructor runs before the members are destroyed, so the process-wide
    // instances let go of these objects while they still exist.
    ~AccountPropertiesPictureTest() override
    {
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // QImage takes the file format from the name's suffix, so the name must end in one it can
    // write. A failed save is reported, but the path is returned all the same.
    QString Saved(const QImage& image, const char* name)
    {
        const QString path = folder.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Picks the file in the panel as a user would, and waits for the upload's sentence.
    QString ChooseAndWait(rdgui::QtAccountPropertiesDialog& dialog, const QString& path)
    {
        dialog.changePictureButton()->click();
        // The click returns with the panel still open, which is what lets the test pick a file in
        // it from here.
        QFileDialog* panel = dialog.pictureFileDialog();
        EXPECT_TRUE(panel && panel->isVisible());
        if (!panel)
            return {};
        panel->selectFile(path);
        // QFileDialog declares accept() protected while QDialog has it public. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(panel)->accept();
        // Events are processed inside the condition so that a result queued for the main thread
        // can arrive. Any other sentence ends the wait, so accept() must already have replaced the
        // one left by an earlier choice.
        EXPECT_TRUE(rdtest::Eventually([&] {
            QApplication::processEvents();
            return dialog.pictureStatus()->text() != QStringLiteral("Your picture is being uploaded.");
        }));
        return dialog.pictureStatus()->text();
    }

    std::shared_ptr<rdgui::QtMainThreadLoop> loop = std::make_shared<rdgui::QtMainThreadLoop>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdtest::FakeAccountPictureSource> source = std::make_shared<rdtest::FakeAccountPictureSource>();
    // Built from the source, which therefore has to be declared before it.
    rdgui::AccountPictureInterface bridge{source};
    QTemporaryDir folder;
};

TEST_F(AccountPropertiesPictureTest, ThePictureShowsOnceTheCacheAnnouncesIt)
{
    rdgui::QtAccountPropertiesDialog dialog(nullptr, &bridge);
    const int side = rdgui::QtAccountPropertiesDialog::kPictureSide;
    // QImage's comparison also looks at the format, so the shown picture is brought to one fixed
    // format first.
    EXPECT_EQ(dialog.pictureView()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              rdgui::BorderedAccountPicturePlaceholder(side));

    source->pictures[4711] = Qt::magenta;
    // The label is read right after the post without running the event loop, so the dialog has to
    // take the new picture inside the notification.
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
        {{QString::fromLatin1(rdgui::kUserInfoAccountID), 4711u}});
    const QImage shown = dialog.pictureView()->pixmap().toImage();
    // The middle is the picture; the edge carries the border.
    EXPECT_EQ(shown.pixelColor(side / 2, side / 2), QColor(Qt::magenta));
    EXPECT_NE(shown.pixelColor(0, 0), QColor(Qt::magenta));
}

TEST_F(AccountPropertiesPictureTest, TheButtonCarriesAnIconAndASentenceAsItsTip)
{
    rdgui::QtAccountPropertiesDialog dialog(nullptr, &bridge);
    QPushButton* button = dialog.changePictureButton();
    EXPECT_EQ(button->text(), QStringLiteral("Change picture\u2026"));
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_TRUE(button->toolTip().endsWith(QLatin1Char('.')));
    EXPECT_TRUE(button->isEnabled());
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, false, false, rdhelper::ChangedByLogic);
    // A second dialog is built after the sign-out, because the check is about the state a window
    // finds when it opens.
    rdgui::QtAccountPropertiesDialog signedOut(nullptr, &bridge);
    EXPECT_FALSE(signedOut.changePictureButton()->isEnabled());
}

TEST_F(AccountPropertiesPictureTest, AChosenFileIsUploadedAndEachOutcomeIsASentence)
{
    rdgui::QtAccountPropertiesDialog dialog(nullptr, &bridge);
    QImage picture(900, 600, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    EXPECT_EQ(ChooseAndWait(dialog, Saved(picture, "wide.png")), QStringLiteral("Your new picture is uploaded."));
    {
        // The uploads are read under the source's mutex, and the reference to the JPEG is used
        // only inside this block.
        std::lock_guard lock(source->mutex);
        ASSERT_EQ(source->uploads.size(), 1u);
        const std::vector<uint8_t>& jpeg = source->uploads[0].jpeg;
        const QImage sent = QImage::fromData(jpeg.data(), int(jpeg.size()), "JPEG");
        // The wide 900 by 600 picture goes out as a square with its longer side, 900 by 900.
        EXPECT_EQ(sent.size(), QSize(900, 900));
    }
    EXPECT_TRUE(dialog.changePictureButton()->isEnabled());

    // One short side is enough for a refusal: 300 is above the limit of 120, but 100 is below it.
    QImage tiny(100, 300, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    EXPECT_EQ(ChooseAndWait(dialog, Saved(tiny, "tiny.png")),
              QStringLiteral("The picture is too small. Please choose a picture of at least 120 by 120 pixels."));

    // The suffix promises a picture and the bytes are text, so it is the content that gets the
    // file refused.
    QFile text(folder.filePath(QStringLiteral("notes.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    EXPECT_EQ(ChooseAndWait(dialog, text.fileName()), QStringLiteral("This file holds no picture that can be read."));
    // Still the one upload of the first picture: neither refused file reached the source.
    EXPECT_EQ(source->UploadCount(), 1u);
}

} // namespace
} // namespace accountpropertiespicturetest
