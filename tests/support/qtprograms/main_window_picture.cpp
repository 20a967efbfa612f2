// main_window_picture: draws the main window offscreen with the texts given and writes the
// picture, at the window's own size, to a PPM file, as the reference for a screenshot of the
// running program. A title, explanation, logo or colour draws a customised edition's window, with
// the colours of a configuration that names none for those not given.
//   main_window_picture --out FILE [--full] [--id TEXT] [--password TEXT] [--status TEXT] [--state N]
//       [--partner TEXT]
//       [--title TEXT] [--explanation TEXT] [--logo PNG] [--text-color #rrggbb] [--background-color #rrggbb]
#include "support/MainWindowDrawing.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string out, id = "-", password = "-", status, partner, title, explanation, logo, textColor, backgroundColor;
    bool full = false, custom = false;
    int state = 0;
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
        else if (i + 1 < argc && word == "--partner")
            partner = argv[++i];
        else if (i + 1 < argc && word == "--state")
            state = std::atoi(argv[++i]);
        else if (i + 1 < argc && word == "--title")
            custom = true, title = argv[++i];
        else if (i + 1 < argc && word == "--explanation")
            custom = true, explanation = argv[++i];
        else if (i + 1 < argc && word == "--logo")
            custom = true, logo = argv[++i];
        else if (i + 1 < argc && word == "--text-color")
            custom = true, textColor = argv[++i];
        else if (i + 1 < argc && word == "--background-color")
            custom = true, backgroundColor = argv[++i];
        else {
            std::fprintf(stderr, "main_window_picture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    // The program's icon theme, so that the buttons look as the program draws them.
    rdgui::UseFallbackIconTheme();
    const auto wide = [](const std::string& text) { return QString::fromStdString(text).toStdWString(); };
    std::optional<rdgui::QtMainWindowViewAppearance> appearance;
    if (custom)
        appearance = rdtest::CustomMainWindowAppearance(title, explanation, logo, textColor, backgroundColor);
    const QImage image = rdtest::DrawMainWindow(full, {wide(id), wide(password), wide(status), state, wide(partner)}, appearance);
    if (out.empty() || !image.save(QString::fromStdString(out), "PPM")) {
        std::fprintf(stderr, "main_window_picture: cannot write %s\n", out.c_str());
        return 2;
    }
    return 0;
}
