// The waiting rooms offscreen: the progress of a remote-control connection follows only the
// notifications of its own session, the frame's content can be replaced, and the frame asks for
// 885 by 576 pixels at least and no maximum; the client window's waiting-room contents hold the
// room of their content type, its status naming the partner.
#include "ui/qt/remote/QtWaitingRoomView.h"

#include "gui/client/CClient.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "ui/qt/meetings/MeetingWaitingRoomHeaderView.h"
#include "ui/qt/remote/QtWaitingRoomContent.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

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

TEST(QtWaitingRoomViewTest, TheWaitingRoomContentsHoldTheRoomOfTheirTypeNamingThePartner)
{
    rdtest::EnsureApplication();
    using Types = rdgui::ClientWindowContentViewTypes;
    rdgui::QtWaitingRoomContentFactory factory;
    for (unsigned type = 0; type <= Types::kText; ++type)
        EXPECT_EQ(factory.CanCreateContentViewForContentType(type),
                  type == Types::kMeetingWaitingRoom || type == Types::kRemoteControlWaitingRoom ||
                      type == Types::kRemoteSupportWaitingRoom)
            << type;

    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 9421;
    params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
    params->PartnerText = L"123 456 789";
    const auto client = rdgui::CClient::Create(params);
    const auto statusOf = [&factory](unsigned type, const std::shared_ptr<rdgui::CClient>& session) {
        rdgui::ClientWindowContentViewControllerFactoryData data;
        data.contentType = type;
        data.client = session;
        const auto content = std::dynamic_pointer_cast<rdgui::QtWaitingRoomContent>(factory.NewControllerWithData(data, false));
        EXPECT_TRUE(content && content->Frame());
        EXPECT_EQ(content->MinimumSize().width, 885);
        EXPECT_EQ(content->NativeWidget(), static_cast<QWidget*>(content->Frame()));
        const auto* room = dynamic_cast<const rdgui::QtRemoteControlWaitingRoomView*>(content->Frame()->Content());
        return room ? room->StatusText() : QStringLiteral("(none)");
    };
    // Without a name the partner's ID as given.
    EXPECT_EQ(statusOf(Types::kRemoteControlWaitingRoom, client), QStringLiteral("Connecting to 123 456 789..."));
    EXPECT_EQ(statusOf(Types::kRemoteSupportWaitingRoom, client), QStringLiteral("Connecting to 123 456 789..."));
    // Without a client the frame stays empty.
    EXPECT_EQ(statusOf(Types::kRemoteControlWaitingRoom, nullptr), QStringLiteral("(none)"));

    // A name the session holds, cut to 60 characters.
    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->PartnerID = 123456789;
    params->PartnerName = std::wstring(50, L'A') + std::wstring(30, L'B');
    EXPECT_EQ(statusOf(Types::kRemoteControlWaitingRoom, client),
              QString::fromStdWString(L"Connecting to " + std::wstring(50, L'A') + std::wstring(10, L'B') + L"..."));

    rdgui::ClientWindowContentViewControllerFactoryData meeting;
    meeting.contentType = Types::kMeetingWaitingRoom;
    auto content = std::dynamic_pointer_cast<rdgui::QtWaitingRoomContent>(factory.NewControllerWithData(meeting, false));
    ASSERT_TRUE(content && content->Frame());
    EXPECT_NE(dynamic_cast<rdgui::MeetingWaitingRoomHeaderView*>(content->Frame()->Content()), nullptr);
    // The frame goes with its content.
    const QPointer<QWidget> frame = content->Frame();
    content.reset();
    EXPECT_TRUE(frame.isNull());
}

} // namespace
} // namespace qtwaitingroomviewtest
