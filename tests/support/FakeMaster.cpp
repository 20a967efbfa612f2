/*
 * Plays the account master for tests: requests of the form "key=value&key=value" arrive as
 * commands at an embedded router, in clear or sealed with RSA, and are answered in the same form
 * unless a fault is set. Serve opens and records a request, lets an observer see it, then sends a
 * fixed answer or the one AnswerFor computes from the machines, meetings and accounts given. Buddy
 * commands take two other ways in, ServeBuddy on a second router and StatisticsLink as a client of
 * a separate one, and both end in TakeStatistics and DialInAnswer. Test threads and serving
 * threads share the settings and logs under m_Lock, and m_Changed wakes the waiting methods when a
 * log grows. Sealed answers need SetClientKeys, or an uploaded machine key, beforehand.
 */
#include "support/FakeMaster.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/SplitCommandReceiver.h"
#include "core/ToCCommands.h"
#include "crypto/BlockChecksum.h"
#include "support/FakeRouterPeer.h"
#include "support/MasterKeyPairs.h"
#include "transport/AsioLibError.h"
#include "transport/CommandStreamParser.h"

// Must stand before md5.h: Crypto++ offers the Weak namespace, which the signer and verifier types
// below name, only when this is defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <cryptopp/pkcspad.h>
#include <cryptopp/rsa.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace rdtest {

