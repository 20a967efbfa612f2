// dial_in_picture: draws the audio conference's dial-in panel offscreen, as wide as the side panel's
// column, with the session number given, and writes the session number's label as it shows it (as
// wide as its text) to FILE: the reference for a screenshot of the running program's widget.
//   dial_in_picture --out FILE --number TEXT
// Exit status 0 on success, 2 on failure.
#include "ui/qt/remote/QtControlPanel.h"
#include "ui/qt/widgets/QtAudioConferenceView.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string out, number;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 < argc && word == "--out")
            out = argv[++i];
        else if (i + 1 < argc && word == "--number")
            number = argv[++i];
        else {
            std::fprintf(stderr, "dial_in_picture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (out.empty() || number.empty()) {
        std::fprintf(stderr, "dial_in_picture: --out and --number are needed\n");
        return 2;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    rdgui::QtDialInPanel panel;
    panel.setSessionNumber(QString::fromStdString(number));
    const int width = rdgui::QtControlPanel::kWidgetContentWidth;
    panel.resize(width, panel.heightForWidth(width) > 0 ? panel.heightForWidth(width) : panel.sizeHint().height());
    panel.show();
    QApplication::processEvents();
    QLabel* label = panel.sessionNumberLabel();
    const QSize text(std::min(label->sizeHint().width(), label->width()), label->height());
    const QImage image = label->grab(QRect(QPoint(0, 0), text)).toImage().convertToFormat(QImage::Format_RGB888);
    if (image.isNull() || !image.save(QString::fromStdString(out), "PPM")) {
        std::fprintf(stderr, "dial_in_picture: cannot write %s\n", out.c_str());
        return 2;
    }
    return 0;
}
