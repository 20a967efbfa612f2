// The regions that both UDP connection creators' state machines share, as boost.msm pieces: the
// outcome region (AllOk until Succeeded or FatalError, bounded by the 30-second establish timer),
// the receive region (one receive at a time, each datagram parsed and handed to the front end's
// DispatchCmd) and the send region (queues sent one datagram at a time, a queue handed over while
// another is in flight deferred until the region is ready again).
//
// A front end derives from SocketRegionsFront<Front>, lists SocketInitialStates<its own...> as its
// initial states and SocketRegionTable<its own rows> as its table, and supplies
// DispatchCmd(command, sender). Heavy: include it only in the translation unit of a machine.
#pragma once

#include "core/CCommand.h"
#include "core/CCommandReader.h"
#include "core/Logging.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CStrand.h"
#include "transport/CommandStreamParser.h"
#include "transport/EmergingUdpConnection.h"
#include "transport/IConnection.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/IUdpSocket.h"
#include "transport/SocketOption.h"
#include "transport/UdpConnectionCreatorBackend.h"
#include "transport/UdpSocketEvents.h"
#include "transport/UdpStateLog.h"

#include <boost/format.hpp>
#include <boost/mpl/back_inserter.hpp>
#include <boost/mpl/copy.hpp>
#include <boost/mpl/vector.hpp>
#include <boost/msm/back/state_machine.hpp>
#include <boost/msm/front/functor_row.hpp>
#include <boost/msm/front/state_machine_def.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace rdasiolib::rdudpsm {

namespace msmf = boost::msm::front;

constexpr std::chrono::seconds kEstablishTimeout{30};

// Every state derives from it, so that the log can name the current states at run time.
struct StateBase {
    virtual ~StateBase() = default;
};

// The current state of each region, joined by "|".
template <class Fsm>
std::wstring RegionStates(const Fsm& fsm)
{
    std::wstring states;
    for (int region = 0; region < Fsm::nr_regions::value; ++region) {
        if (region > 0)
            states += L"|";
        const StateBase* state = fsm.get_state_by_id(fsm.current_state()[region]);
        states += state ? TypeName(typeid(*state)) : L"?";
    }
    return states;
}

// Writes the line when the logger's level is at most `level`; the current state of every region
// is named only at verbose logging, else "*".
template <class Fsm>
void LogUdpState(const Fsm& fsm, const std::wstring& message, int level)
{
    if (rdhelper::GetLogLevel() > level)
        return;
    WriteUdpStateLine(message, rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose ? RegionStates(fsm) : L"*",
                      level);
}

// The result callback of a creator whose failed attempt closes its socket: no carrier will ever
// take it, and its pending receive would keep it open.
inline UdpConnectionCreatorBackend::ResultCallback ClosingOnFailure(
    const std::shared_ptr<EmergingUdpConnection>& connection, UdpConnectionCreatorBackend::ResultCallback onResult)
{
    return [weakConnection = std::weak_ptr<EmergingUdpConnection>(connection),
            onResult = std::move(onResult)](ConnectResult result, bool prepareSwitch) {
        if (result != ConnectResult_Connected)
            if (const std::shared_ptr<EmergingUdpConnection> failed = weakConnection.lock())
                failed->CloseIfNoCarrier();
        if (onResult)
            onResult(result, prepareSwitch);
    };
}

template <class Fsm>
std::shared_ptr<Fsm> LockMachine(Fsm& fsm)
{
    return std::static_pointer_cast<Fsm>(fsm.shared_from_this());
}

// Runs a completion on the connection's strand; the connection (and with it the strand) lives
// until then.
template <class Handler>
auto OnConnectionStrand(std::shared_ptr<EmergingUdpConnection> connection, Handler handler)
{
    return [connection = std::move(connection), handler = std::move(handler)](auto... results) mutable {
        connection->GetStrand().Dispatch([handler, results...]() mutable { handler(results...); });
    };
}