namespace {

// The size of one RSA block for a 1024-bit modulus; sealed text is a whole number of these.
constexpr std::size_t kBlockSize = 128;
// PKCS #1 v1.5 encryption padding takes at least 11 bytes of a block, which leaves 128 - 11 = 117
// for text.
constexpr std::size_t kPlainBlockSize = 117;
constexpr std::size_t kBlobHeaderSize = 20;
// 20 + 128 = 148 bytes, the one blob length that FromBlob accepts.
constexpr std::size_t kBlobSize = kBlobHeaderSize + kBlockSize;
constexpr const char* kMarker = "&Binary=";
// Must stay the length of kMarker, since ParsePlain skips this many characters to reach the binary
// part.
constexpr std::size_t kMarkerLength = 8;

using Md5Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Signer;
using Md5Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier;

// The source pumps the whole array into its queue at once and Load decodes from there. Bytes that
// are no valid key make Load throw, and with it the constructor of the master.
CryptoPP::RSA::PrivateKey LoadDer(const uint8_t* der, std::size_t length)
{
    CryptoPP::RSA::PrivateKey key;
    CryptoPP::ArraySource source(der, length, true);
    key.Load(source);
    return key;
}

// A CryptoAPI public blob: exponent at 16, modulus from 20, both least significant byte first.
std::optional<CryptoPP::RSA::PublicKey> FromBlob(const std::vector<uint8_t>& blob)
{
    // Any other length, an empty blob included, counts as no key. SealFor relies on this to keep
    // the client's key for a machine that has uploaded none.
    if (blob.size() != kBlobSize)
        return std::nullopt;
    std::vector<uint8_t> modulus(blob.begin() + kBlobHeaderSize, blob.end());
    // CryptoPP::Integer reads its bytes most significant first, the opposite of the blob's order.
    std::reverse(modulus.begin(), modulus.end());
    CryptoPP::RSA::PublicKey key;
    key.Initialize(CryptoPP::Integer(modulus.data(), modulus.size()),
                   CryptoPP::Integer(rdhelper::ReadLittleEndian<uint32_t>(blob.data() + 16)));
    return key;
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t bytes[4];
    rdhelper::WriteLittleEndian(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

std::string ToText(uint32_t value) { return std::to_string(value); }

// Function names are compared in lower case, so "Login" and "login" reach the same branch and the
// same fixed answer.
std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "s12-345-678" as the calling side sends it: its number, 0 for any other text.
uint32_t SupportCodeNumber(const std::string& text)
{
    // Starts behind the letter and drops the dashes: "s12-345-678" leaves "12345678".
    std::string digits;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] != '-')
            digits += text[i];
    // The check for empty text comes before text[0] is read. At most ten digits are let through,
    // so stoull cannot overflow.
    if (text.empty() || (text[0] != 's' && text[0] != 'S') || digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const unsigned long long number = std::stoull(digits);
    // Ten digits can still exceed 32 bits: 4294967295 is kept, 4294967296 gives 0.
    return number > 0xFFFFFFFFull ? 0 : uint32_t(number);
}

// Gives 0 for text without a leading number, so an absent parameter and "0" look the same to the
// callers. Digits before other text count ("12ab" gives 12), and a negative number wraps to its
// unsigned 32-bit form, so "-1" gives 4294967295, as suits values sent as signed numbers.
uint32_t ToNumber(const std::string& text)
{
    try {
        return static_cast<uint32_t>(std::stoul(text));
    } catch (...) {
        return 0;
    }
}

// Splits "f=reg&ic=7&Binary=a&b" into the text "f=reg&ic=7", the parameters f and ic, and the
// binary part "a&b".
FakeMaster::Request ParsePlain(const std::string& payload)
{
    FakeMaster::Request request;
    // The binary part is cut off before the text is split, because its bytes may contain '&' and
    // '=' themselves. Without a marker the whole payload is text.
    const std::size_t marker = payload.find(kMarker);
    request.text = payload.substr(0, marker);
    if (marker != std::string::npos)
        request.binary = payload.substr(marker + kMarkerLength);
    std::size_t start = 0;
    // The last pair ends at the end of the text, which puts start one past it and ends the loop. A
    // trailing '&' still yields one empty pair, while empty text yields no parameters at all.
    while (start <= request.text.size() && !request.text.empty()) {
        const std::size_t end = std::min(request.text.find('&', start), request.text.size());
        const std::string pair = request.text.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        // A pair without '=' becomes a key with an empty value; of a repeated key, the last value
        // stays.
        request.params[pair.substr(0, equals)] = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        start = end + 1;
    }
    return request;
}

} // namespace

// The two private keys are the master's: exchange opens requests, signature signs answers. They
// are set in the constructor and not changed afterwards, so they are read without the lock. The
// client's public keys encrypt answers and check requests; SetClientKeys may replace them at any
// time, so they are used under m_Lock.
struct FakeMaster::Keys {
    CryptoPP::RSA::PrivateKey exchange;
    CryptoPP::RSA::PrivateKey signature;
    std::optional<CryptoPP::RSA::PublicKey> clientExchange;
    std::optional<CryptoPP::RSA::PublicKey> clientSignature;
};

// An absent key and a key with an empty value both give "", so callers cannot tell them apart.
std::string FakeMaster::Request::Param(const std::string& key) const
{
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

// The account server's link to the router, read for the statistics and the dial-in requests in the
// buddy commands the router hands it. Its own thread reads and answers; the master outlives it.
class FakeMaster::StatisticsLink {
public:
    static constexpr auto kConnectLimit = std::chrono::seconds(20);
    // The longest poll before Run looks at m_Stop again, and so about how long the destructor
    // waits on a quiet link.
    static constexpr int kReadSliceMs = 200;

    // Returns once the link is connected and identified, and throws std::runtime_error when the
    // router cannot be reached within the limit.
    StatisticsLink(FakeMaster& master, uint16_t routerPort) : m_Master(master)
    {
        // The router may still be starting.
        const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
        // The deadline is looked at only after a failed attempt, so at least one attempt is made.
        for (;;) {
            try {
                m_Socket = RawSocket::Connect(routerPort);
                break;
            } catch (const std::runtime_error&) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("the master cannot reach the router on port " + std::to_string(routerPort));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // The identification goes out first, so that the router knows whose link this is before
        // anything else arrives on it.
        SendCommand(m_Socket, FakeRouterPeer::Identify(FakeRouter::kAccountServerId));
        // The next command shows the router the link is no session's.
        SendCommand(m_Socket, rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
        // Started last: Run uses the connected socket, and from here on the thread alone reads and
        // writes it.
        m_Thread = std::thread([this] { Run(); });
    }
    // Run notices the flag between polls, and the join keeps the socket, the receivers and the
    // master from being used after they are gone.
    ~StatisticsLink()
    {
        m_Stop = true;
        m_Thread.join();
    }
    StatisticsLink(const StatisticsLink&) = delete;
    StatisticsLink& operator=(const StatisticsLink&) = delete;

private:
    void Run()
    {
        // The parser lives as long as the loop, because a command may be spread over several
        // reads.
        rdasiolib::CommandStreamParser parser;
        std::vector<uint8_t> buffer(65536);
        while (!m_Stop) {
            pollfd wait{m_Socket.Get(), POLLIN, 0};
            // A time-out and a failed poll both go back to the check of m_Stop.
            if (poll(&wait, 1, kReadSliceMs) <= 0)
                continue;
            const ssize_t n = recv(m_Socket.Get(), buffer.data(), buffer.size(), 0);
            // 0 means that the router closed the link, a negative value that the read failed.
            // Either ends the thread; the destructor can still join it.
            if (n <= 0)
                return;
            parser.Append(buffer.data(), std::size_t(n));
            // One read may bring several commands or part of one, so commands are taken out until
            // the parser asks for more data.
            for (;;) {
                rdhelper::CCommand command;
                rdhelper::CCommandHeader header;
                const boost::system::error_code error = parser.Parse(command, header);
                if (error == rdasiolib::error::make_error_code(rdasiolib::error::not_enough_data))
                    break;
                // After any other error the start of the next command is unknown, so reading stops
                // for good.
                if (error) {
                    std::fprintf(stderr, "fake master: the router's stream cannot be read\n");
                    return;
                }
                if (command.GetType() == rdhelper::CMD_BUDDY)
                    Receive(command);
            }
        }
    }

    // Puts the pieces of one client's command together and, once it is whole, logs it as
    // statistics or answers it as a dial-in request. Other commands are dropped without an answer.
    void Receive(const rdhelper::CCommand& piece)
    {
        constexpr uint32_t prefix = rdhelper::CommandRoutingPrefix::Size;
        if (piece.GetLength() < prefix)
            return;
        const uint8_t* bytes = piece.GetData();
        // The client's ID stands at offset 8 when the prefix carries both IDs, otherwise at offset
        // 4.
        const uint32_t client = rdhelper::ReadLittleEndian<uint32_t>(
            bytes + (bytes[0] == rdhelper::CommandRoutingPrefix::KindBothIds ? 8 : 4));
        // Each client has its own receiver, since pieces from different clients may arrive
        // interleaved and must not be joined into one command.
        std::unique_ptr<rdhelper::SplitCommandReceiver>& receiver = m_Receivers[client];
        if (!receiver)
            receiver = std::make_unique<rdhelper::SplitCommandReceiver>();
        rdhelper::BCommand record;
        // The order matters: record is filled only once the last piece is in, and TakeStatistics
        // may look at it only then. A true result from it means that the command was a report and
        // is dealt with.
        if (receiver->Receive(piece.GetType(), bytes + prefix, piece.GetLength() - prefix, record) !=
                rdhelper::SplitCommandReceiver::Outcome::Complete ||
            m_Master.TakeStatistics(record))
            return;
        // A dial-in request goes back to its client through the router, which takes the prefix off.
        if (record.GetType() != kTypeDialIn ||
            record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassAccount)
            return;
        std::optional<rdhelper::BCommand> answer = m_Master.DialInAnswer(record);
        // Nothing comes back while the dial-in data is set silent; the request has been logged all
        // the same.
        if (!answer)
            return;
        // The class and the request ID are copied onto the answer so that the client can match it
        // to its request.
        answer->SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassAccount);
        answer->SetParamU32(rdhelper::BCommand::ParamRequestId,
                            record.GetParamU32(rdhelper::BCommand::ParamRequestId).value);
        try {
            // The prefix is made from the ID the request came with, so the answer returns to that
            // client. A long answer may become several commands, sent in order.
            for (const rdhelper::CCommand& out : rdhelper::ToCCommands(
                     *answer, rdhelper::CommandRoutingPrefix::For(client), nullptr, nullptr, rdhelper::CMD_BUDDY))
                SendCommand(m_Socket, out);
        } catch (const std::runtime_error&) {
            // The router went away; the client sees its request time out.
        }
    }

    FakeMaster& m_Master;
    RawSocket m_Socket;
    // Touched by the link's thread alone, hence without a lock.
    std::map<uint32_t, std::unique_ptr<rdhelper::SplitCommandReceiver>> m_Receivers;
    // Atomic because the destructor sets it on one thread while Run reads it on another.
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

// Loads the test or the production key pair and connects both kinds of master command to Serve.
// The keys come first, so that Serve cannot run before they are there.
FakeMaster::FakeMaster(bool testKeys, const std::string& host, uint16_t port)
    : m_Keys(std::make_unique<Keys>()), m_TestKeys(testKeys), m_Host(host), m_Router(host, port)
{
    if (testKeys) {
        m_Keys->exchange = LoadDer(TestExchangePrivateKey, sizeof TestExchangePrivateKey);
        m_Keys->signature = LoadDer(TestSignaturePrivateKey, sizeof TestSignaturePrivateKey);
    } else {
        m_Keys->exchange = LoadDer(ProductionExchangePrivateKey, sizeof ProductionExchangePrivateKey);
        m_Keys->signature = LoadDer(ProductionSignaturePrivateKey, sizeof ProductionSignaturePrivateKey);
    }
    m_Router.StaySilent();
    // One handler takes both types; Serve tells clear from sealed by the command's type.
    for (const uint16_t type : {uint16_t(rdhelper::CMD_MASTERCOMMAND), uint16_t(rdhelper::CMD_MASTERCOMMAND_ENCRYPTED)})
        m_Router.SetAnswer(type, [this](FakeRouter::Link& link, const rdhelper::CCommand& command) { Serve(link, command); });
}

// Defaulted here, where Keys and StatisticsLink are complete types, which the owning pointers need
// to destroy them.
FakeMaster::~FakeMaster() = default;

// A blob of the wrong length clears its key. Without an exchange key sealed answers come out
// empty, unless the machine uploaded one; without a signature key request signatures are not
// checked.
void FakeMaster::SetClientKeys(std::vector<uint8_t> exchangeBlob, std::vector<uint8_t> signatureBlob)
{
    std::lock_guard held(m_Lock);
    m_Keys->clientExchange = FromBlob(exchangeBlob);
    m_Keys->clientSignature = FromBlob(signatureBlob);
}

// The router named to clients whose machine has none of its own. While it is empty, such logins
// and routes, all support calls and all meetings are refused.
void FakeMaster::SetRouter(std::string hostPort)
{
    std::lock_guard held(m_Lock);
    m_RouterAddress = std::move(hostPort);
}

// Stands in for the answer to every function that has none of its own; nullopt goes back to
// computed answers. A fixed answer skips AnswerFor, so a "reg" answered this way registers no
// machine.
void FakeMaster::SetAnswer(std::optional<std::string> answer)
{
    std::lock_guard held(m_Lock);
    m_Answer = std::move(answer);
}

// Takes precedence over SetAnswer for the one function; nullopt removes it again.
void FakeMaster::SetFunctionAnswer(const std::string& function, std::optional<std::string> answer)
{
    std::lock_guard held(m_Lock);
    const std::string name = Lower(function);
    if (answer)
        m_FunctionAnswers[name] = std::move(*answer);
    else
        m_FunctionAnswers.erase(name);
}

// Stays in force for all later requests until another value is set.
void FakeMaster::SetFault(Fault fault)
{
    std::lock_guard held(m_Lock);
    m_Fault = fault;
}

void FakeMaster::SetRegisterMidVersion(int32_t version)
{
    std::lock_guard held(m_Lock);
    m_RegisterMidVersion = version;
}

// Sent as token 6 of the login answer, unless AnswerUploadedKeyChecksum is on.
void FakeMaster::SetLoginKeyChecksum(int32_t checksum)
{
    std::lock_guard held(m_Lock);
    m_LoginKeyChecksum = checksum;
}

void FakeMaster::SetAlternativeServers(std::vector<std::string> servers)
{
    std::lock_guard held(m_Lock);
    m_AlternativeServers = std::move(servers);
}

// Keys set for the same ID stay, so this and SetMachineKeys may be called in either order. An
// empty router means the one from SetRouter.
void FakeMaster::AddMachine(uint32_t id, uint32_t ic, std::string router)
{
    std::lock_guard held(m_Lock);
    Machine& machine = m_Machines[id];
    machine.id = id;
    machine.ic = ic;
    machine.router = std::move(router);
}

void FakeMaster::AnswerUploadedKeyChecksum(bool on)
{
    std::lock_guard held(m_Lock);
    m_UploadedKeyChecksum = on;
}

// Leaves the machine's ic and router as they are, and creates the entry if the ID is new.
void FakeMaster::SetMachineKeys(uint32_t id, std::string publicKey, std::string signatureKey)
{
    std::lock_guard held(m_Lock);
    Machine& machine = m_Machines[id];
    machine.id = id;
    machine.publicKey = std::move(publicKey);
    machine.signatureKey = std::move(signatureKey);
}

// The caller holds m_Lock, as m_RouterAddress may be set from another thread.
std::string FakeMaster::RouterOf(const Machine& machine) const
{
    return machine.router.empty() ? m_RouterAddress : machine.router;
}

// The caller holds m_Lock. An unknown machine and a known one without that key get the same
// "0@UNKNOWN".
std::string FakeMaster::KeyAnswer(const Request& request, bool signatureKey) const
{
    const auto found = m_Machines.find(ToNumber(request.Param("clientid")));
    const std::string key =
        found == m_Machines.end() ? std::string() : signatureKey ? found->second.signatureKey : found->second.publicKey;
    return key.empty() ? "0@UNKNOWN" : "0@OK" + std::string(kMarker) + key;
}

std::optional<FakeMaster::Machine> FakeMaster::FindMachine(uint32_t id) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_Machines.find(id);
    return found == m_Machines.end() ? std::nullopt : std::optional<Machine>(found->second);
}

// The returned reference holds until the next call, which replaces the server. m_Accounts is set
// without the lock, so call this before clients send requests.
FakeAccountServer& FakeMaster::ServeAccounts(std::vector<FakeAccountServer::Account> accounts, uint16_t routerPort)
{
    m_Accounts = std::make_unique<FakeAccountServer>(std::move(accounts), routerPort, m_TestKeys);
    ShareDialInWithAccounts();
    return *m_Accounts;
}

std::vector<FakeMaster::Request> FakeMaster::Requests() const
{
    std::lock_guard held(m_Lock);
    return m_Requests;
}

// The observer runs on the serving thread, after the request is logged and before its answer goes
// out. The lock is free then, so it may call the master's own methods, and while it blocks it
// holds the answer back.
void FakeMaster::ObserveRequests(std::function<void(const Request& request)> observer)
{
    std::lock_guard held(m_Lock);
    m_RequestObserver = std::move(observer);
}

// The handler is in place before SetRouter makes the address known, so the first client sent there
// already finds it.
void FakeMaster::KeepChannelsOn(uint16_t port)
{
    m_Channels = std::make_unique<FakeRouter>("127.0.0.1", port);
    m_Channels->SetAnswer(rdhelper::CMD_BUDDY,
                          [this](FakeRouter::Link& link, const rdhelper::CCommand& command) { ServeBuddy(link, command); });
    SetRouter("127.0.0.1:" + std::to_string(port));
}

// Sent in reply to a message request whose parameter 1 is this ID; a second call with the same ID
// replaces the command.
void FakeMaster::SetMessageCommand(uint32_t messageId, rdhelper::BCommand command)
{
    std::lock_guard held(m_Lock);
    m_MessageCommands.insert_or_assign(messageId, std::move(command));
}

std::vector<rdhelper::BCommand> FakeMaster::MessageRequests() const
{
    std::lock_guard held(m_Lock);
    return m_MessageRequests;
}

// Counts from the master's start, not from the call, so requests already logged satisfy it at
// once. False means that the limit ran out.
bool FakeMaster::WaitForMessageRequests(std::size_t count) const
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, FakeRouter::kWaitLimit, [&] { return m_MessageRequests.size() >= count; });
}

void FakeMaster::ObserveMessageRequests(std::function<void(const rdhelper::BCommand& request)> observer)
{
    std::lock_guard held(m_Lock);
    m_MessageObserver = std::move(observer);
}

// The lock is released before ShareDialInWithAccounts, which takes it itself.
void FakeMaster::SetDialIn(DialIn dialIn)
{
    {
        std::lock_guard held(m_Lock);
        m_DialIn = std::move(dialIn);
    }
    ShareDialInWithAccounts();
}

// Signed-in clients ask for the dial-in data through the router, which hands their requests to the
// account server. Only a master given dial-in data answers them there, so that the request logs of
// the other runs stay as they were.
void FakeMaster::ShareDialInWithAccounts()
{
    bool given = false;
    {
        std::lock_guard held(m_Lock);
        // Silence alone counts as given too, so a test can have the account server leave dial-in
        // requests without an answer.
        given = !m_DialIn.sessionNumber.empty() || !m_DialIn.table.empty() || m_DialIn.silent;
    }
    // SetDialIn and ServeAccounts both come through here, so either may be called first. The
    // handler reads m_DialIn afresh at each request and thus follows later changes.
    if (m_Accounts && given)
        m_Accounts->AnswerDialInWith([this](const rdhelper::BCommand& request) { return DialInAnswer(request); });
}

// Changes the flag alone and does not connect the account server; that takes SetDialIn.
void FakeMaster::SetDialInSilent(bool silent)
{
    std::lock_guard held(m_Lock);
    m_DialIn.silent = silent;
}

std::vector<rdhelper::BCommand> FakeMaster::DialInRequests() const
{
    std::lock_guard held(m_Lock);
    return m_DialInRequests;
}

bool FakeMaster::WaitForDialInRequests(std::size_t count) const
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, FakeRouter::kWaitLimit, [&] { return m_DialInRequests.size() >= count; });
}

