// Machines of the secure channel in one process: test fronts with their own ID, key and
// certificate issued by the test root, joined by a loopback link that stands in for the routers.
// A plain send reaches the front that owns the destination ID, which routes class-15 commands to
// its connections the way the implementation does; the acknowledgement comes back as the answer.
// Decrypted messages reach the test through the front's destination callbacks.
// The link runs everything on the I/O service thread (tests; on the test clock), or inline on the
// caller's thread (fuzz targets and benchmarks).
#pragma once

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "crypto/Certificate.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/CIOService.h"

// Relative, so that fuzz targets and benchmarks, which have no tests/ include path, can use it.
#include "DueTimers.h"
#include "FixedRsaKeys.h"
#include "StubSecureNetwork.h"
#include "TestCertificates.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

namespace SecureCommands = rdhelper::SecureNetworkCommands;

// The network time of every test front.
inline boost::posix_time::ptime LoopbackNow()
{
    return boost::posix_time::ptime(boost::gregorian::date(2030, 6, 1), boost::posix_time::hours(12));
}

// A validity record for the certificate, as the certificate provider issues it with the test root.
inline rdhelper::ByteBuffer IssueValidityRecord(const rdencrypt::Certificate& certificate,
                                                const std::string& validUntil = "20310101T000000")
{
    rdhelper::BCommand record(17, rdhelper::BCommand::ClassSecureNetwork);
    record.SetParamByteString(1, validUntil);
    record.SetParamGuid(2, certificate.GetCertificateID().value);
    SetList(record, 3, {1, 2, 3, 4});
    record.SetParamGuid(4, BuiltInRoot(true).GetCertificateID().value);
    SignRaw(record, RootCAKey(true), 3, 5);
    return ToBytes(record);
}

class LoopbackSecureNetwork;

class LoopbackLink : public std::enable_shared_from_this<LoopbackLink> {
public:
    using Front = LoopbackSecureNetwork;
    // Sees every command (isAnswer false) and every answer that crosses the link and may change
    // it; false drops it (a dropped command is never answered).
    using Tap = std::function<bool(uint32_t from, uint32_t to, rdhelper::BCommand& command, bool isAnswer)>;
    // Sees each answer that passed the tap together with the callback it is about to reach; a
    // copy of the callback can be given other answers later.
    using AnswerWatch = std::function<void(const rdhelper::BCommand& answer,
                                           const rdencrypt::SecureNetwork::ResponseCallback& callback)>;

    explicit LoopbackLink(bool runInline = false) : m_inline(runInline) { }

    void Attach(const std::shared_ptr<Front>& front)
    {
        std::lock_guard lock(m_mutex);
        m_fronts.push_back(front);
    }
    void SetTap(Tap tap)
    {
        std::lock_guard lock(m_mutex);
        m_tap = std::move(tap);
    }
    void SetAnswerWatch(AnswerWatch watch)
    {
        std::lock_guard lock(m_mutex);
        m_answerWatch = std::move(watch);
    }
    // Takes the commands to IDs that no front of the link owns, such as real machines behind a
    // router; the callback is to get their answer later. Without it they get no route.
    using Outside = std::function<void(uint32_t from, uint32_t to, const rdhelper::BCommand& command,
                                       rdencrypt::SecureNetwork::ResponseCallback callback)>;
    void SetOutside(Outside outside)
    {
        std::lock_guard lock(m_mutex);
        m_outside = std::move(outside);
    }

    inline void Deliver(uint32_t from, uint32_t to, const rdhelper::BCommand& command,
                        rdencrypt::SecureNetwork::ResponseCallback callback);

    // Runs the function on the I/O service thread (inline: at once, as it is), counted until it has run.
    template <class Function>
    void Run(Function&& function)
    {
        if (m_inline) {
            function();
            return;
        }
        ++m_pending;
        boost::asio::post(*rdhelper::CIOService::GetIOService(),
                          [this, function = std::function<void()>(std::forward<Function>(function))] {
                              function();
                              --m_pending;
                          });
    }

    // What Run has posted and is still to run; with nothing pending and the I/O service drained,
    // the link is quiet (timers aside).
    int Pending() const { return m_pending; }
    // Drains the I/O service until nothing is pending; false when the link keeps itself busy.
    bool Settle()
    {
        for (int i = 0; i < 100000; ++i) {
            DrainService(*rdhelper::CIOService::GetIOService());
            if (m_pending == 0)
                return true;
        }
        return false;
    }
    bool IsInline() const { return m_inline; }

private:
    inline std::shared_ptr<Front> FindFront(uint32_t id);
    bool Pass(uint32_t from, uint32_t to, rdhelper::BCommand& command, bool isAnswer)
    {
        Tap tap;
        {
            std::lock_guard lock(m_mutex);
            tap = m_tap;
        }
        return !tap || tap(from, to, command, isAnswer);
    }
    void Watch(const rdhelper::BCommand& answer, const rdencrypt::SecureNetwork::ResponseCallback& callback)
    {
        AnswerWatch watch;
        {
            std::lock_guard lock(m_mutex);
            watch = m_answerWatch;
        }
        if (watch)
            watch(answer, callback);
    }

