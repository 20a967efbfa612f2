/*
 * Runs whole secure network fronts against each other in one process and checks what they send,
 * store, log and report. Each machine is a front over in-memory settings and a router; the routers
 * share one link, which posts every delivery to the common I/O service and passes it to the target
 * front or to a fake certificate provider. Answers travel back through the link to the sender's
 * callback. A test starts an operation, settles the link, and only then looks at results, counts
 * and log lines. Teardown shuts the fronts down before the link lets go of its callbacks, because
 * fronts, routers and link refer to each other.
 */
#include "network/SecureNetwork.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkData.h"
#include "crypto/SecureNetworkErrorCategory.h"
#include "crypto/SecureNetworkImplementation.h"
#include "ipc/CIOService.h"
#include "network/ISecureNetworkRouter.h"
#include "network/MachineSettings.h"
#include "platform/MonotonicClock.h"
#include "settings/Settings.h"
#include "support/DueTimers.h"
#include "support/FakeCertificateProvider.h"
#include "support/FakeSecureService.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/MemoryStorage.h"
#include "support/TestCertificates.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace rdencrypt;
using rdhelper::BCommand;
using rdtest::FakeCertificateProvider;
namespace Commands = rdhelper::SecureNetworkCommands;
using Front = rdnetwork::SecureNetwork;

// Class of the messages the tests send each other. The registration in AnswerWithSuccessor is made
// for this class, so Message and the answer must carry the same number.
constexpr uint8_t kFrontClass = 77;
constexpr uint32_t kCallerID = 100;
constexpr uint32_t kCalleeID = 200;

boost::asio::io_context& FrontService()
{
    return *rdhelper::CIOService::GetIOService();
}

// The routers between the test machines and the certificate provider, all on the I/O service
// thread. A tap may swallow commands, whose answers then never come; commands to the provider can
// be held back and let go later.
class RouterLink : public std::enable_shared_from_this<RouterLink> {
public:
    using Callback = rdnetwork::ISecureNetworkRouter::ResponseCallback;
    using Tap = std::function<bool(uint32_t from, uint32_t to, const BCommand& command)>;

    // One front may be attached under several IDs. The link holds it weakly, so a front that is
    // gone counts as no route instead of being kept alive by the map.
    void Attach(uint32_t id, const std::shared_ptr<Front>& front)
    {
        std::lock_guard lock(m_mutex);
        m_fronts[id] = front;
    }
    void SetTap(Tap tap)
    {
        std::lock_guard lock(m_mutex);
        m_tap = std::move(tap);
    }
    // Held commands are taken out under the lock and posted after it is released. Each then passes
    // through Arrive from the start, so a tap that let it through before it was held is asked
    // about it a second time.
    void HoldProvider(bool hold)
    {
        std::deque<std::function<void()>> released;
        {
            std::lock_guard lock(m_mutex);
            m_holdProvider = hold;
            if (!hold)
                released.swap(m_held);
        }
        for (auto& function : released)
            Run(std::move(function));
    }

    // The command and callback are captured by value because the caller's reference may be gone
    // when the handler runs. Posting also means that a sender's callback is not entered from
    // within its own SendRouterCommand call.
    void Deliver(uint32_t from, uint32_t to, const BCommand& command, Callback callback)
    {
        Run([self = shared_from_this(), from, to, command, callback]() { self->Arrive(from, to, command, callback); });
    }

    // The count goes up before posting and comes down only after the function has returned. A
    // function that posts a follow-up therefore raises it from 1 to 2 before its own step is taken
    // off, and the count does not touch zero in the middle of a chain. The handler captures a
    // plain this, so somebody must keep the link alive until it has run: Deliver's function does
    // so itself, otherwise the fixture does.
    void Run(std::function<void()> function)
    {
        ++m_pending;
        boost::asio::post(FrontService(), [this, function = std::move(function)] {
            function();
            --m_pending;
        });
    }
    // Counts posted steps that have not finished. Held and swallowed commands are not among them,
    // since the step that put them aside has ended; a test can thus settle while an answer is
    // still outstanding.
    int Pending() const { return m_pending; }
    // Lets go of what the link holds: the callbacks hold fronts, which hold the link.
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_swallowed.clear();
        m_held.clear();
        m_fronts.clear();
    }

    FakeCertificateProvider provider;
    // When set, the provider's end of the secure channel: the records of the channel to the
    // provider go to it, and it answers what is asked over the channel.
    std::shared_ptr<rdtest::FakeSecureService> secureProvider;

