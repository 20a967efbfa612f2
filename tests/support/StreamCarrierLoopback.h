// For tests of the stream carriers' send path over a real loopback socket: a carrier that writes
// its framed batches to its first connection as the TCP carrier does (and can be told to fail a
// write instead), an accepted TCP connection in front of it, and the raw peer socket, which reads
// the frames the carrier wrote and writes frames of its own; and two such carriers of two sessions
// facing each other over one connection. Every wait has a limit.
#pragma once

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/FakeRemoteSession.h"
#include "support/StrandWork.h"
#include "support/RawLoopback.h"
#include "transport/CTcpConnection.h"
#include "transport/CommandStreamParser.h"
#include "transport/ConnectionContainer.h"
#include "transport/ICmdBuffer.h"
#include "transport/TcpCarrierBase.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace rdtest {

class LoopbackCarrier : public rdasiolib::TcpCarrierBase {
public:
    explicit LoopbackCarrier(const std::shared_ptr<FakeRemoteSession>& session)
        : TcpCarrierBase(session, session->GetStrand()), m_Session(session)
    {
    }

    bool WriteCommandBuffer(const std::shared_ptr<rdasiolib::ICmdBuffer>& buffer, Handler completion) override
    {
        const std::shared_ptr<rdasiolib::IConnection> connection = GetConnectionContainerBase()->GetFirstConnection();
        if (!connection)
            return false;
        const uint32_t before = GetSendState().CurrentSendQueueCount;
        MoveSendQueueToCurrentSendQueue();
        m_Writes.push_back(GetSendState().CurrentSendQueueCount - before);
        // Booked before the connection fails it, as the TCP carrier books its writes.
        GetCongestionControl().BytesToSend(buffer->Size());
        if (m_FailNextWrite.exchange(false)) {
            boost::asio::post(*rdhelper::CIOService::GetIOService(),
                              [completion] { completion(boost::asio::error::broken_pipe); });
            return true;
        }
        connection->SendData(buffer, {std::move(completion)});
        return true;
    }
    CarrierType GetType() const override { return Type_Tcp; }
    uint32_t GetTransportKind() const override { return 1; }
    void StartReading() override {}
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    // Strand side: a write of whatever is queued.
    void Flush() { TrySend(false); }
    using Carrier::SendCmdFront;

    // Commands per write, in order; read on the strand.
    std::vector<uint32_t> m_Writes;
    std::atomic<bool> m_FailNextWrite{false};
    // While set, only single sends go out, as during a reconnect.
    std::atomic<bool> m_Reconnecting{false};

protected:
    void OnEndCarrier() override {}
    bool IsReconnecting() const override { return m_Reconnecting; }

private:
    // The carrier runs on the session's strand, so it keeps the session.
    const std::shared_ptr<FakeRemoteSession> m_Session;
};

// A frame as the peer read it; the payload is unscrambled.
struct Frame {
    uint16_t type = 0;
    uint32_t number = 0;
    uint32_t ack = 0;
    uint32_t flags = 0;
    std::string payload;
};

// A V2 frame as the partner writes it.
inline std::string V2Frame(uint16_t type, uint32_t number, uint32_t ack, uint32_t flags, const std::string& payload = "")
{
    std::stringbuf stream;
    rdhelper::CCommand::WriteV2Header(stream, type, uint32_t(payload.size()), number, ack, flags);
    rdhelper::CCommand(type, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size()))
        .WritePayload(stream);
    return stream.str();
}
inline std::string NumberedFrame(uint16_t type, uint32_t number)
{
    return V2Frame(type, number, 0, rdhelper::CCommand::FlagNumbered);
}
inline std::string AckFrame(uint32_t ack) { return V2Frame(rdhelper::CMD_ACK, 0, ack, rdhelper::CCommand::FlagAckValid); }

inline rdhelper::CCommand Command(uint16_t type, const std::string& payload = "")
{
    return rdhelper::CCommand(type, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size()));
}

class StreamCarrierLoopback {
public:
    static constexpr int kWaitMilliseconds = 20000;

