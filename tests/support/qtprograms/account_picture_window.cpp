// account_picture_window: the account properties window of a signed-in account (4711) on the X
// display that DISPLAY names, over a picture cache of its own that publishes an uploaded picture at
// once as the account's picture (and announces it, from another thread, as the real cache does).
// Driven a line at a time on stdin, while the event loop runs:
//   state   quit
// Each command answers with one line:
//   window=<the window's X ID> button=<x,y: the middle of "Change picture…" on the screen>
//   icon=<1 when the button has an icon> tip=<1 when its tooltip is a sentence>
//   panel=<the file panel's X ID, or -> picture=<x,y,w,h: the picture in the window>
//   uploads=<count> jpeg=<bytes,width,height of the last upload, or -> status=<the status, _ for spaces>
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/QtAccountPropertiesDialog.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "StdinCommands.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kAccount = 4711;

class PublishingSource : public rdgui::IAccountPictureSource {
public:
    ~PublishingSource() override
    {
        for (std::thread& thread : m_answering)
            thread.join();
    }
    bool Exists() const override { return true; }
    QImage GetPicture(uint32_t accountId, const std::string&, uint32_t size, uint32_t) override
    {
        std::lock_guard lock(m_lock);
        if (accountId != kAccount || m_picture.isNull())
            return {};
        return m_picture.scaled(int(size), int(size), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    bool UploadPicture(const rdbuddytypes::tAccountProperties&, std::vector<uint8_t> jpeg,
                       std::function<void(rdgui::PictureErrorCode)> done) override
    {
        std::lock_guard lock(m_lock);
        m_picture = QImage::fromData(jpeg.data(), int(jpeg.size()), "JPEG");
        m_last = std::to_string(jpeg.size()) + "," + std::to_string(m_picture.width()) + "," +
                 std::to_string(m_picture.height());
        ++m_uploads;
        m_answering.emplace_back([done = std::move(done)] {
            done(rdgui::PictureErrorCode::NoError);
            rdgui::NamedNotificationCenter::defaultCenter().postNotification(
                QString::fromLatin1(rdgui::kRDEventAccountPictureChangedNotification),
                {{QString::fromLatin1(rdgui::kUserInfoAccountID), kAccount}});
        });
        return true;
    }
    void SetLoggedInAccount(uint32_t) override {}

    std::string Uploads()
    {
        std::lock_guard lock(m_lock);
        return std::to_string(m_uploads) + " jpeg=" + (m_last.empty() ? "-" : m_last);
    }

private:
    std::mutex m_lock;
    QImage m_picture;
    int m_uploads = 0;
    std::string m_last;
    std::vector<std::thread> m_answering;
};

std::string State(rdgui::QtAccountPropertiesDialog& dialog, PublishingSource& source)
{
    std::ostringstream state;
    QPushButton* button = dialog.changePictureButton();
    const QPoint middle = button->mapToGlobal(button->rect().center());
    state << "window=" << dialog.winId() << " button=" << middle.x() << "," << middle.y()
          << " icon=" << (button->icon().isNull() ? 0 : 1) << " tip=" << (button->toolTip().endsWith('.') ? 1 : 0);
    QFileDialog* panel = dialog.pictureFileDialog();
    if (panel && panel->isVisible())
        state << " panel=" << panel->winId();
    else
        state << " panel=-";
    const QRect picture(dialog.pictureView()->mapTo(&dialog, QPoint(0, 0)), dialog.pictureView()->size());
    state << " picture=" << picture.x() << "," << picture.y() << "," << picture.width() << "," << picture.height();
    state << " uploads=" << source.Uploads();
    QString status = dialog.pictureStatus()->text();
    status.replace(QLatin1Char(' '), QLatin1Char('_'));
    state << " status=" << (status.isEmpty() ? std::string("-") : status.toStdString());
    return state.str();
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    rdgui::UseFallbackIconTheme();
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    const auto root = std::make_shared<rdgui::CBListRoot>();
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::ListRootInstance.Set(root);
    settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
    root->SetLoggedInAccount(kAccount, 0, 0, L"account one");
    rdbuddytypes::tAccountProperties record = root->GetAccountData();
    record.accountId = kAccount;
    record.displayName = L"Ann";
    root->SetAccountData(record);

    const auto source = std::make_shared<PublishingSource>();
    int result = 0;
    {
        rdgui::AccountPictureInterface bridge(source);
        rdgui::QtAccountPropertiesDialog dialog(nullptr, &bridge);
        dialog.move(40, 40);
        dialog.show();
        const rdtest::StdinCommands commands("account_picture_window",
                                             [&](const std::string& command, std::istringstream&) {
                                                 if (command != "state") {
                                                     std::cout << "unknown=" << command << std::endl;
                                                     return;
                                                 }
                                                 QApplication::processEvents();
                                                 std::cout << State(dialog, *source) << std::endl;
                                             });
        result = application.exec();
    }
    rdgui::ListRootInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();
    rdshared::UserSettingsInstance.Reset();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return result;
}