    const bool m_inline;
    std::atomic<int> m_pending{0};
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Front>> m_fronts;
    Tap m_tap;
    AnswerWatch m_answerWatch;
    Outside m_outside;
};

class LoopbackSecureNetwork : public StubSecureNetwork {
public:
    using Connection = rdencrypt::SecureNetworkConnection;
    using DataHandler = std::function<void(const rdencrypt::SecureNetworkData&)>;

    // A machine with the key pair of `keyIndex` and a certificate for its IDs issued by the test root.
    static std::shared_ptr<LoopbackSecureNetwork> Create(const std::shared_ptr<LoopbackLink>& link, uint32_t ownID,
                                                         std::vector<uint32_t> additionalIDs, int keyIndex)
    {
        return Create(link, ownID, std::move(additionalIDs), CachedRsaKey(keyIndex));
    }
    // The same with a key pair of the caller's, such as a fixed one.
    static std::shared_ptr<LoopbackSecureNetwork> Create(const std::shared_ptr<LoopbackLink>& link, uint32_t ownID,
                                                         std::vector<uint32_t> additionalIDs,
                                                         std::shared_ptr<rdencrypt::CryptoKeyRSA> key)
    {
        auto front = std::shared_ptr<LoopbackSecureNetwork>(new LoopbackSecureNetwork(link, ownID, additionalIDs));
        front->m_key = std::move(key);
        front->m_certificate = IssueMachineCertificate(ownID, additionalIDs, front->m_key);
        front->m_revocationResult = IssueValidityRecord(front->m_certificate);
        // Decrypted messages reach the front's own implementation, which hands them on by their
        // destination; weak, so that the implementation does not keep the front alive.
        std::weak_ptr<LoopbackSecureNetwork> weak = front;
        for (uint32_t id : front->GetOwnIDs())
            front->RegisterDestinationCallback(id, [weak](const rdencrypt::SecureNetworkData& data) {
                if (auto self = weak.lock())
                    self->Record(data);
            });
        link->Attach(front);
        return front;
    }

    // A new outgoing connection to the ID, started.
    std::shared_ptr<Connection> Connect(uint32_t remoteID)
    {
        auto connection = NewConnection(remoteID, false);
        connection->Connect(Self());
        return connection;
    }

