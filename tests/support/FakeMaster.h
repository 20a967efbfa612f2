// A master server of our own for tests of the master requests: it holds a master key pair (its
// public half is the program's built-in default), takes carriers on 127.0.0.1 (or another address
// it is given) at a port the system picks (through a FakeRouter), opens plain and sealed requests
// and answers them. A new machine's registration gets the next free ID; a login of a known ID and
// IC names the machine's router (by default the one set with SetRouter); other IDs are UNKNOWN. A route request for a
// known ID names the router that holds it and an action ID of the master's own (no route for an
// unknown ID), instant-support and meeting requests the default router, and key look-ups give the
// keys set for a machine. A request for a new meeting gets the next meeting number, the meeting
// password set for new meetings and, as the host, the session-mode flag (token 6) and an action
// ID; a meeting it made or was told of that has a password is joined only with the salt and the
// password proof (PBKDF2-HMAC-SHA1, computed here with Crypto++), else the answer is
// "NOROUTE_WrongPassword", unless the test leaves the password check to the meeting's router;
// the answer's salt (token 10) is the request's, or the one the test fixed. Other meetings are
// answered with the meeting ID as it came, but the account that scheduled a meeting with the
// account server hosts it, and the meeting's password holds for its joiners. A test can fix the answer text, or make it misbehave in each way the
// client must survive. Told to, it also keeps the clients' keep-alive channels itself and answers
// the message requests (class 3, type 38) that come over them with message commands the test set.
// Told to, it also serves accounts (FakeAccountServer) through the router that keeps the clients'
// keep-alive channels; an instant-support request then names the default router only for an
// open session record of an account the calling client is signed in to, whose provider the
// account server has sent for (FakeAccountServer::CallForSupportCase), and refuses the others
// with the servers' reasons. Logins name two UDP ping servers (127.0.0.2 and 127.0.0.3 unless told
// otherwise), and a UDP connectivity request is answered with what the ping servers saw of that
// client's connection (their sightings, from a source the test gives), or UNKNOWN. The meeting
// statistics that clients report (class 3, type 68) are kept in order, from the keep-alive
// channels it keeps or, told to, from the router that hands it the clients' buddy commands. It
// runs in the test's process and in fake_master.
#pragma once

#include "settings/CountryPhoneData.h"
#include "support/FakeAccountServer.h"
#include "support/FakeRouter.h"
#include "support/FakeUdpPing.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdtest {

class FakeMaster {
public:
    static constexpr uint8_t kTypeDialIn = 36;
    static constexpr uint32_t kFirstNewID = 300000001;
    // The action ID of the first route answer; each later one gets the next.
    static constexpr uint32_t kFirstActionID = 500000001;
    // The number of the first new meeting: "m40-000-001".
    static constexpr uint32_t kFirstMeetingNumber = 40000001;
    static constexpr const char* kWrongPassword = "WrongPassword";
    static constexpr const char* kPingServer1 = "127.0.0.2";
    static constexpr const char* kPingServer2 = "127.0.0.3";
    // Every master ping the ping servers have seen so far.
    using SightingSource = std::function<std::vector<FakeUdpPing::Sighting>()>;

    enum class Fault {
        None,
        Silent,          // no answer (the client's time-out)
        Close,           // the link ends without an answer
        NoAt,            // an answer without "@"
        NotANumber,      // an answer whose code is not a number
        PlainAnswer,     // a plain answer even to a sealed request
        BadSignature,    // a sealed answer whose signature does not verify
    };

    struct Request {
        bool encrypted = false;
        // Sealed requests: whether the client's signature verified (false without client keys).
        bool signatureValid = false;
        std::string text;
        std::string binary;
        std::map<std::string, std::string> params;

        std::string Param(const std::string& key) const;
    };

    struct Machine {
        uint32_t id = 0;
        uint32_t ic = 0;
        // "host:port" of the router that holds its keep-alive; empty: the default router.
        std::string router;
        std::string publicKey;
        std::string signatureKey;
    };

    // The test pair unless told otherwise; it takes carriers on the IPv4 address given, at the
    // port given or one the system picks.
    explicit FakeMaster(bool testKeys = true, const std::string& host = "127.0.0.1", uint16_t port = 0);
    ~FakeMaster();
    FakeMaster(const FakeMaster&) = delete;
    FakeMaster& operator=(const FakeMaster&) = delete;

    uint16_t Port() const { return m_Router.Port(); }
    FakeRouter& Router() { return m_Router; }

