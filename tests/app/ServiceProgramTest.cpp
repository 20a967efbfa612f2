// The built service rondelmarkd as a process: its command line, its start (listening on loopback
// at the port of its machine settings) and its stop on a signal, in order and with exit status 0.
// Under AddressSanitizer a leak at exit would change that status.
#include "app/ProgramRun.h"
#include "support/Eventually.h"
#include "support/ProgramProcess.h"
#include "support/RawLoopback.h"
#include "support/ScratchFolder.h"
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(RD_SERVICE_PATH)

namespace serviceprogramtest {
namespace {

using rdtest::ProgramProcess;
using rdtest::ServiceProcess;

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool AcceptsOnLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Words answered without starting anything, and words refused before anything starts.
TEST(ServiceProgramTest, TheCommandLineIsAnsweredOrRefusedBeforeAnythingStarts)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: rondelmarkd [-Module OV|PQ|Host|Full]"},
        {{"--version"}, 0, "rondelmarkd 10.0.43320"},
        {{"-Module"}, 2, "rondelmarkd: -Module has no value (see rondelmarkd --help)"},
        {{"-Module", "Lite"}, 2, "rondelmarkd: -Module Lite: not one of OV, PQ, Host, Full"},
        {{"-Module", "Host", "-Module", "Full"}, 2, "rondelmarkd: -Module is given twice"},
        {{"-IPC_Port_Service", "0"}, 2, "rondelmarkd: unknown argument '-IPC_Port_Service'"},
    };
    for (const Case& c : cases) {
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ProgramProcess::Options options;
        options.keepRoot = true;
        ProgramProcess service(RD_SERVICE_PATH, home.Path(), c.arguments, options);
        EXPECT_EQ(service.WaitForExit(), c.status) << c.arguments[0] << "\n" << service.Output();
        EXPECT_TRUE(Has(service.Output(), c.output)) << c.arguments[0] << "\n" << service.Output();
        for (const char* log : {"state", "root/var/log"})
            EXPECT_FALSE(std::filesystem::exists(home.Path() / log)) << "nothing was logged";
    }
}

// The whole life: it listens where its settings say, serves a connection, and a signal takes it
// down step by step in the order of the stop, with nothing said on stderr.
TEST(ServiceProgramTest, ListensAndStopsInOrderOnEachStopSignal)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ServiceProcess service(RD_SERVICE_PATH, home.Path(), {"-Module", "Host"});
        ProgramProcess& process = service.Process();
        const uint16_t port = service.Port();
        ASSERT_NE(port, 0) << process.Output();
        EXPECT_TRUE(AcceptsOnLoopback(port));
        EXPECT_TRUE(process.FindInLog("rondelmarkd: started, pid " + std::to_string(process.Pid())));
        EXPECT_TRUE(process.FindInLog("module Host"));

        ::kill(process.Pid(), signal);
        ASSERT_EQ(process.WaitForExit(), 0) << process.Output();
        EXPECT_EQ(process.Output(), "") << "no line on stderr, no sanitizer report";
        std::optional<std::size_t> previous = process.FindInLog(ServiceProcess::kServingLine);
        ASSERT_TRUE(previous);
        for (const std::string& step :
             {"rondelmarkd: signal " + std::to_string(signal) + ", stopping",
              std::string("rondelmarkd: stopping the network side and the IPC server"),
              std::string("rondelmarkd: the network side and the IPC server are stopped"),
              std::string("rondelmarkd: stopping the I/O service"), std::string("rondelmarkd: stopped")}) {
            const std::optional<std::size_t> at = process.FindInLog(step, *previous);
            ASSERT_TRUE(at) << step << " after line " << *previous;
            previous = at;
        }
        EXPECT_EQ(*previous + 1, process.LogLines().size()) << "the stop's line is the last";
        EXPECT_FALSE(AcceptsOnLoopback(port));
    }
}


// Started without standard input, its first socket would take descriptor 0, and the desktop
// process it starts as a user would inherit it there.
TEST(ServiceProgramTest, AClosedStandardDescriptorIsNeverOneOfItsSockets)
{
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ServiceProcess::Settings settings;
    settings.closedStandardInput = true;
    ServiceProcess service(RD_SERVICE_PATH, home.Path(), {}, settings);
    ASSERT_NE(service.Port(), 0) << service.Process().Output();
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(service.Process().Pid()) + "/fd/0", ec), "/dev/null");
    ::kill(service.Process().Pid(), SIGTERM);
    EXPECT_EQ(service.Process().WaitForExit(), 0) << service.Process().Output();
}

// The port of the settings is the one it listens on (as another user than root, 100 up); one that
// is taken moves it on to the next, and as root the port in use is written back to the settings,
// where the other processes read it.
TEST(ServiceProgramTest, ListensOnThePortOfItsSettingsOrTheNextFreeOne)
{
    const bool root = ::geteuid() == 0;
    const uint16_t free = ServiceProcess::FreeLoopbackPort();
    {
        rdtest::ScratchFolder home(ProgramProcess::HomeParent());
        ServiceProcess::Settings settings;
        settings.ipcPort = free;
        ServiceProcess service(RD_SERVICE_PATH, home.Path(), {}, settings);
        EXPECT_EQ(service.Port(), root ? free : free + 100) << service.Process().Output();
        EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
    }

    const rdtest::RawListener held;
    ASSERT_NE(held.Port(), 0);
    rdtest::ScratchFolder home(ProgramProcess::HomeParent());
    ServiceProcess::Settings settings;
    settings.ipcPort = root ? held.Port() : held.Port() - 100;
    ServiceProcess service(RD_SERVICE_PATH, home.Path(), {}, settings);
    const uint16_t port = service.Port();
    EXPECT_GT(port, held.Port()) << service.Process().Output();
    EXPECT_TRUE(service.Process().FindInLog("Port " + std::to_string(held.Port()) + " is in use. Trying next port"))
        << service.Process().Output();
    EXPECT_EQ(service.Process().Stop(), 0) << service.Process().Output();
    const std::string written = rdtest::FileText(service.MachineSettingsFile());
    EXPECT_EQ(written.find("<integer>" + std::to_string(port) + "</integer>") != std::string::npos, root) << written;
}

} // namespace
} // namespace serviceprogramtest

#endif