private:
    // The order matters: first the tap, then the hold on the provider, then the lookup of the
    // target. All three happen under the lock, while the provider and the fronts are called
    // without it, because they may send again through this link.
    void Arrive(uint32_t from, uint32_t to, const BCommand& command, const Callback& callback)
    {
        std::shared_ptr<Front> target;
        {
            std::lock_guard lock(m_mutex);
            // The tap runs with the mutex held, which is not recursive, so a tap must not call
            // SetTap, Attach, HoldProvider or Clear. It sees commands to the provider as well as
            // those between machines.
            if (m_tap && !m_tap(from, to, command)) {
                m_swallowed.push_back(callback);
                return;
            }
            if (to == FakeCertificateProvider::kID && m_holdProvider) {
                // The stored function owns the link that stores it. This cycle lasts until
                // HoldProvider(false) or Clear empties the queue.
                m_held.push_back([self = shared_from_this(), from, to, command, callback] {
                    self->Arrive(from, to, command, callback);
                });
                return;
            }
            // An unknown ID and a front that has been destroyed both leave the target null and end
            // in the no-route error below.
            auto found = m_fronts.find(to);
            if (found != m_fronts.end())
                target = found->second.lock();
        }
        if (to == FakeCertificateProvider::kID) {
            // Only channel records go to the secure provider, and only when one is set. Everything
            // else, and all of it without a secure provider, goes to the plain one. Either may
            // give no answer, which the sender sees as Error_NotHandled.
            std::optional<BCommand> answer = secureProvider && rdtest::FakeSecureService::IsChannelRecord(command)
                                                 ? secureProvider->Answer(from, command)
                                                 : provider.Answer(from, command);
            if (callback)
                Run([callback, answer] {
                    if (answer)
                        callback({}, *answer);
                    else
                        callback(rdrcmd::MakeErrorCode(rdrcmd::Error_NotHandled), BCommand());
                });
            return;
        }
        // The callback can be called directly here: this is already a posted step and the lock has
        // been released.
        if (!target) {
            if (callback)
                callback(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), BCommand());
            return;
        }
        auto self = shared_from_this();
        // Turns the target's acknowledgement into the sender's response. The answer is built while
        // the content is at hand and posted as a value. A success without payload gives a default
        // command, and any other result is mapped to an error code with an empty command.
        auto ack = rdhelper::CRCmdAck::Create([self, callback](rdhelper::CRCmdAck::TContent& content) {
            if (!callback)
                return;
            const rdrcmd::AckResult result = content.result;
            BCommand answer;
            if (result == rdrcmd::AckResult_Success && content.payloadLength != 0)
                answer = BCommand::FromBuffer({content.payloadLength, content.payload});
            self->Run([callback, result, answer] {
                if (result == rdrcmd::AckResult_Success)
                    callback({}, answer);
                else
                    callback(rdrcmd::AckResultToErrorCode(result), BCommand());
            });
        });
        // The receiving ID comes before the sending one here, the reverse of the order used by
        // Deliver and Arrive.
        target->ReceiveCommand(command, to, from, ack);
    }

    // Atomic because it is raised on whichever thread posts, lowered in the handler and read by
    // Settle without the mutex.
    std::atomic<int> m_pending{0};
    // Guards the routes, the tap, the hold flag and both queues. The two providers are used
    // outside it.
    std::mutex m_mutex;
    std::map<uint32_t, std::weak_ptr<Front>> m_fronts;
    Tap m_tap;
    bool m_holdProvider = false;
    std::deque<std::function<void()>> m_held;
    // Kept uncalled: the sender still waits.
    std::vector<Callback> m_swallowed;
};

// Each machine has a router of its own, and all of them feed the same link. The ID list has its
// own mutex because a test changes it while the front may read it on another thread.
class TestRouter : public rdnetwork::ISecureNetworkRouter {
public:
    TestRouter(std::shared_ptr<RouterLink> link, std::vector<uint32_t> additionalIDs)
        : m_link(std::move(link)), m_additionalIDs(std::move(additionalIDs))
    {
    }
    void SendRouterCommand(uint32_t senderID, uint32_t destinationID, const BCommand& command,
                           ResponseCallback callback) override
    {
        m_link->Deliver(senderID, destinationID, command, std::move(callback));
    }
    // Answered through Run, so that the time request counts as pending and Settle waits for its
    // callback.
    void RequestRouterTime(TimeCallback callback) override
    {
        m_link->Run([callback] { callback(rdtest::LoopbackNow()); });
    }
    std::vector<uint32_t> GetAdditionalIDs() override
    {
        std::lock_guard lock(m_mutex);
        return m_additionalIDs;
    }
    // Changes only what the front is told about its IDs. The routes in the link stay as AddMachine
    // made them, so an ID given up here is still delivered to this front.
    void SetAdditionalIDs(std::vector<uint32_t> ids)
    {
        std::lock_guard lock(m_mutex);
        m_additionalIDs = std::move(ids);
    }

private:
    const std::shared_ptr<RouterLink> m_link;
    std::mutex m_mutex;
    std::vector<uint32_t> m_additionalIDs;
};

// Keeps every part of a test machine within reach, so that a test can inspect the storage or
// settings and change the router's IDs while the front is running.
struct Machine {
    std::shared_ptr<rdtest::MemoryStorage> storage;
    std::shared_ptr<rdnetwork::MachineSettings> settings;
    std::shared_ptr<TestRouter> router;
    std::shared_ptr<Front> front;
};

// Waits on the test thread for a callback that the I/O thread calls.
template <class T>
struct FrontOutcome {
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    auto Setter() const
    {
        return [value = value](const T& v) { *value = v; };
    }
};

// What a send's callback received. The default value carries no error, so it looks like a success
// with an empty answer.
struct SendOutcome {
    boost::system::error_code error;
    BCommand answer;
};

class SecureNetworkFrontTest : public testing::Test {
protected:
    // Done in the destructor body because the link, the log capture and the clock are destroyed
    // only after it.
    ~SecureNetworkFrontTest() override { DropMachines(); }

    // The delayed calls are shut down for the whole process: cleared again for what follows.
    void DropMachines()
    {
        // Finishes the running work first. Shutdown can end waiting sends, whose callbacks are
        // then run by the second Settle, before the process-wide state is reset. The link is
        // cleared before the machines so that no stored callback keeps a front alive, and the last
        // drain takes up whatever the destruction may still have posted.
        Settle();
        for (auto& machine : machines)
            machine.front->Shutdown();
        Settle();
        SecureNetwork::ResetShutdownForTesting();
        link->Clear();
        machines.clear();
        rdtest::DrainService(FrontService());
    }

