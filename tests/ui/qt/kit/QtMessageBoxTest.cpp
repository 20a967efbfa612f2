// The message box window: what it shows, a click on a button, its count-down on the test clock, and
// the do-not-show-again check box writing its setting.
#include "ui/qt/TestApplication.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDSounds.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/kit/QtMessageBox.h"

#include "core/BCommand.h"
#include "ui/kit/MessageBoxMediator.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QCheckBox>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace qtmessageboxtest {
namespace {

using rdshared::IMessageBox;

using rdtest::EnsureApplication;

QWidget* VisibleWindowTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

class QtMessageBoxTest : public testing::Test {
protected:
    QtMessageBoxTest()
    {
        EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
    }
    ~QtMessageBoxTest() override
    {
        rdgui::CMainThreadCall::SetLoop(nullptr);
        QApplication::processEvents();
    }

    std::shared_ptr<IMessageBox> MakeBox()
    {
        std::shared_ptr<IMessageBox> box = rdgui::QtDialogViews().CreateMessageBox();
        box->SetTitle(L"Box title");
        box->SetMessage(L"Text for %1%");
        box->SetReplacements({L"you"});
        box->SetButton(IMessageBox::DefaultButton, L"OK", [this] { ++okRuns; }, 2);
        box->SetButton(IMessageBox::OtherButton, L"Other", {}, 2);
        return box;
    }
    IMessageBox::ResultCallback Recorder()
    {
        return [this](IMessageBox::MessageBoxButton button, bool byTimer) { results.emplace_back(button, byTimer); };
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    int okRuns = 0;
    std::vector<std::pair<int, bool>> results;
};

TEST_F(QtMessageBoxTest, AClickReportsItsButtonOnceAndTheWindowGoes)
{
    const auto box = MakeBox();
    box->Show(Recorder());
    QWidget* window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    EXPECT_TRUE(box->IsShown());
    const auto texts = window->findChildren<QTextEdit*>();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0]->toPlainText(), "Text for you");
    EXPECT_TRUE(texts[0]->isReadOnly());
    auto* other = window->findChild<QPushButton*>("button2");
    auto* ok = window->findChild<QPushButton*>("button0");
    ASSERT_TRUE(other && ok);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(window->findChild<QPushButton*>("button1"));
    EXPECT_FALSE(window->findChild<QCheckBox*>());

    ok->click();
    ok->click();
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::DefaultButton, false}}));
    EXPECT_EQ(okRuns, 1);
    EXPECT_FALSE(box->IsShown());
    EXPECT_TRUE(box->IsIdle());
    EXPECT_FALSE(VisibleWindowTitled("Box title"));
}

// The box's sound plays as its window shows, once; a sound type without a sound plays nothing.
TEST_F(QtMessageBoxTest, TheSoundOfItsTypePlaysAsTheWindowShows)
{
    const rdtest::ScratchFolder folder;
    for (const char* name : {"Rondelmark_RemoteControlRequest", "Rondelmark_Call"})
        std::ofstream(folder.Path() / (std::string(name) + ".wav")) << "RIFF";
    rdgui::RDSounds::SetSoundFolder(folder.Path());
    std::vector<std::string> played;
    rdgui::RDSounds::SetPlayer([&](const std::filesystem::path& file) {
        played.push_back(file.stem().string());
        return true;
    });
    const auto box = MakeBox();
    box->SetSound(9);
    EXPECT_TRUE(played.empty());
    box->Show(Recorder());
    ASSERT_TRUE(VisibleWindowTitled("Box title"));
    const auto silent = MakeBox();
    silent->SetSound(12);
    silent->Show(Recorder());
    EXPECT_EQ(played, std::vector<std::string>{"Rondelmark_RemoteControlRequest"});
    box->Close();
    silent->Close();
    rdgui::RDSounds::ResetForTesting();
}

// A session's thread may hold a shown box last: its window goes through the main thread's loop,
// and nothing is posted into Qt's queue from that thread.
TEST_F(QtMessageBoxTest, ABoxReleasedOnAnotherThreadLeavesItsWindowToTheMainThread)
{
    std::shared_ptr<IMessageBox> box = MakeBox();
    box->Show(Recorder());
    const QPointer<QWidget> window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    std::thread([released = std::move(box)]() mutable { released.reset(); }).join();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window);
    loop->RunPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

// The timer button counts 10, 9, ... 0 a second at a time and is pressed on the tick after 0, at
// 11 s on the test clock; its own callback does not run, the result has the timer flag.
TEST_F(QtMessageBoxTest, TheCountDownShowsTheSecondsLeftAndPressesAtOneSecondPastThem)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    const auto box = MakeBox();
    box->SetTimer(10, IMessageBox::OtherButton);
    box->Show(Recorder());
    QWidget* window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    const QPointer<QPushButton> other = window->findChild<QPushButton*>("button2");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->text(), "Other (10)");
    for (int left = 9; left >= 0; --left) {
        clock.Advance(1000);
        const QString expected = QStringLiteral("Other (%1)").arg(left);
        ASSERT_TRUE(rdtest::Eventually([&] {
            loop->RunPending();
            return other && other->text() == expected;
        })) << left;
    }
    clock.Advance(990);
    loop->RunPending();
    EXPECT_TRUE(results.empty());
    clock.Advance(10);
    EXPECT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        return !results.empty();
    }));
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::OtherButton, true}}));
    EXPECT_EQ(okRuns, 0);
    EXPECT_FALSE(VisibleWindowTitled("Box title"));
}