    // A carrier of an incoming session of that type; numbered (V2) unless told otherwise.
    static std::shared_ptr<LoopbackCarrier> MakeCarrier(
        bool v2 = true, rdasiolib::RemoteSession::RemoteSessionType type = rdasiolib::RemoteSession::SessionType_RoutingSession)
    {
        auto session = std::make_shared<FakeRemoteSession>(rdasiolib::RemoteSession::Dir_Incoming, type);
        if (v2)
            session->AddPartnerFlags(rdasiolib::RemoteSession::kPartnerFlagCommandsV2);
        auto carrier = std::make_shared<LoopbackCarrier>(session);
        session->m_Carrier = carrier;
        return carrier;
    }

    explicit StreamCarrierLoopback(std::shared_ptr<LoopbackCarrier> made = MakeCarrier()) : carrier(std::move(made))
    {
        session = std::static_pointer_cast<FakeRemoteSession>(carrier->GetRemoteSession());
        connection = std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                                  rdasiolib::IConnection::Tcp);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, 8192);
        boost::asio::ip::tcp::acceptor acceptor(
            *rdhelper::CIOService::GetIOService(),
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        peer = RawSocket::Connect(acceptor.local_endpoint().port());
        acceptor.accept(connection->GetSocket().socket);
        connection->HandleAccept();
    }
    ~StreamCarrierLoopback()
    {
        if (connection)
            connection->Close(false);
        if (carrier)
            carrier->EndCarrier(true);
        Settle();
    }
    StreamCarrierLoopback(const StreamCarrierLoopback&) = delete;
    StreamCarrierLoopback& operator=(const StreamCarrierLoopback&) = delete;

    // Runs the work on the session's strand and waits for it.
    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(session->GetStrand(), work); }
    // Lets strand work (also work that queues more) and posted completions run.
    void Settle() { rdtest::SettleStrand(session->GetStrand()); }
    rdasiolib::Carrier::SendState State()
    {
        rdasiolib::Carrier::SendState state;
        OnStrand([&] { state = carrier->GetSendState(); });
        return state;
    }
    std::vector<uint32_t> Writes()
    {
        std::vector<uint32_t> writes;
        OnStrand([&] { writes = carrier->m_Writes; });
        return writes;
    }

    // Exactly `count` more frames from the peer's side, fewer when none come in time.
    std::vector<Frame> ReadFrames(std::size_t count)
    {
        std::vector<Frame> frames;
        for (;;) {
            for (Frame frame; frames.size() < count && TakeOne(frame);)
                frames.push_back(frame);
            if (frames.size() >= count)
                return frames;
            pollfd wait{peer.Get(), POLLIN, 0};
            if (poll(&wait, 1, kWaitMilliseconds) != 1 || !Receive(0))
                return frames;
        }
    }
    // The frames that have arrived so far, without waiting.
    std::vector<Frame> ArrivedFrames()
    {
        while (Receive(MSG_DONTWAIT)) {
        }
        std::vector<Frame> frames;
        for (Frame frame; TakeOne(frame);)
            frames.push_back(frame);
        return frames;
    }
    // The peer writes the bytes and waits until the session has been handed `processed` commands.
    void PeerSends(const std::string& bytes, std::size_t processed)
    {
        peer.Send(bytes);
        ASSERT_TRUE(Eventually([&] { return session->ProcessedTypes().size() >= processed; }));
        Settle();
    }

    std::shared_ptr<LoopbackCarrier> carrier;
    std::shared_ptr<FakeRemoteSession> session;
    std::shared_ptr<rdasiolib::CTcpConnection> connection;
    RawSocket peer;

private:
    bool Receive(int flags)
    {
        char buffer[65536];
        const ssize_t n = recv(peer.Get(), buffer, sizeof buffer, flags);
        if (n <= 0)
            return false;
        m_Parser.Append(reinterpret_cast<const uint8_t*>(buffer), std::size_t(n));
        return true;
    }
    bool TakeOne(Frame& frame)
    {
        rdhelper::CCommand command;
        rdhelper::CCommandHeader header;
        if (m_Parser.Parse(command, header))
            return false;
        frame = {header.CommandType, header.CommandNumber, header.AckNumber, header.Flags,
                 std::string(reinterpret_cast<const char*>(command.GetData()), command.GetLength())};
        return true;
    }

    rdasiolib::CommandStreamParser m_Parser;
};

