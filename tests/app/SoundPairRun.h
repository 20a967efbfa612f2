// Two programs of a routed remote-control session, A on P and B on S, each with a sound server of
// its own: the speaker its default output, the microphone sink's monitor its default source, the
// socket open to the program's user. The run a remote-control scenario takes.
#pragma once

#include "app/RemoteControlRun.h"
#include "support/PrivateSoundServer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

constexpr const char* kSoundMicrophone = "microphone";
constexpr const char* kSoundSpeaker = "speaker";

struct SoundPairOptions {
    uint32_t idB = 0;
    uint32_t icB = 0;
    std::string password;
    std::vector<std::string> sinksOfA{kSoundMicrophone, kSoundSpeaker};
    std::vector<std::string> sinksOfB{kSoundMicrophone, kSoundSpeaker};
    // Besides its sound server's address.
    std::vector<std::string> environmentOfB;
    // Besides the machine of B.
    std::vector<std::string> masterArguments;
};

// A computer's sound as the run needs it; the failure, or "".
inline std::string StartPairSound(PrivateSoundServer& server)
{
    std::string failure = server.Start();
    if (!failure.empty())
        return failure;
    if (!server.Pactl({"set-default-sink", kSoundSpeaker}) ||
        !server.Pactl({"set-default-source", std::string(kSoundMicrophone) + ".monitor"}) || !server.OpenToOtherUsers())
        return "the sound server's defaults cannot be set:\n" + server.Log();
    return {};
}

class SoundPairRun {
public:
    explicit SoundPairRun(SoundPairOptions options)
        : m_options(std::move(options)), m_soundA(m_options.sinksOfA), m_soundB(m_options.sinksOfB),
          m_peers({}, MasterArguments(m_options))
    {
    }

    std::string Problem()
    {
        if (!m_p.Available() || !m_s.Available())
            return "no X server for the test: " + m_p.Problem() + m_s.Problem();
        if (!PrivateSoundServer::Available())
            return "pulseaudio is not installed";
        return {};
    }

    const XvfbServer& P() const { return m_p; }
    const XvfbServer& S() const { return m_s; }
    ProgramProcess& A() { return m_a->Program(); }
    ProgramProcess& B() { return m_b->Program(); }
    ProgramProcess& NetworkOfA() { return A(); }
    ProgramProcess& NetworkOfB() { return B(); }
    ProgramProcess& DesktopStarter() { return A(); }
    ProgramProcess& DesktopStarterOfB() { return B(); }
    std::string Password() const { return m_options.password; }
    std::filesystem::path FilesOfA() const { return m_a->Home(); }
    std::filesystem::path FilesOfB() const { return m_b->Home(); }
    std::string PartnerOfB() const { return std::to_string(m_idA); }
    std::string ShownIdOfA() const
    {
        return rdhelper::WStringToUtf8(rdclientbase::GroupDigits(std::to_wstring(m_idA))) + "@127.0.0.1";
    }
    PrivateSoundServer& SoundOfA() { return m_soundA; }
    PrivateSoundServer& SoundOfB() { return m_soundB; }

    void Start()
    {
        for (PrivateSoundServer* sound : {&m_soundA, &m_soundB}) {
            const std::string failure = StartPairSound(*sound);
            ASSERT_TRUE(failure.empty()) << failure;
        }
        RoutedPairStart start{m_options.idB, m_options.icB, m_options.password};
        start.environmentOfA = {"PULSE_SERVER=" + m_soundA.Address()};
        start.environmentOfB = m_options.environmentOfB;
        start.environmentOfB.push_back("PULSE_SERVER=" + m_soundB.Address());
        StartRoutedPair(m_peers, m_p, m_s, start, m_a, m_b, m_idA);
    }

    void WaitForDesktop(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        WaitForStartedDesktop(A(), desktop, from);
    }
    void WaitForDesktopOfB(std::optional<StartedDesktop>& desktop, std::size_t from)
    {
        WaitForStartedDesktop(B(), desktop, from);
    }

    void Stop()
    {
        for (ProgramProcess* program : {&B(), &A()})
            StopAndExpectShutDown(*program);
    }

    std::string Logs()
    {
        std::string logs = m_a && m_b ? BothLogs(A(), B()) : m_a ? m_a->Log() : std::string();
        return logs + "\nsound of A:\n" + m_soundA.Log() + "\nsound of B:\n" + m_soundB.Log();
    }
    // Every output and log of both programs.
    std::string Everything() { return A().Output() + m_a->Log() + B().Output() + m_b->Log(); }

private:
    static std::vector<std::string> MasterArguments(const SoundPairOptions& options)
    {
        std::vector<std::string> arguments{"--machine", std::to_string(options.idB) + ":" + std::to_string(options.icB)};
        arguments.insert(arguments.end(), options.masterArguments.begin(), options.masterArguments.end());
        return arguments;
    }

    const SoundPairOptions m_options;
    PrivateSoundServer m_soundA;
    PrivateSoundServer m_soundB;
    XvfbServer m_p{kScenarioScreenP};
    XvfbServer m_s{kScenarioScreenS};
    RoutedPeers m_peers;
    std::optional<SessionProgram> m_a;
    std::optional<SessionProgram> m_b;
    uint32_t m_idA = 0;
};

} // namespace rdtest