// A box given no button has one, "IDS_OK", which answers 0; Return presses the focus button.
TEST_F(QtMessageBoxTest, ABoxWithoutButtonsShowsOkWhichAnswersZero)
{
    const auto box = rdgui::QtDialogViews().CreateMessageBox();
    box->SetTitle(L"Plain");
    box->Show(Recorder());
    QWidget* window = VisibleWindowTitled("Plain");
    ASSERT_TRUE(window);
    const auto buttons = window->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->objectName(), "button0");
    EXPECT_EQ(buttons[0]->text(), "OK");
    EXPECT_TRUE(buttons[0]->isDefault());
    buttons[0]->click();
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::DefaultButton, false}}));
}

// Escape presses the button titled "Cancel", whatever its index; without one it does nothing.
TEST_F(QtMessageBoxTest, EscapePressesTheCancelButtonOnly)
{
    for (const bool withCancel : {true, false}) {
        SCOPED_TRACE(withCancel);
        results.clear();
        const auto box = rdgui::QtDialogViews().CreateMessageBox();
        box->SetTitle(L"Question");
        box->SetButton(IMessageBox::DefaultButton, L"Allow", {}, 2);
        box->SetButton(IMessageBox::MiscellaneousButton, withCancel ? L"Cancel" : L"Later", {}, 2);
        box->Show(Recorder());
        QWidget* window = VisibleWindowTitled("Question");
        ASSERT_TRUE(window);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(window, &escape);
        if (withCancel) {
            EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::MiscellaneousButton, false}}));
            EXPECT_FALSE(VisibleWindowTitled("Question"));
        } else {
            EXPECT_TRUE(results.empty());
            EXPECT_TRUE(box->IsShown());
            box->Close();
            EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::NoButton, false}}));
        }
    }
}

// A box let go while open closes its window and answers (-1, false) once.
TEST_F(QtMessageBoxTest, ABoxDestroyedWhileOpenAnswersNoButton)
{
    auto box = MakeBox();
    box->Show(Recorder());
    ASSERT_TRUE(VisibleWindowTitled("Box title"));
    box.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::NoButton, false}}));
    EXPECT_FALSE(VisibleWindowTitled("Box title"));
}

// The modal run waits for the answer with the other windows blocked; a person's click ends it.
TEST_F(QtMessageBoxTest, ShowModalWaitsForTheClick)
{
    const auto box = MakeBox();
    bool modal = false;
    QTimer::singleShot(0, [&] {
        QWidget* window = VisibleWindowTitled("Box title");
        ASSERT_TRUE(window);
        modal = window->isModal();
        window->findChild<QPushButton*>("button2")->click();
    });
    EXPECT_EQ(box->ShowModal(), IMessageBox::OtherButton);
    EXPECT_TRUE(modal);
    EXPECT_FALSE(box->IsShown());
}

// The asynchronous modal box keeps itself alive after its owner lets it go, until it has answered;
// from another thread the modal run waits there, never on the I/O service's worker.
TEST_F(QtMessageBoxTest, TheAsynchronousBoxOutlivesItsOwnerAndTheWorkerNeverWaits)
{
    std::weak_ptr<IMessageBox> weak;
    {
        const auto box = MakeBox();
        weak = box;
        box->ShowModalAsync(Recorder());
    }
    EXPECT_FALSE(weak.expired());
    QWidget* window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isModal());
    window->findChild<QPushButton*>("button0")->click();
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::DefaultButton, false}}));
    EXPECT_TRUE(weak.expired());

    std::promise<int> onWorker;
    const auto workerBox = MakeBox();
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { onWorker.set_value(workerBox->ShowModal()); });
    EXPECT_EQ(onWorker.get_future().get(), IMessageBox::NoButton);
    loop->RunPending();
    EXPECT_FALSE(VisibleWindowTitled("Box title"));

    std::future<int> answered = std::async(std::launch::async, [&] { return int(workerBox->ShowModal()); });
    QPushButton* ok = nullptr;
    ASSERT_TRUE(rdtest::Eventually([&] {
        loop->RunPending();
        QWidget* shown = VisibleWindowTitled("Box title");
        ok = shown ? shown->findChild<QPushButton*>("button0") : nullptr;
        return ok != nullptr;
    }));
    ok->click();
    EXPECT_EQ(answered.get(), IMessageBox::DefaultButton);
}