    // A machine without a certificate. With a key index it holds that cached key pair already
    // (generating one is slow); without, it makes its own.
    Machine& AddMachine(uint32_t id, std::vector<uint32_t> additionalIDs, std::optional<int> keyIndex)
    {
        Machine machine;
        machine.storage = std::make_shared<rdtest::MemoryStorage>(rdhelper::StorageInterface::ScopeAnyUser);
        machine.settings = std::make_shared<rdnetwork::MachineSettings>();
        machine.settings->SetStorage(machine.storage);
        machine.settings->SetProperty(rdhelper::Settings::kClientID, int32_t(id), false, rdhelper::ChangedByLogic);
        machine.settings->SetProperty(L"UseTestMasterKeys", true, false, rdhelper::ChangedByLogic);
        machine.router = std::make_shared<TestRouter>(link, std::move(additionalIDs));
        // The settings have their storage, ID and key option before the front is built on them,
        // since a front takes its stored certificate data from the settings it is given.
        machine.front = std::make_shared<Front>(machine.settings, machine.router, Front::CreateState());
        // An empty certificate together with a key: the machine still has to request a
        // certificate, but the key pair it is issued for is known to the test and can be compared
        // later.
        if (keyIndex)
            machine.front->SetCertificateData({Certificate(), rdtest::CachedRsaKey(*keyIndex)});
        // The front is reachable under its own ID and each additional one. With ID 200 and {201},
        // a command to either number arrives at the same front.
        link->Attach(id, machine.front);
        for (uint32_t extra : machine.router->GetAdditionalIDs())
            link->Attach(extra, machine.front);
        machines.push_back(machine);
        return machines.back();
    }

    // Drains until no step of the link is pending, as a drained handler may post another. The
    // bound turns an endless exchange into a failure. FAIL returns from this function only, so the
    // calling test goes on.
    void Settle()
    {
        for (int i = 0; i < 100000; ++i) {
            rdtest::DrainService(FrontService());
            if (link->Pending() == 0)
                return;
        }
        FAIL() << "the router link did not settle";
    }

    SendOutcome Send(Front& from, uint32_t to, const BCommand& command)
    {
        // Shared with the callback, so that one arriving after this function has returned still
        // writes to live memory.
        auto outcome = std::make_shared<std::optional<SendOutcome>>();
        from.SendBCommand(to, command, [outcome](const boost::system::error_code& error, const BCommand& answer) {
            *outcome = SendOutcome{error, answer};
        });
        Settle();
        // Needed because the fallback value below has no error: without this check, a send that
        // never ended would pass as a success.
        EXPECT_TRUE(outcome->has_value()) << "the send did not end";
        return outcome->value_or(SendOutcome{});
    }

    // False can mean a refused request or a callback that never came; the expectation on has_value
    // tells the two apart.
    bool RequestCertificate(Front& front)
    {
        auto result = std::make_shared<std::optional<bool>>();
        front.RequestNewCertificate([result](bool r) { *result = r; });
        Settle();
        EXPECT_TRUE(result->has_value());
        return result->value_or(false);
    }

    // Answers class-kClass messages with their parameter 1 plus one.
    static boost::signals2::connection AnswerWithSuccessor(Front& front, std::vector<SecureNetworkData>* received)
    {
        // The callback writes through the given pointer, so the vector must outlive the last
        // message the front delivers. A value of 41 in parameter 1 is answered with 42.
        return front.RegisterBCommandCallback(kFrontClass, [received](SecureNetworkData data) {
            BCommand answer(2, kFrontClass);
            answer.SetParamU32(1, data.command.GetParamU32(1).value + 1);
            data.ack->SetResult(answer.Serialize(), rdrcmd::AckResult_Success);
            // Cleared before the data is recorded, so that the copy in the vector holds on to
            // neither the acknowledgement nor the front.
            data.ack.reset();
            data.network.reset();
            received->push_back(data);
        });
    }

    static BCommand Message(uint32_t value)
    {
        BCommand command(1, kFrontClass);
        command.SetParamU32(1, value);
        return command;
    }

    bool Logged(const std::string& text) const { return log.Text().find(text) != std::string::npos; }

    // Declared before the link and the machines, so the clock and the log capture are destroyed
    // after them.
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{rdhelper::LogLevel::Verbose};
    // A test may replace the link, but only after DropMachines: existing routers keep the link
    // they were made with.
    std::shared_ptr<RouterLink> link = std::make_shared<RouterLink>();
    // A deque because tests hold a Machine reference while adding the next one. Adding at the end
    // of a deque leaves such references valid, where a vector might move its elements.
    std::deque<Machine> machines;
};

