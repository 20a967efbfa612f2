// The fake master's account server: it holds accounts with their groups, contacts, computers and
// group keys (from a JSON book the test writes: passwords only as SRP verifiers, protected fields
// already enciphered by the test), links to the fake router as the account server and takes the
// buddy commands clients address to the master. It puts their pieces together and deciphers
// them with the product's own reader and the master's key (and the session key a client's login
// request delivers), accepts a request only with an
// account session (the one the book gives, or one a sign-in made), and answers it by its request
// number: success or the error the book names for its type. The list request is followed by the
// whole list, a rename by its echo; an added buddy or group comes back in the answer; deletions,
// moves and group renames change the book. Told to, it stays silent or pushes each account's next
// change. Presence: when an account signs in or logs out, every other signed-in client whose
// account holds it as a contact hears that account's machine come online or go (type 9), and the
// lists it sends name the machines of the contacts signed in. Its own thread reads the link;
// every wait has a limit.
// An older list (flags without the group-key bit: its groups without keys, its contacts' fields
// under the old account-ID cipher) is moved by the client's upgrade requests: the new keys (102)
// become the account's password verifier and key, each group (104) takes its key, each contact
// (103) its fields under that key, and the end (105) marks the list as the account's. A refusal of
// an upgrade type with a count names the step that fails.
// Sign-in: SRP against the stored verifier (the identifier is the account ID in decimal), or
// against a login token's verifier when step 1 names the token; the legacy digest only for an
// account whose book holds one (asked for at every step 1, whatever the key); a two-factor step
// after a password (not a token) for an account whose book gives a code. Each refused attempt
// counts, and kFailedAttemptLimit of them in a row lock the account. It keeps the login tokens
// clients create, changes the password (the old verifier must match), the visibility, ends
// sessions at logout and deletes tokens; told to, it asks every signed-in client to sign in again
// or tells it that its session ended (or that some other session did).
// Chat: legacy chat commands (type 31 with a chat ID, parameter 13) are relayed, as the servers
// relay them, to every signed-in client of each recipient account (parameter 4) and to the client
// of each Halvorn ID listed without an account (parameter 6, a client the server knows), never
// back to the sending client; the sender hears success, the refusal the book gives its account for
// type 31, or kErrorChatUndelivered when no recipient could be reached. A push sends chat commands
// of the test's making: any sender and member list, broken ones, or a flood.
// Join requests: the service's packet for another client (type 71, kind 2 in parameter 249, the
// recipient's client in 3, the payload in 5, the sealing marker in 6) and a client's join answer
// (type 31, sub-type 16, to the client in its parameter 6) reach that client inside the server's
// packet (type 58) naming the sending client and the account signed in on it, as the servers do;
// only between clients with an account session, and nothing is answered. Told to, it forwards a
// join request of the test's making in the name of any account: one whose names and picture lie,
// one for another receiver, or a flood.
// Instant support: a group is looked up by its name (156: its ID and key, ID 0 for none); a session
// record is created in a group of the account (129: its number, open, expiring after
// kSupportCaseLifetime), queried (132) and changed (134: the fields the request carries); an unknown
// record or group is refused. Each creation and change reaches the account's other signed-in
// clients (the supporters) as a pushed record (141); told to, the server expires a record or
// pushes one of the test's making, of any number.
#pragma once

