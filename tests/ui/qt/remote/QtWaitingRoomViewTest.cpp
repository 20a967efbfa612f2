// The waiting rooms offscreen: the progress of a remote-control connection follows only the
// notifications of its own session, the frame's content can be replaced, and the frame asks for
// 885 by 576 pixels at least and no maximum.
#include "ui/qt/remote/QtWaitingRoomView.h"

#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/remote/RemoteControlWaitingRoom.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <memory>
#include <thread>

namespace qtwaitingroomviewtest {
namespace {

void PostProgress(uint32_t session, const QString& text)
{
    rdgui::NamedNotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(rdgui::kRDEventUpdateRemoteControlWaitingRoomTextNotification),
        {{QString::fromLatin1(rdgui::kUserInfoRDSessionID), QVariant::fromValue<uint32_t>(session)},
         {QString::fromLatin1(rdgui::kUserInfoWaitingRoomText), text}});
}

TEST(QtWaitingRoomViewTest, TheProgressFollowsOnlyTheNotificationsOfItsOwnSession)
{
    rdtest::EnsureApplication();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    {
        const auto room = std::make_shared<rdgui::RemoteControlWaitingRoom>(41, L"Connecting to Partner.");
        rdgui::QtRemoteControlWaitingRoomView view(room);
        EXPECT_EQ(view.StatusText(), QStringLiteral("Connecting to Partner."));
        EXPECT_TRUE(view.ProgressText().isEmpty());
        PostProgress(42, QStringLiteral("Another session's step."));
        loop->RunPending();
        EXPECT_TRUE(view.ProgressText().isEmpty());
        // From a back-end thread: carried to the main thread.
        std::thread([] { PostProgress(41, QStringLiteral("Negotiating the encryption.")); }).join();
        EXPECT_TRUE(view.ProgressText().isEmpty());
        loop->RunPending();
        EXPECT_EQ(view.ProgressText(), QStringLiteral("Negotiating the encryption."));
        EXPECT_FALSE(room->OnProgressText(40, L"Not ours."));

        // A flood from the network side: one call waits for the main thread, holding the newest
        // text, cut to its bound.
        std::thread([&room] {
            for (int i = 0; i < 1000; ++i)
                room->OnProgressText(41, std::wstring(100000, L'a' + i % 26));
        }).join();
        EXPECT_EQ(loop->RunPending(), 1u);
        EXPECT_EQ(view.ProgressText().toStdWString(),
                  std::wstring(rdgui::RemoteControlWaitingRoom::kMaxProgressText, L'a' + 999 % 26));
    }
    // The view has gone: a late notification reaches nothing.
    PostProgress(41, QStringLiteral("Late."));
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

TEST(QtWaitingRoomViewTest, TheFrameTakesANewContentInPlaceOfTheOldAndAsksForItsMinimumOnly)
{
    rdtest::EnsureApplication();
    rdgui::QtWaitingRoomView frame(QStringLiteral("Waiting for the partner."));
    EXPECT_EQ(frame.minimumSizeHint(), QSize(885, 576));
    EXPECT_GE(frame.minimumWidth(), 885);
    EXPECT_EQ(frame.maximumSizeForAvailableSize(QSize(2000, 1500)), QSize(2000, 1500));
    QPointer<QWidget> first = new QWidget;
    frame.SetContent(first);
    EXPECT_EQ(first->parentWidget()->parentWidget(), &frame);
    auto* second = new QWidget;
    frame.SetContent(second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(frame.Content(), second);
    frame.resize(1000, 700);
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_GT(second->width(), 900);
    frame.hide();
}

} // namespace
} // namespace qtwaitingroomviewtest