struct AllOk : msmf::state<StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        StartEstablishTimer(fsm);
    }
    template <class Event, class Fsm>
    void on_exit(const Event& event, Fsm& fsm)
    {
        CancelEstablishTimer(event, fsm);
    }

    // Raises the ending event again: after Succeeded or FatalError the machine has terminated and
    // drops it; at a stop it is the failure that ends the attempt.
    template <class Event, class Fsm>
    void CancelEstablishTimer(const Event& event, Fsm& fsm)
    {
        if (timer)
            timer->Cancel();
        if constexpr (std::is_same_v<Event, Succeeded> || std::is_same_v<Event, FatalError>)
            fsm.process_event(event);
        else
            fsm.process_event(FatalError{});
    }

    template <class Fsm>
    void StartEstablishTimer(Fsm& fsm)
    {
        const std::shared_ptr<EmergingUdpConnection>& connection = fsm.GetConnection();
        timer = std::make_shared<rdhelper::CDeadlineTimer>(connection->GetStrand().GetIOService());
        timer->ExpiresAfter(kEstablishTimeout);
        timer->AsyncWait(OnConnectionStrand(connection, [machine = LockMachine(fsm)](const boost::system::error_code& error) {
            OnEstablishTimeout(*machine, error);
        }));
    }
    template <class Fsm>
    static void OnEstablishTimeout(Fsm& fsm, const boost::system::error_code& error)
    {
        // A deadline that passed while the attempt was ending finds the machine terminated.
        if (error || fsm.template is_flag_active<boost::msm::TerminateFlag>())
            return;
        LogUdpState(fsm, L"establish udp connection: timeout", rdhelper::LogLevel::Info);
        fsm.process_event(FatalError{});
    }

    std::shared_ptr<rdhelper::CDeadlineTimer> timer;
};

struct FinishedState : msmf::terminate_state<StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        ReportUdpConnectionCreated(fsm);
    }

    template <class Fsm>
    static void ReportUdpConnectionCreated(Fsm& fsm)
    {
        LogUdpState(fsm, L"create udp connection was successful", rdhelper::LogLevel::Info);
        try {
            fsm.CompleteConnection();
        } catch (const std::exception& e) {
            // The machine has terminated: without this report the attempt would never end.
            LogUdpState(fsm, L"completing the connection failed: " + rdhelper::Utf82WString(e.what()),
                        rdhelper::LogLevel::Error);
            fsm.ReportFailure();
            return;
        }
        fsm.ClearRunning();
        fsm.ReportResult(ConnectResult_Connected, fsm.IsSwitchPrepared());
    }
};

struct ErrorState : msmf::terminate_state<StateBase> {
    template <class Event, class Fsm>
    void on_entry(const Event&, Fsm& fsm)
    {
        ReportUdpConnectionFailed(fsm);
    }

    template <class Fsm>
    static void ReportUdpConnectionFailed(Fsm& fsm)
    {
        LogUdpState(fsm, L"create udp connection was not successful", rdhelper::LogLevel::Info);
        fsm.ReportFailure();
    }
};

struct NotReceiving : msmf::state<StateBase> {};
struct Receiving : msmf::state<StateBase> {};
struct ReadyToSend : msmf::state<StateBase> {};
struct SendInProgress : msmf::state<StateBase> {};

// The completion of one datagram of a queue: the next one goes, also after a failed send.
template <class Fsm>
struct PacketSentFunctor {
    std::weak_ptr<Fsm> machine;
    std::shared_ptr<SendQueue> queue;
    // Held until the send completes.
    std::shared_ptr<SocketOption> option;

    void operator()(const boost::system::error_code& error) const
    {
        const std::shared_ptr<Fsm> locked = machine.lock();
        if (!locked)
            return;
        if (error)
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"UHP.PacketSentFunctor error=%1%") % ErrorText(error));
        locked->process_event(NextPacket{queue});
    }
};

