// The shut-down confirmation: only the default button lets the quit go on, every other end of the
// question keeps the program; and quitting while a session runs asks it, "No" keeping the program
// running and "Yes" letting the quit through, while a quit without a session asks nothing.
#include "ui/qt/TestApplication.h"

#include "gui/shell/RunningSessionShutdownHandler.h"
#include "gui/shell/ShutdownControl.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "ui/kit/ShutdownConfirmationBaseHandler.h"
#include "ui/qt/kit/QtDialogViews.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace shutdownconfirmationtest {
namespace {

QWidget* VisibleWindowTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

class ShutdownConfirmationTest : public testing::Test {
protected:
    ShutdownConfirmationTest()
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IDialogViews::Register(std::make_shared<rdgui::QtDialogViews>());
    }
    ~ShutdownConfirmationTest() override
    {
        rdgui::IDialogViews::Register(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
        QApplication::processEvents();
    }

    // Answers the next box titled so with the action, once it shows; records what it showed.
    void AnswerWith(const QString& title, std::function<void(QWidget&)> answer)
    {
        QTimer::singleShot(0, [this, title, answer] {
            QWidget* window = VisibleWindowTitled(title);
            ASSERT_TRUE(window) << title.toStdString();
            for (const char* name : {"button0", "button1"})
                if (auto* button = window->findChild<QPushButton*>(QString::fromLatin1(name)))
                    shownButtons.push_back(button->text());
            answer(*window);
        });
    }
    static std::function<void(QWidget&)> Click(const char* name)
    {
        return [name](QWidget& window) { window.findChild<QPushButton*>(QString::fromLatin1(name))->click(); };
    }

    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    QStringList shownButtons;
};

TEST_F(ShutdownConfirmationTest, OnlyTheDefaultButtonConfirms)
{
    using Base = rdgui::ShutdownConfirmationBaseHandler;
    const QString title = QStringLiteral("IDS_QUESTION_TITLE");
    struct Case {
        const char* what;
        std::function<void(QWidget&)> answer;
        bool confirmed;
    };
    const Case cases[] = {
        {"default", Click("button0"), true},
        {"alternate", Click("button1"), false},
        {"escape",
         [](QWidget& window) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&window, &escape);
         },
         false},
        {"closed", [](QWidget& window) { window.close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shownButtons.clear();
        AnswerWith(title, c.answer);
        // The alternate button is no "Cancel" by title: Escape finds it as the cancel button.
        EXPECT_EQ(Base::showConfirmationMessageBox(title.toStdWString(), L"IDS_QUESTION_TEXT", 1, 14), c.confirmed);
        EXPECT_EQ(shownButtons, (QStringList{QStringLiteral("OK"), QStringLiteral("Exit")}));
        EXPECT_FALSE(VisibleWindowTitled(title));
    }

    // Without dialog views there is nobody to confirm.
    rdgui::IDialogViews::Register(nullptr);
    EXPECT_FALSE(Base::showConfirmationMessageBox(L"T", L"M", 1, 2));
}

TEST_F(ShutdownConfirmationTest, QuittingWithARunningSessionAsksAndNoKeepsItRunning)
{
    bool sessionRunning = false;
    int terminations = 0;
    rdgui::ShutdownControl::Actions actions;
    actions.terminate = [&] { ++terminations; };
    actions.isAgent = [] { return false; };
    rdgui::ShutdownControl control(actions);
    control.RegisterShutdownConfirmationHandler(
        std::make_shared<rdgui::RunningSessionShutdownHandler>([&] { return sessionRunning; }));
    control.AskForConfirmation();
    const QString title = QStringLiteral("Quit Rondelmark?");

    // Without a session nothing asks (no box shows: the modal question would not return).
    ASSERT_TRUE(control.ShouldTerminate());

    sessionRunning = true;
    AnswerWith(title, Click("button1"));
    control.ExitRondelmark();
    EXPECT_EQ(terminations, 0) << "No keeps it running";
    EXPECT_EQ(shownButtons, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));

    AnswerWith(title, Click("button0"));
    control.ExitRondelmark();
    EXPECT_EQ(terminations, 1) << "Yes quits";
}

} // namespace
} // namespace shutdownconfirmationtest
