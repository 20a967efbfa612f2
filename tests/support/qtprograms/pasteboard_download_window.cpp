// pasteboard_download_window: the clipboard file download window on the X display that DISPLAY
// names, with downloads of a partner that sends each file's first 4096 bytes and then nothing more
// until the download is stopped. Files go into the folder RD_PASTE_FOLDER names; the trash is the
// one of XDG_DATA_HOME. Driven a line at a time on stdin, while the window's event loop runs:
//   add NAME SIZE   a download of one file of that announced size
//   state           quit
// Each command answers with one line:
//   window=<X ID, or -> visible=<0|1> rows=<n> started=<files whose first bytes arrived>
//   cancelx=<x> cancely=<y> (the first row's cancel button in the window, when there is a row)
#include "clipboard/PasteboardDownloadItem.h"
#include "clipboard/PasteboardFileInformation.h"
#include "ui/qt/kit/PasteboardDownloadController.h"
#include "ui/qt/kit/PasteboardDownloadItemCell.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "StdinCommands.h"

#include <QApplication>
#include <QListView>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace dt = rddatatransceiver;

std::atomic<int> g_started{0};

// One file's download: its first piece, then a wait for the stop.
dt::PasteboardDownloadItem::Downloader HeldDownloader()
{
    auto shouldRun = std::make_shared<std::atomic<bool>>(true);
    return {[shouldRun](const dt::PasteboardDownloadItem::DataBlock& block, uint32_t, uint64_t, const std::string&) {
                const std::string piece(4096, 'p');
                block(reinterpret_cast<const uint8_t*>(piece.data()), uint32_t(piece.size()));
                ++g_started;
                while (*shouldRun)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return false;
            },
            [shouldRun] { *shouldRun = false; }};
}

std::string State(rdgui::PasteboardDownloadController& window)
{
    const QAbstractItemModel* model = window.listView()->model();
    std::ostringstream state;
    state << "window=" << (window.testAttribute(Qt::WA_WState_Created) ? std::to_string(window.winId()) : std::string("-"))
          << " visible=" << (window.isVisible() ? 1 : 0) << " rows=" << model->rowCount() << " started=" << g_started;
    if (model->rowCount() > 0) {
        const QModelIndex first = model->index(0, 0);
        const auto item = first.data(rdgui::PasteboardDownloadItemCell::kItemRole).value<std::shared_ptr<dt::PasteboardDownloadItem>>();
        const QRect frame = window.listView()->visualRect(first);
        const QPoint button = window.listView()->viewport()->mapTo(
            &window, rdgui::PasteboardDownloadItemCell::LayoutOf(frame, *item).cancelButton.center());
        state << " cancelx=" << button.x() << " cancely=" << button.y();
    }
    return state.str();
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    rdgui::UseFallbackIconTheme();
    const char* folder = std::getenv("RD_PASTE_FOLDER");
    rdgui::PasteboardDownloadController window;
    const rdtest::StdinCommands commands("pasteboard_download_window", [&](const std::string& command,
                                                                   std::istringstream& words) {
        if (command == "add") {
            std::string name;
            uint64_t size = 0;
            words >> name >> size;
            dt::PasteboardFileInformation::Attributes attributes;
            attributes.type = dt::PasteboardFileInformation::FileType::Regular;
            attributes.size = size;
            std::string base, extension;
            dt::PasteboardFileInformation::SplitFileName(name, base, extension);
            window.addDownloadItem(std::make_shared<dt::PasteboardDownloadItem>(
                HeldDownloader(), std::make_shared<dt::PasteboardFileInformation>(base, extension, attributes, 1),
                folder ? folder : "/nonexistent", nullptr));
        } else if (command != "state") {
            std::cout << "unknown=" << command << std::endl;
            return;
        }
        QApplication::processEvents();
        std::cout << State(window) << std::endl;
    });
    return application.exec();
}
