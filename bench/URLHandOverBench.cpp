// A URL handed from a second instance to the running one: the connection to the user's socket with
// its peer check, the one message, the listener's reading on its I/O thread and the observer's
// call, beside a bare local-socket round of the same URL between two Qt threads (connect, write,
// the server's read to the end of the connection). Target: within 2×.
#include "core/CLogging.h"
#include "gui/shell/DistributedNotifications.h"
#include "ui/kit/URLStarterBridge.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
const std::string kURL = "rondelmark://connect?id=123456789&mode=fileTransfer";
constexpr int kPerBatch = 20;

// Counts deliveries and lets the sending thread wait for the next one.
class Deliveries {
public:
    void Arrived(std::size_t size)
    {
        std::lock_guard lock(m_lock);
        if (size != kURL.size())
            m_wrong = true;
        ++m_count;
        m_changed.notify_all();
    }
    void WaitFor(uint64_t count)
    {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_count >= count; }) || m_wrong)
            throw std::runtime_error("a URL did not arrive whole");
    }
    uint64_t Count()
    {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_count = 0;
    bool m_wrong = false;
};

struct Ours {
    Ours()
    {
        worker = std::thread([this] { io.run(); });
        center = rdgui::DistributedNotifications::Listen(io);
        if (!center)
            throw std::runtime_error("the user's socket cannot be had");
        rdgui::DistributedNotifications::SetShared(center);
        // Without a main-thread loop the observer runs on the I/O thread, where the listener reads.
        bridge = std::make_unique<rdgui::URLStarterBridge>(
            [this](const std::string& url) { deliveries.Arrived(url.size()); }, center);
    }
    ~Ours()
    {
        bridge.reset();
        rdgui::DistributedNotifications::SetShared(nullptr);
        center->Stop();
        work.reset();
        worker.join();
    }
    void HandOver()
    {
        const uint64_t next = deliveries.Count() + 1;
        if (!rdgui::URLStarterBridge::sendURL(kURL))
            throw std::runtime_error("the running instance did not take the URL");
        deliveries.WaitFor(next);
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    std::thread worker;
    std::shared_ptr<rdgui::DistributedNotifications> center;
    std::unique_ptr<rdgui::URLStarterBridge> bridge;
    Deliveries deliveries;
};

struct Yardstick {
    Yardstick()
    {
        path = (std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "yardstick.socket").string();
        thread.start();
        server = new QLocalServer;
        server->moveToThread(&thread);
        bool listening = false;
        QMetaObject::invokeMethod(
            server,
            [this, &listening] {
                listening = server->listen(QString::fromStdString(path));
                QObject::connect(server, &QLocalServer::newConnection, server, [this] {
                    while (QLocalSocket* connection = server->nextPendingConnection()) {
                        auto* received = new QByteArray;
                        QObject::connect(connection, &QLocalSocket::readyRead, connection,
                                         [connection, received] { received->append(connection->readAll()); });
                        QObject::connect(connection, &QLocalSocket::disconnected, connection, [this, connection, received] {
                            received->append(connection->readAll());
                            deliveries.Arrived(std::size_t(received->size()));
                            delete received;
                            connection->deleteLater();
                        });
                    }
                });
            },
            Qt::BlockingQueuedConnection);
        if (!listening)
            throw std::runtime_error("the yardstick's server does not listen");
    }
    ~Yardstick()
    {
        QMetaObject::invokeMethod(server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void HandOver()
    {
        const uint64_t next = deliveries.Count() + 1;
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(path));
        if (!socket.waitForConnected(5000))
            throw std::runtime_error("the yardstick's client cannot connect");
        socket.write(kURL.data(), qint64(kURL.size()));
        socket.waitForBytesWritten(5000);
        socket.disconnectFromServer();
        deliveries.WaitFor(next);
    }

    std::string path;
    QThread thread;
    QLocalServer* server = nullptr;
    Deliveries deliveries;
};

void BM_URLHandOverPaired(benchmark::State& state)
{
    Ours ours;
    Yardstick yardstick;
    rdbench::RunPairedBatches(state, kPerBatch, int64_t(kURL.size()), [&] { ours.HandOver(); },
                              [&] { yardstick.HandOver(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kPerBatch);
}
BENCHMARK(BM_URLHandOverPaired)->Name("url-hand-over/paired")->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("url-hand-over-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    QCoreApplication application(argc, argv);
    const int status = rdbench::RunWithTargets(
        argc, argv, {{"url-hand-over/paired", "a URL from a second instance beside a bare QLocalSocket round", 2}});
    std::filesystem::remove_all(runtime);
    return status;
}
