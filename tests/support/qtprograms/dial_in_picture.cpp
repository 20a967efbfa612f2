// dial_in_picture: draws the audio conference's dial-in panel offscreen, as wide as the side panel's
// column, and writes to FILE the session number's label as it shows the number given (as wide as
// its text), or with --button the button that asks for a session number while there is none: the
// references for a screenshot of the running program's widget.
//   dial_in_picture --out FILE (--number TEXT | --button)
// Exit status 0 on success, 2 on failure.
#include "ui/qt/remote/QtControlPanel.h"
#include "ui/qt/widgets/QtAudioConferenceView.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string out, number;
    bool button = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 < argc && word == "--out")
            out = argv[++i];
        else if (i + 1 < argc && word == "--number")
            number = argv[++i];
        else if (word == "--button")
            button = true;
        else {
            std::fprintf(stderr, "dial_in_picture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (out.empty() || number.empty() == !button) {
        std::fprintf(stderr, "dial_in_picture: --out and one of --number and --button are needed\n");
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
    QImage image;
    if (button) {
        image = panel.acquireSessionNumberButton()->grab().toImage();
    } else {
        QLabel* label = panel.sessionNumberLabel();
        const QSize text(std::min(label->sizeHint().width(), label->width()), label->height());
        image = label->grab(QRect(QPoint(0, 0), text)).toImage();
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    if (image.isNull() || !image.save(QString::fromStdString(out), "PPM")) {
        std::fprintf(stderr, "dial_in_picture: cannot write %s\n", out.c_str());
        return 2;
    }
    return 0;
}