#include "gui/buddy/BuddyListRecords.h"
#include "gui/buddy/JoinRequestCommands.h"
#include "support/FakeAccountStorage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
    // The answer's server message number; numbers above 82 leave the client the server's text.
    static constexpr uint8_t kParamMessage = 3;

    // Sign-in (request type 4): the step of a request or an answer, and the answers' steps.
    static constexpr uint8_t kTypeLogin = 4;
    static constexpr uint8_t kParamStep = 201;
    static constexpr uint8_t kStepChallenge = 1;
    static constexpr uint8_t kStepLegacy = 3;
    static constexpr uint8_t kStepAuthenticated = 4;
    static constexpr uint8_t kStepTwoFactor = 5;
    // Every refused sign-in has this error, and one of these message numbers with its text.
    static constexpr uint32_t kErrorLoginRefused = 3;
    static constexpr uint32_t kMessageWrongPassword = 101;
    static constexpr const wchar_t* kWrongPasswordText = L"The login name or the password is not correct";
    static constexpr uint32_t kMessageWrongCode = 102;
    static constexpr const wchar_t* kWrongCodeText = L"The two-factor code is not correct";
    static constexpr uint32_t kMessageLocked = 103;
    static constexpr const wchar_t* kLockedText = L"Too many failed sign-in attempts; the account is locked";
    static constexpr uint32_t kMessageUnknownToken = 104;
    static constexpr const wchar_t* kUnknownTokenText = L"The login token is not known";
    static constexpr uint32_t kMessageUnexpectedStep = 105;
    static constexpr const wchar_t* kUnexpectedStepText = L"The sign-in step was not expected";
    // Refused attempts in a row that lock the account (every later attempt: kMessageLocked).
    static constexpr uint32_t kFailedAttemptLimit = 5;
    // A password change whose old verifier does not match; 56 is the client's own text for it.
    static constexpr uint32_t kErrorPasswordRefused = 5;
    static constexpr uint32_t kMessageOldPasswordWrong = 56;
    static constexpr const wchar_t* kOldPasswordWrongText = L"The old password is not correct";
    // A token deletion whose token or secret is not known.
    static constexpr uint32_t kErrorTokenRefused = 6;

    // Commands the server sends of its own accord: sign in again, and a session ended (its token).
    static constexpr uint8_t kTypeSessionEnded = 99;
    static constexpr uint8_t kTypeRelogin = 106;

    // Requests of the type are refused with the error; with a name, only those that carry it
    // (parameter 9, a buddy's name, or 10, a group's).
    // With a message number, the answer carries it too. With a count, only that many requests are
    // refused; later ones are served.
    struct Refusal {
        uint8_t type = 0;
        uint32_t error = 0;
        std::wstring text;
        std::wstring name;
        uint32_t message = 0;
        uint32_t times = 0;
    };

    // The service's packet for another client, and its kind.
    static constexpr uint8_t kTypeClientPacket = 71;
    static constexpr uint8_t kTypePartnerPacket = rdgui::PartnerPacket::kType;
    static constexpr uint8_t kParamPacketKind = 249;
    static constexpr uint32_t kPacketKindClient = 2;
    static constexpr uint8_t kParamPacketRecipient = 3;
    static constexpr uint8_t kParamPacketPayload = 5;
    static constexpr uint8_t kParamPacketMarker = 6;
    // A join request the server sends of its own accord: to every client of the target account,
    // in a packet that names the sender account and client as given (a client of 0: the one that
    // last spoke for the sender account). With a count above 1 a flood: that many requests, the
    // request ID counting up.
    struct JoinPush {
        rdgui::JoinRequest request;
        uint32_t senderAccountId = 0;
        uint32_t senderClient = 0;
        uint32_t targetAccountId = 0;
        uint32_t count = 1;
    };

    // Legacy chat commands are of this type and carry a chat ID; one relayed to nobody is answered
    // with this error, message number and text.
    static constexpr uint8_t kTypeChat = 31;
    static constexpr uint8_t kParamChatId = 13;
    static constexpr uint32_t kErrorChatUndelivered = 9;
    static constexpr uint32_t kMessagePartnerOffline = 106;
    static constexpr const wchar_t* kPartnerOfflineText = L"The chat partner is not online";

    // A member of a pushed chat command's member list (parameter 14).
    struct ChatMember {
        uint32_t accountId = 0;
        uint32_t halvornId = 0;
        std::wstring name;
    };
    // How a pushed chat command is broken: no chat ID, a Halvorn-ID list one entry short of the
    // account-ID list, or a member list whose last length runs past its end.
    enum class ChatFault { None, NoChatId, UnequalLists, BadMemberList };
    // A legacy chat command the server sends of its own accord, sender and lists as given (no
    // recipients: the pushing account alone). With a count above 1 a flood: that many commands,
    // the chat ID counting up from chatId.
    struct ChatPush {
        uint32_t kind = 1;
        uint32_t chatId = 0;
        uint32_t senderAccountId = 0;
        uint32_t senderHalvornId = 0;
        std::wstring senderName;
        std::vector<uint32_t> accountIds{};
        std::vector<uint32_t> halvornIds{};
        std::vector<ChatMember> members{};
        std::wstring text{};
        ChatFault fault = ChatFault::None;
        uint32_t count = 1;
    };

    // Pushed changes (type 9): a contact's machine that went away has this state, one that came
    // online any other; a computer of the list is online in kStateComputerOnline.
    static constexpr uint8_t kTypeBuddyState = 9;
    static constexpr uint32_t kStateMachineGone = 1;
    static constexpr uint32_t kStateMachineOnline = 2;
    static constexpr uint32_t kStateComputerOnline = 2;
    static constexpr uint32_t kStateComputerOffline = 0;
    static constexpr uint8_t kTypeAddGroup = 10;
    static constexpr uint8_t kTypeRenameGroup = 12;
    static constexpr uint8_t kTypeRenameBuddy = 13;
    static constexpr uint8_t kTypeGroupKey = 93;
    static constexpr uint8_t kTypeMessage = 31;
    static constexpr uint8_t kTypeEntryList = 85;
    static constexpr uint8_t kTypeEntryList2 = 120;
    // The account's own data (type 16); of it the server keeps the picture address (parameter 114).
    static constexpr uint8_t kTypeChangeAccount = 16;
    static constexpr uint8_t kParamPictureUrl = 114;
    // A push of this type sends nothing: it keeps an account's pushes in step with another's.
    static constexpr uint8_t kTypeNothing = 0;

    // Scheduled meetings: each account's meetings, which a request adds (65) or changes or, with
    // the bit of 2 in parameter 112, deletes (66) by number (111); the answer has the request's
    // type and the meeting as stored, with the result in parameter 2 (0, or 1 with the error in 3:
    // the refusal the book gives the type, or kErrorUnknownMeeting). The list (64, parameter 56:
    // the meetings as tagged records, tag 111 first, dates as ISO 8601 basic UTC texts) follows the
    // requested contacts list of an account that has meetings or a meeting key, the sign-in's of
    // one with a meeting key, and a push of type 64; a push of type 162 sends one further record (buddyId
    // its number, name its topic). Passwords go out sealed as the legacy scheme seals them, with
    // the key of the account's legacyPassword (left out without one), or under the account's
    // meeting key for an account with group keys.
    static constexpr uint8_t kTypeMeetingList = 64;
    static constexpr uint8_t kTypeAddMeeting = 65;
    static constexpr uint8_t kTypeAlterMeeting = 66;
    static constexpr uint8_t kTypeMeetingRecord = 162;
    static constexpr uint32_t kErrorUnknownMeeting = 17;
    struct Meeting {
        uint32_t number = 0;
        std::wstring guid;
        std::wstring topic;
        std::wstring start;
        std::wstring end;
        std::wstring password;
        // The conference call the meeting offers, kept as the request named it: its selection
        // (124), custom text (125) and the type of its nested conference info (131).
        int32_t conferenceSelection = 0;
        std::wstring customConferenceText;
        int32_t conferenceType = 0;
    };

    // Instant-support session records, and the lookup of a group by its name.
    static constexpr uint8_t kTypeCreateSupportCase = 129;
    static constexpr uint8_t kTypeQuerySupportCase = 132;
    static constexpr uint8_t kTypeModifySupportCase = 134;
    static constexpr uint8_t kTypeSupportCasePush = 141;
    static constexpr uint8_t kTypeGroupByName = 156;
    static constexpr uint32_t kErrorUnknownSupportCase = 18;
    static constexpr const wchar_t* kUnknownSupportCaseText = L"The instant-support session is not known";
    static constexpr uint32_t kErrorUnknownGroup = 19;
    static constexpr const wchar_t* kUnknownGroupText = L"The group is not known";
    // Numbers of new records count up from here, past those of the book.
    static constexpr uint32_t kFirstSupportCaseNumber = 12345678;
    static constexpr std::chrono::hours kSupportCaseLifetime{24};
    // A session record; times as undelimited ISO 8601 UTC texts, empty for none.
    struct SupportCase {
        uint32_t number = 0;
        uint32_t groupId = 0;
        // 1 open; a supporter who takes the session changes it.
        uint8_t state = 1;
        std::wstring name;
        std::wstring description;
        // The account the session is assigned to (218), 0 for none.
        uint32_t assignedAccount = 0;
        std::wstring expiry;
        // Set: the customer's program deletes its session (227).
        std::wstring ended;
        std::wstring secret;
        std::vector<uint8_t> encryptedSecret{};
        std::wstring version;
        bool operator==(const SupportCase&) const = default;
    };

    // One entry of an entry list (types 85 and 120).
    struct Entry {
        uint32_t id = 0;
        uint32_t value = 0;
        std::wstring name;
        bool flag = false;
    };
    // A change the server sends of its own accord; those that change the list change the book too.
    // By type: 8 the whole list; 13 a rename (buddyId, name); 9 a computer's state (buddyId,
    // state; accountId 0) or a contact's machine online or gone (buddyId, accountId, halvornId,
    // sessionId, state); 10 a group added (groupId, 0 for a new ID; name; key) and 12 renamed
    // (groupId, name); 93 a group's key (groupId, key); 31 a message to this client
    // (messageType; name as the sender's name, text, buddyId and halvornId as its parameters 1
    // and 3, mode for a master message, when not 0), or, with `chat`, legacy chat commands; 85
    // and 120 an entry list (groupId as its key, entries); kTypePartnerPacket with `join` a join
    // request (JoinPush); kTypeSupportCasePush a session record (buddyId its number, groupId, name,
    // text its description, state, 0 for open), changing nothing in the book; kTypeSessionEnded the
    // account's sessions end (each client is told with its
    // token, and the contacts hear its machines go); kTypeNothing nothing.
    struct Push {
        uint8_t type = 8;
        uint32_t buddyId = 0;
        std::wstring name;
        uint32_t groupId = 0;
        std::vector<uint8_t> key{};
        uint32_t accountId = 0;
        uint32_t halvornId = 0;
        uint32_t sessionId = 0;
        uint32_t state = 0;
        uint32_t messageType = 0;
        uint32_t mode = 0;
        std::wstring text{};
        std::vector<Entry> entries{};
        std::optional<ChatPush> chat{};
        // Type 58: a join request to the account's client in the name of the push's sender (its
        // target account is the book's account).
        std::optional<JoinPush> join{};
    };
    // A login token as the client created it: its verifier, and the account key the token wraps.
    struct LoginToken {
        uint32_t id = 0;
        std::vector<uint8_t> salt;
        std::vector<uint8_t> verifier;
        std::vector<uint8_t> wrappedAccountKey;
        std::wstring secret;
        // Minutes; 0 for a token without limit (the server does not enforce it).
        uint32_t lifetime = 0;
    };
    struct Account {
        uint32_t id = 0;
        // The login name (step 1's parameter 4).
        std::wstring name;
        // Sent with the login response (parameter 202).
        uint32_t flags = 0;
        // For the sign-in: the password as an SRP verifier, and the account key it wraps.
        std::vector<uint8_t> srpSalt;
        std::vector<uint8_t> srpVerifier;
        std::vector<uint8_t> wrappedAccountKey;
        // Not empty: the server asks for the legacy login and compares its digest with this one.
        std::vector<uint8_t> legacyDigest;
        // Not 0: a password sign-in needs this two-factor code.
        uint32_t tfaCode = 0;
        std::vector<LoginToken> loginTokens;
        // More fields of the login response; empty or 0 ones are left out.
        std::wstring displayName;
        std::wstring email;
        uint32_t options = 0;
        uint32_t companyId = 0;
        std::wstring companyName;
        uint32_t companyRights = 0;
        // Not 0: the login response asks for the account's validation (message 33, this value).
        uint32_t validation = 0;
        // The session the test gave the client.
        uint32_t sessionId = 0;
        std::vector<uint8_t> token;
        std::vector<rdgui::tGroupRecord> groups;
        std::vector<rdgui::tBuddyRecord> buddies;
        std::vector<rdgui::tMachineRecord> machines;
        std::vector<Refusal> refusals;
        std::vector<Push> pushes;
        // As the account's last change set it.
        std::string pictureUrl;
        std::vector<Meeting> meetings;
        // The password the legacy meeting-password blocks are sealed for; for an account with
        // group keys, the password that opens its account key, which wraps the meeting key the
        // list sends (parameter 127) and the passwords are sealed with.
        std::wstring legacyPassword;
        std::vector<SupportCase> supportCases{};
    };

    // The book as JSON text, and back; ReadBook throws std::runtime_error for a bad book.
    static std::string WriteBook(const std::vector<Account>& accounts);
    static std::vector<Account> ReadBook(const std::string& json);
    // The account's meetings as the list's tagged records.
    static std::vector<uint8_t> MeetingListBlock(const Account& account);
    // The account's list data: groups, buddies, machines.
    static std::vector<uint8_t> ListData(const Account& account);
    // A fresh salt and the SRP verifier of the password for the account's ID (set it first).
    static void SetPassword(Account& account, const std::wstring& password);
    // The legacy login's digest: MD5 over the password's UTF-16LE code units.
    static std::vector<uint8_t> LegacyDigest(const std::wstring& password);

    // Takes the master's private keys (the test pair or the built-in one's) as the process's own,
    // and links to the fake router on 127.0.0.1:routerPort; throws when it cannot.
    FakeAccountServer(std::vector<Account> accounts, uint16_t routerPort, bool testKeys);
    ~FakeAccountServer();
    FakeAccountServer(const FakeAccountServer&) = delete;
    FakeAccountServer& operator=(const FakeAccountServer&) = delete;

    // Silent, requests (sign-in steps too) are read and noted but not answered.
    void SetSilent(bool silent);
    // Sends each account's next push to the client that last spoke for it; how many accounts had one.
    int PushNext();
    // Called on the server's thread with each request and what became of it ("answered 0",
    // "refused 7", "silent", "no session", "unknown account": the request is not answered; a
    // join command: "join relayed" or "join undelivered").
    // Sign-in requests: "login S challenge", "login S legacy", "login S two-factor",
    // "login S authenticated", "login S refused M" (S the request's step, M the message number).
    using Observer = std::function<void(const rdhelper::BCommand& request, const std::string& outcome)>;
    void Observe(Observer observer);
    // The master's telephone-conference dial-in requests (type 36) that reach this server: the
    // handler's answer goes back to the client, none when it gives none ("dial-in answered",
    // "dial-in silent"). Without a handler they are dropped.
    using DialInHandler = std::function<std::optional<rdhelper::BCommand>(const rdhelper::BCommand& request)>;
    void AnswerDialInWith(DialInHandler handler);

    // To the client of every session a sign-in made: sign in again (type 106); or its session
    // ended (type 99 with the session's token; the session is gone), or, with `foreign`, that a
    // session of other token bytes ended (the session stays). How many went.
    int SendRelogin();
    // Sends the join push; how many packets went.
    int PushJoinRequest(const JoinPush& push);
    int EndSessions(bool foreign);
    // Sends the record (141) to every signed-in client of the account, as given (any number); how
    // many went.
    int PushSupportCase(uint32_t accountId, const SupportCase& record);
    // The record's expiry (every record's for 0) moves an hour into the past; false for an unknown
    // number.
    bool ExpireSupportCase(uint32_t number);
    // The record of the number, in whichever account holds it.
    std::optional<SupportCase> SupportCaseNow(uint32_t number) const;
    // A supporter's client calls for the code through the master: an unknown, expired or closed
    // record refuses the call, and so does a caller that holds no session of the record's account
    // (a stranger to it); otherwise the routing network's registration service is sent word
    // (class 21, type 2, over the router) to announce the caller to the code's provider, with the
    // case's data: its customer, its account and the password verifier of its secret (the
    // session number in decimal as the identifier).
    enum class SupportCall { Unknown, Expired, Closed, Stranger, Announced };
    SupportCall CallForSupportCase(uint32_t number, uint32_t callerClient);
    // The account's refused sign-ins since its last success; its sessions that sign-ins made.
    uint32_t FailedAttempts(uint32_t accountId) const;
    std::size_t SessionCount(uint32_t accountId) const;
    // The account as the server now holds it (its password, tokens and visibility as changed).
    std::optional<Account> AccountNow(uint32_t accountId) const;
    // Every account so.
    std::vector<Account> AccountsNow() const;
    // The client and the key (the login's session token) of a session a sign-in made.
    struct SessionKey {
        uint32_t client = 0;
        std::vector<uint8_t> key;
    };
    std::optional<SessionKey> FindSession(uint32_t accountId, uint32_t sessionId) const;
    // The accounts' key/value storage, which the test may fill, fault and read.
    FakeAccountStorage& Storage() { return m_Storage; }

