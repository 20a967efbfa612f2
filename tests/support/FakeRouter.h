// A router of our own for tests of the keep-alive transport: it accepts carriers over TCP on
// 127.0.0.1 (a port the system picks), reads their command stream with the product's parser,
// records every command and answers by type from a table of answers. By default it identifies
// itself in answer to CMD_IDENTIFY, answers a router ping with a pong and a keep-alive beep with a
// beep; a test can replace or remove any answer (StaySilent removes them all), send on a link
// itself and break a link. It speaks unnumbered (V1) frames and announces no numbering, so a
// client stays unnumbered towards it. Its own thread serves the sockets; every wait has a limit.
#pragma once

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "transport/CommandStreamParser.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rdtest {

class FakeRouter {
public:
    static constexpr uint32_t kRouterClientId = 900000001;
    // What the router announces of itself: it takes router commands.
    static constexpr uint32_t kRouterFlags = 0x10;
    static constexpr std::chrono::seconds kWaitLimit{20};

    // One accepted carrier connection. Send and Break are safe from any thread.
    class Link {
    public:
        explicit Link(int fd) : m_fd(fd) {}
        ~Link();
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;

        void Send(const rdhelper::CCommand& command);
        // Ends the connection from the router's side.
        void Break();
        bool IsOpen() const;
        int Fd() const { return m_fd; }

    private:
        friend class FakeRouter;
        mutable std::mutex m_Lock;
        int m_fd;
        bool m_Broken = false;
        rdasiolib::CommandStreamParser m_Parser;
    };

    struct Received {
        std::size_t link = 0;
        uint16_t type = 0;
        std::string payload;
    };

    // Runs on the router's thread for each command of its type.
    using Answer = std::function<void(Link& link, const rdhelper::CCommand& command)>;

    FakeRouter();
    ~FakeRouter();
    FakeRouter(const FakeRouter&) = delete;
    FakeRouter& operator=(const FakeRouter&) = delete;

    uint16_t Port() const { return m_Port; }

    // An empty answer leaves that type unanswered.
    void SetAnswer(uint16_t type, Answer answer);
    void StaySilent();

    // The router's answers, for tests that put them back or send them at a time of their choosing.
    static rdhelper::CCommand IdentifyCommand();
    // A pong to a ping (the buddy record behind the 24-byte routing prefix), or none when the
    // command is no router ping.
    static std::optional<rdhelper::CCommand> PongFor(const rdhelper::CCommand& ping);
    // The ping record inside a CMD_BUDDY the client sent, or none.
    static std::optional<rdhelper::BCommand> PingIn(const rdhelper::CCommand& buddy);

    // Waits until that many links were accepted (or the limit passed) and returns one.
    Link* WaitForLink(std::size_t index = 0);
    // Waits until `count` commands of that type (0: of any type) have arrived; true when they did.
    bool WaitForCommands(std::size_t count, uint16_t type = 0);
    // Waits until the client ended the link.
    bool WaitForLinkEnd(std::size_t index = 0);
    std::vector<Received> Commands() const;
    std::vector<Received> CommandsOf(uint16_t type) const;

private:
    void Serve();
    void AcceptOne();
    // False when the link ended.
    bool ReadFrom(std::size_t index);

    int m_Listener = -1;
    int m_Wake = -1;
    uint16_t m_Port = 0;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::shared_ptr<Link>> m_Links;
    std::vector<bool> m_Ended;
    std::vector<Received> m_Received;
    std::map<uint16_t, Answer> m_Answers;
    std::thread m_Thread;
};

} // namespace rdtest
