// whiteboard_overlay: the whiteboard's overlay window over the whole screen of the X display that
// DISPLAY names, with a store of forms. Driven a line at a time on stdin, while the event loop runs:
//   rectangle X1 Y1 X2 Y2 RRGGBB   a rectangle's outline, 6 wide, between the two corners
//   erase X1 Y1 X2 Y2              an eraser stroke, 20 wide, between the two points
//   tool cursor|pencil             lets the mouse through, or takes it
//   panel X Y W H RRGGBB           a window of the colour that stays on top, as the session's panel
//   reshow                         hides the overlay and shows it again
//   state                          quit
// Each command answers with one line: window=<the overlay's X ID> shaped=<0|1> forms=<count>
#include "ui/qt/sessionwidgets/QtWhiteboardOverlayWindow.h"
#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"
#include "StdinCommands.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

int main(int argc, char** argv)
{
    // The tests' own platform is offscreen; this program is to be on the X display.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    rdgui::WhiteboardOverlayView store(screen.size());
    rdgui::QtWhiteboardOverlayWindow window(store);
    window.SetFrame(screen);
    window.show();
    std::unique_ptr<QWidget> panel;
    const std::wstring author = L"4242";
    rdtest::StdinCommands commands("whiteboard_overlay", [&](const std::string& command, std::istringstream& words) {
        if (command == "rectangle") {
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            std::string rgb;
            words >> x1 >> y1 >> x2 >> y2 >> rgb;
            const uint32_t color = 0xff000000u | uint32_t(std::stoul(rgb, nullptr, 16));
            store.StartRectangleWithPoint({x1, y1}, 6, color, std::nullopt, author);
            store.ChangeRectangleWithPoint({x2, y2}, {x1, y1}, author);
            store.EndRectangleWithParticipantIdentifier(author);
        } else if (command == "erase") {
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            words >> x1 >> y1 >> x2 >> y2;
            store.StartPathWithPoint({x1, y1}, 20, 0xff000000u, author, true);
            store.EndPathWithPoint({x2, y2}, author);
        } else if (command == "panel") {
            int x = 0, y = 0, width = 0, height = 0;
            std::string rgb;
            words >> x >> y >> width >> height >> rgb;
            panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                           Qt::X11BypassWindowManagerHint);
            panel->setAutoFillBackground(true);
            QPalette palette = panel->palette();
            palette.setColor(QPalette::Window, QColor(QRgb(std::stoul(rgb, nullptr, 16))));
            panel->setPalette(palette);
            panel->setGeometry(x, y, width, height);
            panel->show();
        } else if (command == "reshow") {
            window.hide();
            window.show();
        } else if (command == "tool") {
            std::string tool;
            words >> tool;
            window.SetIgnoresMouseEvents(tool == "cursor");
        }
        QApplication::processEvents();
        std::cout << "window=" << window.winId() << " shaped=" << window.IsShaped() << " forms=" << store.FormCount()
                  << std::endl;
    });
    return QApplication::exec();
}
