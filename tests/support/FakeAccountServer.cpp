#include "support/FakeAccountServer.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/SplitCommandReceiver.h"
#include "core/TextConversion.h"
#include "core/ToCCommands.h"
#include "crypto/CEncryption.h"
#include "support/BuddyListFixture.h"
#include "support/CommandReading.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/HexBytes.h"
#include "support/MasterKeyPairs.h"
#include "support/RawLoopback.h"

#include <json/json.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace rdtest {

// Names of their own: the unity batches join the support files.
namespace {

using rdhelper::BCommand;

// Request types the server acts on; the others are answered with success only.
constexpr uint8_t kTypeAddBuddy = 6;
constexpr uint8_t kTypeCompleteList = 8;
constexpr uint8_t kTypeAddGroup = 10;
constexpr uint8_t kTypeRenameBuddy = 13;
constexpr uint8_t kTypeBuddyList = 18;
constexpr uint8_t kTypeChangeBuddy = 25;
constexpr uint8_t kTypeSetGroupKey = 93;

constexpr uint8_t kParamAccountId = 6;
constexpr uint8_t kParamSessionId = 22;
constexpr uint8_t kParamToken = 93;
constexpr uint8_t kParamHalvornId = 7;
constexpr uint8_t kParamLogin = 8;
constexpr uint8_t kParamAlias = 9;
constexpr uint8_t kParamGroupName = 10;
constexpr uint8_t kParamGroupId = 17;
constexpr uint8_t kParamBuddyId = 18;
constexpr uint8_t kParamContactAccountId = 24;
constexpr uint8_t kParamRightsIncoming = 28;
constexpr uint8_t kParamPassword = 35;
constexpr uint8_t kParamNote = 36;
constexpr uint8_t kParamGroupKey = 89;

constexpr auto kReadSlice = std::chrono::milliseconds(200);
constexpr auto kConnectLimit = std::chrono::seconds(20);

std::string BookHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> BookBytes(const std::string& hex)
{
    const std::string raw = FromHex(hex);
    return {raw.begin(), raw.end()};
}

std::vector<uint8_t> BookBytes(const rdhelper::ByteArrayTuple& tuple)
{
    return tuple.length ? std::vector<uint8_t>(tuple.data.get(), tuple.data.get() + tuple.length)
                        : std::vector<uint8_t>();
}

rdhelper::ByteArrayTuple BookTuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    return tuple;
}

std::string BookUtf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }
std::wstring BookWide(const Json::Value& value) { return rdhelper::Utf8ToWString(value.asString()); }

std::vector<uint8_t> ParamBytes(const BCommand& command, uint8_t id) { return BookBytes(command.GetParam(id)); }

Json::Value AccountToJson(const FakeAccountServer::Account& a)
{
    Json::Value out;
    out["id"] = a.id;
    out["name"] = BookUtf8(a.name);
    out["flags"] = a.flags;
    out["srpSalt"] = BookHex(a.srpSalt);
    out["srpVerifier"] = BookHex(a.srpVerifier);
    out["accountKey"] = BookHex(a.wrappedAccountKey);
    out["session"] = a.sessionId;
    out["token"] = BookHex(a.token);
    out["groups"] = Json::arrayValue;
    for (const rdgui::tGroupRecord& g : a.groups) {
        Json::Value group;
        group["id"] = g.groupId;
        group["name"] = BookUtf8(g.name);
        group["expand"] = g.expandState;
        group["key"] = BookHex(BookBytes(g.groupKey));
        out["groups"].append(group);
    }
    out["buddies"] = Json::arrayValue;
    for (const rdgui::tBuddyRecord& b : a.buddies) {
        Json::Value buddy;
        buddy["id"] = b.BuddyId;
        buddy["group"] = b.GroupId;
        buddy["halvorn"] = b.HalvornId;
        buddy["account"] = b.AccountId;
        buddy["alias"] = BookUtf8(b.BuddyAlias);
        buddy["login"] = BookUtf8(b.BuddyLogin);
        buddy["state"] = b.State;
        buddy["groupKeyed"] = b.EncryptedWithGroupKey;
        buddy["password"] = BookHex(BookBytes(b.Password));
        buddy["note"] = BookHex(BookBytes(b.Note));
        out["buddies"].append(buddy);
    }
    out["machines"] = Json::arrayValue;
    for (const rdgui::tMachineRecord& m : a.machines) {
        Json::Value machine;
        machine["buddy"] = m.BuddyId;
        machine["halvorn"] = m.HalvornId;
        machine["session"] = m.BuddySessionId;
        machine["online"] = m.OnlineState.value_or(0);
        out["machines"].append(machine);
    }
    out["refuse"] = Json::arrayValue;
    for (const FakeAccountServer::Refusal& r : a.refusals) {
        Json::Value refusal;
        refusal["type"] = r.type;
        refusal["error"] = r.error;
        refusal["text"] = BookUtf8(r.text);
        refusal["name"] = BookUtf8(r.name);
        out["refuse"].append(refusal);
    }
    out["pushes"] = Json::arrayValue;
    for (const FakeAccountServer::Push& p : a.pushes) {
        Json::Value push;
        push["type"] = p.type;
        push["buddy"] = p.buddyId;
        push["name"] = BookUtf8(p.name);
        out["pushes"].append(push);
    }
    return out;
}

