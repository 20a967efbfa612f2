// Hostile callers, answers and timing against the secure network front and its implementation:
// calls out of order, repeated answers, re-entrant callbacks and threads.
#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "core/RCmdErrorCategory.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "ipc/CIOService.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "network/SecureNetwork.h"
#include "platform/MonotonicClock.h"
#include "settings/Settings.h"
#include "support/DueTimers.h"
#include "support/FakeCertificateProvider.h"
#include "support/LogCapture.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/MemoryStorage.h"
#include "support/StubSecureNetwork.h"
#include "support/TestCertificates.h"
#include "support/ThreadRuns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdencrypt::CertificateData;
using rdencrypt::SecureNetwork;
using rdhelper::BCommand;
using rdtest::LoopbackLink;
using rdtest::LoopbackSecureNetwork;

constexpr uint8_t kClass = 77;

boost::asio::io_context& Service()
{
    return *rdhelper::CIOService::GetIOService();
}

BCommand Message(uint32_t value)
{
    BCommand command(1, kClass);
    command.SetParamU32(1, value);
    return command;
}

class SecureNetworkFrontHostileTest : public testing::Test {
protected:
    ~SecureNetworkFrontHostileTest() override
    {
        Settle();
        SecureNetwork::ShutdownDelayedCalls();
        rdtest::DrainService(Service());
        SecureNetwork::ResetShutdownForTesting();
        link->SetTap({});
        for (const auto& front : fronts)
            front->Close();
        rdtest::DrainService(Service());
    }

    std::shared_ptr<LoopbackSecureNetwork> Machine(uint32_t id, int keyIndex)
    {
        fronts.push_back(LoopbackSecureNetwork::Create(link, id, {}, keyIndex));
        return fronts.back();
    }

    void Settle() { ASSERT_TRUE(link->Settle()) << "the loopback link did not settle"; }
    void AdvanceSeconds(uint64_t seconds)
    {
        for (uint64_t done = 0; done < seconds; done += 10) {
            clock.Advance(10000);
            rdtest::RunDueTimers(Service());
            Settle();
        }
    }

    // Answers class-kClass messages with their parameter 1 plus one.
    static boost::signals2::connection AnswerWithSuccessor(SecureNetwork& front)
    {
        return front.RegisterBCommandCallback(kClass, [](rdencrypt::SecureNetworkData data) {
            BCommand answer(2, kClass);
            answer.SetParamU32(1, data.command.GetParamU32(1).value + 1);
            data.ack->SetResult(answer.Serialize(), rdrcmd::AckResult_Success);
        });
    }

    std::optional<boost::system::error_code> Send(SecureNetwork& from, uint32_t to, uint32_t value)
    {
        auto outcome = std::make_shared<std::optional<boost::system::error_code>>();
        from.SendBCommand(to, Message(value),
                          [outcome](const boost::system::error_code& error, const BCommand&) { *outcome = error; });
        Settle();
        return *outcome;
    }

    rdplatform::ScopedManualClock clock{0};
    rdtest::LogCapture log{rdhelper::LogLevel::Verbose};
    std::shared_ptr<LoopbackLink> link = std::make_shared<LoopbackLink>();
    std::vector<std::shared_ptr<LoopbackSecureNetwork>> fronts;
};

class SecureNetworkResetDuringHandshakeTest : public SecureNetworkFrontHostileTest {
protected:
    // The client's first send to the server, with the client's connections dropped (as when the
    // user logs out) while its handshake runs, between server hello and client handshake. Returns
    // the count of client hellos that cross the link from then on.
    std::shared_ptr<std::atomic<int>> FirstSendAcrossAReset()
    {
        registration = AnswerWithSuccessor(*server);
        auto hellos = std::make_shared<std::atomic<int>>(0);
        auto resetOnce = std::make_shared<std::atomic<bool>>(true);
        link->SetTap([client = client.get(), hellos, resetOnce](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
            *hellos += !isAnswer && command.GetType() == cmd::ClientHello;
            if (isAnswer && command.GetType() == cmd::ServerHello && resetOnce->exchange(false))
                client->ResetConnections();
            return true;
        });
        // That send may still go out over its connection: it was made before the reset.
        EXPECT_TRUE(Send(*client, 200, 1).has_value());
        EXPECT_EQ(*hellos, 1);
        *hellos = 0;
        return hellos;
    }