TEST_F(SecureNetworkFrontTest, FreshMachineGetsCertificateAndRecordAndReachesTheOtherMachinesCallback)
{
    // The only machine here without a prepared key, so this send also covers the generation of a
    // key pair.
    Machine& caller = AddMachine(kCallerID, {101}, std::nullopt);
    Machine& callee = AddMachine(kCalleeID, {201}, 2);
    std::vector<SecureNetworkData> received;
    auto registration = AnswerWithSuccessor(*callee.front, &received);

    const SendOutcome outcome = Send(*caller.front, kCalleeID, Message(41));
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.answer.GetParamU32(1).value, 42u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].senderID, kCallerID);
    EXPECT_EQ(received[0].destinationID, kCalleeID);
    EXPECT_EQ(received[0].command.GetParamU32(1).value, 41u);

    // Each machine asked once for a certificate and once for a record.
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 2);
    EXPECT_EQ(link->provider.Count(Commands::RevocationCheckRequest), 2);
    const CertificateData own = caller.front->GetCertificateData();
    ASSERT_TRUE(own.privateKey);
    const CertificateMachine certificate(own.certificate);
    ASSERT_TRUE(certificate.IsValid());
    EXPECT_EQ(certificate.GetHalvornID().value, kCallerID);
    EXPECT_EQ(certificate.GetProviderIDs().value, std::vector<uint32_t>{101});
    // Checks the signature against the provider's CA and the binding to machine 100 with
    // additional ID 101.
    EXPECT_TRUE(CertificateVerifier::Verify(certificate, link->provider.CACertificate(),
                                            std::make_shared<CertificateValidatorMachine>(kCallerID,
                                                                                          std::vector<uint32_t>{101})));
    EXPECT_FALSE(caller.front->GetCARevocationCheckResult().empty());
    EXPECT_EQ(caller.front->GetCACertificate().Serialize(), link->provider.CACertificate().Serialize());

    // Both halves are in the machine settings, the key through the encrypted path only.
    const rdtest::MemoryStorage::Entry* key = caller.storage->Find(Front::kPrivateKeyKey);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->encrypted);
    const rdtest::MemoryStorage::Entry* stored = caller.storage->Find(Front::kCertificateKey);
    ASSERT_TRUE(stored);
    // The next start of the machine loads them again.
    auto settings = std::make_shared<rdnetwork::MachineSettings>();
    // Fresh settings filled from the caller's storage, so the comparison below covers what was
    // written and not what the first front has in memory.
    ASSERT_TRUE(settings->LoadFromStorage(caller.storage, {}));
    auto reloaded = std::make_shared<Front>(settings, caller.router, Front::CreateState());
    const CertificateData loaded = reloaded->GetCertificateData();
    EXPECT_EQ(loaded.certificate.Serialize(), own.certificate.Serialize());
    ASSERT_TRUE(loaded.privateKey);
    EXPECT_EQ(loaded.privateKey->ExportFullKey(), own.privateKey->ExportFullKey());

    // The connection stays: a second message needs nothing of the provider.
    EXPECT_EQ(Send(*caller.front, kCalleeID, Message(1)).answer.GetParamU32(1).value, 2u);
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 2);
    EXPECT_EQ(link->provider.Count(Commands::RevocationCheckRequest), 2);
}

TEST_F(SecureNetworkFrontTest, ConcurrentRequestsShareOneCertificateRequest)
{
    Machine& machine = AddMachine(kCallerID, {}, 1);
    // With the provider held, the first request cannot be answered before the second is made.
    // Settle still returns, because held commands are not pending.
    link->HoldProvider(true);
    std::vector<bool> results;
    std::mutex mutex;
    for (int i = 0; i < 2; ++i)
        machine.front->RequestNewCertificate([&](bool result) {
            // The callbacks may run on the I/O thread, hence the lock around the shared vector.
            std::lock_guard lock(mutex);
            results.push_back(result);
        });
    Settle();
    EXPECT_TRUE(results.empty());
    link->HoldProvider(false);
    Settle();
    EXPECT_EQ(results, (std::vector<bool>{true, true}));
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 1);

    // With a valid certificate nothing is sent; after the shut-down the answer is false.
    EXPECT_TRUE(RequestCertificate(*machine.front));
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 1);
    machine.front->Shutdown();
    // Without its certificate the front cannot answer true merely because it has a valid one, so
    // the false below comes from the shut-down.
    machine.front->SetCertificateData({});
    EXPECT_FALSE(RequestCertificate(*machine.front));
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 1);
}

TEST_F(SecureNetworkFrontTest, RevocationAnswersDiscardTheKeyOnlyForRevokedOrUnknown)
{
    Machine& machine = AddMachine(kCallerID, {}, 1);
    ASSERT_TRUE(RequestCertificate(*machine.front));
    const CertificateData issued = machine.front->GetCertificateData();
    // The callback's result does not say whether the certificate passed: value 1 gives true and
    // still costs the machine its key and certificate. Values 0 and 5 give false and leave them in
    // place. Value 3 comes first, so the CA certificate and check result it stores must be gone
    // again after the next round.
    const struct {
        uint32_t value;
        bool result;
        bool discarded;
    } cases[] = {{3, true, false}, {1, true, true}, {2, true, true}, {4, true, true}, {0, false, false},
                 {5, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // An earlier round may have discarded the key and certificate, so each one starts from the
        // issued pair.
        machine.front->SetCertificateData(issued);
        link->provider.QueueRevocationResults({c.value});
        auto result = std::make_shared<std::optional<bool>>();
        machine.front->GetState()->implementation->RequestRevocationCheck(machine.front, issued.certificate,
                                                                          [result](bool r) { *result = r; });
        Settle();
        EXPECT_EQ(*result, c.result);
        const CertificateData now = machine.front->GetCertificateData();
        EXPECT_EQ(!now.privateKey && !now.certificate.IsValid(), c.discarded);
        EXPECT_EQ(machine.front->GetCACertificate().IsValid(), c.value == 3);
        EXPECT_EQ(machine.front->GetCARevocationCheckResult().empty(), c.value != 3);
    }
}

TEST_F(SecureNetworkFrontTest, RevokedCertificateIsReplacedBeforeTheHandshake)
{
    Machine& caller = AddMachine(kCallerID, {}, 1);
    Machine& callee = AddMachine(kCalleeID, {}, 2);
    std::vector<SecureNetworkData> received;
    auto registration = AnswerWithSuccessor(*callee.front, &received);
    ASSERT_TRUE(RequestCertificate(*caller.front));
    // The first check finds it revoked: the machine makes a new key pair and certificate.
    link->provider.QueueRevocationResults({1});
    const SendOutcome outcome = Send(*caller.front, kCalleeID, Message(5));
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    // One request by the caller before the send, one for its replacement and one by the callee
    // make three.
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 3);
    EXPECT_NE(caller.front->GetCertificateData().privateKey, rdtest::CachedRsaKey(1));
}