// Shared by the account server, ServeBuddy and StatisticsLink. It takes m_Lock itself, so the
// caller must not hold it.
std::optional<rdhelper::BCommand> FakeMaster::DialInAnswer(const rdhelper::BCommand& request)
{
    constexpr uint8_t kParamWhat = 3;
    std::lock_guard held(m_Lock);
    // Logged before the check for silence, so that WaitForDialInRequests also sees requests that
    // get no answer.
    m_DialInRequests.push_back(request);
    m_Changed.notify_all();
    if (m_DialIn.silent)
        return std::nullopt;
    rdhelper::BCommand answer(kTypeDialIn, rdhelper::BCommand::ClassAccount);
    // Parameter 3 of the request selects what is wanted: 2 gives the session number, 1 the phone
    // table. Any other value gets an answer without data.
    switch (request.GetParamU32(kParamWhat).value) {
    case 2:
        answer.SetParamString(2, m_DialIn.sessionNumber);
        break;
    case 1:
        answer.AddParamVector(1, m_DialIn.table, rdhelper::SerializeCountryPhoneData);
        break;
    default:
        break;
    }
    return answer;
}

void FakeMaster::ServeBuddy(FakeRouter::Link& link, const rdhelper::CCommand& command)
{
    if (const std::optional<rdhelper::CCommand> pong = FakeRouter::PongFor(command)) {
        link.Send(*pong);
        return;
    }
    // One piece behind the routing prefix: message requests are short and sent in clear.
    constexpr uint32_t prefix = rdhelper::CommandRoutingPrefix::Size;
    rdhelper::BCommand record;
    // The length is compared first, since the subtraction below would wrap for a command shorter
    // than the prefix.
    if (command.GetLength() < prefix ||
        record.TryDeserialize(command.GetData() + prefix, int32_t(command.GetLength() - prefix)) == 0)
        return;
    if (TakeStatistics(record))
        return;
    constexpr uint8_t kMessageRequest = 38;
    const bool account = record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == rdhelper::BCommand::ClassAccount;
    std::optional<rdhelper::BCommand> answer;
    std::function<void(const rdhelper::BCommand&)> observer;
    // Handled outside the lock, which DialInAnswer takes itself.
    if (account && record.GetType() == kTypeDialIn) {
        answer = DialInAnswer(record);
    } else if (record.GetType() != kMessageRequest || !account) {
        return;
    } else {
        // Logging the request, finding its command and copying the observer happen under one lock,
        // so all three fit the same moment.
        std::lock_guard held(m_Lock);
        m_MessageRequests.push_back(record);
        m_Changed.notify_all();
        const auto found = m_MessageCommands.find(record.GetParamU32(1).value);
        if (found != m_MessageCommands.end())
            answer = found->second;
        observer = m_MessageObserver;
    }
    // Called without the lock, so the observer may use the master's methods; the answer waits for
    // it.
    if (observer)
        observer(record);
    // A message ID without a command gets no answer, though its request is in the log.
    if (!answer)
        return;
    // These go onto the copy; the stored command stays as the test set it and can answer again.
    answer->SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassAccount);
    answer->SetParamU32(rdhelper::BCommand::ParamRequestId,
                        record.GetParamU32(rdhelper::BCommand::ParamRequestId).value);
    const rdhelper::ByteArrayTuple bytes = answer->Serialize();
    // This link leads straight to the client, so no routing prefix goes in front, unlike in
    // StatisticsLink.
    link.Send(rdhelper::CCommand(rdhelper::CMD_BUDDY, bytes.data.get(), bytes.length));
}

