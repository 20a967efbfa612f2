// web_window: the product's cloud-storage picker on the X display that DISPLAY names, as a file box
// opens it, with the files it hands back downloaded by the product's cloud downloads.
//   web_window --service URL --authority PEM --folder DIR [--provider NAME ORIGIN]... [--host HOST]...
//              [--connections TEXT] [--selected PROVIDER] [--commands FILE]
// Lines on stdout:
//   shown WINDOW-ID          the picker's window is up
//   page PATH                a page of that path has loaded in it
//   connection PROVIDER      the page reported a connection (its tokens are never written)
//   file NAME progress P | file NAME finished | file NAME canceled
//   closed                   the picker's window has closed
// Lines that a test appends to the commands file, read while the loop runs: "cancel NAME" stops
// that file's download, "quit" ends.
// SIGTERM and SIGINT end it with exit code 0.
#include "core/TextConversion.h"
#include "data/CloudStorageFileDownload.h"
#include "data/CloudStorageFileInfo.h"
#include "gui/web/CloudStorageFileDownloadImpl.h"
#include "platform/SignalFd.h"
#include "ui/qt/browser/CloudStorageWebView.h"
#include "ui/qt/browser/WebViewWindowController.h"
#include "ui/qt/kit/QtSignalNotifier.h"
#include "ui/qt/shell/QtApplicationRun.h"

#include <json/json.h>

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <QWebEngineView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace cs = rddatatransceiver::CloudStorage;
using rdgui::CloudStorage::CloudDownloadPolicy;
using rdgui::CloudStorage::CloudStorageFileDownloadFactoryImpl;
using rdgui::CloudStorage::CloudStoragePickerSettings;
using rdgui::CloudStorage::CloudStorageWebView;

void Say(const std::string& line) { std::cout << line << std::endl; }

template <class Work>
void OnMainThread(Work work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// A chosen file's name inside the folder; empty for one that names no file.
std::string BaseName(const std::string& name)
{
    const std::string base = std::filesystem::path(name).filename().string();
    return base == "." || base == ".." ? std::string() : base;
}

struct Download {
    std::shared_ptr<cs::CloudStorageFileInfo> file;
    std::shared_ptr<cs::CloudStorageFileDownload> transfer;
};

class Downloads {
public:
    Downloads(CloudDownloadPolicy policy, std::filesystem::path folder)
        : m_factory(std::move(policy)), m_folder(std::move(folder))
    {
    }

    // The page's "/FilesSelected.cmd" body: each file downloads into the folder.
    void Start(const std::wstring& json)
    {
        Json::Value root;
        std::istringstream text(rdhelper::WStringToUtf8OrEmpty(json));
        if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &root, nullptr) || !root["files"].isArray())
            return;
        for (const Json::Value& entry : root["files"]) {
            if (!entry.isObject() || !entry["fileName"].isString() || !entry["downloadUrl"].isString() ||
                !entry["size"].isUInt64())
                continue;
            const std::string name = BaseName(entry["fileName"].asString());
            if (name.empty() || m_running.count(name))
                continue;
            Download download;
            download.file = std::make_shared<cs::CloudStorageFileInfo>(
                rdhelper::Utf8ToWString(name), entry["size"].asUInt64(),
                rdhelper::Utf8ToWString(entry["downloadUrl"].asString()), rdhelper::ParticipantIdentifier{});
            download.transfer = m_factory.CreateDownload(download.file);
            download.transfer->SetEventCallback([this, name](uint32_t, cs::DownloadEvent event) {
                OnMainThread([this, name, event] { Report(name, event); });
            });
            m_running[name] = download;
            download.transfer->Start((m_folder / name).string());
        }
    }

    void Cancel(const std::string& name)
    {
        if (const auto found = m_running.find(name); found != m_running.end())
            found->second.transfer->Cancel();
    }

    void StopAll()
    {
        for (auto& [name, download] : m_running) {
            download.transfer->ResetEventCallback();
            download.transfer->Cancel();
        }
        m_running.clear();
    }

private:
    void Report(const std::string& name, cs::DownloadEvent event)
    {
        const auto found = m_running.find(name);
        if (found == m_running.end())
            return;
        const auto transfer = found->second.transfer;
        if (event == cs::DownloadEvent::DownloadProgress) {
            Say("file " + name + " progress " + std::to_string(transfer->GetProgress()));
        } else if (event == cs::DownloadEvent::DownloadFinished || event == cs::DownloadEvent::DownloadCanceled) {
            transfer->ApplyEnd(event);
            transfer->ResetEventCallback();
            Say("file " + name + (event == cs::DownloadEvent::DownloadFinished ? " finished" : " canceled"));
            m_running.erase(found);
        }
    }

    CloudStorageFileDownloadFactoryImpl m_factory;
    const std::filesystem::path m_folder;
    std::map<std::string, Download> m_running;
};