    // The client's public blobs, to check sealed requests and to seal answers to it.
    void SetClientKeys(std::vector<uint8_t> exchangeBlob, std::vector<uint8_t> signatureBlob);
    // The keep-alive server ("host:port") that logins are sent to; none: Error_NoKeepAliveServer.
    void SetRouter(std::string hostPort);
    // Every request is answered with this payload text ("3@", "0@BLOCKED"); none: by request.
    void SetAnswer(std::optional<std::string> answer);
    // Requests of that function ("Reg", "Login"; any case) are answered with this text, ahead of
    // SetAnswer's; none: as the other requests.
    void SetFunctionAnswer(const std::string& function, std::optional<std::string> answer);
    void SetFault(Fault fault);
    // The MID version a registration answer names.
    void SetRegisterMidVersion(int32_t version);
    // What logins answer as the checksum of the machine's keys (token 7); 0 (no keys) by default.
    void SetLoginKeyChecksum(int32_t checksum);
    // Logins answer the checksum of the keys the machine uploaded (the byte sums of both blobs),
    // as a real master does; 0 until both were uploaded.
    void AnswerUploadedKeyChecksum(bool on);
    // The alternative keep-alive servers that successful logins name (token 22); none by default.
    void SetAlternativeServers(std::vector<std::string> servers);
    void AddMachine(uint32_t id, uint32_t ic, std::string router = {});
    // What key look-ups for a known machine answer; an empty key is not known.
    void SetMachineKeys(uint32_t id, std::string publicKey, std::string signatureKey);
    std::optional<Machine> FindMachine(uint32_t id) const;
    // The password of the meetings made from now on; empty: none.
    void SetNewMeetingPassword(std::wstring password);
    void AddMeeting(uint32_t number, std::wstring password);
    // The salt that meeting answers name (token 10), whatever the request's was: the router's
    // password challenge is derived with it. None: the request's.
    void SetMeetingSalt(std::optional<uint32_t> salt);
    // Joins of a meeting with a password are let through whatever proof they carry, so that the
    // meeting's router challenges them; off by default.
    void SetMeetingProofAtRouter(bool on);
    // The proof a joining client must send: 32 bytes of PBKDF2-HMAC-SHA1 over the password's
    // UTF-16LE code units, salted with SHA-1 of the salt's 4 bytes (least significant first),
    // 1000 iterations.
    static std::string MeetingProof(const std::wstring& password, uint32_t salt);

    // Logins name 127.0.0.1:port as the keep-alive server, and this master serves the channels
    // there itself: identification, beeps, router pings, and the message requests. The port that
    // speaks the channel in clear is 5938 (others speak HTTP), so a test runs this in a network
    // namespace of its own. Throws when the port cannot be listened on.
    void KeepChannelsOn(uint16_t port);
    // A message request for the ID is answered with this command, its request number (255) set to
    // the request's and its class to 3; IDs without one get no answer.
    void SetMessageCommand(uint32_t messageId, rdhelper::BCommand command);
    // The message requests that arrived, in order.
    std::vector<rdhelper::BCommand> MessageRequests() const;
    bool WaitForMessageRequests(std::size_t count) const;
    // Called with each message request as it arrives, on the router's thread.
    void ObserveMessageRequests(std::function<void(const rdhelper::BCommand& request)> observer);

    // The telephone-conference dial-in requests (class 3, type 36) on the kept channels, on the
    // router's link of TakeStatisticsFrom and, once given, at the account server of ServeAccounts: parameter 3 = 2 is answered with the session number in
    // parameter 2, 1 with the country table in parameter 1 (a record list); silent leaves every
    // request unanswered.
    struct DialIn {
        std::wstring sessionNumber;
        std::vector<rdhelper::CountryPhoneData> table;
        bool silent = false;
    };
    void SetDialIn(DialIn dialIn);
    // Leaves the dial-in requests from now on unanswered, or answers them again.
    void SetDialInSilent(bool silent);
    std::vector<rdhelper::BCommand> DialInRequests() const;
    bool WaitForDialInRequests(std::size_t count) const;

    // Serves the accounts' buddy requests that the router on 127.0.0.1:routerPort hands on, with
    // this master's private keys; throws when the router cannot be reached.
    FakeAccountServer& ServeAccounts(std::vector<FakeAccountServer::Account> accounts, uint16_t routerPort);

    // The ping servers that logins name (tokens 12 and 13); empty: none.
    void SetUdpPingServers(std::string first, std::string second);
    // Where connectivity requests learn what the ping servers saw; none: every one is UNKNOWN.
    void AnswerUdpConnectivityFrom(SightingSource source);
    // The text of a connectivity answer: the address and up to 19 ports, then the answer fields
    // as the master sends them ("ADDRESS:PORT...+BYTE1:BYTE2:VALUE+FLAGS"). A test's own answer
    // goes in with SetFunctionAnswer("GetUDPConnectivity", "0@" + text).
    static std::string UdpConnectivityText(const std::string& address, const std::vector<uint16_t>& ports,
                                           const FakeUdpPing::AnswerFields& fields = {});