    // What the implementation does with a received outer command, but for class-15 types only.
    void ReceiveCommand(const rdhelper::BCommand& command, uint32_t senderID,
                        const std::shared_ptr<rdhelper::CRCmdAck>& ack)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_recording)
                m_received.push_back(command);
        }
        switch (command.GetType()) {
        case SecureCommands::ClientHello:
            NewConnection(senderID, true)->HandleBCommand(command, Self(), ack);
            break;
        case SecureCommands::ClientHandshake:
            Route(command, command.GetParamU32(SecureCommands::ClientHandshakeParam::ServerConnectionNumber).value,
                  ack);
            break;
        case SecureCommands::SecurePacket:
            Route(command, command.GetParamU32(SecureCommands::SecurePacketParam::ConnectionNumber).value, ack);
            break;
        default:
            break;
        }
    }

    void Route(const rdhelper::BCommand& command, uint32_t connectionNumber,
               const std::shared_ptr<rdhelper::CRCmdAck>& ack)
    {
        if (auto connection = FindConnection(connectionNumber)) {
            connection->HandleBCommand(command, Self(), ack);
            return;
        }
        rdhelper::BCommand reset(SecureCommands::SecureNetworkError, rdhelper::BCommand::ClassSecureNetwork);
        reset.SetParamU8(SecureCommands::ErrorParam::ResetFlag, 1);
        reset.SetParamU32(SecureCommands::ErrorParam::ErrorCode, rdencrypt::SecureNetworkError_ConnectionNotFound);
        ack->SetResult(reset.Serialize(), rdrcmd::AckResult_Success);
    }

    std::shared_ptr<Connection> FindConnection(uint32_t connectionNumber)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& connection : m_connections)
            if (connection->GetConnectionNumber() == connectionNumber)
                return connection;
        return nullptr;
    }
    // The connections this machine has opened or accepted, oldest first.
    std::vector<std::shared_ptr<Connection>> Connections()
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    std::shared_ptr<Connection> LastConnection()
    {
        std::lock_guard lock(m_mutex);
        return m_connections.empty() ? nullptr : m_connections.back();
    }
    // Every plain command that reached this machine.
    std::vector<rdhelper::BCommand> Received()
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::vector<rdencrypt::SecureNetworkData> Delivered()
    {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }

    void ClearRecords()
    {
        std::lock_guard lock(m_mutex);
        m_received.clear();
        m_delivered.clear();
    }
    // Drops the connections and what was recorded, which hold closures that hold this front.
    void Close()
    {
        ClearRecords();
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard lock(m_mutex);
            connections.swap(m_connections);
        }
        for (const auto& connection : connections)
            connection->Reset();
    }

    // Drops one connection, as Close does all.
    void Close(const std::shared_ptr<Connection>& connection)
    {
        {
            std::lock_guard lock(m_mutex);
            std::erase(m_connections, connection);
        }
        connection->Reset();
    }

    void SetDataHandler(DataHandler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handler = std::move(handler);
    }
    void SetCertificateData(const rdencrypt::CertificateData& data) override
    {
        std::lock_guard lock(m_mutex);
        m_certificate = data.certificate;
        m_key = std::dynamic_pointer_cast<rdencrypt::CryptoKeyRSA>(data.privateKey);
    }
    void SetRevocationCheckResult(const rdhelper::ByteBuffer& result)
    {
        std::lock_guard lock(m_mutex);
        m_revocationResult = result;
    }
    void SetSenderID(uint32_t senderID) { m_senderID = senderID; }
    // Received commands and delivered data are kept for the test to read unless switched off.
    void SetRecording(bool recording)
    {
        std::lock_guard lock(m_mutex);
        m_recording = recording;
    }
    // Delayed calls are dropped: for runs that have no clock to drive them.
    void DropDelayedCalls() { m_dropDelayedCalls = true; }

    const std::shared_ptr<rdencrypt::CryptoKeyRSA>& Key() const { return m_key; }
    rdencrypt::Certificate OwnCertificate()
    {
        std::lock_guard lock(m_mutex);
        return m_certificate;
    }

    uint32_t GetSenderID() override { return m_senderID; }
    uint32_t GetOwnID() override { return m_ownID; }
    std::vector<uint32_t> GetAdditionalIDs() override { return m_additionalIDs; }
    std::vector<uint32_t> GetOwnIDs() override
    {
        std::vector<uint32_t> ids;
        ids.reserve(m_additionalIDs.size() + 1);
        ids.assign(m_additionalIDs.begin(), m_additionalIDs.end());
        ids.insert(std::upper_bound(ids.begin(), ids.end(), m_ownID), m_ownID);
        return ids;
    }
    // What the link's routing table knows of this machine, without a list per command.
    bool OwnsID(uint32_t id) const
    {
        return id == m_ownID || std::binary_search(m_additionalIDs.begin(), m_additionalIDs.end(), id);
    }
    void RequestCurrentTime(TimeCallback callback) override
    {
        m_link->Run([callback] { callback(LoopbackNow()); });
    }
    void SendBCommand(uint32_t id, const rdhelper::BCommand& command, ResponseCallback callback,
                      bool sendAsOwnID) override
    {
        m_link->Deliver(sendAsOwnID ? m_ownID : GetSenderID(), id, command, std::move(callback));
    }
    rdencrypt::CertificateData GetCertificateData() override
    {
        std::lock_guard lock(m_mutex);
        return {m_certificate, m_key};
    }
    void CallbackWithCertificateData(CertificateDataCallback callback) override
    {
        rdencrypt::CertificateData data;
        rdhelper::ByteBuffer result;
        {
            std::lock_guard lock(m_mutex);
            data = {m_certificate, m_key};
            result = m_revocationResult;
        }
        m_link->Run([callback, data, result, ca = GetCACertificate()] { callback(data, result.GetTuple(), ca); });
    }
    rdencrypt::Certificate GetCACertificate() override { return m_root; }
    rdencrypt::Certificate GetRootCertificate() override { return m_root; }
    void CallDelayed(uint32_t seconds, std::function<void()> function) override
    {
        if (!m_dropDelayedCalls)
            StubSecureNetwork::CallDelayed(seconds, std::move(function));
    }