// True means that the command was a meeting report and needs nothing more; callers go on with it
// only on false. Takes m_Lock, so it must be called without it.
bool FakeMaster::TakeStatistics(const rdhelper::BCommand& record)
{
    if (record.GetType() != kTypeMeetingStatistics ||
        record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassAccount)
        return false;
    std::function<void(const rdhelper::BCommand&)> observer;
    {
        std::lock_guard held(m_Lock);
        m_MeetingStatistics.push_back(record);
        m_Changed.notify_all();
        // Copied under the lock and called after it, so that the observer may call
        // MeetingStatistics and the like.
        observer = m_StatisticsObserver;
    }
    if (observer)
        observer(record);
    return true;
}

// Blocks until the router takes the link and throws if it does not. On a second call the new link
// is up before the old one is stopped.
void FakeMaster::TakeStatisticsFrom(uint16_t routerPort)
{
    m_StatisticsLink = std::make_unique<StatisticsLink>(*this, routerPort);
}

std::vector<rdhelper::BCommand> FakeMaster::MeetingStatistics() const
{
    std::lock_guard held(m_Lock);
    return m_MeetingStatistics;
}

bool FakeMaster::WaitForMeetingStatistics(std::size_t count) const
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, FakeRouter::kWaitLimit, [&] { return m_MeetingStatistics.size() >= count; });
}