TEST_F(SecureNetworkFrontTest, RecordThatNeverPassesEndsInEmptyDataAfterTwoChecks)
{
    Machine& machine = AddMachine(kCallerID, {}, 1);
    link->provider.SetValidUntil("20300601T120400"); // ends within the 300-second margin
    auto delivered = std::make_shared<std::optional<bool>>();
    machine.front->CallbackWithCertificateData(
        [delivered](const CertificateData& data, const rdhelper::ByteArrayTuple& result, const Certificate&) {
            *delivered = data.certificate.IsValid() && !result.empty();
        });
    Settle();
    // The comparison is with an optional: a callback that never came would leave it empty, which
    // does not equal false. The caller thus gets empty data, not silence.
    EXPECT_EQ(*delivered, false);
    EXPECT_EQ(link->provider.Count(Commands::RevocationCheckRequest), 2);

    // Two minutes later than the first end, which is enough to clear the margin. The variable
    // still holds false from the first part, so true can only come from a new call.
    link->provider.SetValidUntil("20300601T120600");
    machine.front->CallbackWithCertificateData(
        [delivered](const CertificateData& data, const rdhelper::ByteArrayTuple& result, const Certificate&) {
            *delivered = data.certificate.IsValid() && !result.empty();
        });
    Settle();
    EXPECT_EQ(*delivered, true);
}

TEST_F(SecureNetworkFrontTest, NewAdditionalIDGetsANewCertificate)
{
    Machine& machine = AddMachine(kCallerID, {101}, 1);
    ASSERT_TRUE(RequestCertificate(*machine.front));
    // Asking for the certificate data is what makes the front compare its IDs with those in the
    // certificate; the lambda returns the IDs of the certificate it is then given.
    auto ids = [&] {
        auto result = std::make_shared<std::vector<uint32_t>>();
        machine.front->CallbackWithCertificateData(
            [result](const CertificateData& data, const rdhelper::ByteArrayTuple&, const Certificate&) {
                const CertificateMachine certificate(data.certificate);
                *result = certificate.GetProviderIDs().value;
            });
        Settle();
        return *result;
    };
    // An ID the machine no longer has changes nothing; a new one does.
    machine.router->SetAdditionalIDs({});
    // The router now reports no additional ID, yet the certificate still names 101 and the count
    // stays at 1. With {101, 102} below, 102 is not covered, so a second request follows.
    EXPECT_EQ(ids(), std::vector<uint32_t>{101});
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 1);
    machine.router->SetAdditionalIDs({101, 102});
    EXPECT_EQ(ids(), (std::vector<uint32_t>{101, 102}));
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 2);
    EXPECT_TRUE(Logged("requesting new certificate, halvornids changed"));
}