    // A meeting's statistics as a client reports them: 1 meeting number, 2 largest participant
    // count, 6 milliseconds until it was reached, 3 meeting-control number, 8 option value, 4 the
    // participants' entries, each a 4-byte length and that many bytes.
    static constexpr uint8_t kTypeMeetingStatistics = 68;
    struct StatisticsEntry {
        uint64_t participant = 0;
        uint8_t roles = 0;
        std::wstring connection;
        uint32_t joined = 0;
        uint32_t left = 0;
        bool removed = false;
    };
    // The entries of a report's parameter 4; none when it does not read as a whole.
    static std::optional<std::vector<StatisticsEntry>> StatisticsEntries(const rdhelper::BCommand& report);
    // Takes the clients' buddy commands that the router on 127.0.0.1:routerPort hands the account
    // server (a master that serves no accounts there), for the statistics in them, and answers
    // their dial-in requests back through it; throws when the router cannot be reached.
    void TakeStatisticsFrom(uint16_t routerPort);
    std::vector<rdhelper::BCommand> MeetingStatistics() const;
    bool WaitForMeetingStatistics(std::size_t count) const;
    // Called with each report as it arrives, on the thread that read it.
    void ObserveMeetingStatistics(std::function<void(const rdhelper::BCommand& report)> observer);

    std::vector<Request> Requests() const;
    // Called with each request as it arrives, before it is answered, on the router's thread.
    void ObserveRequests(std::function<void(const Request& request)> observer);
    // Waits (within the router's limit) until that many requests arrived; true when they did.
    bool WaitForRequests(std::size_t count) const;

    // The answer text for a request, as the fake would give it without a fixed answer.
    std::string AnswerFor(const Request& request);
    // Sealed forms, for tests that build answers themselves: to the client's exchange key,
    // signed with the master's signature key.
    std::vector<uint8_t> Seal(const std::string& plain) const;
    std::optional<Request> Open(const uint8_t* bytes, std::size_t length) const;

private:
    struct Keys;
    class StatisticsLink;

    // True when the record was a statistics report, now kept.
    // Records a dial-in request; the answer to send, or none.
    std::optional<rdhelper::BCommand> DialInAnswer(const rdhelper::BCommand& request);
    void ShareDialInWithAccounts();
    bool TakeStatistics(const rdhelper::BCommand& record);

    // Under the lock.
    std::string RouterOf(const Machine& machine) const;
    std::string KeyAnswer(const Request& request, bool signatureKey) const;
    std::string MeetingAnswer(const Request& request);
    bool OrganizerPassword(uint32_t account, uint32_t number, std::wstring& password) const;
    std::string UdpConnectivityAnswer(const Request& request) const;
    // Seal to the exchange key that machine uploaded (none for 0), or else to the one set for the client.
    std::vector<uint8_t> SealFor(const std::string& plain, uint32_t clientId) const;

    void Serve(FakeRouter::Link& link, const rdhelper::CCommand& command);
    void ServeBuddy(FakeRouter::Link& link, const rdhelper::CCommand& command);

    std::unique_ptr<Keys> m_Keys;
    const bool m_TestKeys;
    const std::string m_Host;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::vector<Request> m_Requests;
    std::map<uint32_t, Machine> m_Machines;
    uint32_t m_NextID = kFirstNewID;
    uint32_t m_NextActionID = kFirstActionID;
    std::string m_RouterAddress;
    std::optional<std::string> m_Answer;
    // By lower-case function name.
    std::map<std::string, std::string> m_FunctionAnswers;
    Fault m_Fault = Fault::None;
    int32_t m_RegisterMidVersion = 0;
    int32_t m_LoginKeyChecksum = 0;
    bool m_UploadedKeyChecksum = false;
    std::vector<std::string> m_AlternativeServers;
    // Meeting number → password (empty: none).
    std::map<uint32_t, std::wstring> m_Meetings;
    uint32_t m_NextMeetingNumber = kFirstMeetingNumber;
    std::map<uint32_t, rdhelper::BCommand> m_MessageCommands;
    std::vector<rdhelper::BCommand> m_MessageRequests;
    std::function<void(const rdhelper::BCommand&)> m_MessageObserver;
    DialIn m_DialIn;
    std::vector<rdhelper::BCommand> m_DialInRequests;
    std::function<void(const Request&)> m_RequestObserver;
    std::vector<rdhelper::BCommand> m_MeetingStatistics;
    std::function<void(const rdhelper::BCommand&)> m_StatisticsObserver;
    std::wstring m_NewMeetingPassword;
    std::optional<uint32_t> m_MeetingSalt;
    bool m_MeetingProofAtRouter = false;
    std::string m_PingServers[2] = {kPingServer1, kPingServer2};
    SightingSource m_Sightings;
    // Last: their threads serve the requests, so they stop before the state above goes. The
    // routers' threads ask the account server for scheduled meetings: they stop before it goes.
    std::unique_ptr<FakeAccountServer> m_Accounts;
    std::unique_ptr<StatisticsLink> m_StatisticsLink;
    FakeRouter m_Router;
    std::unique_ptr<FakeRouter> m_Channels;
};

} // namespace rdtest