void FakeMaster::ObserveMeetingStatistics(std::function<void(const rdhelper::BCommand& report)> observer)
{
    std::lock_guard held(m_Lock);
    m_StatisticsObserver = std::move(observer);
}

// Reads parameter 4, a row of entries that each follow their own 4-byte length. One malformed
// entry makes the whole result nullopt, while no bytes at all give an empty list.
std::optional<std::vector<FakeMaster::StatisticsEntry>> FakeMaster::StatisticsEntries(const rdhelper::BCommand& report)
{
    constexpr uint8_t kParamEntries = 4;
    const rdhelper::ByteArrayTuple bytes = report.GetParam(kParamEntries);
    const uint8_t* at = bytes.data.get();
    std::size_t left = bytes.length;
    std::vector<StatisticsEntry> entries;
    // Hands out the next count bytes and moves past them, or gives null and moves nothing when
    // fewer are left.
    const auto take = [&](std::size_t count) -> const uint8_t* {
        if (left < count)
            return nullptr;
        const uint8_t* taken = at;
        at += count;
        left -= count;
        return taken;
    };
    while (left > 0) {
        const uint8_t* length = take(4);
        if (!length)
            return std::nullopt;
        const uint32_t size = rdhelper::ReadLittleEndian<uint32_t>(length);
        const uint8_t* entry = take(size);
        // Identifier, roles, text length, the text, joined, left, removed.
        constexpr std::size_t kFixed = 8 + 1 + 1 + 4 + 4 + 1;
        // The size is checked against the 19 fixed bytes before entry[9] is read, then must match
        // exactly. With 6 bytes of text an entry has 25: joined at 16, left at 20, removed at 24.
        if (!entry || size < kFixed || size != kFixed + entry[9])
            return std::nullopt;
        StatisticsEntry read;
        read.participant = rdhelper::ReadLittleEndian<uint64_t>(entry);
        read.roles = entry[8];
        const uint8_t textLength = entry[9];
        // Two bytes make one character, low byte first, so 6 bytes give 3; an odd last byte is
        // skipped.
        for (std::size_t i = 0; i + 1 < textLength; i += 2)
            read.connection.push_back(wchar_t(entry[10 + i] | (entry[11 + i] << 8)));
        read.joined = rdhelper::ReadLittleEndian<uint32_t>(entry + 10 + textLength);
        read.left = rdhelper::ReadLittleEndian<uint32_t>(entry + 14 + textLength);
        read.removed = entry[18 + textLength] != 0;
        entries.push_back(std::move(read));
    }
    return entries;
}

bool FakeMaster::WaitForRequests(std::size_t count) const
{
    std::unique_lock held(m_Lock);
    return m_Changed.wait_for(held, FakeRouter::kWaitLimit, [&] { return m_Requests.size() >= count; });
}

// ID 0 stands for no machine, so the client's own key is used.
std::vector<uint8_t> FakeMaster::Seal(const std::string& plain) const { return SealFor(plain, 0); }

// Builds the envelope: the length of the cipher text, the cipher text, the length of the
// signature, the signature. Empty when there is no key to encrypt with. Takes m_Lock, so it must
// be called without it.
std::vector<uint8_t> FakeMaster::SealFor(const std::string& plain, uint32_t clientId) const
{
    CryptoPP::AutoSeededRandomPool rng;
    std::vector<uint8_t> cipher;
    {
        std::lock_guard held(m_Lock);
        // A request not signed by the client set here comes from a machine that uploaded its own
        // key (another program): it is answered with that key.
        std::optional<CryptoPP::RSA::PublicKey> key = m_Keys->clientExchange;
        // A machine that is unknown, or whose uploaded key is no valid blob, leaves the client's
        // key in place.
        if (const auto found = m_Machines.find(clientId); clientId != 0 && found != m_Machines.end())
            if (auto uploaded = FromBlob(std::vector<uint8_t>(found->second.publicKey.begin(),
                                                              found->second.publicKey.end())))
                key = std::move(uploaded);
        if (!key)
            return {};
        CryptoPP::RSAES_PKCS1v15_Encryptor encryptor(*key);
        std::size_t at = 0;
        // Runs at least once, so empty text still gives one block. 250 characters are split into
        // 117, 117 and 16 and become 3 blocks, 384 bytes.
        do {
            const std::size_t length = std::min(kPlainBlockSize, plain.size() - at);
            std::vector<uint8_t> block(kBlockSize);
            encryptor.Encrypt(rng, reinterpret_cast<const uint8_t*>(plain.data()) + at, length, block.data());
            // Each block is turned round on its own, because the envelope carries RSA numbers
            // least significant byte first and Crypto++ writes them the other way.
            std::reverse(block.begin(), block.end());
            cipher.insert(cipher.end(), block.begin(), block.end());
            at += kPlainBlockSize;
        } while (at < plain.size());
    }
    Md5Signer signer(m_Keys->signature);
    std::vector<uint8_t> signature(signer.MaxSignatureLength());
    // The signature covers the cipher text as sent, after the blocks were turned round, without
    // its length field. The buffer is then cut to the length really written.
    signature.resize(signer.SignMessage(rng, cipher.data(), cipher.size(), signature.data()));
    std::reverse(signature.begin(), signature.end());

    std::vector<uint8_t> sealed;
    PutU32(sealed, static_cast<uint32_t>(cipher.size()));
    sealed.insert(sealed.end(), cipher.begin(), cipher.end());
    PutU32(sealed, static_cast<uint32_t>(signature.size()));
    sealed.insert(sealed.end(), signature.begin(), signature.end());
    return sealed;
}

