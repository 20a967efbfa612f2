#include "ui/qt/shell/QtApplicationRun.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/LoadedLibraries.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace rdgui {

namespace {

// Qt's own messages go to the log, not to the terminal, which shows only the program's lines; a
// fatal one is said on stderr too, since Qt ends the process after it.
void LogQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    int32_t level = rdhelper::LogLevel::Info;
    switch (type) {
    case QtDebugMsg:
        level = rdhelper::LogLevel::Debug;
        break;
    case QtInfoMsg:
        level = rdhelper::LogLevel::Info;
        break;
    case QtWarningMsg:
        level = rdhelper::LogLevel::Warning;
        break;
    case QtCriticalMsg:
        level = rdhelper::LogLevel::Error;
        break;
    case QtFatalMsg:
        level = rdhelper::LogLevel::Critical;
        std::fprintf(stderr, "rondelmark: Qt: %s\n", message.toLocal8Bit().constData());
        break;
    }
    RD_LOG(level, L"Qt: " + rdhelper::Utf8ToWString(message.toStdString()));
}

} // namespace

struct QtApplicationRun::State {
    // QApplication keeps references to both for its whole life.
    int argc = 1;
    std::string name;
    char* argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> application;
};

QtApplicationRun::QtApplicationRun(const char* programName) : m_state(std::make_unique<State>())
{
    m_state->name = programName ? programName : "rondelmark";
    m_state->argv[0] = m_state->name.data();
    qInstallMessageHandler(LogQtMessage);
    // The web views' engine draws with contexts shared with the application's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    m_state->application = std::make_unique<QApplication>(m_state->argc, m_state->argv);
    // Mesa's driver, loaded for the OpenGL context that the web engine shares with the application,
    // would be unloaded at exit while memory it allocated is held only by its own data.
    rdplatform::KeepLoadedUntilExit({"_dri.so", "libGLX_mesa.so", "libEGL_mesa.so", "libgallium", "libglapi.so"});
    // Under Xvfb or offscreen no desktop names an icon theme: our buttons would show none.
    UseFallbackIconTheme();
    QApplication::setWindowIcon(ApplicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("rondelmark"));
}

QtApplicationRun::~QtApplicationRun()
{
    m_state->application.reset();
    qInstallMessageHandler(nullptr);
}

std::string QtApplicationRun::PlatformName() const { return QGuiApplication::platformName().toStdString(); }

} // namespace rdgui
