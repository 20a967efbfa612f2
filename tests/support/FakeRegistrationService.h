// The provider-registration service of the routing network (ID 13) for tests: a machine of the
// secure channel with a certificate of the test root, served through the fake router's router
// commands. It takes the register and unregister requests (class 19) that providers send it
// encrypted, acknowledges them, and, told to, announces a caller for every registered support
// code (class 21, type 2) to the provider that registered it: the router to meet at, and a case
// with a password verifier and salt. Everything runs on the caller's thread.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <condition_variable>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class LoopbackLink;
class LoopbackSecureNetwork;

class FakeRegistrationService {
public:
    static constexpr uint32_t kID = 13;
    static constexpr uint32_t kCallerID = 8123456;
    static constexpr const wchar_t* kAnswerText = L"a supporter is on the way";

    // How the service's own router commands leave: from its ID to a client.
    using SendRouterCommand = std::function<void(uint32_t from, uint32_t to, const rdhelper::BCommand& record)>;

    explicit FakeRegistrationService(SendRouterCommand send);
    ~FakeRegistrationService();
    FakeRegistrationService(const FakeRegistrationService&) = delete;
    FakeRegistrationService& operator=(const FakeRegistrationService&) = delete;

    // The answer to a router command that `senderID` sent to the service; none: not handled.
    std::optional<rdhelper::BCommand> Answer(uint32_t senderID, const rdhelper::BCommand& record);
    // The registered code of each client ID.
    std::map<uint32_t, uint32_t> Registrations() const;
    // One announcement per registration, naming that router; how many went out.
    int AnnounceCallers(const std::string& routerAddress);
    // A supporter calls for the code: the announcement, with the servers' case data, goes to the
    // provider that registered it; false when no provider has.
    bool AnnounceCaller(uint32_t code, const std::string& routerAddress, const rdhelper::BCommand& caseData);
    // Whether the command is the servers' word that a supporter calls for a code (class 21,
    // type 2: the code in parameter 1, the case data serialised in 4), which the service passes
    // on as its announcement.
    static bool IsServersCall(const rdhelper::BCommand& command);
    // The codes registered now are no longer valid (they expired): a later registration of one is
    // acknowledged and then, a moment after, refused as the service refuses an invalid code (class 21, type 4: the
    // code, error kind 2, a text), and not kept. How many codes that made invalid.
    int InvalidateRegisteredCodes();
    // Told of each registration kept (with its code) and of each one ended (code 0).
    void ObserveRegistrations(std::function<void(uint32_t client, uint32_t code)> observer);

    // The case an announcement carries.
    static rdhelper::BCommand CaseMetadata();

private:
    // Under m_mutex.
    bool SendAnnouncement(uint32_t client, uint32_t code, const std::string& routerAddress,
                          const rdhelper::BCommand& caseData);
    void Received(const rdhelper::BCommand& command, uint32_t senderID, bool& accepted);

    const SendRouterCommand m_send;
    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<LoopbackLink> m_link;
    std::shared_ptr<LoopbackSecureNetwork> m_front;
    // Stand-ins for the clients on the link, so that what the service sends them reaches the tap.
    std::map<uint32_t, std::shared_ptr<LoopbackSecureNetwork>> m_clients;
    std::map<uint32_t, uint32_t> m_registrations;
    std::set<uint32_t> m_invalidCodes;
    // Refusals to send once the registration's answer has left (a provider takes a refusal only
    // for a code whose registration it has seen acknowledged): client, code. Sent by a thread of
    // their own a moment after the answer.
    void SendRefusals();
    void SendRefusal(uint32_t client, uint32_t code);
    std::vector<std::pair<uint32_t, uint32_t>> m_refusals;
    std::condition_variable_any m_refusalsChanged;
    bool m_stopping = false;
    std::thread m_refusalThread;
    std::function<void(uint32_t client, uint32_t code)> m_observer;
};

} // namespace rdtest