// Undoes the envelope that SealFor describes, with the keys of the other direction. Wrong lengths
// or a block that does not decrypt give nullopt; a wrong signature does not, it is only noted in
// the request.
std::optional<FakeMaster::Request> FakeMaster::Open(const uint8_t* bytes, std::size_t length) const
{
    if (length < 4)
        return std::nullopt;
    const uint32_t n = rdhelper::ReadLittleEndian<uint32_t>(bytes);
    // Both length fields must fit before the second is read behind the cipher text. The sum is
    // made in std::size_t, so that a large n does not wrap it.
    if (n % kBlockSize != 0 || length < 8 + std::size_t(n))
        return std::nullopt;
    const uint32_t s = rdhelper::ReadLittleEndian<uint32_t>(bytes + 4 + n);
    // The envelope must fill the command exactly: one block with a 128-byte signature makes 8 +
    // 128 + 128 = 264 bytes.
    if (length != 8 + std::size_t(n) + s)
        return std::nullopt;

    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::RSAES_PKCS1v15_Decryptor decryptor(m_Keys->exchange);
    std::string plain;
    for (uint32_t at = 0; at < n; at += kBlockSize) {
        std::vector<uint8_t> block(bytes + 4 + at, bytes + 4 + at + kBlockSize);
        std::reverse(block.begin(), block.end());
        std::vector<uint8_t> out(decryptor.FixedMaxPlaintextLength());
        const CryptoPP::DecodingResult result = decryptor.Decrypt(rng, block.data(), block.size(), out.data());
        // One block with invalid padding rejects the whole request.
        if (!result.isValidCoding)
            return std::nullopt;
        plain.append(reinterpret_cast<const char*>(out.data()), result.messageLength);
    }
    Request request = ParsePlain(plain);
    request.encrypted = true;
    std::lock_guard held(m_Lock);
    // Locked because SetClientKeys may replace the key meanwhile. Without a client key
    // signatureValid keeps its initial value.
    if (m_Keys->clientSignature) {
        std::vector<uint8_t> signature(bytes + 8 + n, bytes + 8 + n + s);
        std::reverse(signature.begin(), signature.end());
        Md5Verifier verifier(*m_Keys->clientSignature);
        // Checked over the cipher text as received, in the byte order it was signed in.
        request.signatureValid = verifier.VerifyMessage(bytes + 4, n, signature.data(), signature.size());
    }
    return request;
}

// Computes the answer for a request and changes the machines and meetings it concerns. It holds
// m_Lock throughout, so the helpers it calls must not take it. A function not named here gets
// "0@OK".
std::string FakeMaster::AnswerFor(const Request& request)
{
    std::lock_guard held(m_Lock);
    const std::string function = Lower(request.Param("f"));
    if (function == "reg") {
        // A client that names its ic keeps it; for an absent one or 0 a random one from 1 to
        // 0x7FFFFFFF is drawn, so 0 is not handed out.
        uint32_t ic = ToNumber(request.Param("ic"));
        if (ic == 0) {
            std::random_device random;
            ic = std::uniform_int_distribution<uint32_t>(1, 0x7FFFFFFF)(random);
        }
        const uint32_t id = m_NextID++;
        // Replaces a machine that a test added under the same ID, its keys and router included.
        m_Machines[id] = {id, ic, {}, {}, {}};
        // ID 7, ic 9 and version 3 give "0@7:9+3+" and the braced text.
        return "0@" + ToText(id) + ":" + ToText(ic) + "+" + std::to_string(m_RegisterMidVersion) +
               "+{5f0c1d2e-3a4b-4c5d-8e6f-708192a3b4c5}";
    }
    if (function == "login") {
        const uint32_t id = ToNumber(request.Param("id"));
        const auto found = m_Machines.find(id);
        // The ID must be known and the ic must match; both failures read the same to the client.
        if (found == m_Machines.end() || found->second.ic != ToNumber(request.Param("ic")))
            return "0@UNKNOWN";
        const std::string router = RouterOf(found->second);
        if (router.empty())
            return "0@Error_NoKeepAliveServer";
        // The client finds values by their place among the 22 tokens, so the unset ones stay empty
        // but keep their separators.
        std::vector<std::string> tokens(22);
        tokens[0] = "1";
        tokens[3] = "2";
        // The master names itself, as the server that clients of a custom master turn to.
        tokens[4] = m_Host;
        tokens[5] = router;
        int32_t checksum = m_LoginKeyChecksum;
        if (m_UploadedKeyChecksum) {
            const Machine& machine = found->second;
            const auto sum = [](const std::string& blob) {
                return uint32_t(rdhelper::ComputeByteSum(reinterpret_cast<const uint8_t*>(blob.data()),
                                                         static_cast<uint32_t>(blob.size())));
            };
            // 0 until both keys are uploaded, then the sum of all bytes of both, wrapped to 32
            // bits and sent as a signed number.
            checksum = machine.publicKey.empty() || machine.signatureKey.empty()
                           ? 0
                           : int32_t(sum(machine.publicKey) + sum(machine.signatureKey));
        }
        tokens[6] = std::to_string(checksum);
        tokens[11] = m_PingServers[0];
        tokens[12] = m_PingServers[1];
        tokens[13] = "0";
        tokens[14] = ToText(id);
        for (std::size_t i = 0; i < m_AlternativeServers.size(); ++i)
            tokens[21] += (i ? "," : "") + m_AlternativeServers[i];
        std::string text;
        // The join begins "1___2_": tokens 1 and 2 are empty, which leaves three separators in a
        // row.
        for (std::size_t i = 0; i < tokens.size(); ++i)
            text += (i ? "_" : "") + tokens[i];
        return "0@" + text;
    }
    // Route-like answers: the router, then the time limit and packet rate limit (none), the action
    // ID (a fresh one of the master's own, whatever the request asked) and the partner.
    if (function == "requestroute2") {
        // Only the partner is looked up; the caller itself need not be a known machine.
        const uint32_t partner = ToNumber(request.Param("id2"));
        const auto found = m_Machines.find(partner);
        if (found == m_Machines.end())
            return "0@NOROUTE_IdNotFound";
        const std::string router = RouterOf(found->second);
        if (router.empty())
            return "0@NOROUTE_KeepAliveInactive";
        return "0@CONNECT@" + router + "_0_0_" + std::to_string(m_NextActionID++) + "_" + ToText(partner);
    }
    if (function == "requestinstantsupport") {
        if (m_RouterAddress.empty())
            return "0@NOROUTE_UnknownSupportSessionID";
        // With the accounts served, the code must name an open record of an account the caller is
        // signed in to: its provider is then sent for through the router that the answer names.
        if (m_Accounts) {
            // Called with m_Lock held. A code that SupportCodeNumber cannot read is passed on as
            // 0.
            switch (m_Accounts->CallForSupportCase(SupportCodeNumber(request.Param("supportsessionid")),
                                                   ToNumber(request.Param("id")))) {
            case FakeAccountServer::SupportCall::Unknown: return "0@NOROUTE_UnknownSupportSessionID";
            case FakeAccountServer::SupportCall::Expired: return "0@NOROUTE_SessionExpired";
            case FakeAccountServer::SupportCall::Closed: return "0@NOROUTE_SessionClosed";
            case FakeAccountServer::SupportCall::Stranger: return "0@NOROUTE_InvalidSupporterID";
            case FakeAccountServer::SupportCall::Announced: break;
            }
        }
        return "0@CONNECT@" + m_RouterAddress + "_0_0_0";
    }
    if (function == "connecttomeeting")
        return MeetingAnswer(request);
    if (function == "getudpconnectivity")
        return UdpConnectivityAnswer(request);
    if (function == "getpublickey" || function == "getsignaturekey")
        return KeyAnswer(request, function == "getsignaturekey");
    // Keeps the key for KeyAnswer, the login checksum and SealFor. For an unknown machine nothing
    // is kept, yet the answer is still "0@OK".
    if (function == "setpublickey" || function == "setsignaturekey") {
        const auto found = m_Machines.find(ToNumber(request.Param("id")));
        if (found != m_Machines.end())
            (function == "setpublickey" ? found->second.publicKey : found->second.signatureKey) = request.binary;
    }
    return "0@OK";
}

