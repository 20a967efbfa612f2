// The UDP impairment relay as a program of its own, for runs that put it between two processes:
//   udp_relay --port-file PATH [--peer-a PORT] [--peer-b PORT] [--seed N] [--log PATH]
//             [--ab SETTINGS] [--ba SETTINGS] [--control PATH]
// It relays between two endpoints on 127.0.0.1 and writes its two ports, the one side A sends to
// and the one side B sends to, as one line "A B" to PATH (complete when the file appears). A peer
// not named is learnt from its first datagram. SETTINGS are drop,duplicate,reorder,depth,delay,
// jitter for one direction (rates from 0 to 1, depth in datagrams, times in milliseconds), for
// example 0.05,0.02,0.1,8,0,20. While it runs, lines on standard input change it: "ab SETTINGS",
// "ba SETTINGS", "cut 1" and "cut 0"; with --control they are read from PATH (a FIFO that a test keeps open)
// instead. With --log it writes one line per datagram it handled when it
// ends. It runs until SIGTERM or SIGINT.
#include "support/PeerProgram.h"
#include "support/UdpImpairmentRelay.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdtest::UdpImpairmentRelay;

struct Options {
    std::string portFile;
    uint16_t peerA = 0;
    uint16_t peerB = 0;
    uint64_t seed = 1;
    std::string log;
    std::string control;
    UdpImpairmentRelay::Impairment ab;
    UdpImpairmentRelay::Impairment ba;
};

std::optional<UdpImpairmentRelay::Impairment> ParseSettings(const std::string& text)
{
    std::vector<double> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        values.push_back(std::stod(item));
    if (values.size() != 6)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (values[static_cast<std::size_t>(i)] < 0 || values[static_cast<std::size_t>(i)] > 1)
            return std::nullopt;
    UdpImpairmentRelay::Impairment impairment;
    impairment.drop = values[0];
    impairment.duplicate = values[1];
    impairment.reorder = values[2];
    impairment.reorderDepth = static_cast<uint32_t>(values[3]);
    impairment.delayMs = static_cast<uint32_t>(values[4]);
    impairment.jitterMs = static_cast<uint32_t>(values[5]);
    return impairment;
}

std::optional<Options> Parse(const std::vector<std::string>& arguments)
{
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (i + 1 == arguments.size())
            return std::nullopt;
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--peer-a") {
            options.peerA = static_cast<uint16_t>(std::stoul(value));
        } else if (name == "--peer-b") {
            options.peerB = static_cast<uint16_t>(std::stoul(value));
        } else if (name == "--seed") {
            options.seed = std::stoull(value);
        } else if (name == "--log") {
            options.log = value;
        } else if (name == "--control") {
            options.control = value;
        } else if (name == "--ab" || name == "--ba") {
            const auto impairment = ParseSettings(value);
            if (!impairment)
                return std::nullopt;
            (name == "--ab" ? options.ab : options.ba) = *impairment;
        } else {
            return std::nullopt;
        }
    }
    if (options.portFile.empty())
        return std::nullopt;
    return options;
}

// Changes from the input until it ends.
void FollowInput(UdpImpairmentRelay& relay, std::istream& input)
{
    std::string line;
    while (std::getline(input, line)) {
        std::istringstream words(line);
        std::string command;
        std::string value;
        words >> command >> value;
        try {
            if (command == "cut") {
                relay.Cut(value == "1");
            } else if (command == "ab" || command == "ba") {
                if (const auto impairment = ParseSettings(value))
                    relay.SetImpairment(command == "ab" ? UdpImpairmentRelay::kAToB : UdpImpairmentRelay::kBToA, *impairment);
                else
                    std::fprintf(stderr, "udp_relay: bad settings: %s\n", value.c_str());
            } else if (!command.empty()) {
                std::fprintf(stderr, "udp_relay: unknown command: %s\n", command.c_str());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "udp_relay: %s\n", e.what());
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    rdtest::StopSignals stopSignals;
    std::optional<Options> options;
    try {
        options = Parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception&) {
    }
    if (!options) {
        std::fprintf(stderr, "usage: udp_relay --port-file PATH [--peer-a PORT] [--peer-b PORT] [--seed N] [--log PATH] "
                             "[--ab d,u,r,depth,delay,jitter] [--ba d,u,r,depth,delay,jitter] [--control PATH]\n");
        return 2;
    }
    try {
        UdpImpairmentRelay relay(options->seed);
        if (options->peerA && options->peerB)
            relay.SetPeers(options->peerA, options->peerB);
        relay.SetImpairment(UdpImpairmentRelay::kAToB, options->ab);
        relay.SetImpairment(UdpImpairmentRelay::kBToA, options->ba);
        {
            const std::string partial = options->portFile + ".partial";
            std::ofstream(partial) << relay.GetPortForA() << " " << relay.GetPortForB() << "\n";
            std::filesystem::rename(partial, options->portFile);
        }
        // Opening a FIFO waits for its writer, on the input's own thread.
        std::thread input([&relay, control = options->control] {
            if (control.empty()) {
                FollowInput(relay, std::cin);
            } else {
                std::ifstream file(control);
                FollowInput(relay, file);
            }
        });
        input.detach();
        stopSignals.Wait();
        if (!options->log.empty()) {
            std::ofstream log(options->log);
            for (const auto& record : relay.GetRecords())
                log << UdpImpairmentRelay::Describe(record) << "\n";
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "udp_relay: %s\n", e.what());
        return 1;
    }
    return 0;
}
