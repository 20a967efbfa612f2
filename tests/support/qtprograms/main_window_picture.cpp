// main_window_picture: draws the main window offscreen with the texts given and writes the
// picture, at the window's own size, to a PPM file, as the reference for a screenshot of the
// running program.
//   main_window_picture --out FILE [--full] [--id TEXT] [--password TEXT] [--status TEXT]
//                       [--title TEXT --explanation TEXT --logo PNG]   (a customised edition's header)
#include "ui/qt/QtMainWindowView.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string out, id = "-", password = "-", status, title, explanation, logo;
    bool full = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--full")
            full = true;
        else if (i + 1 < argc && word == "--out")
            out = argv[++i];
        else if (i + 1 < argc && word == "--id")
            id = argv[++i];
        else if (i + 1 < argc && word == "--password")
            password = argv[++i];
        else if (i + 1 < argc && word == "--status")
            status = argv[++i];
        else if (i + 1 < argc && word == "--title")
            title = argv[++i];
        else if (i + 1 < argc && word == "--explanation")
            explanation = argv[++i];
        else if (i + 1 < argc && word == "--logo")
            logo = argv[++i];
        else {
            std::fprintf(stderr, "main_window_picture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    rdgui::QtMainWindowView view(full);
    view.SetIdText(QString::fromStdString(id).toStdWString());
    view.SetPasswordText(QString::fromStdString(password).toStdWString());
    view.SetStatusText(QString::fromStdString(status).toStdWString());
    if (!title.empty() || !logo.empty())
        view.SetCustomAppearance(QString::fromStdString(title), QString::fromStdString(explanation),
                                 QIcon(QString::fromStdString(logo)));
    view.Show();
    QApplication::processEvents();
    const QImage image = view.Widget()->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (out.empty() || !image.save(QString::fromStdString(out), "PPM")) {
        std::fprintf(stderr, "main_window_picture: cannot write %s\n", out.c_str());
        return 2;
    }
    return 0;
}
