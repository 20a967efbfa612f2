#include "support/PrivateSoundServer.h"

#include "support/Eventually.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rdtest {

namespace {

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool SocketAnswers(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

} // namespace

SoundToolProcess::SoundToolProcess(SoundToolProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status)
{
}

SoundToolProcess& SoundToolProcess::operator=(SoundToolProcess&& other) noexcept
{
    if (this != &other) {
        Kill();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
    }
    return *this;
}

SoundToolProcess::~SoundToolProcess()
{
    Kill();
}

bool SoundToolProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                             const std::filesystem::path& log)
{
    Kill();
    m_status.reset();
    // Everything the child needs is made before the fork: after it only calls that are safe in
    // the child of a threaded program are made.
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    for (auto& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& e : extra)
            replaced |= e.substr(0, e.find('=')) == name;
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program;
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size() && program.empty();) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + argv[0];
        if (::access(candidate.c_str(), X_OK) == 0)
            program = candidate;
        start = end + 1;
    }
    if (program.empty())
        return false;
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // no daemon outlives the test program
        if (::getppid() != parent)
            ::_exit(127);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    if (out >= 0)
        ::close(out);
    if (pid < 0)
        return false;
    m_pid = pid;
    return true;
}

bool SoundToolProcess::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        m_pid = -1;
        return false;
    }
    return true;
}

std::optional<int> SoundToolProcess::Wait(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return m_status;
}

void SoundToolProcess::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

void SoundToolProcess::Kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_status = 128 + SIGKILL;
    m_pid = -1;
}

PrivateSoundServer::PrivateSoundServer(std::vector<std::string> sinks) : m_sinks(std::move(sinks))
{
    if (const char* saved = std::getenv("PULSE_SERVER"))
        m_savedServer = saved;
    ::setenv("PULSE_SERVER", Address().c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer()
{
    m_server.Kill();
    if (m_savedServer)
        ::setenv("PULSE_SERVER", m_savedServer->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

bool PrivateSoundServer::Available()
{
    return OnPath("pulseaudio") && OnPath("pactl") && OnPath("paplay") && OnPath("parec");
}

std::vector<std::string> PrivateSoundServer::ClientEnvironment() const
{
    const auto home = m_folder.Path() / "home";
    return {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (m_folder.Path() / "run").string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(), "PULSE_SERVER=" + Address()};
}

std::string PrivateSoundServer::Start()
{
    namespace fs = std::filesystem;
    if (!Available())
        return "pulseaudio, pactl, paplay or parec is not installed";
    if (m_folder.Path().empty())
        return "no scratch folder";
    fs::create_directories(m_folder.Path() / "home");
    fs::create_directories(m_folder.Path() / "run");
    ::chmod((m_folder.Path() / "run").c_str(), 0700);
    const fs::path socket = m_folder.Path() / "native";
    std::error_code ec;
    fs::remove(socket, ec); // a killed server's socket
    const fs::path script = m_folder.Path() / "server.pa";
    {
        std::ofstream out(script);
        out << "load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=" << socket.string()
            << "\n";
        // Without norewinds the sink drops about 10 ms of what a new stream plays. Each sink is
        // described by its name: a program that picks its device by the description finds it.
        for (const auto& sink : m_sinks)
            out << "load-module module-null-sink sink_name=" << sink << " sink_properties=device.description=" << sink
                << " rate=48000 channels=2 norewinds=1\n";
        if (!m_sinks.empty())
            out << "set-default-sink " << m_sinks.front() << "\nset-default-source " << m_sinks.front() << ".monitor\n";
    }
    const fs::path log = m_folder.Path() / "pulse.log";
    const bool started = m_server.Start({"pulseaudio", "--daemonize=no", "-n", "-F", script.string(),
                                         "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--realtime=no",
                                         "--high-priority=no", "--disable-shm=yes", "--log-target=file:" + log.string(),
                                         "--log-level=error"},
                                        ClientEnvironment(), m_folder.Path() / "pulse.out");
    if (!started)
        return "pulseaudio cannot be started";
    if (!Eventually([&] { return !m_server.Running() || SocketAnswers(socket); }) || !m_server.Running()) {
        m_server.Kill();
        return "pulseaudio did not answer on its socket; its log:\n" + Log();
    }
    return {};
}

bool PrivateSoundServer::OpenToOtherUsers()
{
    // The folder is only passed through; the server takes anyone who reaches the socket.
    return ::chmod(m_folder.Path().c_str(), 0711) == 0 && ::chmod((m_folder.Path() / "native").c_str(), 0666) == 0;
}

void PrivateSoundServer::Kill()
{
    m_server.Kill();
}

bool PrivateSoundServer::Running()
{
    return m_server.Running();
}

std::string PrivateSoundServer::Log() const
{
    std::string text;
    for (const char* name : {"pulse.log", "pulse.out"}) {
        std::ifstream in(m_folder.Path() / name);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

std::optional<std::string> PrivateSoundServer::Pactl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto output = m_folder.Path() / "pactl.out";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    SoundToolProcess pactl;
    if (!pactl.Start(argv, ClientEnvironment(), output))
        return std::nullopt;
    const auto status = pactl.Wait(std::chrono::seconds(20));
    if (status != 0)
        return std::nullopt;
    std::ifstream in(output);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> PrivateSoundServer::LoadNullSink(const std::string& name)
{
    auto index = Pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "channels=2", "norewinds=1"});
    if (index)
        while (!index->empty() && (index->back() == '\n' || index->back() == ' '))
            index->pop_back();
    return index;
}

bool PrivateSoundServer::UnloadModule(const std::string& index)
{
    return Pactl({"unload-module", index}).has_value();
}

SoundToolProcess PrivateSoundServer::Play(const std::filesystem::path& wav, const std::string& sink)
{
    SoundToolProcess player;
    player.Start({"paplay", "--device=" + sink, wav.string()}, ClientEnvironment(), m_folder.Path() / "paplay.out");
    return player;
}

SoundToolProcess PrivateSoundServer::Record(const std::string& source, const std::filesystem::path& raw,
                                            uint32_t sampleRate, uint32_t channels)
{
    SoundToolProcess recorder;
    recorder.Start({"parec", "--device=" + source, "--format=float32le", "--rate=" + std::to_string(sampleRate),
                    "--channels=" + std::to_string(channels), "--latency-msec=20", raw.string()},
                   ClientEnvironment(), m_folder.Path() / "parec.out");
    return recorder;
}

std::vector<float> ReadRawFloats(const std::filesystem::path& raw)
{
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) // a recording that has not started yet
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<int16_t> ReadRawSamples(const std::filesystem::path& raw)
{
    std::vector<int16_t> samples;
    for (const float value : ReadRawFloats(raw))
        samples.push_back(int16_t(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767)));
    return samples;
}

double ToneAmplitude(const float* samples, size_t count, double frequency, double sampleRate)
{
    if (count == 0)
        return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / sampleRate);
    double previous = 0;
    double before = 0;
    for (size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(count);
}

std::vector<float> Sine(double frequency, double amplitude, size_t frames, double sampleRate)
{
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / sampleRate));
    return samples;
}

} // namespace rdtest