TEST_F(SecureNetworkFrontTest, IssuedCertificateIsStoredOnlyWhenItBindsOurKeyAndIDs)
{
    using Edit = FakeCertificateProvider::Edit;
    // Builds an edit that puts the given certificate in place of the issued one, in parameter 2 of
    // the provider's answer. The certificate is captured by value, as the edit runs long after
    // this call.
    auto replaceCertificate = [](Certificate certificate) -> Edit {
        return [certificate](BCommand& answer) { answer.SetParamByteBuffer(2, certificate.Serialize(), true); };
    };
    // Where caKnown is set, the front is given the CA certificate before it asks. The self-signed
    // case needs it: ID and key are the machine's own there, and only the CA's signature is
    // lacking. The remaining cases must be refused without a CA certificate having been set.
    const struct {
        const char* name;
        Edit edit;
        bool caKnown;
    } cases[] = {
        {"other key", replaceCertificate(rdtest::IssueMachineCertificate(kCallerID, {}, rdtest::CachedRsaKey(3))),
         false},
        {"other ID", replaceCertificate(rdtest::IssueMachineCertificate(999, {}, rdtest::CachedRsaKey(1))), false},
        {"extra ID", replaceCertificate(rdtest::IssueMachineCertificate(kCallerID, {7}, rdtest::CachedRsaKey(1))),
         false},
        {"tampered after signing",
         [](BCommand& answer) {
             const Certificate edited = rdtest::Edited(Certificate(answer.GetParamByteBuffer(2)), [](BCommand& c) {
                 c.SetParamU32(Certificate::ParamProviderIDs, 5);
             });
             answer.SetParamByteBuffer(2, edited.Serialize(), true);
         },
         true},
        {"self-signed only",
         replaceCertificate(CertificateCreatorMachine(kCallerID, {}).Create(true, rdtest::CachedRsaKey(1)).certificate),
         true},
        {"unparsable", [](BCommand& answer) { answer.SetParam(2, "\x12\x01", 2); }, false},
        {"missing", [](BCommand& answer) { answer.SetEmptyParam(2); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old machines go first, while their link still exists. The new link must be in place
        // before AddMachine, which hands it to the router, and it brings a new provider whose
        // counts start at zero, so 2 is expected in every case.
        DropMachines();
        link = std::make_shared<RouterLink>();
        Machine& machine = AddMachine(kCallerID, {}, 1);
        if (c.caKnown)
            machine.front->SetCACertificate(link->provider.CACertificate());
        link->provider.SetAnswerEdit(Commands::CertificateAnswer, c.edit);
        EXPECT_FALSE(RequestCertificate(*machine.front));
        EXPECT_FALSE(machine.front->GetCertificateData().certificate.IsValid());
        // Refused like an invalid answer: asked once more, then given up.
        EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 2);
        EXPECT_TRUE(Logged("SecureNetworkImplementation::ReceivedNewCertificate(): Invalid response"));
    }
}

TEST_F(SecureNetworkFrontTest, SignErrorEmptiesTheCertificateAndAsksOnceMore)
{
    Machine& machine = AddMachine(kCallerID, {}, 1);
    // Two errors use up both the request and its repetition, giving false at a count of 2. The
    // single error queued further down hits only the first of two more requests, so the second
    // succeeds and the count ends at 4.
    link->provider.QueueIssueResults({2, 2});
    EXPECT_FALSE(RequestCertificate(*machine.front));
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 2);
    EXPECT_TRUE(Logged("SecureNetworkImplementation::ReceivedNewCertificate: Received sign error: 2"));
    // The key stays for the next attempt, which succeeds.
    EXPECT_EQ(machine.front->GetCertificateData().privateKey, rdtest::CachedRsaKey(1));
    link->provider.QueueIssueResults({2});
    EXPECT_TRUE(RequestCertificate(*machine.front));
    EXPECT_EQ(link->provider.Count(Commands::CertificateRequest), 4);
}

TEST_F(SecureNetworkFrontTest, MessageForAnIDThatIsNotOursReachesNoClassCallback)
{
    Machine& caller = AddMachine(kCallerID, {}, 1);
    // Both additional IDs are attached to the link here, so 202 goes on being routed to this front
    // after its router stops naming it.
    Machine& callee = AddMachine(kCalleeID, {201, 202}, 2);
    std::vector<SecureNetworkData> received;
    auto registration = AnswerWithSuccessor(*callee.front, &received);
    std::vector<SecureNetworkData> forDestination;
    auto destination = callee.front->RegisterDestinationCallback(201, [&](SecureNetworkData data) {
        data.ack.reset();
        data.network.reset();
        forDestination.push_back(data);
    });
    // The positive case: a message to an additional ID reaches both the class callback and the one
    // registered for 201.
    EXPECT_EQ(Send(*caller.front, 201, Message(1)).answer.GetParamU32(1).value, 2u);
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(forDestination.size(), 1u);

    // The callee gives up 202 after the handshake; the caller still counts it as reachable.
    callee.router->SetAdditionalIDs({201});
    EXPECT_EQ(Send(*caller.front, 202, Message(1)).error,
              MakeSecureNetworkErrorCode(SecureNetworkError_InvalidResponse));
    EXPECT_EQ(received.size(), 1u);

    // The dispatcher checks as well, for whatever hands it data.
    auto answered = std::make_shared<BCommand>();
    // Built by hand and passed straight to the dispatcher, without a connection or the link, so
    // only the dispatcher's own check of the destination can stop it.
    SecureNetworkData data;
    data.senderID = kCallerID;
    data.destinationID = 202;
    data.command = Message(1);
    data.network = callee.front;
    data.ack = rdhelper::CRCmdAck::Create([answered](rdhelper::CRCmdAck::TContent& content) {
        *answered = BCommand::FromBuffer({content.payloadLength, content.payload});
    });
    callee.front->DispatchSecureNetworkData(data);
    data.ack.reset();
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(forDestination.size(), 1u);
    EXPECT_EQ(answered->GetType(), Commands::SecureNetworkError);
    // No reset is requested: the destination is wrong, not the connection. A packet for an unknown
    // connection carries 1 in this parameter.
    EXPECT_EQ(answered->GetParamU8(Commands::ErrorParam::ResetFlag).value, 0);
    EXPECT_EQ(answered->GetParamU32(Commands::ErrorParam::ErrorCode).value,
              uint32_t(SecureNetworkError_InvalidParameters));
    EXPECT_TRUE(Logged("SecureNetworkImplementation::DispatchSecureNetworkData: message from 100 for 202"));
}

