// video_view_window: a remote-control window of a controlling session (its toolbar above an empty
// view) on the X display that DISPLAY names, with the program's manager of video widgets. Driven a
// line at a time on stdin, while the event loop runs:
//   frame PATH   hands the partner's picture to a frame sink from another thread and writes the
//                image it should show as a PPM file at PATH
//   state        quit
// Each command answers with one line:
//   window=<X ID> av=<x>,<y> (the audio and video segment's centre in the window) menu=<X ID, or ->
//   entry=<x>,<y> (the open menu's Video entry on the screen, or -) video=<the video view's X ID, or ->
//   tile=<x>,<y> (the partner picture's top left corner in the video view, or -) stopped=<0|1>
#include "support/ControllingSessionFixture.h"

#include "gui/remote/CWidgetManager.h"
#include "media/VideoFrameSink.h"
#include "media/video/CVideoFrame.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/remote/ClientViewControllerToolbarMenuController.h"
#include "ui/qt/remote/QtClientViewToolbar.h"
#include "ui/qt/widgets/QtVideoView.h"
#include "ui/qt/widgets/QtVideoWidget.h"
#include "ui/remote/ClientViewMediator.h"
#include "StdinCommands.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSessionId = 8816;
const rdhelper::ParticipantIdentifier kPartnerId{kSessionId, 6223};

// The fixture's session, outside a test.
struct Session : rdtest::ControllingSessionFixture {
    Session() : ControllingSessionFixture(kSessionId, kPartnerId, 25)
    {
        auto parameters = std::make_shared<rdshared::CConnectParam>();
        parameters->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        StartSession(parameters, rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess));
    }
    void TestBody() override {}
    using ControllingSessionFixture::client;
};

// A YV12 picture: four bands of colour from left to right.
struct Picture {
    static constexpr uint32_t kWidth = 160, kHeight = 120;
    Picture() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4)
    {
        const uint8_t bands[4][3] = {{180, 60, 200}, {90, 200, 80}, {140, 128, 128}, {50, 160, 110}};
        for (uint32_t row = 0; row < kHeight; ++row)
            for (uint32_t column = 0; column < kWidth; ++column) {
                const auto& band = bands[column * 4 / kWidth];
                y[row * kWidth + column] = band[0];
                if (row % 2 == 0 && column % 2 == 0) {
                    u[(row / 2) * (kWidth / 2) + column / 2] = band[1];
                    v[(row / 2) * (kWidth / 2) + column / 2] = band[2];
                }
            }
        rdmultimedia::VideoFormat format{kWidth, kHeight, 12, rdmultimedia::RDC_YV12, 3, 1};
        frame = std::make_shared<rdmultimedia::CVideoFrame>(format, y.data(), uint32_t(y.size()), int32_t(kWidth),
                                                            u.data(), v.data(), uint32_t(u.size()),
                                                            int32_t(kWidth / 2), true);
    }
    std::vector<uint8_t> y, u, v;
    std::shared_ptr<rdmultimedia::CVideoFrame> frame;
};

void WritePpm(const QImage& image, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width() << " " << image.height() << "\n255\n";
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const char rgb[3] = {char(qRed(pixel)), char(qGreen(pixel)), char(qBlue(pixel))};
            out.write(rgb, 3);
        }
}

std::string Point(const QPoint& point) { return std::to_string(point.x()) + "," + std::to_string(point.y()); }

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    rdgui::UseFallbackIconTheme();
    rdgui::CMainThreadCall::SetLoop(std::make_shared<rdgui::QtMainThreadLoop>());
    const auto manager = std::make_shared<rdgui::QtVideoWidgetManager>();
    rdgui::CWidgetManager::SetInstance(manager);
    int result = 0;
    {
        Session session;
        const auto mediator = rdgui::ClientViewMediator::Create(session.client, nullptr, false);
        auto* content = new QWidget;
        content->setMinimumSize(480, 200);
        auto toolbar = std::make_unique<rdgui::QtClientViewToolbar>(
            mediator, content, rdgui::IClientViewToolbar::Callbacks{[] {}, [](bool) {}});
        auto* window = static_cast<QWidget*>(toolbar->NativeWidget());
        window->setWindowTitle(QStringLiteral("The remote-control window."));
        window->show();
        const uint64_t partner = kPartnerId.ToUInt64();
        const auto sink = std::make_shared<rdmultimedia::CVideoFrameSinkToVideoWidget>(partner);
        Picture picture;
        bool everOpen = false;

        const auto view = [&]() -> rdgui::QtVideoView* {
            const auto widget = std::dynamic_pointer_cast<rdgui::QtVideoWidget>(manager->FindWidget(8, session.client));
            everOpen = everOpen || widget;
            return widget ? widget->View() : nullptr;
        };
        const rdtest::StdinCommands commands("video_view_window", [&](const std::string& command,
                                                                         std::istringstream& words) {
            if (command == "frame") {
                std::string path;
                words >> path;
                sink->SetSession(session.client);
                std::thread channel([&] { sink->OnVideoFrame(picture.frame, nullptr); });
                channel.join();
                WritePpm(rdgui::ImageOfVideoFrame(*picture.frame), path);
            }
            std::ostringstream state;
            state << "window=" << window->winId();
            QToolButton* av = toolbar->toolBar()->findChild<QToolButton*>(QStringLiteral("tools/2"));
            state << " av=" << (av && av->isVisible() ? Point(av->mapTo(window, av->rect().center())) : "-");
            QMenu* menu = toolbar->menuController()->avMenu();
            QAction* entry = toolbar->menuController()->menuAction(QStringLiteral("video"));
            const bool open = menu && menu->isVisible() && entry;
            state << " menu=" << (open ? std::to_string(menu->winId()) : "-");
            state << " entry=" << (open ? Point(menu->mapToGlobal(menu->actionGeometry(entry).center())) : "-");
            rdgui::QtVideoView* shown = view();
            state << " video=" << (shown && shown->isVisible() ? std::to_string(shown->winId()) : "-");
            QLabel* tile = shown ? shown->tile(partner) : nullptr;
            if (tile && !tile->pixmap().isNull()) {
                const QSize size = tile->pixmap().size();
                const QPoint corner((tile->width() - size.width()) / 2, (tile->height() - size.height()) / 2);
                state << " tile=" << Point(tile->mapTo(shown, corner));
            } else {
                state << " tile=-";
            }
            state << " stopped=" << (everOpen && !shown ? 1 : 0);
            std::cout << state.str() << std::endl;
        });
        result = application.exec();
        toolbar.reset();
        delete content;
        rdgui::CWidgetManager::SetInstance(nullptr);
    }
    rdgui::CMainThreadCall::SetLoop(nullptr);
    return result;
}