private:
    // A session a sign-in made.
    struct Session {
        uint32_t accountId = 0;
        uint32_t sessionId = 0;
        std::vector<uint8_t> token;
        uint32_t client = 0;
        uint32_t loginTokenId = 0;
        uint32_t visibility = 0;
    };
    // A sign-in between its first step and its end.
    struct Attempt {
        enum class Stage { Challenged, Legacy, TwoFactor };
        Stage stage = Stage::Challenged;
        uint32_t client = 0;
        uint32_t accountId = 0;
        uint32_t sessionId = 0;
        std::vector<uint8_t> key;
        uint32_t loginTokenId = 0;
        uint32_t visibility = 0;
    };

    void Run();
    void Receive(const rdhelper::CCommand& piece);
    void Serve(uint32_t client, const rdhelper::BCommand& request);
    void RelayChat(uint32_t client, const rdhelper::BCommand& request);
    void RelayJoin(uint32_t client, const rdhelper::BCommand& request);
    // Under m_Lock: the clients a chat command from the client goes to.
    std::vector<uint32_t> ChatTargets(uint32_t client, const rdhelper::BCommand& request) const;
    // Under m_Lock. The answer's extra parameters (or its refusal), and the commands to send
    // after it; the outcome for the observer.
    std::string Apply(Account& account, const rdhelper::BCommand& request, rdhelper::BCommand& answer,
               std::vector<rdhelper::BCommand>& after);
    void SendTo(uint32_t client, rdhelper::BCommand command);
    // Under m_Lock: a meeting request's answer (refused with `error` when not 0), and the outcome.
    rdhelper::BCommand ApplyMeeting(Account& account, const rdhelper::BCommand& request, uint32_t error,
                                    std::string& outcome);
    // Under m_Lock: a sign-in request's answer, and the outcome for the observer.
    rdhelper::BCommand Login(uint32_t client, const rdhelper::BCommand& request, std::string& outcome);
    rdhelper::BCommand LoginStep1(uint32_t client, const rdhelper::BCommand& request, uint32_t number,
                                  std::string& outcome);
    rdhelper::BCommand Refuse(uint32_t number, uint8_t step, Account* account, uint32_t message,
                              const wchar_t* text, std::string& outcome);
    rdhelper::BCommand SignedIn(uint32_t number, uint8_t step, Attempt attempt, std::string& outcome);
    Account* FindAccount(uint32_t id);
    bool HasSession(const Account& account, const rdhelper::BCommand& request) const;
    // Under m_Lock: the account's list with the machines of its contacts that are signed in.
    std::vector<uint8_t> ListNow(const Account& account) const;
    // Under m_Lock: to the outbox, for every other account's client that holds the session's
    // account as a contact, its machine online or gone.
    void Presence(const Session& session, bool online);
    // Under m_Lock: to the outbox, for every other account's client that holds the account as a
    // contact, its whole list (type 8), which carries the contact's new picture address: the
    // clients' lists pass a changed property 114 on to no view.
    void PicturePush(const Account& account);
    // Under m_Lock: the commands a push sends to the account's client (none for a session end or
    // nothing), the push's change of the book, and the session end it asks for.
    std::vector<rdhelper::BCommand> PushCommands(const Account& account, const Push& push) const;
    // Under m_Lock: the packets of a join push.
    std::vector<rdhelper::BCommand> JoinPackets(const JoinPush& push) const;
    void ApplyPush(Account& account, const Push& push);
    // Under m_Lock: an instant-support request's answer, the record's push to the account's other
    // clients into the outbox; the outcome.
    std::string ApplySupport(Account& account, const rdhelper::BCommand& request, rdhelper::BCommand& answer);
    // Under m_Lock: to the outbox, the record for every signed-in client of the account but `except`.
    void PushSupportCaseLocked(const Account& account, const SupportCase& record, uint32_t except);
    // Under m_Lock: the account's sessions end, each client told, the contacts too.
    void EndAccountSessions(uint32_t accountId);

    FakeAccountStorage m_Storage;
    mutable std::mutex m_Lock;
    std::vector<Account> m_Accounts;
    std::vector<Session> m_Sessions;
    std::vector<Attempt> m_Attempts;
    std::map<uint32_t, uint32_t> m_Failed;
    uint32_t m_NextSession = 910000;
    // The client that last spoke for each account, by account ID.
    std::map<uint32_t, uint32_t> m_Clients;
    std::map<uint32_t, std::size_t> m_NextPush;
    uint32_t m_NextId = 700000;
    uint32_t m_NextMeeting = 310000000;
    uint32_t m_NextSupportCase = kFirstSupportCaseNumber;
    bool m_Silent = false;
    // Filled under m_Lock, sent once it is released: commands to clients other than the asking one.
    std::vector<std::pair<uint32_t, rdhelper::BCommand>> m_Outbox;
    Observer m_Observer;
    DialInHandler m_DialIn;
    // By sending client, on the server's thread only; its keys are the clients the server knows.
    std::map<uint32_t, std::unique_ptr<rdhelper::SplitCommandReceiver>> m_Receivers;
    std::mutex m_SendLock;
    std::unique_ptr<RawSocket> m_Socket;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

} // namespace rdtest
