// rondelmark: the desktop application. Until the interface exists it brings up what there is:
// the logger and the I/O service, and shuts them down again in order.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstdio>
#include <future>

int main()
{
    rdhelper::CLogging& logging = rdhelper::CLogging::Instance();
    logging.SetProcessMarker(L'G');
    logging.SetState(true);
    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: starting");

    std::promise<void> handled;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&handled] {
        RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: I/O service running");
        handled.set_value();
    });
    handled.get_future().wait();

    std::puts(rdhelper::WStringToUtf8(logging.GetLogFilePath()).c_str());
    std::fflush(stdout);

    RD_LOG(rdhelper::LogLevel::Info, L"rondelmark: shutting down");
    logging.StopRotation();
    rdhelper::CIOService::StopOnce();
    rdhelper::CIOService::DestroyOnce();
    logging.SetState(false);
    return 0;
}
