// Two hosts behind two NATs for a test that runs inside a NetworkNamespace: the test's own thread
// is `wan`, a bridge with the master's and router's address and the two ping servers'; `natA` and
// `natB` each join the bridge with a veth `up0` and reach their host through a veth `lan0`,
// forward between the two and masquerade what leaves through `up0`, and let in from the wan side
// only what belongs to a connection their host opened (nftables, input and forward alike); `hostA`
// and `hostB` route everything through their NAT. Each of the four is a thread in a network
// namespace of its own, and what runs there (the processes it starts among them) runs through
// Run. With an endpoint-dependent natB each new destination gets a port of its own. Each NAT
// counts the UDP datagrams it sends on to the wan, and can be opened to one wan sender, as a NAT
// whose mappings take datagrams from anyone is.
//
// A path can be impaired: a NAT drops a share of the UDP datagrams it forwards, either way
// (nftables, counted), and natA's uplink can run through a wirefilter instead of a veth pair:
// a vde switch with a tap `up0` in natA and one with a tap `wanA` in the bridge, joined by
// `dpipe vde_plug … = wirefilter … = vde_plug …`, which duplicates, delays and reorders.
#pragma once

#include "support/Eventually.h"
#include "support/LanNamespaces.h"
#include "support/NetworkNamespace.h"
#include "support/ScratchFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rdtest {