TEST_F(SecureNetworkFrontTest, MessageToAnOwnIDTravelsWithoutTheRouters)
{
    Machine& machine = AddMachine(kCallerID, {101}, 1);
    std::vector<SecureNetworkData> received;
    auto registration = AnswerWithSuccessor(*machine.front, &received);
    // Both registries: the class callbacks come first.
    std::vector<size_t> seenByDestination;
    // Records how many messages the class callback had already received. The expected 1 shows that
    // it ran first; a 0 would mean the opposite order.
    auto destination = machine.front->RegisterDestinationCallback(
        101, [&](SecureNetworkData) { seenByDestination.push_back(received.size()); });
    int routed = 0;
    // Counts commands that go to anyone but the provider, since the machine may still have to
    // obtain a certificate. Returning true lets each command through.
    link->SetTap([&](uint32_t, uint32_t to, const BCommand&) {
        routed += to != FakeCertificateProvider::kID;
        return true;
    });
    const SendOutcome outcome = Send(*machine.front, 101, Message(7));
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.answer.GetParamU32(1).value, 8u);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].senderID, kCallerID);
    EXPECT_EQ(received[0].destinationID, 101u);
    EXPECT_EQ(seenByDestination, std::vector<size_t>{1});
    EXPECT_EQ(routed, 0);
}

TEST_F(SecureNetworkFrontTest, LoggingOutDropsTheConnections)
{
    Machine& caller = AddMachine(kCallerID, {}, 1);
    Machine& callee = AddMachine(kCalleeID, {}, 2);
    std::vector<SecureNetworkData> received;
    auto registration = AnswerWithSuccessor(*callee.front, &received);
    int hellos = 0;
    // Each new handshake begins with a ClientHello, so their number tells how many connections
    // were opened.
    link->SetTap([&](uint32_t, uint32_t, const BCommand& command) {
        hellos += command.GetType() == Commands::ClientHello;
        return true;
    });
    auto exchange = [&] { return Send(*caller.front, kCalleeID, Message(1)).answer.GetParamU32(1).value; };
    ASSERT_EQ(exchange(), 2u);
    // Logging in leaves the connection in use, so the count stays at 1. Only the change back to
    // false drops it, and the next exchange needs a second handshake.
    caller.settings->SetProperty(Front::kLoggedInKey, true, false, rdhelper::ChangedByLogic);
    ASSERT_EQ(exchange(), 2u);
    EXPECT_EQ(hellos, 1);
    caller.settings->SetProperty(Front::kLoggedInKey, false, false, rdhelper::ChangedByLogic);
    ASSERT_EQ(exchange(), 2u);
    EXPECT_EQ(hellos, 2);
}

TEST_F(SecureNetworkFrontTest, SendsThatFindNoPartnerEndOnceInCouldNotConnect)
{
    Machine& caller = AddMachine(kCallerID, {}, 1);
    int calls = 0;
    boost::system::error_code error;
    // Nothing is attached under 300, so the link answers with a no-route error. The front must
    // report that as its own error code, and only once.
    caller.front->SendBCommand(300, Message(1), [&](const boost::system::error_code& e, const BCommand& answer) {
        ++calls;
        error = e;
        EXPECT_EQ(answer.GetType(), 0);
    });
    Settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, MakeSecureNetworkErrorCode(SecureNetworkError_CouldNotConnect));

    // The provider speaks no secure channel here: no certificate of another machine, no key.
    auto key = std::make_shared<std::optional<std::shared_ptr<CryptoKey>>>();
    caller.front->GetPublicKeyForMachine(kCalleeID, [key](const std::shared_ptr<CryptoKey>& k) { *key = k; });
    Settle();
    // A failed lookup still calls back, with a null key. The optional must hold a value before it
    // is dereferenced twice below.
    ASSERT_TRUE(key->has_value());
    EXPECT_FALSE(**key);
    EXPECT_TRUE(Logged("SecureNetworkImplementation::GetCertificateCallbackHelper(): Error: Could not connect"));

    auto own = std::make_shared<std::shared_ptr<CryptoKey>>();
    caller.front->GetOwnPrivateKey([own](const std::shared_ptr<CryptoKey>& k) { *own = k; });
    Settle();
    EXPECT_EQ(*own, rdtest::CachedRsaKey(1));
}

// The provider's secure service answers a request for machine 200's certificate with one the CA
// signed for another machine: its key is no key of machine 200 and is not handed on, with a line.
// A certificate whose additional IDs name the machine asked for is that machine's.
TEST_F(SecureNetworkFrontTest, AnotherMachinesCertificateIsNoAnswerForTheMachineAskedFor)
{
    Machine& caller = AddMachine(kCallerID, {}, 1);
    rdencrypt::Certificate served;
    // The handler refers to the local certificate, so each case changes what is served simply by
    // assigning to it. Other requests get no answer from it.
    link->secureProvider = std::make_shared<rdtest::FakeSecureService>(
        FakeCertificateProvider::kID, [&served](uint32_t, const BCommand& request) -> std::optional<BCommand> {
            if (request.GetType() != Commands::CertificateForMachineRequest)
                return std::nullopt;
            EXPECT_EQ(request.GetParamU32(1).value, kCalleeID);
            BCommand answer(Commands::CertificateForMachineAnswer, BCommand::ClassSecureNetwork);
            answer.SetParamU32(1, 1);
            answer.SetParamByteBuffer(2, served.Serialize(), true);
            return answer;
        });
    const struct {
        uint32_t id;
        std::vector<uint32_t> additional;
        bool taken;
    } cases[] = {{300, {}, false}, {300, {201, 301}, false}, {kCalleeID, {}, true}, {300, {kCalleeID}, true}};
    // A running total, because the captured lines of earlier cases stay in the log: it goes 1, 2
    // and then stays at 2 for the two certificates that belong to machine 200.
    int refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        served = rdtest::IssueMachineCertificate(c.id, c.additional, rdtest::CachedRsaKey(2));
        auto key = std::make_shared<std::optional<std::shared_ptr<CryptoKey>>>();
        caller.front->GetPublicKeyForMachine(kCalleeID, [key](const std::shared_ptr<CryptoKey>& k) { *key = k; });
        Settle();
        ASSERT_TRUE(key->has_value());
        EXPECT_EQ(bool(**key), c.taken);
        refused += c.taken ? 0 : 1;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "GetCertificateCallbackHelper(): the certificate of machine 300 "
                                                       "answers the request for machine 200; refused"),
                  refused);
    }
    // The link outlives the test body, while the handler refers to a local of it, so the service
    // is removed before that local goes away.
    link->secureProvider.reset();
}