    std::shared_ptr<LoopbackSecureNetwork> client = Machine(100, 1);
    std::shared_ptr<LoopbackSecureNetwork> server = Machine(200, 2);
    boost::signals2::scoped_connection registration;
};

// The connection of a handshake that ran across the reset must not come back into the map: it
// would carry later sends, as if the connections had never been dropped.
TEST_F(SecureNetworkResetDuringHandshakeTest, ItsConnectionIsNotUsedAgain)
{
    auto hellos = FirstSendAcrossAReset();
    ASSERT_EQ(Send(*client, 200, 2), boost::system::error_code());
    EXPECT_EQ(*hellos, 1) << "the connection of a handshake that ran across the reset was used again";
}

// Once back in the map, that connection has no activity record, so the idle clean-up never resets
// it: unused, it stays for as long as the process runs.
TEST_F(SecureNetworkResetDuringHandshakeTest, ItsConnectionIsResetWhenIdle)
{
    auto hellos = FirstSendAcrossAReset();
    // Ten idle minutes: every connection the map knows is reset by then.
    AdvanceSeconds(600);
    ASSERT_EQ(Send(*client, 200, 2), boost::system::error_code());
    EXPECT_EQ(*hellos, 1) << "a connection idle for ten minutes was still in the map";
}

// Callbacks that change the registries, send, or shut their machine down while they are being
// dispatched.
TEST_F(SecureNetworkFrontHostileTest, CallbacksThatReenterTheFrontWhileDispatched)
{
    auto client = Machine(100, 1);
    auto server = Machine(200, 2);
    auto clientRegistration = AnswerWithSuccessor(*client);
    std::vector<std::string> seen;
    auto nested = std::make_shared<std::optional<boost::system::error_code>>();
    auto late = std::make_shared<std::vector<boost::system::error_code>>();
    boost::signals2::connection second;
    boost::signals2::connection first;
    first = server->RegisterBCommandCallback(kClass, [&](rdencrypt::SecureNetworkData data) {
        seen.push_back("first");
        first.disconnect();
        second = server->RegisterBCommandCallback(kClass, [&](rdencrypt::SecureNetworkData inner) {
            seen.push_back("second");
            server->Shutdown();
            server->Shutdown();
            inner.ack->SetResult(Message(7).Serialize(), rdrcmd::AckResult_Success);
        });
        // A delayed call that sends: the shut-down below makes it run at once, into a closed map.
        server->CallDelayed(600, [server, late] {
            static_cast<SecureNetwork&>(*server).SendBCommand(
                100, Message(9),
                [late](const boost::system::error_code& error, const BCommand&) { late->push_back(error); });
        });
        // Back to the sender, over a new connection of the server's own, from inside the dispatch.
        data.network->SendBCommand(100, Message(5), [nested](const boost::system::error_code& error,
                                                             const BCommand&) { *nested = error; });
        data.ack->SetResult(Message(6).Serialize(), rdrcmd::AckResult_Success);
    });
    EXPECT_EQ(Send(*client, 200, 1), boost::system::error_code());
    ASSERT_TRUE(nested->has_value());
    EXPECT_EQ(**nested, boost::system::error_code());
    EXPECT_EQ(Send(*client, 200, 2), boost::system::error_code());
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    // Shut down from inside its own callback: no callback runs any more, the answer came through.
    EXPECT_FALSE(second.connected());
    const auto after = Send(*client, 200, 3);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_TRUE(!after || *after) << "a message reached a machine that had shut down";
    EXPECT_EQ(*late, std::vector<boost::system::error_code>{rdencrypt::MakeSecureNetworkErrorCode(
                         rdencrypt::SecureNetworkError_CouldNotConnect)});
}

