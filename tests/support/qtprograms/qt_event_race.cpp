// qt_event_race: two races of its own code on purpose, both run from Qt's event loop, for the
// test that the suppressions of Qt's own race reports leave ours reported. A timer's handler
// starts a thread, and both write one number unguarded; that thread then posts a queued call to
// the main thread and writes another number after the post, which the call writes too. The
// program then ends with 0, which a sanitizer that reported turns into its own exit code.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <thread>

namespace {

int timerNumber = 0;
int queuedNumber = 0;

__attribute__((noinline)) void RaceInTimerHandler() { ++timerNumber; }
__attribute__((noinline)) void RaceInQueuedCall() { ++queuedNumber; }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::thread other;
    QTimer::singleShot(0, &application, [&] {
        other = std::thread([&] {
            RaceInTimerHandler();
            QMetaObject::invokeMethod(
                &application,
                [&] {
                    RaceInQueuedCall();
                    other.join();
                    application.quit();
                },
                Qt::QueuedConnection);
            RaceInQueuedCall();
        });
        RaceInTimerHandler();
    });
    return application.exec();
}