FakeAccountServer::Account AccountFromJson(const Json::Value& in)
{
    FakeAccountServer::Account a;
    a.id = in["id"].asUInt();
    a.name = BookWide(in["name"]);
    a.flags = in["flags"].asUInt();
    a.srpSalt = BookBytes(in["srpSalt"].asString());
    a.srpVerifier = BookBytes(in["srpVerifier"].asString());
    a.wrappedAccountKey = BookBytes(in["accountKey"].asString());
    a.sessionId = in["session"].asUInt();
    a.token = BookBytes(in["token"].asString());
    for (const Json::Value& group : in["groups"]) {
        rdgui::tGroupRecord g;
        g.groupId = group["id"].asUInt();
        g.name = BookWide(group["name"]);
        g.expandState = group.get("expand", rdgui::tGroupRecord::kDefaultExpandState).asUInt();
        g.groupKey = BookTuple(BookBytes(group["key"].asString()));
        a.groups.push_back(g);
    }
    for (const Json::Value& buddy : in["buddies"]) {
        rdgui::tBuddyRecord b;
        b.BuddyId = buddy["id"].asUInt();
        b.GroupId = buddy["group"].asUInt();
        b.HalvornId = buddy["halvorn"].asUInt();
        b.AccountId = buddy["account"].asUInt();
        b.BuddyAlias = BookWide(buddy["alias"]);
        b.BuddyLogin = BookWide(buddy["login"]);
        b.State = buddy["state"].asUInt();
        b.EncryptedWithGroupKey = buddy["groupKeyed"].asBool();
        b.Password = BookTuple(BookBytes(buddy["password"].asString()));
        b.Note = BookTuple(BookBytes(buddy["note"].asString()));
        a.buddies.push_back(b);
    }
    for (const Json::Value& machine : in["machines"]) {
        rdgui::tMachineRecord m;
        m.BuddyId = machine["buddy"].asUInt();
        m.HalvornId = machine["halvorn"].asUInt();
        m.BuddySessionId = machine["session"].asUInt();
        if (machine["online"].asUInt())
            m.OnlineState = machine["online"].asUInt();
        a.machines.push_back(m);
    }
    for (const Json::Value& refusal : in["refuse"])
        a.refusals.push_back({uint8_t(refusal["type"].asUInt()), refusal["error"].asUInt(), BookWide(refusal["text"]),
                              BookWide(refusal["name"])});
    for (const Json::Value& push : in["pushes"])
        a.pushes.push_back({uint8_t(push["type"].asUInt()), push["buddy"].asUInt(), BookWide(push["name"])});
    return a;
}

BCommand AnswerRecord(uint32_t request, uint32_t error, const std::wstring& text)
{
    BCommand answer(FakeAccountServer::kTypeAnswer, BCommand::ClassAccount);
    answer.SetParamU32(FakeAccountServer::kParamAnsweredRequest, request);
    answer.SetParamU32(FakeAccountServer::kParamError, error);
    if (!text.empty())
        answer.SetParamString(FakeAccountServer::kParamErrorText, text);
    return answer;
}

} // namespace

std::string FakeAccountServer::WriteBook(const std::vector<Account>& accounts)
{
    Json::Value book;
    book["accounts"] = Json::arrayValue;
    for (const Account& account : accounts)
        book["accounts"].append(AccountToJson(account));
    return Json::StyledWriter().write(book);
}