TEST_F(SecureNetworkFrontTest, ReceivedOuterCommandsThatNeedNoConnection)
{
    Machine& machine = AddMachine(kCallerID, {}, 1);
    struct Answered {
        bool fired = false;
        BCommand answer;
    };
    auto receive = [&](const BCommand& command) {
        auto answered = std::make_shared<Answered>();
        auto ack = rdhelper::CRCmdAck::Create([answered](rdhelper::CRCmdAck::TContent& content) {
            // Set only by a successful acknowledgement; one with any other result leaves it false.
            answered->fired = content.result == rdrcmd::AckResult_Success;
            if (content.payloadLength)
                answered->answer = BCommand::FromBuffer({content.payloadLength, content.payload});
        });
        // Handed to the front without the link, as machine 100 receiving from 200. The checks
        // follow without a Settle, so these answers must be given before the call returns.
        machine.front->ReceiveCommand(command, kCallerID, kCalleeID, ack);
        return answered;
    };
    BCommand unknown(17, BCommand::ClassSecureNetwork);
    EXPECT_FALSE(receive(unknown)->fired);
    EXPECT_TRUE(Logged("SecureNetworkImplementation::ReceiveCommand: received unknown packetType: CC=15 CT=17"));
    EXPECT_FALSE(receive(BCommand(11))->fired);
    EXPECT_TRUE(Logged("SecureNetworkImplementation::ReceiveCommand: Ignoring invalid Command"));
    // An error command gets no successful reply; an error sent back for an error could go to and
    // fro between two machines.
    EXPECT_FALSE(receive(BCommand(Commands::SecureNetworkError, BCommand::ClassSecureNetwork))->fired);

    for (uint8_t type : {Commands::ClientHandshake, Commands::SecurePacket}) {
        SCOPED_TRACE(int(type));
        BCommand command(type, BCommand::ClassSecureNetwork);
        // No handshake has taken place, so 12345 names no connection. Both parameters carry the
        // number, so the log line shows it whichever of them is read.
        command.SetParamU32(1, 12345);
        command.SetParamU32(2, 12345);
        auto answered = receive(command);
        ASSERT_TRUE(answered->fired);
        EXPECT_EQ(answered->answer.GetType(), Commands::SecureNetworkError);
        EXPECT_EQ(answered->answer.GetParamU8(Commands::ErrorParam::ResetFlag).value, 1);
        EXPECT_EQ(answered->answer.GetParamU32(Commands::ErrorParam::ErrorCode).value,
                  uint32_t(SecureNetworkError_ConnectionNotFound));
    }
    EXPECT_TRUE(Logged("Sending Resetpacket for unknown connection: SenderID: 200, Connection: 12345"));
}

TEST_F(SecureNetworkFrontTest, ShutdownCancelsAWaitingSendAndClosesTheFront)
{
    Machine& caller = AddMachine(kCallerID, {}, 1);
    Machine& callee = AddMachine(kCalleeID, {}, 2);
    std::vector<SecureNetworkData> received;
    auto registration = AnswerWithSuccessor(*callee.front, &received);
    // Opens the connection first, so that the message sent later travels as a SecurePacket, which
    // is the type the tap swallows.
    ASSERT_FALSE(Send(*caller.front, kCalleeID, Message(1)).error);

    // The next packet is lost on the way and its answer never comes.
    link->SetTap([](uint32_t, uint32_t to, const BCommand& command) {
        return !(to == kCalleeID && command.GetType() == Commands::SecurePacket);
    });
    auto outcome = std::make_shared<std::optional<boost::system::error_code>>();
    auto record = [outcome](const boost::system::error_code& error, const BCommand&) { *outcome = error; };
    caller.front->SendBCommand(kCalleeID, Message(2), record);
    Settle();
    // The lost packet alone must not end the send; the cancellation checked below is then the work
    // of the shut-down.
    EXPECT_FALSE(outcome->has_value());
    caller.front->Shutdown();
    Settle();
    ASSERT_TRUE(outcome->has_value());
    EXPECT_EQ(**outcome, rdrcmd::MakeErrorCode(rdrcmd::Error_Cancel));

    // Closed for good.
    EXPECT_FALSE(caller.front->RegisterBCommandCallback(kFrontClass, [](SecureNetworkData) {}).connected());
    caller.front->SetCertificateData({});
    EXPECT_FALSE(RequestCertificate(*caller.front));

    // A second shut-down and a send after it change nothing and report nothing.
    caller.front->Shutdown();
    auto late = std::make_shared<bool>(false);
    caller.front->SendBCommand(kCalleeID, Message(3), [late](const boost::system::error_code&, const BCommand&) {
        *late = true;
    });
    Settle();
    // A send already waiting at the shut-down is told of its cancellation, but one made afterwards
    // gets no callback at all, so nothing may wait for it.
    EXPECT_FALSE(*late);
}

} // namespace
