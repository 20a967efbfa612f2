// A UDP socket for connection tests: a native loopback socket whose sends the test impairs with a
// seeded, repeatable pattern (drop, duplicate, reorder within a window), fails with the errors it
// scripts, or holds until it completes them by hand. Receiving is the native socket's. Used on
// its connection's strand; the test's settings are guarded.
#pragma once

#include "transport/IUdpSocket.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace rdtest {

class LossyUdpSocket : public rdasiolib::IUdpSocket {
public:
    struct Impairment {
        uint32_t seed = 1;
        int dropPercent = 0;
        int duplicatePercent = 0;
        // A datagram held back goes out after up to this many later ones; 0 keeps the order.
        uint32_t reorderWindow = 0;
        int reorderPercent = 0;
    };
    struct Counts {
        uint64_t sent = 0;
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t reordered = 0;
    };

    explicit LossyUdpSocket(boost::asio::io_context& service);
    ~LossyUdpSocket() override;

    void SetImpairment(const Impairment& impairment);
    // The next sends complete with these errors, in order, and do not go out.
    void FailNextSends(std::vector<boost::system::error_code> errors);
    // While holding, send completions wait for CompleteHeld; the datagrams go out as usual.
    void HoldCompletions(bool hold);
    std::size_t GetHeldCompletions() const;
    // The oldest held completion runs with that error (none: as the send went).
    void CompleteHeld(const boost::system::error_code& error);
    Counts GetCounts() const;
    uint16_t GetLocalPort() const;

    bool IsOpen() const override;
    void Connect(const Endpoint& endpoint) override;
    void Shutdown(uint64_t connectionId) override;
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, CompletionHandler handler) override;
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                     CompletionHandler handler) override;
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, CompletionHandler handler) override;
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, Endpoint& sender,
                          CompletionHandler handler) override;
    Endpoint& GetRemoteEndpoint() override;
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override;
    rdasiolib::UdpSocketHolder& GetSocket() override;

private:
    using Bytes = std::shared_ptr<std::vector<uint8_t>>;
    struct Held {
        Bytes bytes;
        Endpoint endpoint;
        uint32_t sendsLeft;
    };
    struct Completion {
        CompletionHandler handler;
        boost::system::error_code error;
        std::size_t bytes;
    };

    void SendRaw(const Bytes& bytes, const Endpoint& endpoint);
    void Complete(Completion completion);
    int Roll();

    boost::asio::io_context& m_Service;
    std::unique_ptr<rdasiolib::IUdpSocket> m_Native;
    mutable std::mutex m_Lock;
    Impairment m_Impairment;
    std::mt19937 m_Random;
    std::deque<boost::system::error_code> m_Failures;
    bool m_Holding = false;
    std::deque<Completion> m_HeldCompletions;
    std::vector<Held> m_HeldBack;
    Counts m_Counts;
};

} // namespace rdtest