// Starts the send of the queue's front datagram, or ends the queue when it is empty.
template <class Fsm>
void SendNextPacketOf(Fsm& fsm, const std::shared_ptr<SendQueue>& queue)
{
    if (!queue || queue->empty()) {
        fsm.process_event(AllPacketsSent{});
        return;
    }
    NextPacket::SendTask task = queue->front();
    queue->pop_front();
    const std::shared_ptr<EmergingUdpConnection>& connection = fsm.GetConnection();
    IUdpSocket* socket = connection->GetSocket();
    PacketSentFunctor<Fsm> sent{LockMachine(fsm), queue, nullptr};
    if (!socket || !task.packet) {
        sent(boost::asio::error::bad_descriptor);
        return;
    }
    if (task.socketOption == NextPacket::SendTask::kWithSocketOption)
        sent.option = CreateSocketOption(*socket, kSocketOptionSendStep);
    // The packet lives until the send completes.
    socket->AsyncSendTo(task.packet, task.destination,
                        OnConnectionStrand(connection, [sent, packet = task.packet](const boost::system::error_code& error,
                                                                                    std::size_t) { sent(error); }));
}

// The completion of a receive: the datagram goes to the machine while the creation runs, to the
// connection once it has succeeded.
template <class Fsm>
struct PacketReceivedFunctor {
    std::weak_ptr<Fsm> weakMachine;
    std::shared_ptr<IUdpCmdBuffer> buffer;
    std::shared_ptr<IUdpSocket::Endpoint> sender;

    void operator()(const boost::system::error_code& error, std::size_t bytes) const;
};

template <class Fsm>
void PacketReceivedFunctor<Fsm>::operator()(const boost::system::error_code& error, std::size_t bytes) const
{
    const std::shared_ptr<Fsm> machine = weakMachine.lock();
    if (!machine)
        return;
    if (!machine->IsRunning()) {
        // The connection is made: it reads on by itself from this datagram on.
        LogUdpState(*machine, L"delegate received datagram", rdhelper::LogLevel::Info);
        if (!error)
            machine->GetConnection()->DeliverReceived(buffer, bytes, *sender);
        machine->process_event(StopReceiving{});
        machine->ReportClosed();
        return;
    }
    if (error == boost::asio::error::operation_aborted)
        return;
    if (error) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"receive failed e=%1%") % error.value());
        IUdpSocket* socket = machine->GetConnection()->GetSocket();
        if (socket && socket->IsOpen())
            machine->process_event(StartReceiving{});
        else
            machine->process_event(FatalError{});
        return;
    }
    machine->process_event(ReceivedDatagram{bytes, buffer, sender});
}

template <class Fsm>
void StartReceiveOn(Fsm& fsm)
{
    const std::shared_ptr<EmergingUdpConnection>& connection = fsm.GetConnection();
    IUdpSocket* socket = connection->GetSocket();
    std::shared_ptr<IUdpCmdBuffer> buffer = connection->NewReceiveBuffer();
    if (!socket || !buffer)
        return;
    auto sender = std::make_shared<IUdpSocket::Endpoint>();
    socket->AsyncReceiveFrom(buffer, *sender,
                             OnConnectionStrand(connection, PacketReceivedFunctor<Fsm>{LockMachine(fsm), buffer, sender}));
}

// One transport command from the datagram to the front end; a datagram that does not parse is
// dropped.
template <class Fsm>
void DispatchDatagramOf(Fsm& fsm, const ReceivedDatagram& datagram)
{
    if (!datagram.buffer || !datagram.sender)
        return;
    datagram.buffer->SetReceivedSize(datagram.bytes);
    datagram.buffer->Commit(datagram.bytes);
    CommandStreamParser parser;
    parser.Append(datagram.buffer->Data(), datagram.buffer->GetConstStreamBuffer().Size());
    rdhelper::CCommand command;
    rdhelper::CCommandHeader header;
    if (!parser.Parse(command, header))
        fsm.DispatchCmd(command, *datagram.sender);
}

struct SendNextPacket {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event& event, Fsm& fsm, Source&, Target&) const
    {
        SendNextPacketOf(fsm, event.queue);
    }
};

