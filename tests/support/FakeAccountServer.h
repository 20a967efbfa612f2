// The fake master's account server: it holds accounts with their groups, contacts, computers and
// group keys (from a JSON book the test writes: passwords only as SRP verifiers, protected fields
// already enciphered by the test), links to the fake router as the account server and takes the
// buddy commands clients address to the master. It puts their pieces together and deciphers
// them with the product's own reader and the master's key, accepts a request only with the
// account session the book gives, and answers it by its request number: success or the error the
// book names for its type. The list request is followed by the whole list, a rename by its echo;
// an added buddy or group comes back in the answer. Told to, it stays silent or pushes each
// account's next change. Its own thread reads the link; every wait has a limit.
#pragma once

#include "gui/buddy/BuddyListRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rdhelper {
class BCommand;
class CCommand;
class SplitCommandReceiver;
} // namespace rdhelper

namespace rdtest {

class RawSocket;

class FakeAccountServer {
public:
    // The answer to every request: its number, the error (0 success) and the error's text.
    static constexpr uint8_t kTypeAnswer = 1;
    static constexpr uint8_t kParamAnsweredRequest = 1;
    static constexpr uint8_t kParamError = 2;
    static constexpr uint8_t kParamErrorText = 14;
    // A request without the account's session is refused with this error.
    static constexpr uint32_t kErrorNoSession = 82;
    static constexpr const wchar_t* kNoSessionText = L"The account session is not known";

    // Requests of the type are refused with the error; with a name, only those that carry it
    // (parameter 9, a buddy's name).
    struct Refusal {
        uint8_t type = 0;
        uint32_t error = 0;
        std::wstring text;
        std::wstring name;
    };
    // A change the server sends of its own accord: the whole list (type 8) or a rename (13).
    struct Push {
        uint8_t type = 8;
        uint32_t buddyId = 0;
        std::wstring name;
    };
    struct Account {
        uint32_t id = 0;
        std::wstring name;
        uint32_t flags = 0;
        // For the sign-in: the password as an SRP verifier, and the account key it wraps.
        std::vector<uint8_t> srpSalt;
        std::vector<uint8_t> srpVerifier;
        std::vector<uint8_t> wrappedAccountKey;
        // The session the test gave the client.
        uint32_t sessionId = 0;
        std::vector<uint8_t> token;
        std::vector<rdgui::tGroupRecord> groups;
        std::vector<rdgui::tBuddyRecord> buddies;
        std::vector<rdgui::tMachineRecord> machines;
        std::vector<Refusal> refusals;
        std::vector<Push> pushes;
    };

    // The book as JSON text, and back; ReadBook throws std::runtime_error for a bad book.
    static std::string WriteBook(const std::vector<Account>& accounts);
    static std::vector<Account> ReadBook(const std::string& json);
    // The account's list data: groups, buddies, machines.
    static std::vector<uint8_t> ListData(const Account& account);

    // Takes the master's private keys (the test pair or the built-in one's) as the process's own,
    // and links to the fake router on 127.0.0.1:routerPort; throws when it cannot.
    FakeAccountServer(std::vector<Account> accounts, uint16_t routerPort, bool testKeys);
    ~FakeAccountServer();
    FakeAccountServer(const FakeAccountServer&) = delete;
    FakeAccountServer& operator=(const FakeAccountServer&) = delete;

    // Silent, requests are read and noted but not answered.
    void SetSilent(bool silent);
    // Sends each account's next push to the client that last spoke for it; how many went.
    int PushNext();
    // Called on the server's thread with each request and what became of it ("answered 0",
    // "refused 7", "silent", "no session", "unknown account": the request is not answered).
    using Observer = std::function<void(const rdhelper::BCommand& request, const std::string& outcome)>;
    void Observe(Observer observer);

private:
    void Run();
    void Receive(const rdhelper::CCommand& piece);
    void Serve(uint32_t client, const rdhelper::BCommand& request);
    // Under m_Lock. The answer's extra parameters, and the commands to send after it.
    void Apply(Account& account, const rdhelper::BCommand& request, rdhelper::BCommand& answer,
               std::vector<rdhelper::BCommand>& after);
    void SendTo(uint32_t client, rdhelper::BCommand command);

    std::mutex m_Lock;
    std::vector<Account> m_Accounts;
    // The client that last spoke for each account, by account ID.
    std::map<uint32_t, uint32_t> m_Clients;
    std::map<uint32_t, std::size_t> m_NextPush;
    uint32_t m_NextId = 700000;
    bool m_Silent = false;
    Observer m_Observer;
    // By sending client, on the server's thread only.
    std::map<uint32_t, std::unique_ptr<rdhelper::SplitCommandReceiver>> m_Receivers;
    std::mutex m_SendLock;
    std::unique_ptr<RawSocket> m_Socket;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace rdtest
