// The UDP ping server as a program of its own, for runs where the product pings it from another
// process or namespace:
//   fake_udp_ping --address ADDRESS --port-file PATH [--port PORT] [--other ADDRESS]
//                 [--fields FLAGS:BYTE1:BYTE2:VALUE] [--seen PATH]
// It listens on ADDRESS at UDP port 5938 (or PORT; 0 lets the system pick) and writes the port to
// PATH (complete when the file appears). --fields sets what its answers carry besides the address
// and port; --seen appends one line "KIND SENDER CONNECTION ADDRESS PORT" per master ping, as the
// fake master's --udp-seen reads them. SIGUSR1 makes it stay silent, SIGUSR2 answer again, and
// SIGHUP answer from --other (at the same port). It runs until SIGTERM or SIGINT.
#include "support/FakeUdpPing.h"
#include "support/PeerProgram.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string address;
    std::string portFile;
    uint16_t port = rdtest::FakeUdpPing::kPort;
    std::string other;
    rdtest::FakeUdpPing::AnswerFields fields;
    std::string seen;
};

std::optional<rdtest::FakeUdpPing::AnswerFields> ParseFields(const std::string& text)
{
    std::istringstream in(text);
    unsigned values[4] = {};
    char colon = 0;
    if (!(in >> values[0] >> colon >> values[1] >> colon >> values[2] >> colon >> values[3]) || values[0] > 65535 ||
        values[1] > 255 || values[2] > 255 || values[3] > 65535)
        return std::nullopt;
    return rdtest::FakeUdpPing::AnswerFields{uint16_t(values[0]), uint8_t(values[1]), uint8_t(values[2]),
                                             uint16_t(values[3])};
}

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (i + 1 == arguments.size())
            return std::nullopt;
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--address") {
            options.address = value;
        } else if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--port") {
            try {
                options.port = uint16_t(std::stoul(value));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        } else if (name == "--other") {
            options.other = value;
        } else if (name == "--fields") {
            const auto fields = ParseFields(value);
            if (!fields)
                return std::nullopt;
            options.fields = *fields;
        } else if (name == "--seen") {
            options.seen = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.address.empty() || options.portFile.empty())
        return std::nullopt;
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::fputs("usage: fake_udp_ping --address ADDRESS --port-file PATH [--port PORT] [--other ADDRESS] "
                   "[--fields FLAGS:BYTE1:BYTE2:VALUE] [--seen PATH]\n",
                   stderr);
        return 2;
    }
    const rdtest::StopSignals stopSignals;
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT})
        sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        rdtest::FakeUdpPing server(options->address, options->port, options->other);
        server.SetAnswerFields(options->fields);
        if (!options->seen.empty())
            server.Observe([path = options->seen](const rdtest::FakeUdpPing::Sighting& sighting) {
                std::ofstream(path, std::ios::app) << rdtest::FakeUdpPing::ToLine(sighting) << std::endl;
            });
        rdtest::WritePortFile(options->portFile, server.Port());
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || signal == SIGTERM || signal == SIGINT)
                break;
            using Mode = rdtest::FakeUdpPing::Mode;
            server.SetMode(signal == SIGUSR1 ? Mode::Silent : signal == SIGHUP ? Mode::AnswerFromOther : Mode::Answer);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_udp_ping: %s\n", e.what());
        return 1;
    }
    return 0;
}
