// The customer side of a customer-initiated support session of the quick-support edition. The
// program holds one case for its run: the session code under which supporters of the edition's
// custom account find this computer, and the customer's name and problem description that go with
// it. The case takes a fixed code from the application bundle or the one used last time, asks the
// account server for a new code when needed, registers the program with the network side as the
// code's provider, keeps the server's copy of name and description in step (and adopts the
// server's pushed changes of its own session), and signs into the custom account whenever an
// account request needs it. Always made shared; called on the main thread.
#pragma once

#include "core/BCommand.h"
#include "core/GenericSessionIdentifier.h"
#include "gui/account/IAccount.h"

#include <boost/signals2/connection.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class InstantSupportData;
}

namespace rdgui {

class CMainWindow;
class RequestInstantSupportSessionLogic;

class InstantSupportCase : public std::enable_shared_from_this<InstantSupportCase> {
public:
    // The provider registration with the network side.
    static constexpr uint8_t kProviderRegistrationType = 72;
    static constexpr uint32_t kRegister = 0;
    static constexpr uint32_t kUnregister = 1;
    static constexpr uint32_t kProviderTypeInstantSupport = 17;
    static constexpr uint8_t kRegistrationDataClass = 21;
    static constexpr uint8_t kRegistrationDataType = 1;
    // The fields of the support data sent: the name, or the name and the description.
    static constexpr uint32_t kMaskName = 0x8;
    static constexpr uint32_t kMaskNameAndDescription = 0x8 | 0x20;
    // The custom account's login type.
    static constexpr rdguibackend::Account::AccountVisibility kCustomAccountVisibility = 3;
    // The login refusal that has a box of its own.
    static constexpr int32_t kLimitedLoginCategory = 2;
    static constexpr int32_t kLimitedLoginCode = 24;
    // Actions waiting for the custom account's login; a further one is dropped.
    static constexpr std::size_t kMaxPendingActions = 16;

    // What the case uses of the process; the defaults are the process's own.
    struct Links {
        std::shared_ptr<rdguibackend::Account::IAccount> account;
        // The application bundle's session code; 0 without one.
        int64_t bundleSessionCode = 0;
        // Hands a command to the network side.
        std::function<void(rdhelper::BCommand&)> sendToService;
        // The logged-on user's name.
        std::function<std::wstring()> userName;

        static Links Defaults();
    };

    // The custom account's login key: transient (never read from or written to the stored login).
    static std::shared_ptr<rdguibackend::Account::ILoginKey>
    MakeCustomAccountKey(uint32_t accountId, const rdguibackend::Account::LoginToken& token);

    InstantSupportCase();
    explicit InstantSupportCase(Links links);
    virtual ~InstantSupportCase();
    InstantSupportCase(const InstantSupportCase&) = delete;
    InstantSupportCase& operator=(const InstantSupportCase&) = delete;

    // Builds the custom account's login key, connects a session code already known (once the
    // program is online) and starts listening to the server's changes of the session.
    void Initialize(const std::weak_ptr<CMainWindow>& mainWindow);
    // Asks for a new session code once the custom account is signed in.
    void CreateNewSupportSession();
    // Forgets the session code and the description and unregisters an active session.
    void DeleteSession();

    void SetName(const std::wstring& name);
    void SetDescriptionText(const std::wstring& text);
    void SetNameAndDescriptionText(const std::wstring& name, const std::wstring& text);

    std::wstring GetName() const;
    std::wstring GetDescriptionText() const;
    rdhelper::SupportSessionIdentifier GetSessionIdentifier() const;
    // The session code's number; 0 without a session.
    int64_t SessionIdentifier() const { return GetSessionIdentifier().GetNumber(); }
    bool HasFixedSessionCode() const;
    // For tests and the interface: the session is known to the server and registered.
    bool IsSessionActive() const;

    // Called on the main thread after the session code, the name or the description changed from
    // outside (a new session, the server's change, a deletion) until the subscription is dropped.
    std::shared_ptr<void> ConnectChanged(std::function<void()> changed);

    // The server reports a change of an instant-support session.
    void OnInstantSupportDataChanged(const rdhelper::InstantSupportData& record);

    // The IPC command that registers this computer as a session number's provider, or ends that.
    static rdhelper::BCommand ProviderRegistration(uint32_t action, int32_t sessionNumber);

private:
    using Action = std::function<void()>;

    void ConnectWhenLoggedIn(bool queryRecord);
    bool ConnectToSupportSession(bool queryRecord);
    void SendProviderRegistration(uint32_t action, int32_t sessionNumber);
    void SendSupportData(bool nameOnly);
    void RunWithCustomAccount(Action action);
    void Enqueue(Action action);
    void LogIntoCustomAccount();
    void RunPendingActions();
    void LogOut();
    void CreateNewSupportSessionInternal();
    void ReceivedDynamicInstantSupportSession(uint64_t request, const rdhelper::SupportSessionIdentifier& identifier,
                                              const rdhelper::InstantSupportData& record);
    void Changed();

    Links m_links;
    std::weak_ptr<CMainWindow> m_mainWindow;
    boost::signals2::scoped_connection m_loggedInSubscription;
    std::shared_ptr<RequestInstantSupportSessionLogic> m_requestMachine;
    // Numbers the requests, so that the answer of a replaced one is not taken.
    uint64_t m_request = 0;
    uint32_t m_customAccountId = 0;
    std::shared_ptr<rdguibackend::Account::ILoginKey> m_loginKey;
    std::deque<Action> m_pendingActions;
    bool m_loggingOut = false;

    // The fields the interface may read from another thread.
    mutable std::mutex m_lock;
    rdhelper::SupportSessionIdentifier m_sessionIdentifier;
    bool m_fixedSessionCode = false;
    std::wstring m_name;
    std::wstring m_description;
    bool m_sessionActive = false;

    // Shared with the subscriptions, which may outlive the case.
    struct Observers {
        std::mutex lock;
        uint64_t next = 0;
        std::map<uint64_t, std::function<void()>> functions;
    };
    std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};

// Deleting the case's session code, at most three times an hour: the times of the last hour's
// deletions are kept in the user settings, oldest first.
// Drops the times older than an hour before `now` from the front of the list and tells whether a
// further deletion is allowed (fewer than three remain).
bool PruneDeletionTimes(std::vector<uint32_t>& times, uint32_t now);

// Deletes the case's session when allowed and counts it; otherwise tells the user and deletes
// nothing. The pruned list is stored either way. Returns whether it was deleted.
bool DeleteSupportSession(const std::shared_ptr<InstantSupportCase>& supportCase, uint32_t now);

} // namespace rdgui
