// save_file_panel: a window on the X display that DISPLAY names, over which the save-file panel is
// shown window-modal. Driven a line at a time on stdin, while the event loop runs:
//   show NAME FOLDER TYPE   shows the panel for NAME in FOLDER allowing TYPE ("-": every type)
//   state                   quit
// Each command answers with one line:
//   window=<the window's X ID> panel=<the panel's X ID, or -> modality=<window|application|none>
//   result=<pending|1|0> path=<the chosen path, or the name as it was> buttons=<tool buttons>
//   unlabelled=<tool buttons without an icon or a tooltip>
#include "ui/qt/kit/SaveFilePanel.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "StdinCommands.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Run {
    std::string result = "pending";
    std::wstring path;
};

QFileDialog* OpenPanel(QWidget& window)
{
    for (QFileDialog* panel : window.findChildren<QFileDialog*>())
        if (panel->isVisible())
            return panel;
    return nullptr;
}

std::string State(QWidget& window, const Run& run)
{
    std::ostringstream state;
    state << "window=" << window.winId();
    QFileDialog* panel = OpenPanel(window);
    if (panel) {
        const Qt::WindowModality modality = panel->windowModality();
        int buttons = 0, unlabelled = 0;
        for (const QToolButton* button : panel->findChildren<QToolButton*>()) {
            if (!button->isVisible())
                continue;
            ++buttons;
            unlabelled += button->icon().isNull() || button->toolTip().isEmpty();
        }
        state << " panel=" << panel->winId() << " title=" << (panel->windowTitle() == rdgui::kSaveFilePanelTitle ? 1 : 0)
              << " modality="
              << (modality == Qt::WindowModal ? "window" : modality == Qt::ApplicationModal ? "application" : "none")
              << " buttons=" << buttons << " unlabelled=" << unlabelled;
    } else {
        state << " panel=-";
    }
    state << " result=" << run.result << " path=" << QString::fromStdWString(run.path).toStdString();
    return state.str();
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    rdgui::UseFallbackIconTheme();
    QWidget window;
    window.setWindowTitle(QStringLiteral("The recorded session."));
    window.resize(640, 480);
    window.show();
    Run run;
    const rdtest::StdinCommands commands("save_file_panel", [&](const std::string& command,
                                                                   std::istringstream& words) {
        if (command == "show") {
            std::string name, folder, type;
            words >> name >> folder >> type;
            run.result = "pending";
            run.path = QString::fromStdString(name).toStdWString();
            const std::vector<std::wstring> types =
                type == "-" ? std::vector<std::wstring>{} : std::vector<std::wstring>{QString::fromStdString(type).toStdWString()};
            const std::wstring where = QString::fromStdString(folder).toStdWString();
            // The panel runs its own loop, in which this program still answers.
            QTimer::singleShot(0, &window, [&run, &window, types, where] {
                const bool confirmed = rdgui::ShowSaveFilePanel(run.path, where, types, &window);
                run.result = confirmed ? "1" : "0";
            });
            // Answered before the panel's loop starts, which runs once this handler returns.
            std::cout << State(window, run) << std::endl;
            return;
        } else if (command != "state") {
            std::cout << "unknown=" << command << std::endl;
            return;
        }
        QApplication::processEvents();
        std::cout << State(window, run) << std::endl;
    });
    return application.exec();
}
