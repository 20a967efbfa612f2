// The one application object of the web views' test program, offscreen; made before the first
// test and ended after the last, as the browser engine's helper processes must go before the
// program's static objects do.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

#include <chrono>
#include <functional>
#include <memory>

namespace rdtest {

class WebTestApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "test_web";
        static char* argv[] = {name, nullptr};
        m_application = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_application.reset(); }

private:
    std::unique_ptr<QApplication> m_application;
};

// Runs the event loop until the condition holds or the limit passes; the condition's last answer.
inline bool ProcessEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The value of a script in the page's main world, waited for.
inline QVariant RunScript(QWebEnginePage& page, const QString& script)
{
    bool done = false;
    QVariant result;
    page.runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    ProcessEventsUntil([&] { return done; });
    return result;
}

// Waits until the script's value is not null or undefined, and gives it.
inline QVariant WaitForScriptValue(QWebEnginePage& page, const QString& script)
{
    QVariant value;
    ProcessEventsUntil([&] {
        value = RunScript(page, script);
        return value.isValid() && !value.isNull();
    });
    return value;
}

} // namespace rdtest