// A program of the topology that runs until the end of the test, in a process group of its own (a
// pipeline ends with all of its members), its standard input a pipe that stays open (a vde switch
// ends at the end of its input), its output in a file.
class TopologyProcess {
public:
    TopologyProcess(std::vector<std::string> words, const std::filesystem::path& output)
    {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int input[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0)
            return;
        m_input = input[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&m_pid, argv.front(), &actions, &attributes, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
    }
    ~TopologyProcess()
    {
        if (Running()) {
            ::kill(-m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_input >= 0)
            ::close(m_input);
    }
    TopologyProcess(const TopologyProcess&) = delete;
    TopologyProcess& operator=(const TopologyProcess&) = delete;

    // Started and not ended.
    bool Running()
    {
        int status = 0;
        if (m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) != 0)
            m_pid = -1;
        return m_pid > 0;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

class NatTopology {
public:
    static constexpr const char* kWan = "198.18.0.1";
    static constexpr const char* kPingServer1 = "198.18.0.2";
    static constexpr const char* kPingServer2 = "198.18.0.3";
    static constexpr const char* kNatA = "198.18.0.10";
    static constexpr const char* kNatB = "198.18.0.20";
    static constexpr const char* kHostA = "10.1.0.2";
    static constexpr const char* kHostB = "10.2.0.2";

    enum class Mapping { KeepsPort, EndpointDependent };

    explicit NatTopology(NetworkNamespace& wan, Mapping natB = Mapping::KeepsPort) : m_wan(wan), m_natBMapping(natB) {}

    // Before Build: natA's uplink runs through a wirefilter with these options. Where that cannot
    // be, the uplink is the usual veth pair and WirefilterProblem() says why.
    void FilterUplinkOfA(std::vector<std::string> wirefilterOptions) { m_filterOptions = std::move(wirefilterOptions); }
    // Empty when natA's uplink runs through the wirefilter asked for.
    const std::string& WirefilterProblem() const { return m_filterProblem; }

    // Empty when every namespace is set up; otherwise why not, for the test's skip (the kernel or
    // the machine lacks bridges, veth pairs or nftables) or failure (a later step).
    std::string Build(bool& skip)
    {
        skip = true;
        for (InnerNamespace* inner : {&m_natA, &m_natB, &m_hostA, &m_hostB})
            if (!inner->Failure().empty())
                return inner->Failure();
        if (!m_wan.Ip("link set lo up"))
            return "the loopback interface cannot be set up";
        if (!m_wan.Ip("link add br0 type bridge"))
            return "the kernel makes no bridge";
        if (!m_natA.Run([] { return Spawn({"nft", "list", "ruleset"}); }))
            return "nftables (nft) cannot run: scripts/setup installs it";
        skip = false;
        if (!m_wan.Ip("addr add " + std::string(kWan) + "/24 dev br0") ||
            !m_wan.Ip("addr add " + std::string(kPingServer1) + "/24 dev br0") ||
            !m_wan.Ip("addr add " + std::string(kPingServer2) + "/24 dev br0") || !m_wan.Ip("link set br0 up"))
            return "the wan bridge cannot be set up";
        if (const std::string problem = Side("A", m_natA, m_hostA, kNatA, "10.1.0", Mapping::KeepsPort);
            !problem.empty())
            return problem;
        return Side("B", m_natB, m_hostB, kNatB, "10.2.0", m_natBMapping);
    }

    // Builds the topology for a test body: true when it stands; otherwise the body is to return,
    // skipped where the machine lacks what it needs and failed where a later step did.
    bool BuildOrEnd()
    {
        bool skip = false;
        const std::string problem = Build(skip);
        if (problem.empty())
            return true;
        if (skip)
            m_wan.Skip(problem);
        else
            ADD_FAILURE() << problem;
        return false;
    }

    InnerNamespace& NatA() { return m_natA; }
    InnerNamespace& NatB() { return m_natB; }
    InnerNamespace& HostA() { return m_hostA; }
    InnerNamespace& HostB() { return m_hostB; }
    NetworkNamespace& Wan() { return m_wan; }

    // Runs the program with its arguments in the calling thread's namespace; true on exit status 0.
    // With `output`, what it writes to its standard output lands there.
    static bool Spawn(std::vector<std::string> words, std::string* output = nullptr)
    {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int pipe[2] = {-1, -1};
        if (output && ::pipe2(pipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output)
            posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        bool ok = false;
        const std::string name = words.front();
        for (const std::string& program : {name, "/usr/sbin/" + name, "/sbin/" + name}) {
            pid_t pid = 0;
            int status = -1;
            if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
                if (output) {
                    ::close(std::exchange(pipe[1], -1));
                    char bytes[4096];
                    for (ssize_t got; (got = ::read(pipe[0], bytes, sizeof bytes)) > 0;)
                        output->append(bytes, std::size_t(got));
                }
                ok = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
                break;
            }
        }
        posix_spawn_file_actions_destroy(&actions);
        for (const int end : pipe)
            if (end >= 0)
                ::close(end);
        return ok;
    }

    // The UDP datagrams that the NAT has sent on to the wan so far; -1 when they cannot be read.
    static long UdpSentToWan(InnerNamespace& nat) { return Counter(nat, "udpout"); }

    // From now on the NAT drops that share (percent) of the UDP datagrams it forwards, either way,
    // and counts them.
    static bool DropForwarded(InnerNamespace& nat, int percent)
    {
        return nat.Run([&] {
            return Spawn({"nft", "add", "counter", "inet", "fw", "udpdropped"}) &&
                   Spawn({"nft", "insert", "rule", "inet", "fw", "forward", "meta", "l4proto", "udp", "numgen",
                          "random", "mod", "100", "<", std::to_string(percent), "counter", "name", "udpdropped",
                          "drop"});
        });
    }

    // The UDP datagrams that the NAT has dropped so far; -1 when they cannot be read.
    static long UdpDropped(InnerNamespace& nat) { return Counter(nat, "udpdropped"); }

    // From now on the NAT hands every UDP datagram from that wan address to its host, at the port it
    // was sent to, whether or not the host ever sent there.
    static bool OpenTo(InnerNamespace& nat, const std::string& host, const std::string& sender)
    {
        return nat.Run([&] {
            return Spawn({"nft", "add", "table", "ip", "open"}) &&
                   Spawn({"nft", "add", "chain", "ip", "open", "pre",
                          "{ type nat hook prerouting priority dstnat; }"}) &&
                   Spawn({"nft", "add", "rule", "ip", "open", "pre", "iifname", "up0", "ip", "saddr", sender, "meta",
                          "l4proto", "udp", "dnat", "to", host}) &&
                   Spawn({"nft", "insert", "rule", "inet", "fw", "forward", "ct", "status", "dnat", "accept"});
        });
    }

private:
    static long Counter(InnerNamespace& nat, const std::string& name)
    {
        std::string listed;
        if (!nat.Run([&] { return Spawn({"nft", "list", "counter", "inet", "fw", name}, &listed); }))
            return -1;
        const std::size_t at = listed.find("packets ");
        return at == std::string::npos ? -1 : std::strtol(listed.c_str() + at + 8, nullptr, 10);
    }

    // natA's uplink through the wirefilter: the tap `up0` in natA and `wanA` in the wan (not yet in
    // the bridge), their switches joined by the filter. Empty when it runs; otherwise why not, and
    // nothing of it is left.
    std::string FilteredUplink()
    {
        if (::access("/dev/net/tun", R_OK | W_OK) != 0)
            return "no /dev/net/tun for the taps";
        const std::filesystem::path folder = m_scratch.Path();
        const std::filesystem::path natSwitch = folder / "switchA", wanSwitch = folder / "switchWan";
        const std::filesystem::path output = folder / "wirefilter.log";
        const auto started = [&](const std::unique_ptr<TopologyProcess>& process, const std::filesystem::path& socket,
                                 InnerNamespace* in, const std::string& tap) {
            return Eventually(
                [&] {
                    const bool up = in ? in->Run([&] { return Spawn({"ip", "link", "show", tap}); })
                                       : Spawn({"ip", "link", "show", tap});
                    return !process->Running() || (up && std::filesystem::exists(socket / "ctl"));
                },
                std::chrono::seconds(20)) &&
                   process->Running();
        };
        m_natSwitch = m_natA.Run([&] {
            return std::make_unique<TopologyProcess>(
                std::vector<std::string>{"vde_switch", "--sock", natSwitch.string(), "--tap", "up0"}, output);
        });
        m_wanSwitch = std::make_unique<TopologyProcess>(
            std::vector<std::string>{"vde_switch", "--sock", wanSwitch.string(), "--tap", "wanA"}, output);
        std::string problem;
        if (!started(m_natSwitch, natSwitch, &m_natA, "up0") || !started(m_wanSwitch, wanSwitch, nullptr, "wanA"))
            problem = "vde_switch cannot run with a tap (scripts/setup installs vde2)";
        if (problem.empty()) {
            std::vector<std::string> words = {"dpipe", "vde_plug", natSwitch.string(), "=", "wirefilter"};
            words.insert(words.end(), m_filterOptions.begin(), m_filterOptions.end());
            words.insert(words.end(), {"=", "vde_plug", wanSwitch.string()});
            m_filter = std::make_unique<TopologyProcess>(words, output);
            if (!m_filter->Running())
                problem = "dpipe, vde_plug or wirefilter cannot run (scripts/setup installs vde2)";
        }
        if (problem.empty())
            return {};
        m_filter.reset();
        m_natSwitch.reset();
        m_wanSwitch.reset();
        return problem;
    }

    // The NAT's rules: masquerade towards the wan (with a new port per destination when endpoint
    // dependent); forward and take in from the wan only what belongs to a known connection.
    static std::string Rules(Mapping mapping)
    {
        const std::string masquerade = mapping == Mapping::EndpointDependent ? "masquerade fully-random" : "masquerade";
        const std::string policy = " priority 0; policy drop;";
        const std::string known = " ct state established,related accept; iifname \"lan0\" accept; }\n";
        const std::string count = " oifname \"up0\" meta l4proto udp counter name \"udpout\";";
        return "table ip nat {\n  chain post { type nat hook postrouting priority srcnat; oifname \"up0\" " +
               masquerade + "; }\n}\ntable inet fw {\n  counter udpout { }\n" +
               "  chain forward { type filter hook forward" + policy + count + known +
               "  chain input { type filter hook input" + policy + known + "}\n";
    }

    // One NAT and its host: veth up0 into the bridge, veth lan0 (.1) to the host (.2 on eth0).
    std::string Side(const std::string& name, InnerNamespace& nat, InnerNamespace& host, const std::string& natAddress,
                     const std::string& lan, Mapping mapping)
    {
        const std::string up = "up" + name;
        const std::string port = "wan" + name;
        const bool filtered = &nat == &m_natA && !m_filterOptions.empty() && (m_filterProblem = FilteredUplink()).empty();
        if (!filtered && (!m_wan.Ip("link add " + port + " type veth peer name " + up) ||
                          !m_wan.Ip("link set " + up + " netns " + std::to_string(nat.Tid()))))
            return "nat" + name + "'s veth into the bridge cannot be set up";
        if (!m_wan.Ip("link set " + port + " master br0") || !m_wan.Ip("link set " + port + " up"))
            return "nat" + name + "'s uplink into the bridge cannot be set up";
        const std::string rules = (m_scratch.Path() / ("rules" + name)).string();
        std::ofstream(rules) << Rules(mapping);
        const bool natUp = nat.Run([&] {
            return m_wan.Ip("link set lo up") && (filtered || m_wan.Ip("link set " + up + " name up0")) &&
                   m_wan.Ip("addr add " + natAddress + "/24 dev up0") && m_wan.Ip("link set up0 up") &&
                   m_wan.Ip("link add lan0 type veth peer name eth0") &&
                   m_wan.Ip("link set eth0 netns " + std::to_string(host.Tid())) &&
                   m_wan.Ip("addr add " + lan + ".1/24 dev lan0") && m_wan.Ip("link set lan0 up") &&
                   static_cast<bool>(std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1\n") &&
                   Spawn({"nft", "-f", rules});
        });
        if (!natUp)
            return "nat" + name + " cannot be set up";
        const bool hostUp = host.Run([&] {
            return m_wan.Ip("link set lo up") && m_wan.Ip("addr add " + lan + ".2/24 dev eth0") &&
                   m_wan.Ip("link set eth0 up") && m_wan.Ip("route add default via " + lan + ".1");
        });
        return hostUp ? std::string() : "host" + name + " cannot be set up";
    }

    NetworkNamespace& m_wan;
    const Mapping m_natBMapping;
    ScratchFolder m_scratch;
    InnerNamespace m_natA;
    InnerNamespace m_natB;
    InnerNamespace m_hostA;
    InnerNamespace m_hostB;
    std::vector<std::string> m_filterOptions;
    std::string m_filterProblem;
    // Ended before the namespaces go.
    std::unique_ptr<TopologyProcess> m_natSwitch;
    std::unique_ptr<TopologyProcess> m_wanSwitch;
    std::unique_ptr<TopologyProcess> m_filter;
};

} // namespace rdtest