// Each answer starts the next send from inside the answer's callback, many levels deep, with the
// link running everything inline on the caller's stack.
TEST_F(SecureNetworkFrontHostileTest, SendsNestedInAnswerCallbacksManyLevelsDeep)
{
    link = std::make_shared<LoopbackLink>(true);
    auto client = Machine(100, 1);
    auto server = Machine(200, 2);
    client->DropDelayedCalls();
    server->DropDelayedCalls();
    client->SetRecording(false);
    server->SetRecording(false);
    auto registration = AnswerWithSuccessor(*server);
    constexpr uint32_t kLevels = 300;
    std::vector<uint32_t> answers;
    std::function<void(uint32_t)> next = [&](uint32_t value) {
        static_cast<SecureNetwork&>(*client).SendBCommand(
            200, Message(value), [&, value](const boost::system::error_code& error, const BCommand& answer) {
                ASSERT_FALSE(error) << error.message();
                answers.push_back(answer.GetParamU32(1).value);
                if (value < kLevels)
                    next(value + 1);
            });
    };
    next(1);
    ASSERT_EQ(answers.size(), kLevels);
    for (uint32_t i = 0; i < kLevels; ++i)
        EXPECT_EQ(answers[i], i + 2);
}

// Sends to several partners, registrations and their ends from several threads while the I/O
// thread dispatches and the connections are dropped now and then.
TEST_F(SecureNetworkFrontHostileTest, SendsAndRegistrationsFromThreadsRaceResetConnections)
{
    auto client = Machine(100, 1);
    std::vector<std::shared_ptr<LoopbackSecureNetwork>> servers;
    std::vector<boost::signals2::scoped_connection> registrations;
    for (uint32_t id : {200u, 300u, 400u}) {
        servers.push_back(Machine(id, int(id / 100)));
        servers.back()->SetRecording(false);
        registrations.emplace_back(AnswerWithSuccessor(*servers.back()));
    }
    client->SetRecording(false);
    std::atomic<bool> stop{false};
    std::thread drainer([&] {
        while (!stop)
            rdtest::DrainService(Service());
    });
    auto ended = std::make_shared<std::atomic<int>>(0);
    constexpr int kSends = 30;
    const std::vector<std::string> errors = rdtest::RunOnThreads(4, [&](int t) -> std::string {
        for (int i = 0; i < kSends; ++i) {
            if (t == 3) {
                if (i % 5 == 0)
                    client->ResetConnections();
                boost::signals2::scoped_connection extra =
                    servers[i % 3]->RegisterBCommandCallback(kClass, [](rdencrypt::SecureNetworkData) {});
                auto destination =
                    client->RegisterDestinationCallback(100, [](rdencrypt::SecureNetworkData) {});
                destination.disconnect();
            }
            static_cast<SecureNetwork&>(*client).SendBCommand(
                200 + 100 * ((t + i) % 3), Message(uint32_t(i)),
                [ended](const boost::system::error_code&, const BCommand&) { ++*ended; });
        }
        return "";
    });
    for (int i = 0; i < 100000 && ended->load() < 4 * kSends; ++i)
        std::this_thread::yield();
    stop = true;
    drainer.join();
    Settle();
    EXPECT_EQ(errors, std::vector<std::string>(4));
    EXPECT_EQ(ended->load(), 4 * kSends) << "every send reports once";
}

// A front whose plain commands (to the certificate provider) wait until the test answers them, as
// often as it likes; the current time comes at once.
class ScriptedFront : public rdtest::StubSecureNetwork {
public:
    struct Sent {
        uint32_t to;
        BCommand command;
        ResponseCallback callback;
    };