private:
    LoopbackSecureNetwork(std::shared_ptr<LoopbackLink> link, uint32_t ownID, std::vector<uint32_t> additionalIDs)
        : m_link(std::move(link)), m_ownID(ownID), m_senderID(ownID), m_additionalIDs(std::move(additionalIDs))
    {
        std::sort(m_additionalIDs.begin(), m_additionalIDs.end());
    }

    std::shared_ptr<LoopbackSecureNetwork> Self()
    {
        return std::static_pointer_cast<LoopbackSecureNetwork>(shared_from_this());
    }
    // What the implementation hands this machine's destination callbacks.
    void Record(const rdencrypt::SecureNetworkData& data)
    {
        DataHandler handler;
        {
            std::lock_guard lock(m_mutex);
            if (m_recording) {
                m_delivered.push_back(data);
                m_delivered.back().ack.reset();
                m_delivered.back().network.reset();
            }
            handler = m_handler;
        }
        if (handler)
            handler(data);
    }

    std::shared_ptr<Connection> NewConnection(uint32_t remoteID, bool incoming)
    {
        std::lock_guard lock(m_mutex);
        auto connection = std::make_shared<Connection>(remoteID, m_nextConnectionNumber++, incoming);
        m_connections.push_back(connection);
        return connection;
    }

    const std::shared_ptr<LoopbackLink> m_link;
    // Parsed once: every handshake step asks for it.
    const rdencrypt::Certificate m_root = BuiltInRoot(true);
    const uint32_t m_ownID;
    std::atomic<uint32_t> m_senderID;
    std::vector<uint32_t> m_additionalIDs;
    std::atomic<bool> m_dropDelayedCalls{false};
    std::mutex m_mutex;
    std::shared_ptr<rdencrypt::CryptoKeyRSA> m_key;
    rdencrypt::Certificate m_certificate;
    rdhelper::ByteBuffer m_revocationResult;
    bool m_recording = true;
    uint32_t m_nextConnectionNumber = 1000;
    std::vector<std::shared_ptr<Connection>> m_connections;
    std::vector<rdhelper::BCommand> m_received;
    std::vector<rdencrypt::SecureNetworkData> m_delivered;
    DataHandler m_handler;
};

std::shared_ptr<LoopbackSecureNetwork> LoopbackLink::FindFront(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& weak : m_fronts)
        if (auto front = weak.lock(); front && front->OwnsID(id))
            return front;
    return nullptr;
}

// What arrives from a router: the bytes parsed in place, as a receive buffer is, whole or not at all.
inline rdhelper::BCommand ParseArrived(const rdhelper::ByteArrayTuple& bytes)
{
    rdhelper::BCommand command;
    try {
        command.DeserializeShared(bytes);
    } catch (const std::exception&) {
        return {};
    }
    // A tail or a broken entry makes it no command at all.
    if (command.GetSerializedSize() != bytes.length)
        return {};
    return command;
}

void LoopbackLink::Deliver(uint32_t from, uint32_t to, const rdhelper::BCommand& command,
                           rdencrypt::SecureNetwork::ResponseCallback callback)
{
    // The command crosses as the bytes a router carries, written once here and read in place there.
    auto self = shared_from_this();
    Run([self, from, to, bytes = command.Serialize(), callback = std::move(callback)]() mutable {
        std::shared_ptr<Front> target = self->FindFront(to);
        if (!target) {
            Outside outside;
            {
                std::lock_guard lock(self->m_mutex);
                outside = self->m_outside;
            }
            if (outside) {
                outside(from, to, ParseArrived(bytes), std::move(callback));
                return;
            }
            if (callback)
                callback(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), {});
            return;
        }
        rdhelper::BCommand command = ParseArrived(bytes);
        if (!self->Pass(from, to, command, false))
            return;
        // The answer and the callback move on rather than being copied, as they would across a router.
        auto ack = rdhelper::CRCmdAck::Create([self, from, to, callback = std::move(callback)](
                                                  rdhelper::CRCmdAck::TContent& content) mutable {
            rdhelper::BCommand answer;
            if (content.result == rdrcmd::AckResult_Success && content.payloadLength != 0)
                answer = ParseArrived({content.payloadLength, content.payload});
            const rdrcmd::AckResult result = content.result;
            self->Run([self, from, to, callback = std::move(callback), answer = std::move(answer), result]() mutable {
                if (!self->Pass(to, from, answer, true) || !callback)
                    return;
                self->Watch(answer, callback);
                if (result == rdrcmd::AckResult_Success)
                    callback({}, answer);
                else
                    callback(rdrcmd::AckResultToErrorCode(result), {});
            });
        });
        target->ReceiveCommand(command, from, ack);
    });
}

// Two machines joined inline, for runs on the caller's thread without a clock (fuzz targets,
// benchmarks, seed writers): client 100 (also 101) and server 200 (also 201), each with a fixed key.
struct LoopbackMachines {
    std::shared_ptr<LoopbackLink> link = std::make_shared<LoopbackLink>(true);
    std::shared_ptr<LoopbackSecureNetwork> client = LoopbackSecureNetwork::Create(link, 100, {101}, FixedRsaKey(1));
    std::shared_ptr<LoopbackSecureNetwork> server = LoopbackSecureNetwork::Create(link, 200, {201}, FixedRsaKey(2));

    LoopbackMachines()
    {
        client->DropDelayedCalls();
        server->DropDelayedCalls();
    }
};

} // namespace rdtest