// Two sessions of one process talking to each other: each has a LoopbackCarrier over its own end
// of one loopback TCP connection (the first side's accepted, the second's connected), and each
// session hands the commands its carrier accepts to its command handler, as a real one does.
class StreamCarrierPair {
public:
    struct Side {
        std::shared_ptr<LoopbackCarrier> carrier;
        std::shared_ptr<FakeRemoteSession> session;
        std::shared_ptr<rdasiolib::CTcpConnection> connection;

        void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(session->GetStrand(), work); }
    };

    // With `endSession` both sessions have exchanged their session IDs; with `v2` both number
    // their commands.
    StreamCarrierPair(bool endSession, bool v2)
        : first(MakeSide(rdasiolib::RemoteSession::Dir_Incoming, endSession, v2)),
          second(MakeSide(rdasiolib::RemoteSession::Dir_Outgoing, endSession, v2))
    {
        boost::asio::ip::tcp::acceptor acceptor(
            *rdhelper::CIOService::GetIOService(),
            boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        second.connection->GetSocket().socket.connect(acceptor.local_endpoint());
        acceptor.accept(first.connection->GetSocket().socket);
        for (Side* side : {&first, &second})
            side->connection->HandleAccept();
    }
    ~StreamCarrierPair()
    {
        for (Side* side : {&first, &second}) {
            side->connection->Close(false);
            side->carrier->EndCarrier(true);
        }
        Settle();
    }
    StreamCarrierPair(const StreamCarrierPair&) = delete;
    StreamCarrierPair& operator=(const StreamCarrierPair&) = delete;

    void Settle()
    {
        for (Side* side : {&first, &second})
            rdtest::SettleStrand(side->session->GetStrand());
    }
    // Waits until both carriers have been handed back to their sessions.
    bool BothEnded()
    {
        return Eventually([&] { return !first.session->RemovedCarriers().empty() && !second.session->RemovedCarriers().empty(); });
    }

    Side first;
    Side second;

private:
    static Side MakeSide(rdasiolib::RemoteSession::Direction direction, bool endSession, bool v2)
    {
        Side side;
        side.session = std::make_shared<FakeRemoteSession>(direction, rdasiolib::RemoteSession::SessionType_RoutingSession);
        side.session->m_Dispatch = true;
        side.session->SetSessionIDExchanged(endSession);
        if (v2)
            side.session->AddPartnerFlags(rdasiolib::RemoteSession::kPartnerFlagCommandsV2);
        side.carrier = std::make_shared<LoopbackCarrier>(side.session);
        side.session->m_Carrier = side.carrier;
        side.connection = std::make_shared<rdasiolib::CTcpConnection>(rdasiolib::IConnection::PortIndex5938,
                                                                       rdasiolib::IConnection::Tcp);
        side.connection->setRemoteSession(side.carrier);
        side.carrier->AddConnection(side.connection, 8192);
        return side;
    }
};

// Counts the calls of handlers and the codes they got.
class HandlerCounts {
public:
    struct Entry {
        std::atomic<int> calls{0};
        std::atomic<int> code{-1};
    };

    rdasiolib::Carrier::Handler Make()
    {
        auto entry = std::make_shared<Entry>();
        m_Entries.push_back(entry);
        return [entry](const boost::system::error_code& error) {
            entry->code = error.value();
            ++entry->calls;
        };
    }
    std::size_t Size() const { return m_Entries.size(); }
    const Entry& operator[](std::size_t index) const { return *m_Entries.at(index); }
    bool AllCalledOnce() const
    {
        for (const auto& entry : m_Entries)
            if (entry->calls != 1)
                return false;
        return true;
    }

private:
    std::vector<std::shared_ptr<Entry>> m_Entries;
};

} // namespace rdtest
