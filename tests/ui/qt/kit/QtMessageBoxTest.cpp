// The message box window: what it shows, a click on a button, its count-down on the test clock, and
// the do-not-show-again check box writing its setting.
#include "ui/qt/TestApplication.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/FakeAccountPictureSource.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/RDSounds.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/kit/QtMessageBox.h"

#include "core/BCommand.h"
#include "ui/kit/MessageBoxMediator.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QCheckBox>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScrollBar>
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

// The window is the text's width and the picture's margin, 483 points at least; the text wraps at
// 365 points or under a wider button row, keeps its own lines while they are narrower than 500, and
// is at least 69 points high, with the picture to its left.
TEST_F(QtMessageBoxTest, TheTextSetsTheWindowsWidthBesideThePicture)
{
    const QFontMetrics metrics(QApplication::font());
    std::wstring paragraph;
    for (int i = 0; i < 60; ++i)
        paragraph += L"word ";
    const std::wstring narrowLines = L"Short line.\nAnother short line.";
    // A line between the least text width and the widest that keeps its own lines, in this font.
    QString wideLine = QStringLiteral("A line of some length");
    while (metrics.horizontalAdvance(wideLine) < 400)
        wideLine += QStringLiteral(" and more");
    const std::wstring wideLines = wideLine.toStdWString() + L"\nAnd a second.";
    const std::wstring tooWideLines = paragraph + L"\nend";
    const int wideLinesWidth = metrics.horizontalAdvance(wideLine);
    ASSERT_GT(wideLinesWidth, 365);
    ASSERT_LT(wideLinesWidth, 500);
    const std::wstring wideTitle = L"A rather long button title";
    struct Case {
        const char* name;
        std::wstring text;
        int buttons;
        // The text's width, 0 where it is the button row's share.
        int textWidth;
        // More lines than the least height holds.
        bool tall;
    };
    const Case cases[] = {
        {"short", L"Done.", 1, 365, false},
        {"wrapped at the least width", paragraph, 1, 365, true},
        {"own lines narrower than the least width", narrowLines, 1, 365, false},
        {"own lines at their width", wideLines, 1, wideLinesWidth, false},
        {"own lines too wide wrap", tooWideLines, 1, 365, true},
        {"under a wide row", L"Done.", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto box = rdgui::QtDialogViews().CreateMessageBox();
        box->SetTitle(L"Layout");
        box->SetMessage(c.text);
        for (int index = 0; index < c.buttons; ++index)
            box->SetButton(index, c.buttons == 1 ? L"OK" : wideTitle, {}, 2);
        box->Show(Recorder());
        QApplication::processEvents();
        QWidget* window = VisibleWindowTitled("Layout");
        ASSERT_TRUE(window);
        auto* text = window->findChild<QTextEdit*>();
        auto* picture = window->findChild<QLabel*>("picture");
        ASSERT_TRUE(text && picture);
        if (c.textWidth != 0) {
            EXPECT_NEAR(text->width(), c.textWidth, 1);
        } else {
            const int row = window->findChild<QPushButton*>("button0")->mapTo(window, QPoint(0, 0)).x() -
                            window->findChild<QPushButton*>("button3")->mapTo(window, QPoint(0, 0)).x();
            EXPECT_GT(text->width(), 365);
            EXPECT_GT(text->width() + 80, row);
        }
        EXPECT_EQ(window->width(), text->width() + 118);
        EXPECT_GE(window->width(), 483);
        if (c.tall)
            EXPECT_GT(text->height(), 69);
        else
            EXPECT_EQ(text->height(), 69);
        // Every line of the text is there without scrolling.
        EXPECT_FALSE(text->verticalScrollBar()->isVisible());
        EXPECT_EQ(picture->size(), QSize(64, 64));
        EXPECT_LE(picture->geometry().right(), text->geometry().left() - 16);
        EXPECT_EQ(picture->geometry().top(), text->geometry().top());
        EXPECT_FALSE(picture->pixmap(Qt::ReturnByValue).isNull());
        for (QPushButton* button : window->findChildren<QPushButton*>())
            EXPECT_GT(button->mapTo(window, QPoint(0, 0)).y(), text->geometry().bottom());
        window->close();
    }
}

// Icon kind 4 shows the account's picture from the picture cache; any other kind keeps the
// program's icon.
TEST_F(QtMessageBoxTest, IconKindFourShowsTheAccountsPicture)
{
    auto source = std::make_shared<rdtest::FakeAccountPictureSource>();
    source->pictures[77] = Qt::red;
    rdgui::AccountPictureInterface::sharedInstance().setSource(source);
    for (const int kind : {1, 4}) {
        SCOPED_TRACE(kind);
        const auto box = MakeBox();
        box->SetIcon(kind);
        box->SetAccountId(77);
        box->SetImageURL("http://pictures.example/77");
        box->Show(Recorder());
        QApplication::processEvents();
        QWidget* window = VisibleWindowTitled("Box title");
        ASSERT_TRUE(window);
        auto* picture = window->findChild<QLabel*>("picture");
        ASSERT_TRUE(picture);
        const QImage shown = picture->pixmap(Qt::ReturnByValue).toImage();
        ASSERT_FALSE(shown.isNull());
        const QColor centre = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        EXPECT_EQ(centre == QColor(Qt::red), kind == 4) << centre.name().toStdString();
        window->close();
    }
    rdgui::AccountPictureInterface::sharedInstance().setSource(std::make_shared<rdtest::FakeAccountPictureSource>());
}

} // namespace
} // namespace qtmessageboxtest
