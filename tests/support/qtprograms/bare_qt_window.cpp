// bare_qt_window: the least Qt application with a window, as the yardstick of the program's
// start-up: one top-level widget with a title and a line of text, shown at once, until SIGTERM.
//   bare_qt_window [--title TEXT] [--width N --height N]
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QString title = "Bare Qt window";
    int width = 400, height = 300;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--title")
            title = QString::fromLocal8Bit(argv[++i]);
        else if (word == "--width")
            width = std::stoi(argv[++i]);
        else if (word == "--height")
            height = std::stoi(argv[++i]);
    }
    QWidget window;
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("A line of text in a bare window"));
    window.resize(width, height);
    window.show();
    return application.exec();
}