struct StartReceive {
    template <class Event, class Fsm, class Source, class Target>
    void operator()(const Event&, Fsm& fsm, Source&, Target&) const
    {
        StartReceiveOn(fsm);
    }
};

struct DispatchDatagram {
    template <class Fsm, class Source, class Target>
    void operator()(const ReceivedDatagram& datagram, Fsm& fsm, Source&, Target&) const
    {
        // A dispatcher that throws must not end the receiving.
        try {
            DispatchDatagramOf(fsm, datagram);
        } catch (...) {
            StartReceiveOn(fsm);
            throw;
        }
        StartReceiveOn(fsm);
    }
};

using SocketRegionRows = boost::mpl::vector<
    //        source          event             target          action          guard
    msmf::Row<AllOk,          Succeeded,        FinishedState,  msmf::none,     msmf::none>,
    msmf::Row<AllOk,          FatalError,       ErrorState,     msmf::none,     msmf::none>,
    msmf::Row<NotReceiving,   StartReceiving,   Receiving,      StartReceive,   msmf::none>,
    msmf::Row<Receiving,      StartReceiving,   msmf::none,     StartReceive,   msmf::none>,
    msmf::Row<Receiving,      StopReceiving,    NotReceiving,   msmf::none,     msmf::none>,
    msmf::Row<Receiving,      ReceivedDatagram, msmf::none,     DispatchDatagram, msmf::none>,
    msmf::Row<ReadyToSend,    SendingStarted,   SendInProgress, SendNextPacket, msmf::none>,
    msmf::Row<SendInProgress, SendingStarted,   msmf::none,     msmf::Defer,    msmf::none>,
    msmf::Row<SendInProgress, NextPacket,       msmf::none,     SendNextPacket, msmf::none>,
    msmf::Row<SendInProgress, AllPacketsSent,   ReadyToSend,    msmf::none,     msmf::none>>;

// The shared rows followed by a front end's own (an mpl sequence of any length).
template <class OwnRows>
using SocketRegionTable =
    typename boost::mpl::copy<OwnRows, boost::mpl::back_inserter<SocketRegionRows>>::type;

// Outcome, receive and send regions first, then the front end's.
template <class... OwnInitialStates>
using SocketInitialStates = boost::mpl::vector<AllOk, NotReceiving, ReadyToSend, OwnInitialStates...>;

template <class Front>
class SocketRegionsFront : public UdpConnectionCreatorBackend, public msmf::state_machine_def<Front, StateBase> {
public:
    using UdpConnectionCreatorBackend::UdpConnectionCreatorBackend;
    using activate_deferred_events = int;

    template <class Fsm, class Event>
    void no_transition(const Event&, Fsm& fsm, int state)
    {
        // A peer's flows and datagrams raise these at will: past the first few only counted.
        if (rdhelper::GetLogLevel() > rdhelper::LogLevel::Info || ++m_NoTransitionLines > kLoggedNoTransitions)
            return;
        const StateBase* current = fsm.get_state_by_id(state);
        LogUdpState(fsm,
                    L"no transition from state " + (current ? TypeName(typeid(*current)) : std::wstring(L"?")) +
                        L" on event " + TypeName(typeid(Event)),
                    rdhelper::LogLevel::Info);
    }

    template <class Fsm, class Event>
    void exception_caught(const Event&, Fsm& fsm, std::exception& e)
    {
        LogUdpState(fsm, L"exception on event " + TypeName(typeid(Event)) + L": " + rdhelper::Utf82WString(e.what()),
                    rdhelper::LogLevel::Error);
    }

private:
    static constexpr uint64_t kLoggedNoTransitions = 64;
    uint64_t m_NoTransitionLines = 0;
};

// The front end's stop: every region's current state is left (AllOk fails the attempt on the
// way), then the deferred queues are dropped.
template <class Machine>
void StopMachine(Machine& machine)
{
    machine.stop();
    machine.get_deferred_queue().clear();
}

} // namespace rdasiolib::rdudpsm