// Sent as tokens 11 and 12 of the login answer.
void FakeMaster::SetUdpPingServers(std::string first, std::string second)
{
    std::lock_guard held(m_Lock);
    m_PingServers[0] = std::move(first);
    m_PingServers[1] = std::move(second);
}

// The source is called with m_Lock held, so it must not call a method of this master that takes
// the lock.
void FakeMaster::AnswerUdpConnectivityFrom(SightingSource source)
{
    std::lock_guard held(m_Lock);
    m_Sightings = std::move(source);
}

// Ports 5000 and 5001 with the fields 1, 2, 3 and flags 4 give "<address>:5000:5001+1:2:3+4".
// Ports after the 19th are left out.
std::string FakeMaster::UdpConnectivityText(const std::string& address, const std::vector<uint16_t>& ports,
                                            const FakeUdpPing::AnswerFields& fields)
{
    constexpr std::size_t kMaxPorts = 19;
    std::string text = address;
    for (std::size_t i = 0; i < ports.size() && i < kMaxPorts; ++i)
        text += ":" + std::to_string(ports[i]);
    return text + "+" + std::to_string(fields.byte1) + ":" + std::to_string(fields.byte2) + ":" +
           std::to_string(fields.value) + "+" + std::to_string(fields.flags);
}

// Under the lock. The public address of the first ping of that connection, and each port the
// servers saw it come from, in the order seen.
std::string FakeMaster::UdpConnectivityAnswer(const Request& request) const
{
    const uint32_t client = ToNumber(request.Param("clientid"));
    const uint32_t thread = ToNumber(request.Param("threadid"));
    std::string address;
    std::vector<uint16_t> ports;
    // Without a source there are no sightings, and the answer is "0@UNKNOWN".
    for (const FakeUdpPing::Sighting& seen : m_Sightings ? m_Sightings() : std::vector<FakeUdpPing::Sighting>{}) {
        if (seen.senderId != client || seen.connectionIdentifier != thread)
            continue;
        // The address comes from the first match; a later match from another address still adds
        // its port.
        if (address.empty())
            address = seen.address;
        if (std::find(ports.begin(), ports.end(), seen.port) == ports.end())
            ports.push_back(seen.port);
    }
    return address.empty() ? "0@UNKNOWN" : "0@" + UdpConnectivityText(address, ports);
}

// Applies to meetings opened from now on; those already open keep the password they got.
void FakeMaster::SetNewMeetingPassword(std::wstring password)
{
    std::lock_guard held(m_Lock);
    m_NewMeetingPassword = std::move(password);
}

void FakeMaster::AddMeeting(uint32_t number, std::wstring password)
{
    std::lock_guard held(m_Lock);
    m_Meetings[number] = std::move(password);
}

// Replaces the salt in the answer, which otherwise repeats the request's. The proof is still
// checked against the request's own salt.
void FakeMaster::SetMeetingSalt(std::optional<uint32_t> salt)
{
    std::lock_guard held(m_Lock);
    m_MeetingSalt = salt;
}

// When on, a missing or wrong proof no longer makes MeetingAnswer refuse the caller.
void FakeMaster::SetMeetingProofAtRouter(bool on)
{
    std::lock_guard held(m_Lock);
    m_MeetingProofAtRouter = on;
}

// Derives 32 bytes with PBKDF2 over HMAC-SHA1, 1000 rounds. The password goes in as two bytes per
// character, low byte first, so "A" is 41 00 in hex; the salt is the SHA-1 digest of the 4
// little-endian bytes of the number.
std::string FakeMaster::MeetingProof(const std::wstring& password, uint32_t salt)
{
    std::string units;
    for (const wchar_t c : password) {
        units.push_back(char(uint32_t(c) & 0xff));
        units.push_back(char((uint32_t(c) >> 8) & 0xff));
    }
    uint8_t saltBytes[4];
    rdhelper::WriteLittleEndian(saltBytes, salt);
    uint8_t digest[CryptoPP::SHA1::DIGESTSIZE];
    CryptoPP::SHA1().CalculateDigest(digest, saltBytes, sizeof saltBytes);
    std::string proof(32, '\0');
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(
        reinterpret_cast<CryptoPP::byte*>(proof.data()), proof.size(), 0,
        reinterpret_cast<const CryptoPP::byte*>(units.data()), units.size(), digest, sizeof digest, 1000);
    return proof;
}

// The password of the meeting of that number that the account scheduled, if it did.
bool FakeMaster::OrganizerPassword(uint32_t account, uint32_t number, std::wstring& password) const
{
    // 0 is what an absent account ID reads as. The caller holds m_Lock and makes sure that
    // m_Accounts is set; password is written only when the result is true.
    if (account == 0)
        return false;
    for (const FakeAccountServer::Account& held : m_Accounts->AccountsNow())
        if (held.id == account)
            for (const FakeAccountServer::Meeting& meeting : held.meetings)
                if (meeting.number == number) {
                    password = meeting.password;
                    return true;
                }
    return false;
}

