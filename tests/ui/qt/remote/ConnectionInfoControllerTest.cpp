/*
 * Drives the connection info window through an update function that fills a record and returns
 * whether the session still goes on. Opening the window shows the first values at once, and a
 * timer repeats the update; a false result or a close by the user stops the timer and hides the
 * window. The delegate is told of the close later, through the event loop, so the tests process
 * events before they count it. The last test takes its values from a real client instead and
 * checks how a hostile-looking version text is laid out.
 */
#include "ui/qt/remote/ConnectionInfoController.h"

#include "ui/remote/ConnectionInfoImpl.h"

#include "core/BCommand.h"
#include "gui/client/CClient.h"
#include "session/CConnectParam.h"
#include "session/InfoCommandHandlerBase.h"
#include "support/ControllingSessionFixture.h"
#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>

using namespace rdgui;

namespace {

// A delegate with a real parent widget that counts the close requests. The tests declare it before
// the controller, so it is destroyed after the controller that points to it.
struct ParentWindow : ConnectionInfoControllerDelegate {
    QWidget widget;
    int closes = 0;
    QWidget* window() override { return &widget; }
    void closeConnectionInfo() override { ++closes; }
};

} // namespace

TEST(ConnectionInfoControllerTest, ShowsValuesAtOnceAndRefreshesEverySecond)
{
    rdtest::EnsureApplication();
    ParentWindow parent;
    ConnectionInfoController controller({}, {}, &parent, QStringLiteral("Anna"));
    int calls = 0;
    controller.setUpdateFunction([&](ConnectionInfoRecord& record, const auto&, const auto&) {
        ++calls;
        record.duration = L"0:09";
        record.display = L"1920\u00D71080\u00D732bpp, Q=80";
        record.vpn = L"hidden";
        return true;
    });
    QDialog* window = controller.window();
    // One call by now, with no event processed in between, so the first values do not wait for the
    // timer.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(controller.content().value(QStringLiteral("duration")).toString(), QStringLiteral("0:09"));
    EXPECT_EQ(controller.label(QStringLiteral("display"))->text(), QString::fromWCharArray(L"1920\u00D71080\u00D732bpp, Q=80"));
    // The update function sets three fields, yet the content has an entry for all eleven.
    EXPECT_EQ(controller.content().size(), 11);
    EXPECT_EQ(window->parentWidget(), &parent.widget);
    ASSERT_NE(controller.timer(), nullptr);
    EXPECT_TRUE(controller.timer()->isActive());
    EXPECT_EQ(controller.timer()->interval(), 1000);
}

TEST(ConnectionInfoControllerTest, PartnerNameIsAddedToTheTitleOnlyWhenGiven)
{
    rdtest::EnsureApplication();
    ParentWindow parent;
    ConnectionInfoController named({}, {}, &parent, QStringLiteral("Anna"));
    named.setUpdateFunction([](auto&, const auto&, const auto&) { return true; });
    ConnectionInfoController plain({}, {}, &parent, QString());
    plain.setUpdateFunction([](auto&, const auto&, const auto&) { return true; });
    // The two titles are compared with each other, so the test does not depend on the wording of
    // the base title.
    EXPECT_EQ(named.window()->windowTitle(), plain.window()->windowTitle() + QStringLiteral(" (Anna)"));
}

TEST(ConnectionInfoControllerTest, EndedSessionClosesWindowAndTellsParentOnce)
{
    rdtest::EnsureApplication();
    ParentWindow parent;
    ConnectionInfoController controller({}, {}, &parent, QStringLiteral("Anna"));
    // Captured by reference: setting it to false later makes the next update report the end of the
    // session.
    bool alive = true;
    controller.setUpdateFunction([&](auto&, const auto&, const auto&) { return alive; });
    controller.window()->show();
    alive = false;
    // Called directly, which saves waiting a second for the real timer.
    controller.onTimer();
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_FALSE(controller.timer()->isActive());
    EXPECT_EQ(parent.closes, 0); // asked later, not from inside the close
    QCoreApplication::processEvents();
    EXPECT_EQ(parent.closes, 1);
}

TEST(ConnectionInfoControllerTest, UserCloseStopsTimerAndTellsParent)
{
    rdtest::EnsureApplication();
    ParentWindow parent;
    ConnectionInfoController controller({}, {}, &parent, QString());
    controller.setUpdateFunction([](auto&, const auto&, const auto&) { return true; });
    controller.window()->show();
    // The update function still returns true here, so it is the close itself that has to stop the
    // timer.
    controller.window()->close();
    EXPECT_FALSE(controller.timer()->isActive());
    QCoreApplication::processEvents();
    EXPECT_EQ(parent.closes, 1);
}

