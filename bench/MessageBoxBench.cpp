// The message box beside a bare QDialog of the same widgets (a title, a picture, a read-only text,
// two buttons), offscreen
// with the main thread running the loop:
//   - the CPU that an open modal box takes over 10 seconds, beside QDialog::exec of the same dialog
//     for as long (target: at most 1.2 x its CPU, "ours_over_yardstick" 0.83 or more; both about 0 %,
//     as no loop polls);
//   - a box from Show until its window is visible, beside QDialog::show (target: at most 1.5 x).
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtDialogViews.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtMessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace messageboxbench {
namespace {

using Clock = std::chrono::steady_clock;
using rdshared::IMessageBox;

constexpr int kOpenMilliseconds = 10000;
constexpr int kShows = 200;
// The showing, its first paints and the layout are over by then: the CPU counted after is the waiting.
constexpr int kSettleMilliseconds = 500;

Clock::duration ProcessCpu()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::shared_ptr<IMessageBox> MakeBox()
{
    std::shared_ptr<IMessageBox> box = rdgui::QtDialogViews().CreateMessageBox();
    box->SetTitle(L"Question");
    box->SetMessage(L"Do you want to allow the partner to see your screen?");
    box->SetButton(IMessageBox::DefaultButton, L"Allow", {}, 2);
    box->SetButton(IMessageBox::AlternateButton, L"Deny", {}, 2);
    return box;
}

// The yardstick's dialog: the same widgets, laid out the same way.
std::unique_ptr<QDialog> MakeDialog()
{
    auto dialog = std::make_unique<QDialog>();
    dialog->setWindowTitle(QStringLiteral("Question"));
    auto* layout = new QVBoxLayout(dialog.get());
    auto* body = new QHBoxLayout();
    static const QPixmap* const icon =
        new QPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(64, 64));
    auto* picture = new QLabel();
    picture->setPixmap(*icon);
    body->addWidget(picture);
    auto* text = new QTextEdit();
    text->setReadOnly(true);
    text->setPlainText(QStringLiteral("Do you want to allow the partner to see your screen?"));
    body->addWidget(text);
    layout->addLayout(body);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* deny = new QPushButton(QStringLiteral("Deny"));
    auto* allow = new QPushButton(QStringLiteral("Allow"));
    row->addWidget(deny);
    row->addWidget(allow);
    layout->addLayout(row);
    QObject::connect(allow, &QPushButton::clicked, dialog.get(), &QDialog::accept);
    return dialog;
}

QWidget* VisibleWindowTitled(const QString& title)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    return nullptr;
}

// The CPU the process takes while the box is open and waits, from half a second after it shows
// until its default button is pressed, 10 s after the show.
void BM_OpenModalBoxCpu(benchmark::State& state)
{
    const auto ours = [] {
        const auto box = MakeBox();
        Clock::duration start{}, spent{};
        QTimer::singleShot(kSettleMilliseconds, [&] { start = ProcessCpu(); });
        QTimer::singleShot(kOpenMilliseconds, [&] {
            spent = ProcessCpu() - start;
            if (QWidget* window = VisibleWindowTitled(QStringLiteral("Question")))
                window->findChild<QPushButton*>(QStringLiteral("button0"))->click();
        });
        if (box->ShowModal() != IMessageBox::DefaultButton)
            std::abort();
        return spent;
    };
    const auto yardstick = [] {
        const auto dialog = MakeDialog();
        Clock::duration start{}, spent{};
        QTimer::singleShot(kSettleMilliseconds, [&] { start = ProcessCpu(); });
        QTimer::singleShot(kOpenMilliseconds, dialog.get(), [&] {
            spent = ProcessCpu() - start;
            dialog->accept();
        });
        dialog->exec();
        return spent;
    };
    const Clock::duration cpu = rdbench::TimePairedGroups(state, ours, yardstick);
    state.counters["ours_cpu_percent"] =
        100.0 * std::chrono::duration<double>(cpu).count() / (2.0 * (kOpenMilliseconds - kSettleMilliseconds) / 1000.0 * double(state.iterations()));
}

// From Show until the window is visible, then closed; kShows in a batch.
void BM_ShowUntilVisible(benchmark::State& state)
{
    const auto ours = [] {
        Clock::duration spent{};
        for (int i = 0; i < kShows; ++i) {
            const auto box = MakeBox();
            const auto start = Clock::now();
            box->Show();
            while (!VisibleWindowTitled(QStringLiteral("Question")))
                QCoreApplication::processEvents();
            spent += Clock::now() - start;
            box->Close();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return spent;
    };
    const auto yardstick = [] {
        Clock::duration spent{};
        for (int i = 0; i < kShows; ++i) {
            const auto start = Clock::now();
            const auto dialog = MakeDialog();
            dialog->show();
            while (!dialog->isVisible())
                QCoreApplication::processEvents();
            spent += Clock::now() - start;
            dialog->hide();
            QCoreApplication::processEvents();
        }
        return spent;
    };
    rdbench::TimePairedGroups(state, ours, yardstick);
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kShows);
}

BENCHMARK(BM_OpenModalBoxCpu)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ShowUntilVisible)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace messageboxbench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    QCoreApplication::processEvents();
    const int result = rdbench::RunWithTargets(
        argc, argv,
        {{"BM_OpenModalBoxCpu", "CPU of an open modal box over 10 s, beside QDialog::exec", 1.2},
         {"BM_ShowUntilVisible", "a box from Show to visible, beside QDialog::show", 1.5}});
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return result;
}
