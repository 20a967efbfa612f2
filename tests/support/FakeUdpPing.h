// A UDP ping server for the hole-punching tests: it listens on one address at UDP port 5938 and
// answers each master ping (a CMD_UDPPING of kind 1 or 2) with a connectivity answer naming the
// address and port it saw the ping come from. Every master ping is recorded,
// answered or not, so that the fake master can answer a connectivity request with what the ping
// servers saw. Told to, it stays silent or answers from another address (a sender the client must
// not believe). Its own thread serves the sockets until the object goes. It runs in the test's
// process and in fake_udp_ping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rdhelper {
class CCommand;
}

namespace rdtest {

class FakeUdpPing {
public:
    static constexpr uint16_t kPort = 5938;

    // A master ping as it arrived.
    struct Sighting {
        uint8_t kind = 0;
        uint32_t senderId = 0;
        uint32_t connectionIdentifier = 0;
        std::string address;
        uint16_t port = 0;
        bool operator==(const Sighting&) const = default;
    };

    // What an answer carries besides the address and port: the record's flags word, its two
    // connectivity bytes and its value. All 0 unless set.
    struct AnswerFields {
        uint16_t flags = 0;
        uint8_t byte1 = 0;
        uint8_t byte2 = 0;
        uint16_t value = 0;
    };

    enum class Mode { Answer, Silent, AnswerFromOther };

    // Bound to address:port (port 0: one the system picks); with `other`, a second socket on that
    // address and the same port sends the answers of AnswerFromOther. Throws std::system_error.
    explicit FakeUdpPing(const std::string& address, uint16_t port = kPort, const std::string& other = {});
    ~FakeUdpPing();
    FakeUdpPing(const FakeUdpPing&) = delete;
    FakeUdpPing& operator=(const FakeUdpPing&) = delete;

    const std::string& Address() const { return m_Address; }
    uint16_t Port() const { return m_Port; }

    // AnswerFromOther without another address stays silent.
    void SetMode(Mode mode);
    void SetAnswerFields(const AnswerFields& fields);

    std::vector<Sighting> Sightings() const;
    // Waits (with a generous limit) until that many master pings arrived.
    bool WaitForSightings(std::size_t count) const;
    // Datagrams that were no master ping.
    std::size_t Ignored() const;
    // Called with each master ping as it arrives, before it is answered, on the server's thread.
    void Observe(std::function<void(const Sighting&)> observer);

    // A sighting as one line of text ("KIND SENDER CONNECTION ADDRESS PORT") and back, for the
    // programs that hand sightings on through a file.
    static std::string ToLine(const Sighting& sighting);
    static std::optional<Sighting> FromLine(const std::string& line);

    // How a datagram frames its command: the 3-byte header of a connection without loss control,
    // or the 11-byte one of a connection with it (a client that has switched its connection to
    // loss control pings so), each all zero here, in front of the command's version 1 frame.
    enum class Framing { Plain, LossControl };

    // The datagram of a command; and the command read back from one of either framing (none for a
    // datagram that holds no whole command), with the framing it came in. Answers go back in the
    // framing of their ping.
    static std::vector<uint8_t> Datagram(const rdhelper::CCommand& command, Framing framing = Framing::Plain);
    static std::optional<rdhelper::CCommand> CommandOf(const uint8_t* datagram, std::size_t length,
                                                       Framing* framing = nullptr);

private:
    void Serve();
    void Handle(const uint8_t* datagram, std::size_t length, uint32_t fromAddress, uint16_t fromPort);

    std::string m_Address;
    uint16_t m_Port = 0;
    int m_Socket = -1;
    int m_OtherSocket = -1;
    int m_Stop = -1;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    Mode m_Mode = Mode::Answer;
    AnswerFields m_Fields;
    std::vector<Sighting> m_Sightings;
    std::size_t m_Ignored = 0;
    std::function<void(const Sighting&)> m_Observer;
    std::thread m_Thread;
};

} // namespace rdtest