std::vector<FakeAccountServer::Account> FakeAccountServer::ReadBook(const std::string& json)
{
    Json::Value book;
    std::string errors;
    std::istringstream in(json);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &book, &errors) || !book["accounts"].isArray())
        throw std::runtime_error("not an account book: " + errors);
    std::vector<Account> accounts;
    try {
        for (const Json::Value& account : book["accounts"])
            accounts.push_back(AccountFromJson(account));
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("bad account in the book: ") + e.what());
    }
    return accounts;
}

std::vector<uint8_t> FakeAccountServer::ListData(const Account& account)
{
    BuddyListWriter writer;
    for (const rdgui::tGroupRecord& group : account.groups)
        writer.Group(group);
    for (const rdgui::tBuddyRecord& buddy : account.buddies)
        writer.Buddy(buddy);
    for (const rdgui::tMachineRecord& machine : account.machines)
        writer.Machine(machine);
    return writer.Data();
}

FakeAccountServer::FakeAccountServer(std::vector<Account> accounts, uint16_t routerPort, bool testKeys)
    : m_Accounts(std::move(accounts))
{
    const bool set = testKeys ? rdhelper::CEncryption::SetPrivateKeys(TestExchangePrivateKey, sizeof TestExchangePrivateKey,
                                                                       TestSignaturePrivateKey, sizeof TestSignaturePrivateKey)
                              : rdhelper::CEncryption::SetPrivateKeys(
                                    ProductionExchangePrivateKey, sizeof ProductionExchangePrivateKey,
                                    ProductionSignaturePrivateKey, sizeof ProductionSignaturePrivateKey);
    if (!set)
        throw std::runtime_error("the master's keys cannot be read");
    // The router may still be starting.
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    for (;;) {
        try {
            m_Socket = std::make_unique<RawSocket>(RawSocket::Connect(routerPort));
            break;
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the account server cannot reach the router on port " +
                                         std::to_string(routerPort));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    SendCommand(*m_Socket, FakeRouterPeer::Identify(FakeRouter::kAccountServerId));
    // The next command shows the router the link is no session's.
    SendCommand(*m_Socket, rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
    m_Thread = std::thread([this] { Run(); });
}

FakeAccountServer::~FakeAccountServer()
{
    m_Stop = true;
    m_Thread.join();
}

void FakeAccountServer::SetSilent(bool silent)
{
    std::lock_guard held(m_Lock);
    m_Silent = silent;
}

void FakeAccountServer::Observe(Observer observer)
{
    std::lock_guard held(m_Lock);
    m_Observer = std::move(observer);
}

int FakeAccountServer::PushNext()
{
    std::vector<std::pair<uint32_t, BCommand>> sends;
    {
        std::lock_guard held(m_Lock);
        for (Account& account : m_Accounts) {
            const auto client = m_Clients.find(account.id);
            std::size_t& next = m_NextPush[account.id];
            if (client == m_Clients.end() || next >= account.pushes.size())
                continue;
            const Push& push = account.pushes[next++];
            BCommand command(push.type, BCommand::ClassAccount);
            command.SetParamU32(kParamAccountId, account.id);
            if (push.type == kTypeRenameBuddy) {
                for (rdgui::tBuddyRecord& buddy : account.buddies)
                    if (buddy.BuddyId == push.buddyId)
                        buddy.BuddyAlias = push.name;
                command.SetParamU32(kParamBuddyId, push.buddyId);
                command.SetParamString(kParamAlias, push.name);
            } else {
                BuddyListWriter::PutList(command, ListData(account));
            }
            sends.emplace_back(client->second, std::move(command));
        }
    }
    for (auto& [client, command] : sends)
        SendTo(client, std::move(command));
    return int(sends.size());
}

void FakeAccountServer::Run()
{
    rdasiolib::CommandStreamParser parser;
    std::vector<uint8_t> buffer(65536);
    while (!m_Stop) {
        pollfd wait{m_Socket->Get(), POLLIN, 0};
        if (poll(&wait, 1, int(kReadSlice.count())) <= 0)
            continue;
        const ssize_t n = recv(m_Socket->Get(), buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            std::fprintf(stderr, "account server: the router's link ended\n");
            return;
        }
        parser.Append(buffer.data(), std::size_t(n));
        for (;;) {
            rdhelper::CCommand command;
            rdhelper::CCommandHeader header;
            const boost::system::error_code error = parser.Parse(command, header);
            if (error == rdasiolib::error::make_error_code(rdasiolib::error::not_enough_data))
                break;
            if (error) {
                std::fprintf(stderr, "account server: the router's stream cannot be read\n");
                return;
            }
            if (command.GetType() == rdhelper::CMD_BUDDY || command.GetType() == rdhelper::CMD_BUDDY_ENCRYPTED)
                Receive(command);
        }
    }
}

void FakeAccountServer::Receive(const rdhelper::CCommand& piece)
{
    constexpr uint32_t prefix = rdhelper::CommandRoutingPrefix::Size;
    if (piece.GetLength() < prefix)
        return;
    const uint8_t* bytes = piece.GetData();
    // The answer goes to the keep-alive link the request came by: this computer's own ID, the
    // second one when the prefix carries two.
    const uint32_t client = rdhelper::ReadLittleEndian<uint32_t>(
        bytes + (bytes[0] == rdhelper::CommandRoutingPrefix::KindBothIds ? 8 : 4));
    std::unique_ptr<rdhelper::SplitCommandReceiver>& receiver = m_Receivers[client];
    if (!receiver)
        receiver = std::make_unique<rdhelper::SplitCommandReceiver>();
    BCommand request;
    switch (receiver->Receive(piece.GetType(), bytes + prefix, piece.GetLength() - prefix, request)) {
    case rdhelper::SplitCommandReceiver::Outcome::Complete:
        Serve(client, request);
        return;
    case rdhelper::SplitCommandReceiver::Outcome::Dropped:
        std::fprintf(stderr, "account server: a piece of %u bytes from %u was dropped\n", piece.GetLength(), client);
        return;
    default:
        return;
    }
}

void FakeAccountServer::Serve(uint32_t client, const BCommand& request)
{
    // Only account requests: the client's other records (its online state, counters) are not ours.
    if (request.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassAccount ||
        !request.HasParam(kParamAccountId))
        return;
    const uint32_t number = request.GetParamU32(BCommand::ParamRequestId).value;
    std::string outcome;
    std::vector<BCommand> sends;
    Observer observer;
    {
        std::lock_guard held(m_Lock);
        observer = m_Observer;
        const auto account = std::find_if(m_Accounts.begin(), m_Accounts.end(), [&](const Account& a) {
            return a.id == request.GetParamU32(kParamAccountId).value;
        });
        if (account == m_Accounts.end()) {
            // Not an account of this server (the program's own message requests, say).
            outcome = "unknown account";
        } else if (account->sessionId == 0 || request.GetParamU32(kParamSessionId).value != account->sessionId ||
            ParamBytes(request, kParamToken) != account->token) {
            outcome = "no session";
            sends.push_back(AnswerRecord(number, kErrorNoSession, kNoSessionText));
        } else if (m_Silent) {
            m_Clients[account->id] = client;
            outcome = "silent";
        } else {
            m_Clients[account->id] = client;
            const auto refusal = std::find_if(account->refusals.begin(), account->refusals.end(),
                                              [&](const Refusal& r) {
                                                  return r.type == request.GetType() &&
                                                         (r.name.empty() ||
                                                          r.name == request.GetParamString(kParamAlias).value);
                                              });
            if (refusal != account->refusals.end()) {
                outcome = "refused " + std::to_string(refusal->error);
                sends.push_back(AnswerRecord(number, refusal->error, refusal->text));
            } else {
                outcome = "answered 0";
                BCommand answer = AnswerRecord(number, 0, {});
                std::vector<BCommand> after;
                Apply(*account, request, answer, after);
                sends.push_back(std::move(answer));
                sends.insert(sends.end(), after.begin(), after.end());
            }
        }
    }
    if (observer)
        observer(request, outcome);
    for (BCommand& command : sends)
        SendTo(client, std::move(command));
}

void FakeAccountServer::Apply(Account& account, const BCommand& request, BCommand& answer, std::vector<BCommand>& after)
{
    const auto buddy = std::find_if(account.buddies.begin(), account.buddies.end(), [&](const rdgui::tBuddyRecord& b) {
        return b.BuddyId == request.GetParamU32(kParamBuddyId).value;
    });
    switch (request.GetType()) {
    case kTypeBuddyList: {
        BCommand list(kTypeCompleteList, BCommand::ClassAccount);
        list.SetParamU32(kParamAccountId, account.id);
        BuddyListWriter::PutList(list, ListData(account));
        after.push_back(std::move(list));
        return;
    }
    case kTypeRenameBuddy: {
        if (buddy == account.buddies.end())
            return;
        buddy->BuddyAlias = request.GetParamString(kParamAlias).value;
        // The change reaches every client of the account as its echo.
        BCommand echo(kTypeRenameBuddy, BCommand::ClassAccount);
        echo.SetParamU32(kParamAccountId, account.id);
        echo.SetParamU32(kParamBuddyId, buddy->BuddyId);
        echo.SetParamString(kParamAlias, buddy->BuddyAlias);
        after.push_back(std::move(echo));
        return;
    }
    case kTypeAddGroup: {
        rdgui::tGroupRecord group;
        group.groupId = m_NextId++;
        group.name = request.GetParamString(kParamGroupName).value;
        group.groupKey = BookTuple(ParamBytes(request, kParamGroupKey));
        account.groups.push_back(group);
        answer.SetParamU32(kParamGroupId, group.groupId);
        answer.SetParamString(kParamGroupName, group.name);
        return;
    }
    case kTypeAddBuddy: {
        BuddyListWriter added;
        rdgui::tBuddyRecord record;
        record.BuddyId = m_NextId++;
        record.GroupId = request.GetParamU32(kParamGroupId).value;
        if (record.GroupId == 0) {
            rdgui::tGroupRecord group;
            group.groupId = m_NextId++;
            group.name = request.GetParamString(kParamGroupName).value;
            group.groupKey = BookTuple(ParamBytes(request, kParamGroupKey));
            account.groups.push_back(group);
            added.Group(group);
            record.GroupId = group.groupId;
        }
        record.HalvornId = request.GetParamU32(kParamHalvornId).value;
        record.AccountId = request.GetParamU32(kParamContactAccountId).value;
        record.BuddyAlias = request.GetParamString(kParamAlias).value;
        record.BuddyLogin = request.GetParamString(kParamLogin).value;
        record.SmartAccessRightsIncoming = request.GetParamU32(kParamRightsIncoming).value;
        record.EncryptedWithGroupKey = (account.flags & 1) != 0;
        record.Password = BookTuple(ParamBytes(request, kParamPassword));
        record.Note = BookTuple(ParamBytes(request, kParamNote));
        account.buddies.push_back(record);
        added.Buddy(record);
        answer.SetParamU32(kParamAccountId, account.id);
        BuddyListWriter::PutList(answer, added.Data());
        return;
    }
    case kTypeChangeBuddy:
        if (buddy == account.buddies.end())
            return;
        if (request.HasParam(kParamPassword))
            buddy->Password = BookTuple(ParamBytes(request, kParamPassword));
        if (request.HasParam(kParamNote))
            buddy->Note = BookTuple(ParamBytes(request, kParamNote));
        if (request.HasParam(kParamRightsIncoming))
            buddy->SmartAccessRightsIncoming = request.GetParamU32(kParamRightsIncoming).value;
        return;
    case kTypeSetGroupKey:
        for (rdgui::tGroupRecord& group : account.groups)
            if (group.groupId == request.GetParamU32(kParamGroupId).value)
                group.groupKey = BookTuple(ParamBytes(request, kParamGroupKey));
        return;
    default:
        return;
    }
}

void FakeAccountServer::SendTo(uint32_t client, BCommand command)
{
    // In clear, cut as a sender cuts a long record; the router takes the prefix off.
    const std::vector<rdhelper::CCommand> pieces = rdhelper::ToCCommands(
        command, rdhelper::CommandRoutingPrefix::For(client), nullptr, nullptr, rdhelper::CMD_BUDDY);
    std::lock_guard held(m_SendLock);
    try {
        for (const rdhelper::CCommand& piece : pieces)
            SendCommand(*m_Socket, piece);
    } catch (const std::runtime_error&) {
        // The router went away; the test sees no answer.
    }
}

} // namespace rdtest