    ScriptedFront()
        : m_data{rdtest::IssueMachineCertificate(100, {}, rdtest::CachedRsaKey(1)), rdtest::CachedRsaKey(1)}
    {
    }

    uint32_t GetOwnID() override { return 100; }
    std::vector<uint32_t> GetOwnIDs() override { return {100}; }
    void RequestCurrentTime(TimeCallback callback) override { callback(rdtest::LoopbackNow()); }
    void SendBCommand(uint32_t id, const BCommand& command, ResponseCallback callback, bool) override
    {
        std::lock_guard lock(m_mutex);
        m_sent.push_back({id, command, std::move(callback)});
    }
    CertificateData GetCertificateData() override
    {
        std::lock_guard lock(m_mutex);
        return m_data;
    }
    void SetCertificateData(const CertificateData& data) override
    {
        std::lock_guard lock(m_mutex);
        m_data = data;
    }
    void CallbackWithCertificateData(CertificateDataCallback callback) override
    {
        SecureNetwork::CallbackWithCertificateData(std::move(callback), true);
    }
    rdencrypt::Certificate GetRootCertificate() override { return rdtest::BuiltInRoot(true); }

    Sent At(size_t index)
    {
        std::lock_guard lock(m_mutex);
        return m_sent.at(index);
    }
    size_t SentCount()
    {
        std::lock_guard lock(m_mutex);
        return m_sent.size();
    }
    // The sent commands hold closures that hold this front.
    void Release()
    {
        std::vector<Sent> sent;
        std::lock_guard lock(m_mutex);
        sent.swap(m_sent);
    }

private:
    std::mutex m_mutex;
    CertificateData m_data;
    std::vector<Sent> m_sent;
};

// An answer settles the revocation check it answers: a late second answer to an earlier check
// (a router that reports a time-out after the answer, a duplicate) must not decide the check that
// is under way now.
TEST(SecureNetworkProviderAnswerTest, LateAnswerToAnEarlierRevocationCheckDoesNotSettleTheCurrentOne)
{
    auto front = std::make_shared<ScriptedFront>();
    rdtest::FakeCertificateProvider provider;
    auto answer = [&](size_t index) {
        const ScriptedFront::Sent sent = front->At(index);
        ASSERT_EQ(sent.command.GetType(), cmd::RevocationCheckRequest);
        sent.callback({}, *provider.Answer(100, sent.command));
    };
    auto ready = [](std::shared_ptr<std::optional<bool>> got) {
        return [got](const CertificateData& data, const rdhelper::ByteArrayTuple& result,
                     const rdencrypt::Certificate&) { *got = data.certificate.IsValid() && result.length != 0; };
    };
    auto first = std::make_shared<std::optional<bool>>();
    front->CallbackWithCertificateData(ready(first));
    ASSERT_EQ(front->SentCount(), 1u);
    answer(0);
    ASSERT_EQ(*first, true);

    // The record is gone (stale): the next handshake asks again.
    front->SetCARevocationCheckResult({});
    auto second = std::make_shared<std::optional<bool>>();
    front->CallbackWithCertificateData(ready(second));
    ASSERT_EQ(front->SentCount(), 2u);
    // The routers report the first command as timed out after all.
    front->At(0).callback(rdrcmd::MakeErrorCode(rdrcmd::Error_Timeout), BCommand());
    EXPECT_FALSE(second->has_value()) << "a stale answer decided the current check";
    answer(1);
    EXPECT_EQ(*second, true);
    front->Release();
}