// The window is a child of its parent's window and goes with it while the controller lives on:
// a later refresh touches none of its labels and the refreshing stops.
TEST(ConnectionInfoControllerTest, ARefreshAfterTheParentWindowWentTouchesNoFreedLabel)
{
    rdtest::EnsureApplication();
    // Keeps its widget on the heap, so that the widget can be deleted while the delegate and the
    // controller live on.
    struct HeapParent : ConnectionInfoControllerDelegate {
        QWidget* widget = new QWidget;
        int closes = 0;
        QWidget* window() override { return widget; }
        void closeConnectionInfo() override { ++closes; }
    } parent;
    ConnectionInfoController controller({}, {}, &parent, QStringLiteral("Anna"));
    controller.setUpdateFunction([](ConnectionInfoRecord& record, const auto&, const auto&) {
        record.duration = L"0:10";
        return true;
    });
    controller.window()->show();
    // Deleting a QWidget deletes its children, so the dialog and its labels go with it.
    delete parent.widget; // the session window closes first; the session goes on
    // From here window() gives the controller null and not a dangling pointer.
    parent.widget = nullptr;
    EXPECT_FALSE(controller.isWindowLoaded());
    // The update function would still report a running session, so the timer stops because the
    // window is gone.
    controller.onTimer();
    EXPECT_FALSE(controller.timer()->isActive());
}

// The partner's version text is the partner's word: markup in it is shown as text, as in every
// other value.
TEST(ConnectionInfoControllerTest, APartnersVersionTextIsShownAsPlainText)
{
    rdtest::EnsureApplication();
    ParentWindow parent;
    ConnectionInfoController controller({}, {}, &parent, QString());
    controller.setUpdateFunction([](ConnectionInfoRecord& record, const auto&, const auto&) {
        record.partnerVersion = L"<b>15.0</b><br>Remote control: <font color=green>Denied</font>";
        return true;
    });
    controller.window();
    QLabel* version = controller.label(QStringLiteral("partnerVersion"));
    ASSERT_NE(version, nullptr);
    // Guards the test itself: a label left at Qt's automatic format would render this text as
    // markup, so the plain format checked next makes a difference.
    ASSERT_TRUE(Qt::mightBeRichText(version->text()));
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    for (const QString& key : controller.content().keys())
        EXPECT_EQ(controller.label(key)->textFormat(), Qt::PlainText) << key.toStdString();
}

namespace {

// Starts a controlling session with participant 9989, 6160. The Info command in the test names the
// same participant, so that it counts as the partner's.
class PartnerVersionTest : public rdtest::ControllingSessionFixture {
protected:
    PartnerVersionTest() : ControllingSessionFixture(9989, rdhelper::ParticipantIdentifier(9989, 6160), 0)
    {
        rdtest::EnsureApplication();
        auto parameters = std::make_shared<rdshared::CConnectParam>();
        parameters->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        StartSession(parameters);
    }
};

} // namespace

// The partner's Info names its version as it likes: 200 054 characters in four lines, the later
// ones made to look like rows of the window. The window shows the text cut and on one line, as
// wide as the screen at most, and its rows are its own.
TEST_F(PartnerVersionTest, ThePartnersVersionTextIsCutAndKeptToOneLine)
{
    std::wstring version = L"15.0.1";
    // Each row text starts with a line break and is followed by 50000 letters, so the breaks lie
    // far apart.
    for (const wchar_t* row : {L"\nRemote control: Denied", L"\r\nFile transfer: Denied", L"\n"})
        version += row + std::wstring(50000, L'W');
    // Tops the text up to its exact length: 6 + 23 + 23 + 1 + 150000 = 150053 so far, so 50001
    // letters are added. The subtraction is unsigned, so the text must not be longer than 200054
    // before it.
    version += std::wstring(200054 - version.size(), L'W');
    auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
    info->SetParticipantId(rdhelper::ParticipantIdentifier(9989, 6160));
    info->SetParamString(rdshared::InfoCommandHandlerBase::ParamVersion, version);
    client->Received_Info(info);
    // The client keeps the full text; the cut and the joining of lines are therefore the window's
    // doing.
    ASSERT_EQ(client->GetPartnerVersionText().size(), 200054u);

    ParentWindow parent;
    ConnectionInfoController controller(client, {}, &parent, QString());
    QDialog* window = controller.window();
    QLabel* shown = controller.label(QStringLiteral("partnerVersion"));
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->text().contains(QLatin1Char('\n')) || shown->text().contains(QLatin1Char('\r')));
    EXPECT_LE(std::size_t(shown->text().size()), ConnectionInfoImpl::kMaxPartnerVersionLength);
    // The line break is dropped without a space in its place, and the cut takes the end of the
    // text, not its start.
    EXPECT_TRUE(shown->text().startsWith(QStringLiteral("15.0.1Remote control: Denied")));
    auto* rows = qobject_cast<QFormLayout*>(window->layout());
    ASSERT_NE(rows, nullptr);
    // Eleven rows, as many as the content has entries, so the lines in the version text added
    // none.
    EXPECT_EQ(rows->rowCount(), 11);
    // Sizes the window to its contents first; otherwise the width would say nothing about the long
    // label.
    window->adjustSize();
    EXPECT_LE(window->width(), QGuiApplication::primaryScreen()->availableGeometry().width());
}
