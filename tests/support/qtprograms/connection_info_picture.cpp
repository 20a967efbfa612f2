// connection_info_picture: draws the connection information window offscreen with one shown text
// under its key, for each text given, as the reference for a screenshot of the running program's
// window; prints where that text's label lies in the window ("X Y WIDTH HEIGHT"), once per text.
//   connection_info_picture --out PREFIX --key KEY --text TEXT [--text TEXT ...]
// writes PREFIX-0.ppm, PREFIX-1.ppm, ... Exit status 0 on success, 2 on failure.
#include "ui/qt/remote/ConnectionInfoController.h"
#include "ui/remote/ConnectionInfoImpl.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string out, key;
    std::vector<std::string> texts;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (i + 1 < argc && word == "--out")
            out = argv[++i];
        else if (i + 1 < argc && word == "--key")
            key = argv[++i];
        else if (i + 1 < argc && word == "--text")
            texts.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "connection_info_picture: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    for (std::size_t index = 0; index < texts.size(); ++index) {
        rdgui::ConnectionInfoController controller({}, {}, nullptr, QString());
        const std::string& text = texts[index];
        controller.setUpdateFunction(
            [](rdgui::ConnectionInfoRecord& record, const auto&, const auto&) {
                record = rdgui::ConnectionInfoRecord{};
                return true;
            });
        QDialog* window = controller.window();
        QLabel* label = controller.label(QString::fromStdString(key));
        if (!label) {
            std::fprintf(stderr, "connection_info_picture: no label %s\n", key.c_str());
            return 2;
        }
        label->setText(QString::fromStdString(text));
        controller.timer()->stop();
        window->show();
        QApplication::processEvents();
        const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB888);
        const std::string file = out + "-" + std::to_string(index) + ".ppm";
        if (!image.save(QString::fromStdString(file), "PPM")) {
            std::fprintf(stderr, "connection_info_picture: cannot write %s\n", file.c_str());
            return 2;
        }
        const QRect at = label->geometry();
        std::printf("%d %d %d %d\n", at.x(), at.y(), label->sizeHint().width(), at.height());
    }
    return 0;
}