// The same for certificate requests: a late second answer to a request that was settled long ago
// must not bring back a certificate the machine has since discarded (revoked, say).
TEST(SecureNetworkProviderAnswerTest, LateAnswerToAnEarlierCertificateRequestRestoresNothing)
{
    auto front = std::make_shared<ScriptedFront>();
    rdtest::FakeCertificateProvider provider;
    front->SetCertificateData({rdencrypt::Certificate(), rdtest::CachedRsaKey(1)});
    auto issued = std::make_shared<std::optional<bool>>();
    front->RequestNewCertificate([issued](bool result) { *issued = result; });
    ASSERT_EQ(front->SentCount(), 1u);
    const ScriptedFront::Sent request = front->At(0);
    ASSERT_EQ(request.command.GetType(), cmd::CertificateRequest);
    const BCommand answer = *provider.Answer(100, request.command);
    request.callback({}, answer);
    ASSERT_EQ(*issued, true);

    front->SetCertificateData({});
    request.callback({}, answer);
    EXPECT_FALSE(front->GetCertificateData().certificate.IsValid()) << "a settled request stored its answer again";
    front->Release();
}

class NoRouter : public rdnetwork::ISecureNetworkRouter {
public:
    void SendRouterCommand(uint32_t, uint32_t, const BCommand&, ResponseCallback) override { }
    void RequestRouterTime(TimeCallback) override { }
    std::vector<uint32_t> GetAdditionalIDs() override { return {}; }
};

// The certificate and its key are saved as a pair: when two threads store different pairs at
// once, the settings must end with the pair the front holds, not the certificate of one and the
// key of the other (which the next start would load and sign every hello with in vain).
TEST(SecureNetworkCertificateStorageTest, PairsStoredFromTwoThreadsStayTogether)
{
    auto settings = std::make_shared<rdnetwork::MachineSettings>();
    // What the next start loads.
    auto storage = std::make_shared<rdtest::MemoryStorage>(rdhelper::StorageInterface::ScopeAnyUser);
    settings->SetStorage(storage);
    settings->SetProperty(rdhelper::Settings::kClientID, int32_t(100), false, rdhelper::ChangedByLogic);
    auto front = std::make_shared<rdnetwork::SecureNetwork>(settings, std::make_shared<NoRouter>(),
                                                            SecureNetwork::CreateState());
    const CertificateData pairs[2] = {
        {rdtest::IssueMachineCertificate(100, {}, rdtest::CachedRsaKey(1)), rdtest::CachedRsaKey(1)},
        {rdtest::IssueMachineCertificate(100, {}, rdtest::CachedRsaKey(2)), rdtest::CachedRsaKey(2)},
    };
    auto bytes = [](const rdhelper::ByteBuffer& buffer) {
        const rdhelper::ByteArrayTuple tuple = buffer.GetTuple();
        return std::string(reinterpret_cast<const char*>(tuple.data.get()), tuple.length);
    };
    auto stored = [&](const wchar_t* key) {
        const rdhelper::ByteArrayTuple tuple = settings->GetByteArray(key);
        const rdtest::MemoryStorage::Entry* entry = storage->Find(key);
        const auto* saved = entry ? std::get_if<rdhelper::ByteArrayTuple>(&entry->value) : nullptr;
        if (!saved || !(*saved == tuple))
            return std::string("not saved as held");
        return std::string(reinterpret_cast<const char*>(tuple.data.get()), tuple.length);
    };
    int torn = 0;
    for (int round = 0; round < 100 && torn == 0; ++round) {
        rdtest::RunOnThreads(2, [&](int t) -> std::string {
            for (int i = 0; i < 3; ++i)
                front->SetCertificateData(pairs[(t + i) % 2]);
            return "";
        });
        const CertificateData held = front->GetCertificateData();
        torn += stored(rdnetwork::SecureNetwork::kCertificateKey) != bytes(held.certificate.Serialize()) ||
                stored(rdnetwork::SecureNetwork::kPrivateKeyKey) != bytes(held.privateKey->ExportFullKey());
    }
    EXPECT_EQ(torn, 0) << "the settings hold another pair than the front";
    front->Shutdown();
    SecureNetwork::ResetShutdownForTesting();
}

} // namespace
