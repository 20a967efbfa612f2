// A PulseAudio server of the test's own: `pulseaudio` started in the foreground with a null sink
// per computer and its native protocol on a socket in the test's folder, no kernel sound device
// and no authentication, and PULSE_SERVER of this process pointed at it while the object lives.
// paplay plays a file into a sink and parec records a sink's ".monitor". The server and every
// player die with the object, or with the test program if it crashes (they get SIGKILL when it
// ends). Start says why it could not run, so that a test can skip where the program is missing.
#pragma once

#include "support/ScratchFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace rdtest {

// A program the sound tests run beside them, killed with the object.
class SoundToolProcess {
public:
    SoundToolProcess() = default;
    SoundToolProcess(SoundToolProcess&& other) noexcept;
    SoundToolProcess& operator=(SoundToolProcess&& other) noexcept;
    ~SoundToolProcess();

    // Starts argv[0] (looked up in PATH) with the environment's `extra` entries added; its output
    // goes to `log`. False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
               const std::filesystem::path& log);
    bool Running();
    // Waits for its end, at most `limit`; its exit status, or nothing when it still runs.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    void Signal(int signal);
    void Kill();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class PrivateSoundServer {
public:
    // The null sinks made at start; the first is the default.
    explicit PrivateSoundServer(std::vector<std::string> sinks = {"speaker"});
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Empty once the server answers on its socket; otherwise the reason.
    std::string Start();
    // Lets clients that run as other users (a program the test starts as nobody) reach the socket.
    bool OpenToOtherUsers();
    // Ends the server at once, as a crash would (SIGKILL).
    void Kill();
    bool Running();

    std::string Address() const { return "unix:" + (m_folder.Path() / "native").string(); }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    std::string Log() const;

    // pactl against this server: its exit status 0 and its output, or nothing.
    std::optional<std::string> Pactl(const std::vector<std::string>& arguments);
    // Loads another null sink; the module's index, or nothing.
    std::optional<std::string> LoadNullSink(const std::string& name);
    bool UnloadModule(const std::string& index);

    // Plays a WAV file into a sink with paplay, in the background.
    SoundToolProcess Play(const std::filesystem::path& wav, const std::string& sink);
    // Records a source (a sink's monitor is "<sink>.monitor") with parec into a raw file of
    // float32 samples, in the background; stop it with SIGINT or by letting the object go.
    SoundToolProcess Record(const std::string& source, const std::filesystem::path& raw, uint32_t sampleRate,
                            uint32_t channels);

    // Whether the programs are installed.
    static bool Available();

private:
    std::vector<std::string> ClientEnvironment() const;

    ScratchFolder m_folder;
    std::vector<std::string> m_sinks;
    SoundToolProcess m_server;
    std::optional<std::string> m_savedServer; // PULSE_SERVER before
    bool m_hadServer = false;
};

// Samples of a raw float32 file (what Record writes).
std::vector<float> ReadRawFloats(const std::filesystem::path& raw);
// The same as 16-bit samples, clamped to full scale.
std::vector<int16_t> ReadRawSamples(const std::filesystem::path& raw);

// The power of one frequency in a block of samples (Goertzel), as a fraction of full scale:
// a sine of amplitude A gives about A.
double ToneAmplitude(const float* samples, size_t count, double frequency, double sampleRate);

// A sine of `amplitude` and `frequency` Hz, `frames` long, mono.
std::vector<float> Sine(double frequency, double amplitude, size_t frames, double sampleRate);

} // namespace rdtest
