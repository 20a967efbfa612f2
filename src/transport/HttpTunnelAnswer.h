// Reads the tunnel server's answers to the outgoing tunnel's handshake: the normal-mode session
// answer (magic and 8-digit session ID) and, in fast mode, the session answer with "fast"
// followed by the echoed probe bytes, which may come in any number of pieces. It only parses;
// the outgoing tunnel connection acts on the steps it reports, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rdasiolib {

class HttpTunnelAnswer {
public:
    static constexpr std::size_t kSessionIdDigits = 8;

    enum ProbeState : uint32_t {
        Probe_None = 0,
        Probe_ExpectAnswer = 1,
        Probe_ExpectFirst = 2,
        Probe_ExpectSecond = 3,
        Probe_ExpectThird = 4,
        Probe_Done = 5,
        Probe_Mismatch = 6,
    };

    // The 8 session-ID digits as a number; empty unless all are decimal digits.
    static std::optional<uint32_t> ExtractSessionID(const uint8_t* digits);

    struct NormalAnswer {
        enum Kind { Session, WrongData, BadSessionID } kind;
        uint32_t sessionId = 0;
    };
    // A normal-mode answer is exactly the magic and the digits.
    static NormalAnswer ReadNormal(const uint8_t* bytes, std::size_t length);

    struct Step {
        enum Kind {
            // The fast answer was read; `exact` when nothing followed it in the piece (the probe
            // goes out), else the fast mode is refused and the rest of the piece read on.
            Answer,
            // Not a fast answer; nothing more is read. `offset` is where the wrong bytes begin.
            WrongData,
            BadSessionID,
            // The third echoed byte matched.
            ProbeSucceeded,
            // A byte after the probe had ended; the rest of the piece is dropped.
            LateByte,
        } kind;
        uint32_t sessionId = 0;
        bool exact = false;
        std::size_t offset = 0;
    };

    // Starts the fast handshake over: the next piece must begin with the fast answer.
    void Restart() { m_State = Probe_ExpectAnswer; }
    ProbeState GetState() const { return m_State; }
    void SetState(ProbeState state) { m_State = state; }
    // Reads one piece of the handshake GET's answer in fast mode.
    std::vector<Step> ReadFast(const uint8_t* bytes, std::size_t length);

private:
    ProbeState m_State = Probe_None;
};

} // namespace rdasiolib