// A box that must be answered here has the desktop process keep the partner's input off its window
// while it is up: the window's X window ID in the block and the unblock command.
TEST_F(QtMessageBoxTest, ABlockedBoxAsksForItsWindowToBeKeptFromRemoteInput)
{
    std::vector<std::pair<uint32_t, bool>> sent;
    rdgui::MessageBoxMediator::SetSenderForTesting([&](rdhelper::BCommand& command) {
        const auto block = rdgui::MessageBoxMediator::ReadBlockCommand(command);
        ASSERT_TRUE(block);
        sent.emplace_back(block->window, block->block);
    });
    const auto box = MakeBox();
    box->SetBlockedForRemoteInput(true);
    box->Show(Recorder());
    QWidget* window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    const auto id = uint32_t(window->winId());
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, bool>>{{id, true}}));
    window->findChild<QPushButton*>("button0")->click();
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, bool>>{{id, true}, {id, false}}));
    const auto plain = MakeBox();
    plain->Show(Recorder());
    plain->Close();
    rdgui::MessageBoxMediator::SetSenderForTesting({});
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(QtMessageBoxTest, TheCheckBoxWritesTheDoNotShowAgainSetting)
{
    const auto settings = std::make_shared<rdtest::TestUserSettings>();
    rdshared::UserSettingsInstance.Set(settings);
    const auto box = MakeBox();
    box->SetSuppressionSettingsKey(L"MsgBoxDontShow\\ML9");
    box->SetSuppressionButton(L"Do not show this message again", false);
    box->Show(Recorder());
    QWidget* window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    auto* check = window->findChild<QCheckBox*>();
    ASSERT_TRUE(check);
    EXPECT_EQ(check->text(), "Do not show this message again");
    check->click();
    EXPECT_TRUE(settings->GetBool(L"MsgBoxDontShow\\ML9"));
    EXPECT_TRUE(box->GetAdditionalCheckButtonState());
    // Closing the window answers with no button.
    window->close();
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{IMessageBox::NoButton, false}}));
    rdshared::UserSettingsInstance.Reset();
}

// A key without the check box's caption, or a caption without a key, shows no check box.
TEST_F(QtMessageBoxTest, TheCheckBoxNeedsItsKeyAndItsCaption)
{
    for (const bool withKey : {true, false}) {
        const auto box = MakeBox();
        if (withKey)
            box->SetSuppressionSettingsKey(L"MsgBoxDontShow\\ML9");
        else
            box->SetSuppressionButton(L"Do not show this message again", true);
        box->Show(Recorder());
        QWidget* window = VisibleWindowTitled("Box title");
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->findChild<QCheckBox*>()) << withKey;
        window->close();
    }
}

// The master's text and a partner's replacement are shown as they are: no image, link or style.
TEST_F(QtMessageBoxTest, MarkupInTheTextIsShownAsItIs)
{
    const auto box = MakeBox();
    box->SetMessage(L"<h1>%1%</h1>");
    box->SetReplacements({L"<img src=\"file:///etc/hostname\"><a href=\"http://h/\">x</a>"});
    box->Show(Recorder());
    QWidget* window = VisibleWindowTitled("Box title");
    ASSERT_TRUE(window);
    auto* text = window->findChild<QTextEdit*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("<h1><img src=\"file:///etc/hostname\"><a href=\"http://h/\">x</a></h1>"));
    EXPECT_TRUE(text->document()->toHtml().contains(QStringLiteral("&lt;img"))) << "the markup is text";
    window->close();
}

// A partner's notice (up to 1024 characters) or the master's message (up to 8192) without a
// blank, or with a long button title: the box wraps the text within the screen, its buttons stay
// on it, and the whole text is there to read.
TEST_F(QtMessageBoxTest, AnyTextWrapsAndTheBoxStaysOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring button;
    };
    const Case cases[] = {
        {"notice", std::wstring(1024, L'W'), L"OK"},
        {"master message", std::wstring(8192, L'W'), L"OK"},
        {"lines", std::wstring(2000, L'\n') + L"end", L"OK"},
        {"button title", L"Short text.", std::wstring(600, L'W') + L"&x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto box = rdgui::QtDialogViews().CreateMessageBox();
        box->SetTitle(L"Box title");
        box->SetMessage(c.text);
        box->SetButton(IMessageBox::DefaultButton, c.button, {}, 2);
        box->Show(Recorder());
        QApplication::processEvents();
        QWidget* window = VisibleWindowTitled("Box title");
        ASSERT_TRUE(window);
        auto* ok = window->findChild<QPushButton*>("button0");
        ASSERT_TRUE(ok);
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height();
        EXPECT_TRUE(screen.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        EXPECT_FALSE(ok->text().contains(QRegularExpression(QStringLiteral("(^|[^&])&[^&]"))));
        auto* text = window->findChild<QTextEdit*>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->toPlainText().toStdWString(), c.text);
        window->close();
    }
}

} // namespace
} // namespace qtmessageboxtest
