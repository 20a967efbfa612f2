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

#include <QApplication>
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

TEST_F(QtMessageBoxTest, TheCountDownPressesItsButtonWithTheTimerFlag)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    const auto box = MakeBox();
    box->SetTimer(10, IMessageBox::OtherButton);
    box->Show(Recorder());
    ASSERT_TRUE(VisibleWindowTitled("Box title"));
    clock.Advance(9990);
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