// The providers of the page's "/AuthenticationChanged.cmd" body.
std::vector<std::string> Providers(const std::wstring& json)
{
    Json::Value root;
    std::istringstream text(rdhelper::WStringToUtf8OrEmpty(json));
    std::vector<std::string> providers;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &root, nullptr) || !root["oauthData"].isArray())
        return providers;
    for (const Json::Value& entry : root["oauthData"])
        if (entry.isObject() && entry["provider"].isString())
            providers.push_back(entry["provider"].asString());
    return providers;
}

} // namespace

int main(int argc, char** argv)
{
    CloudStoragePickerSettings settings;
    settings.language = L"en";
    settings.windowTitle = L"Files from cloud storage";
    CloudDownloadPolicy policy;
    std::filesystem::path folder;
    std::wstring connections;
    std::wstring selected;
    std::filesystem::path commandFile;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (option == "--service") {
            settings.serviceAddress = rdhelper::Utf8ToWString(value());
        } else if (option == "--authority") {
            policy.certificateAuthorityFile = value();
            settings.trustedAuthorityFile = rdhelper::Utf8ToWString(policy.certificateAuthorityFile);
        } else if (option == "--folder") {
            folder = value();
        } else if (option == "--provider") {
            settings.providers.push_back(rdhelper::Utf8ToWString(value()));
            settings.providerOrigins.push_back(rdhelper::Utf8ToWString(value()));
        } else if (option == "--host") {
            policy.allowedHosts.push_back(value());
        } else if (option == "--connections") {
            connections = rdhelper::Utf8ToWString(value());
        } else if (option == "--commands") {
            commandFile = value();
        } else if (option == "--selected") {
            selected = rdhelper::Utf8ToWString(value());
        } else {
            std::cerr << "web_window: unknown option " << option << std::endl;
            return 2;
        }
    }
    if (settings.serviceAddress.empty() || folder.empty()) {
        std::cerr << "web_window: --service and --folder are needed" << std::endl;
        return 2;
    }

    rdplatform::SignalFd::BlockSignals(rdplatform::SignalFd::TerminationSignals());
    int exitCode = 0;
    {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        const rdgui::QtApplicationRun application("web_window");
        // The downloads go on after the picker's window has closed.
        QApplication::setQuitOnLastWindowClosed(false);
        Downloads downloads(policy, folder);
        std::shared_ptr<CloudStorageWebView> picker = rdgui::CloudStorage::CreateCloudFilePickerWindow(settings);
        const auto end = [&](int code) {
            exitCode = code;
            downloads.StopAll();
            picker.reset();
            // The picker's window goes in the loop before it ends.
            QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(); });
        };
        const auto quitSignals = std::make_shared<rdplatform::SignalFd>(rdplatform::SignalFd::TerminationSignals());
        const rdgui::QtSignalNotifier notifier(quitSignals, [&](int) { end(0); });
        QTimer commands;
        std::streamoff commandsRead = 0;
        QObject::connect(&commands, &QTimer::timeout, [&] {
            std::ifstream input(commandFile);
            input.seekg(commandsRead);
            std::string line;
            while (input && std::getline(input, line) && !input.eof()) {
                commandsRead = input.tellg();
                std::istringstream words(line);
                std::string command, name;
                words >> command >> name;
                if (command == "cancel")
                    downloads.Cancel(name);
                else if (command == "quit")
                    end(0);
            }
        });
        if (!commandFile.empty())
            commands.start(100);

        picker->Open(
            connections, selected,
            [](const std::wstring& json) {
                for (const std::string& provider : Providers(json))
                    Say("connection " + provider);
            },
            [&](const std::wstring& json) {
                downloads.Start(json);
                // As the file box does: the choice closes the picker.
                if (picker)
                    picker->Close();
            });
        picker->Show();
        // Told once the window is up and each time a page has loaded, so that a test clicks only
        // a page that is there.
        QTimer poll;
        bool shown = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!picker)
                return;
            const auto& controller = picker->WindowController();
            if (!shown && controller && controller->isWindowLoaded() && controller->webView() &&
                controller->window()->isVisible()) {
                shown = true;
                QObject::connect(controller->webView(), &QWebEngineView::loadFinished, [view = controller->webView()](bool ok) {
                    if (ok)
                        Say("page " + view->url().path().toStdString());
                });
                Say("shown " + std::to_string(controller->window()->winId()));
            }
            if (shown && !picker->IsShown()) {
                Say("closed");
                poll.stop();
            }
        });
        poll.start(50);
        QApplication::exec();
    }
    return exitCode;
}
