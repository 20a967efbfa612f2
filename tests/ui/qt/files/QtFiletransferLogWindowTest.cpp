// The host's file-transfer log as a person sees it, offscreen: the question from the server thread
// in the real box, its partner paths one escaped line each, Deny after 8 seconds on the test
// clock, Allow all from its button, Deny when the host stops the transfers; and the log window
// with the last 10 000 lines, the stop button's title, opening again after a close, and staying
// open after its log has gone until the person closes it or the program ends.
#include "ui/qt/files/QtFiletransferLogWindow.h"
#include "ui/qt/files/QtFiletransferLogWindowRegistration.h"

#include "gui/host/FileTransferServerLog.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CIOService.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/IDialogViews.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qtfiletransferlogwindowtest {
namespace {

using rdgui::FileTransferServerLog;
using Handler = rddatatransceiver::IClassicalFileTransferStatusHandlerServer;

QString Localized(const wchar_t* key) { return rdgui::stringWithWString(GetLocalizedWString(key)); }

QWidget* VisibleWindow(const QString& title, const QString& name = {})
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && (title.isEmpty() || widget->windowTitle() == title) &&
            (name.isEmpty() || widget->objectName() == name))
            return widget;
    return nullptr;
}

class QtFiletransferLogWindowTest : public testing::Test {
protected:
    QtFiletransferLogWindowTest()
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IDialogViews::Register(std::make_shared<rdgui::QtDialogViews>());
        rdgui::RegisterQtFiletransferLogWindow();
    }
    ~QtFiletransferLogWindowTest() override
    {
        if (asking.joinable())
            asking.join();
        log.reset();
        loop->RunPending();
        rdgui::RegisterQtFiletransferLogWindow(false);
        rdgui::IDialogViews::Register(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets())
            widget->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The server thread's question; the box comes up once the main thread runs what is posted.
    void Ask(std::vector<std::string> names)
    {
        asking = std::thread([this, names = std::move(names)] { answer = log->ConfirmReceiveFiles(names, L"/home/host"); });
        ASSERT_TRUE(rdtest::Eventually([&] {
            loop->RunPending();
            return (box = VisibleWindow(Localized(L"IDS_CONFIRMATION"))) != nullptr;
        }));
    }
    bool Answered()
    {
        return rdtest::Eventually([&] {
            loop->RunPending();
            return answer.load() != 0;
        });
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    std::shared_ptr<FileTransferServerLog> log = std::make_shared<FileTransferServerLog>();
    std::thread asking;
    std::atomic<int> answer{0};
    QPointer<QWidget> box;
};

TEST_F(QtFiletransferLogWindowTest, TheBoxShowsEachPathOnItsOwnLineAndDeniesAfterEightSeconds)
{
    rdplatform::ScopedManualClock clock;
    ASSERT_TRUE(rdhelper::CIOService::GetIOService());
    ASSERT_NO_FATAL_FAILURE(Ask({"a.txt\r\n  forged.txt", "b\u202etxt.exe", "c\u2066d\u2069"}));
    const auto* message = box->findChild<QTextEdit*>(QStringLiteral("message"));
    ASSERT_TRUE(message);
    const QStringList lines = message->toPlainText().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("  a.txt\\r\\n  forged.txt"))) << message->toPlainText().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("  b\\u202etxt.exe")));
    EXPECT_TRUE(lines.contains(QStringLiteral("  c\\u2066d\\u2069")));
    EXPECT_FALSE(lines.contains(QStringLiteral("  forged.txt")));
    for (const QChar c : message->toPlainText())
        EXPECT_FALSE(c.direction() >= QChar::DirLRE && c.direction() <= QChar::DirPDF) << int(c.unicode());
    for (const char* name : {"button0", "button1", "button2"})
        EXPECT_FALSE(box->findChild<QPushButton*>(QString::fromLatin1(name))->hasFocus()) << name;

    // The count-down shows 8 to 0 and presses on the tick after.
    clock.Advance(8990);
    for (int turn = 0; turn < 50; ++turn) {
        loop->RunPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(answer.load(), 0);
    clock.Advance(10);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(answer.load(), Handler::AnswerRefuse);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(box);
}

TEST_F(QtFiletransferLogWindowTest, AllowAllIsTheOtherButtonAndStoppingDeniesWhatIsOpen)
{
    ASSERT_NO_FATAL_FAILURE(Ask({"one"}));
    auto* allowAll = box->findChild<QPushButton*>(QStringLiteral("button2"));
    ASSERT_TRUE(allowAll);
    EXPECT_EQ(allowAll->text(), Localized(L"IDS_FT_ALLOWALL"));
    allowAll->click();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(answer.load(), Handler::AnswerAllowAll);
    asking.join();

    answer = 0;
    ASSERT_NO_FATAL_FAILURE(Ask({"two"}));
    FileTransferServerLog::DenyOpenQuestions();
    ASSERT_TRUE(Answered());
    EXPECT_EQ(answer.load(), Handler::AnswerRefuse);
}

TEST_F(QtFiletransferLogWindowTest, TheWindowKeepsTheLastTenThousandLinesAndOpensAgainAfterAClose)
{
    constexpr int kSent = rdgui::QtFiletransferLogWindow::kMaxLines + 5;
    for (int i = 1; i <= kSent; ++i)
        log->AddLog(L"- line " + std::to_wstring(i), Handler::LogInformation, 0, L"IDS_FT_SRV_MSG_SEND_FILE");
    QPointer<QWidget> window = VisibleWindow(Localized(L"IDS_FT_SERVER_LOG_TITLE"), QStringLiteral("FiletransferLogWindow"));
    ASSERT_TRUE(window);
    const auto* text = window->findChild<QPlainTextEdit*>(QStringLiteral("logTextView"));
    ASSERT_TRUE(text);
    const QStringList lines = text->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), rdgui::QtFiletransferLogWindow::kMaxLines);
    EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" - line 6"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral(" - line %1").arg(kSent)));

    // No session runs a transfer: within a refresh the button reads Close, and closes.
    auto* stop = window->findChild<QPushButton*>(QStringLiteral("stopButton"));
    ASSERT_TRUE(stop);
    EXPECT_FALSE(stop->toolTip().isEmpty());
    EXPECT_FALSE(stop->icon().isNull());
    EXPECT_TRUE(rdtest::Eventually([&] {
        QApplication::processEvents();
        return stop->text() == Localized(L"IDS_FT_CLOSETEXT");
    }));
    stop->click();
    EXPECT_FALSE(window->isVisible());
    log->AddLog(L"- again", Handler::LogInformation, 0, L"IDS_FT_SRV_MSG_SEND_FILE");
    EXPECT_TRUE(window->isVisible());

    // The log goes with its session; the shown window stays, and its button only closes it.
    log.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    stop->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

TEST_F(QtFiletransferLogWindowTest, TheProgramsEndTakesTheWindowsThatLogsLeftOpen)
{
    log->AddLog(L"- line", Handler::LogInformation, 0, L"IDS_FT_SRV_MSG_SEND_FILE");
    const QPointer<QWidget> window = VisibleWindow(Localized(L"IDS_FT_SERVER_LOG_TITLE"));
    ASSERT_TRUE(window);
    log.reset();
    ASSERT_TRUE(window);
    rdgui::RegisterQtFiletransferLogWindow(false);
    EXPECT_FALSE(window);
}

} // namespace
} // namespace qtfiletransferlogwindowtest
