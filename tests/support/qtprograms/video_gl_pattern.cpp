// video_gl_pattern: a window whose only content is a video tile's view, on the X display that
// DISPLAY names, showing colour bars of 160 x 120 scaled into the window. Driven a line at a time
// on stdin:
//   picture PATH   writes the bars as the CPU converts them (a PPM file of 160 x 120)
//   state          answers only
// Each command answers with one line: window=<X ID> gl=<1 when the OpenGL view draws> drawn=<draws
// that showed a picture> width=<view width> height=<view height>
#include "ui/qt/widgets/QtVideoSurface.h"
#include "ui/widgets/VideoPicture.h"
#include "StdinCommands.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;

// Eight bars of Y, U, V from left to right.
std::shared_ptr<const rdgui::YuyvPicture> Bars()
{
    const uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
    auto picture = std::make_shared<rdgui::YuyvPicture>(kWidth, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; x += 2) {
            const auto& bar = bars[x * 8 / kWidth];
            uint8_t* group = picture->Data() + picture->Stride() * y + 2 * x;
            group[0] = group[2] = bar[0];
            group[1] = bar[1];
            group[3] = bar[2];
        }
    return picture;
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("The video tile."));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    rdgui::QtVideoSurface* surface = rdgui::CreateVideoSurface(&window);
    layout->addWidget(surface->widget());
    // Twice the picture's size: every picture pixel covers two by two screen pixels.
    window.resize(2 * kWidth, 2 * kHeight);
    window.show();
    const auto bars = Bars();
    surface->showPicture(bars);

    const rdtest::StdinCommands commands("video_gl_pattern", [&](const std::string& command, std::istringstream& words) {
        if (command == "picture") {
            std::string path;
            words >> path;
            const auto rgb = rdgui::RgbOfYuyv(*bars);
            std::ofstream out(path, std::ios::binary);
            out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
            out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        }
        std::cout << "window=" << window.winId() << " gl=" << (surface->usesOpenGL() ? 1 : 0)
                  << " drawn=" << surface->drawnPictures() << " width=" << surface->widget()->width()
                  << " height=" << surface->widget()->height() << std::endl;
    });
    return application.exec();
}