// Under the lock.
std::string FakeMaster::MeetingAnswer(const Request& request)
{
    if (m_RouterAddress.empty())
        return "0@NOROUTE_MeetingIdNotFound";
    const std::string id = request.Param("meetingid");
    // The special ID opens a new meeting under the next number, and whoever asks for it is its
    // host.
    bool host = id == "SPECIAL_ID_NEW_MEETING";
    uint32_t number = 0;
    if (host) {
        number = m_NextMeetingNumber++;
        m_Meetings[number] = m_NewMeetingPassword;
    } else if (!id.empty() && (id[0] == 'm' || id[0] == 'M')) {
        // "m12-345-678" becomes 12345678. An ID of another form leaves number at 0.
        std::string digits;
        for (const char c : id.substr(1))
            if (c != '-')
                digits += c;
        number = ToNumber(digits);
    }
    // The account that scheduled a meeting hosts it; its joiners then prove its password.
    std::wstring scheduledPassword;
    const bool organizer = !host && number != 0 && m_Accounts &&
                           OrganizerPassword(ToNumber(request.Param("accountid")), number, scheduledPassword);
    // Stored so that later joiners are checked against the scheduled password.
    if (organizer)
        m_Meetings[number] = scheduledPassword;
    host = host || organizer;
    const auto meeting = m_Meetings.find(number);
    // An unknown number is no failure: the caller is sent to the router with the ID just as it
    // came.
    if (meeting == m_Meetings.end())
        return "0@CONNECT@" + m_RouterAddress + "_0_0_0_" + id;
    const uint32_t salt = ToNumber(request.Param("salt"));
    // The organizer and meetings without a password pass freely. Others must set bit 0 of flags
    // and send the matching proof, and that includes whoever opens a new meeting that has a
    // password.
    if (!organizer && !meeting->second.empty() && !m_MeetingProofAtRouter &&
        ((ToNumber(request.Param("flags")) & 1) == 0 || request.binary != MeetingProof(meeting->second, salt)))
        return std::string("0@NOROUTE_") + kWrongPassword;
    char text[16];
    // 12345678 is written "m12-345-678" and 5 is written "m00-000-005". The longest 32-bit number
    // takes 13 characters, which fits.
    std::snprintf(text, sizeof text, "m%02u-%03u-%03u", number / 1000000, number / 1000 % 1000, number % 1000);
    // Tokens 2 to 13: time limit, byte A, action ID, meeting, connect session (the host's), byte B,
    // term values A and B, password salt (signed, as the client reads its numbers), stream
    // settings, forwarded value C, statistics wanted.
    const uint32_t answerSalt = m_MeetingSalt.value_or(salt);
    // The double underscore leaves the stream settings token empty. A joiner of meeting 12345678
    // with salt 4294967295 gets "_0_0_0_m12-345-678_0_0_0_0_-1__0_0" behind the router; only a
    // host uses up an action ID.
    return "0@CONNECT@" + m_RouterAddress + "_0_0_" + (host ? std::to_string(m_NextActionID++) : "0") + "_" + text +
           "_" + (host ? "1" : "0") + "_0_0_0_" + std::to_string(int32_t(answerSalt)) + "__0_0";
}

// The path of every master command: open, log, observe, apply the fault, then answer in clear or
// sealed.
void FakeMaster::Serve(FakeRouter::Link& link, const rdhelper::CCommand& command)
{
    const auto* bytes = command.GetData();
    const std::size_t length = command.GetLength();
    const bool sealed = command.GetType() == rdhelper::CMD_MASTERCOMMAND_ENCRYPTED;
    std::optional<Request> request = sealed ? Open(bytes, length)
                                            : std::optional<Request>(ParsePlain(std::string(
                                                  reinterpret_cast<const char*>(bytes), length)));
    // A request that cannot be opened is logged too, so that waiting tests see it. It has no
    // parameters, so without a fixed answer it gets "0@OK".
    if (!request)
        request = Request{true, false, "<unreadable>", {}, {}};
    Fault fault;
    std::optional<std::string> fixed;
    std::function<void(const Request&)> observer;
    {
        std::lock_guard held(m_Lock);
        m_Requests.push_back(*request);
        m_Changed.notify_all();
        fault = m_Fault;
        const auto byFunction = m_FunctionAnswers.find(Lower(request->Param("f")));
        // The answer set for the function comes first, then the general one; with neither, it is
        // computed further down.
        fixed = byFunction != m_FunctionAnswers.end() ? std::optional<std::string>(byFunction->second) : m_Answer;
        observer = m_RequestObserver;
    }
    // Runs before the fault takes effect, so requests that are then left unanswered or cut off are
    // observed as well.
    if (observer)
        observer(*request);
    switch (fault) {
    case Fault::Silent: return;
    case Fault::Close: link.Break(); return;
    // This and the next case override a fixed answer, and AnswerFor does not run for them. The
    // remaining faults act further down, when the answer is sealed.
    case Fault::NoAt: fixed = "no answer here"; break;
    case Fault::NotANumber: fixed = "x1@OK"; break;
    default: break;
    }
    const std::string answer = fixed ? *fixed : AnswerFor(*request);
    // A clear request gets a clear answer; a sealed one gets a sealed answer unless the fault asks
    // for a plain one.
    const bool sealAnswer = sealed && fault != Fault::PlainAnswer;
    if (!sealAnswer) {
        link.Send(rdhelper::CCommand(rdhelper::CMD_MASTERRESPONSE, reinterpret_cast<const uint8_t*>(answer.data()),
                                     static_cast<uint32_t>(answer.size())));
        return;
    }
    // A request with a valid signature came from the client set here, so ID 0 picks that client's
    // key. Otherwise the machine named in the request decides.
    std::vector<uint8_t> envelope = SealFor(answer, request->signatureValid ? 0 : ToNumber(request->Param("id")));
    // Flips one bit in the last byte, which belongs to the signature, so the lengths and the
    // cipher text stay intact. An empty envelope has no such byte.
    if (fault == Fault::BadSignature && !envelope.empty())
        envelope.back() ^= 0x01;
    link.Send(rdhelper::CCommand(rdhelper::CMD_MASTERRESPONSE_ENCRYPTED, envelope.data(),
                                 static_cast<uint32_t>(envelope.size())));
}

} // namespace rdtest
