/*
 * Plays the account server behind the fake router: one thread reads the commands from a single
 * link, puts split requests together per client, serves them on accounts held in memory and sends
 * back the answers. A sign-in passes through stored attempts and ends as a session, which account
 * requests must then name. m_Lock guards accounts, attempts and sessions; commands are built under
 * it and sent after it is released, under m_SendLock. What other clients must hear waits in
 * m_Outbox meanwhile. Tests load accounts from a JSON book, play its scripted pushes and read the
 * state back as copies.
 */
#include "support/FakeAccountServer.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/RouterCmd.h"
#include "core/SplitCommandReceiver.h"
#include "core/TextConversion.h"
#include "core/ToCCommands.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/CEncryption.h"
#include "crypto/HashHandle.h"
#include "crypto/LegacyMeetingPassword.h"
#include "crypto/SRP.h"
#include "crypto/SessionKey.h"
#include "session/ParamListWriters.h"
#include "support/BuddyListFixture.h"
#include "support/CommandReading.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/HexBytes.h"
#include "support/MasterKeyPairs.h"
#include "support/RawLoopback.h"

#include <json/json.h>

#include <map>
#include <mutex>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace rdtest {

// Names of their own: the unity batches join the support files.
namespace {

using rdhelper::BCommand;

// The account storage's requests.
constexpr uint8_t kClassStorage = 31;
// Request types the server acts on; the others are answered with success only.
constexpr uint8_t kTypeAddBuddy = 6;
constexpr uint8_t kTypeDeleteBuddy = 7;
constexpr uint8_t kTypeCompleteList = 8;
constexpr uint8_t kTypeMoveBuddy = 11;
constexpr uint8_t kTypeDeleteGroup = 14;
constexpr uint8_t kTypeBuddyList = 18;
constexpr uint8_t kTypeChangeBuddy = 25;
constexpr uint8_t kTypeSetGroupKey = 93;
constexpr uint8_t kTypeLogout = 5;
constexpr uint8_t kTypeSetPassword = 17;
constexpr uint8_t kTypeVisibility = 33;
constexpr uint8_t kTypeLoginToken = 97;
constexpr uint8_t kTypeDeleteToken = 98;
constexpr uint8_t kTypePasswordSalt = 100;
// Moving an older list into the account: its new keys, a contact, a group, the end.
constexpr uint8_t kTypeUpgradeKeys = 102;
constexpr uint8_t kTypeUpgradeContact = 103;
constexpr uint8_t kTypeUpgradeGroup = 104;
constexpr uint8_t kTypeUpgradeEnd = 105;
// An account whose list waits to be moved (bit 2 of the flags, or no group-key bit at all).
constexpr uint32_t kAccountFlagGroupKeys = 1;

constexpr uint8_t kParamAccountId = 6;
constexpr uint8_t kParamSessionId = 22;
constexpr uint8_t kParamToken = 93;
constexpr uint8_t kParamHalvornId = 7;
// A parameter number has its meaning only within its command. Number 7 is the Halvorn ID in one
// and the message type in another, and 17, 200, 202 and 203 are shared by two names here in the
// same way, so pick the constant by the command being read or written.
constexpr uint8_t kParamMessageType = 7;
constexpr uint8_t kParamMessagePartner = 1;
constexpr uint8_t kParamMessageSender = 3;
constexpr uint8_t kParamMessageName = 12;
constexpr uint8_t kParamMessageText = 17;
constexpr uint8_t kParamMessageMode = 30;
constexpr uint8_t kParamState = 25;
constexpr uint8_t kParamMachineSession = 26;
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
// Of the sign-in, the login response and the account requests.
constexpr uint8_t kParamLoginName = 4;
constexpr uint8_t kParamDigest = 5;
constexpr uint8_t kParamValidationText = 11;
constexpr uint8_t kParamEmail = 23;
constexpr uint8_t kParamDisplayName = 33;
constexpr uint8_t kParamOptions = 38;
constexpr uint8_t kParamVisibility = 39;
constexpr uint8_t kParamCompanyName = 83;
constexpr uint8_t kParamCompanyRights = 84;
constexpr uint8_t kParamAccountKey = 90;
constexpr uint8_t kParamCompanyId = 95;
constexpr uint8_t kParamSalt = 97;
constexpr uint8_t kParamVerifier = 99;
constexpr uint8_t kParamTokenId = 100;
constexpr uint8_t kParamTokenSecret = 101;
constexpr uint8_t kParamSrpValue = 200;
constexpr uint8_t kParamKeepToken = 200;
constexpr uint8_t kParamAccountFlags = 202;
constexpr uint8_t kParamTokenHasLifetime = 202;
constexpr uint8_t kParamOldVerifier = 203;
constexpr uint8_t kParamLifetime = 203;
constexpr uint8_t kParamTfaCode = 212;
// The login response's message number that asks for the account's validation.
constexpr uint32_t kMessageValidation = 33;

// Run waits at most this long for data before it looks at m_Stop again, so it also bounds how long
// the destructor waits for an idle server thread.
constexpr auto kReadSlice = std::chrono::milliseconds(200);
constexpr auto kConnectLimit = std::chrono::seconds(20);

// Two lower-case digits per byte, the high half first and leading zeros kept, so that BookBytes
// can read it back: the bytes 10 and 255 become "0aff". Without the leading zero the pairs would
// shift.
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

// A tuple of length 0 gives an empty vector without its data pointer being touched.
std::vector<uint8_t> BookBytes(const rdhelper::ByteArrayTuple& tuple)
{
    return tuple.length ? std::vector<uint8_t>(tuple.data.get(), tuple.data.get() + tuple.length)
                        : std::vector<uint8_t>();
}

rdhelper::ByteArrayTuple BookTuple(const std::vector<uint8_t>& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    // An empty vector's data() may be null, which memcpy must not be given even for a length of 0.
    if (!bytes.empty())
        std::memcpy(tuple.data.get(), bytes.data(), bytes.size());
    return tuple;
}

std::string BookUtf8(const std::wstring& text) { return rdhelper::WStringToUtf8(text); }
std::wstring BookWide(const Json::Value& value) { return rdhelper::Utf8ToWString(value.asString()); }

std::vector<uint8_t> ParamBytes(const BCommand& command, uint8_t id) { return BookBytes(command.GetParam(id)); }

// The position in this list is the number of the ChatFault: ChatToJson indexes it with the fault,
// and ChatFromJson turns the found position back into one. The order must therefore follow the
// enum. The first name is empty, so a push without a "fault" entry, which reads as an empty
// string, means no fault.
const char* const kChatFaultNames[] = {"", "no-chat-id", "unequal-lists", "bad-member-list"};

// Writes the keys that ChatFromJson reads. A field added to one of the two must be added to the
// other, or it is lost when a book is written and read back.
Json::Value ChatToJson(const FakeAccountServer::ChatPush& c)
{
    Json::Value out;
    out["kind"] = c.kind;
    out["chat"] = c.chatId;
    out["senderAccount"] = c.senderAccountId;
    out["senderHalvorn"] = c.senderHalvornId;
    out["senderName"] = BookUtf8(c.senderName);
    out["accounts"] = Json::arrayValue;
    for (const uint32_t id : c.accountIds)
        out["accounts"].append(id);
    out["halvorns"] = Json::arrayValue;
    for (const uint32_t id : c.halvornIds)
        out["halvorns"].append(id);
    out["members"] = Json::arrayValue;
    for (const FakeAccountServer::ChatMember& m : c.members) {
        Json::Value member;
        member["account"] = m.accountId;
        member["halvorn"] = m.halvornId;
        member["name"] = BookUtf8(m.name);
        out["members"].append(member);
    }
    out["text"] = BookUtf8(c.text);
    out["fault"] = kChatFaultNames[int(c.fault)];
    out["count"] = c.count;
    return out;
}

// A missing key reads as null in JsonCpp, which gives 0, an empty text or an empty list. Only the
// kind and the count have another default, 1, so a short entry in a hand-written book still
// describes one chat.
FakeAccountServer::ChatPush ChatFromJson(const Json::Value& in)
{
    FakeAccountServer::ChatPush c;
    c.kind = in.get("kind", 1).asUInt();
    c.chatId = in["chat"].asUInt();
    c.senderAccountId = in["senderAccount"].asUInt();
    c.senderHalvornId = in["senderHalvorn"].asUInt();
    c.senderName = BookWide(in["senderName"]);
    for (const Json::Value& id : in["accounts"])
        c.accountIds.push_back(id.asUInt());
    for (const Json::Value& id : in["halvorns"])
        c.halvornIds.push_back(id.asUInt());
    for (const Json::Value& member : in["members"])
        c.members.push_back({member["account"].asUInt(), member["halvorn"].asUInt(), BookWide(member["name"])});
    c.text = BookWide(in["text"]);
    const std::string fault = in["fault"].asString();
    const auto named = std::find(std::begin(kChatFaultNames), std::end(kChatFaultNames), fault);
    // A misspelt fault name stops the reading here. Taken as "no fault" it would let a test pass
    // without the fault it is about.
    if (named == std::end(kChatFaultNames))
        throw std::runtime_error("unknown chat fault " + fault);
    c.fault = FakeAccountServer::ChatFault(named - std::begin(kChatFaultNames));
    c.count = in.get("count", 1).asUInt();
    return c;
}

// The target account is not written: a join request in a book belongs to the account that lists
// it, and PushNext sends it to that account's client. targetAccountId matters only to
// PushJoinRequest.
Json::Value JoinToJson(const FakeAccountServer::JoinPush& j)
{
    const rdgui::JoinRequest& r = j.request;
    Json::Value out;
    out["request"] = r.requestId;
    out["kind"] = r.kind;
    out["login"] = BookUtf8(r.loginName);
    out["display"] = BookUtf8(r.displayName);
    out["meeting"] = r.meetingNumber;
    out["asker"] = r.askerId;
    out["remoteControl"] = r.remoteControlId;
    out["compatibility"] = r.compatibility;
    out["claimedAccount"] = r.accountId;
    out["picture"] = r.pictureUrl;
    out["receiver"] = r.receiverAccountId;
    // Written only when set, since JoinFromJson takes the key's presence as the sign of a timeout.
    // That keeps "no timeout" apart from a timeout of 0 seconds.
    if (r.timeoutSeconds)
        out["timeout"] = *r.timeoutSeconds;
    out["senderAccount"] = j.senderAccountId;
    out["senderClient"] = j.senderClient;
    out["count"] = j.count;
    return out;
}

FakeAccountServer::JoinPush JoinFromJson(const Json::Value& in)
{
    FakeAccountServer::JoinPush j;
    rdgui::JoinRequest& r = j.request;
    r.requestId = in["request"].asUInt();
    // A join request without a kind is one for a meeting, and without a count it is sent once.
    r.kind = in.get("kind", rdgui::JoinRequest::kKindMeeting).asUInt();
    r.loginName = BookWide(in["login"]);
    r.displayName = BookWide(in["display"]);
    r.meetingNumber = in["meeting"].asUInt();
    r.askerId = in["asker"].asUInt();
    r.remoteControlId = in["remoteControl"].asUInt();
    r.compatibility = in["compatibility"].asUInt();
    r.accountId = in["claimedAccount"].asUInt();
    r.pictureUrl = in["picture"].asString();
    r.receiverAccountId = in["receiver"].asUInt();
    if (in.isMember("timeout"))
        r.timeoutSeconds = in["timeout"].asUInt();
    j.senderAccountId = in["senderAccount"].asUInt();
    j.senderClient = in["senderClient"].asUInt();
    j.count = in.get("count", 1).asUInt();
    return j;
}

// Turns the account into its book form: byte fields as hex, wide texts as UTF-8, and lists written
// even when empty. AccountFromJson mirrors it key by key, so the two have to change together.
Json::Value AccountToJson(const FakeAccountServer::Account& a)
{
    Json::Value out;
    out["id"] = a.id;
    out["name"] = BookUtf8(a.name);
    out["flags"] = a.flags;
    out["srpSalt"] = BookHex(a.srpSalt);
    out["srpVerifier"] = BookHex(a.srpVerifier);
    out["accountKey"] = BookHex(a.wrappedAccountKey);
    out["legacyDigest"] = BookHex(a.legacyDigest);
    out["tfaCode"] = a.tfaCode;
    out["legacyPassword"] = BookUtf8(a.legacyPassword);
    out["meetings"] = Json::arrayValue;
    for (const FakeAccountServer::Meeting& m : a.meetings) {
        Json::Value meeting;
        meeting["number"] = m.number;
        meeting["guid"] = BookUtf8(m.guid);
        meeting["topic"] = BookUtf8(m.topic);
        meeting["start"] = BookUtf8(m.start);
        meeting["end"] = BookUtf8(m.end);
        meeting["password"] = BookUtf8(m.password);
        meeting["conferenceSelection"] = m.conferenceSelection;
        meeting["customConferenceText"] = BookUtf8(m.customConferenceText);
        meeting["conferenceType"] = m.conferenceType;
        out["meetings"].append(meeting);
    }
    out["supportCases"] = Json::arrayValue;
    for (const FakeAccountServer::SupportCase& c : a.supportCases) {
        Json::Value record;
        record["number"] = c.number;
        record["group"] = c.groupId;
        record["state"] = c.state;
        record["name"] = BookUtf8(c.name);
        record["description"] = BookUtf8(c.description);
        record["assigned"] = c.assignedAccount;
        record["expiry"] = BookUtf8(c.expiry);
        record["ended"] = BookUtf8(c.ended);
        record["secret"] = BookUtf8(c.secret);
        record["encryptedSecret"] = BookHex(c.encryptedSecret);
        record["version"] = BookUtf8(c.version);
        out["supportCases"].append(record);
    }
    out["loginTokens"] = Json::arrayValue;
    for (const FakeAccountServer::LoginToken& t : a.loginTokens) {
        Json::Value token;
        token["id"] = t.id;
        token["salt"] = BookHex(t.salt);
        token["verifier"] = BookHex(t.verifier);
        token["accountKey"] = BookHex(t.wrappedAccountKey);
        token["secret"] = BookUtf8(t.secret);
        token["lifetime"] = t.lifetime;
        out["loginTokens"].append(token);
    }
    out["displayName"] = BookUtf8(a.displayName);
    out["email"] = BookUtf8(a.email);
    out["options"] = a.options;
    out["companyId"] = a.companyId;
    out["companyName"] = BookUtf8(a.companyName);
    out["companyRights"] = a.companyRights;
    out["validation"] = a.validation;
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
        // An unset online state is written as 0, and AccountFromJson leaves the state unset when
        // it reads 0.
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
        refusal["message"] = r.message;
        refusal["times"] = r.times;
        out["refuse"].append(refusal);
    }
    out["pushes"] = Json::arrayValue;
    for (const FakeAccountServer::Push& p : a.pushes) {
        Json::Value push;
        push["type"] = p.type;
        push["buddy"] = p.buddyId;
        push["name"] = BookUtf8(p.name);
        push["group"] = p.groupId;
        push["key"] = BookHex(p.key);
        push["account"] = p.accountId;
        push["halvorn"] = p.halvornId;
        push["session"] = p.sessionId;
        push["state"] = p.state;
        push["messageType"] = p.messageType;
        push["mode"] = p.mode;
        push["text"] = BookUtf8(p.text);
        push["entries"] = Json::arrayValue;
        for (const FakeAccountServer::Entry& e : p.entries) {
            Json::Value entry;
            entry["id"] = e.id;
            entry["value"] = e.value;
            entry["name"] = BookUtf8(e.name);
            entry["flag"] = e.flag;
            push["entries"].append(entry);
        }
        if (p.chat)
            push["chat"] = ChatToJson(*p.chat);
        if (p.join)
            push["join"] = JoinToJson(*p.join);
        out["pushes"].append(push);
    }
    return out;
}

// Reads what AccountToJson writes, but asks for no key to be present: missing ones give 0, empty
// texts or empty lists. A value of the wrong type makes JsonCpp throw, which ReadBook turns into
// its own error.
FakeAccountServer::Account AccountFromJson(const Json::Value& in)
{
    FakeAccountServer::Account a;
    a.id = in["id"].asUInt();
    a.name = BookWide(in["name"]);
    a.flags = in["flags"].asUInt();
    a.srpSalt = BookBytes(in["srpSalt"].asString());
    a.srpVerifier = BookBytes(in["srpVerifier"].asString());
    a.wrappedAccountKey = BookBytes(in["accountKey"].asString());
    a.legacyDigest = BookBytes(in["legacyDigest"].asString());
    a.tfaCode = in["tfaCode"].asUInt();
    a.legacyPassword = BookWide(in["legacyPassword"]);
    // The values are given by position, so they depend on the order of Meeting's members: number,
    // GUID, topic, start, end, password, selection, custom text, conference type. Moving a member
    // means changing this list and the other places that build a Meeting in braces.
    for (const Json::Value& m : in["meetings"])
        a.meetings.push_back({m["number"].asUInt(), BookWide(m["guid"]), BookWide(m["topic"]), BookWide(m["start"]),
                              BookWide(m["end"]), BookWide(m["password"]), m["conferenceSelection"].asInt(),
                              BookWide(m["customConferenceText"]), m["conferenceType"].asInt()});
    for (const Json::Value& c : in["supportCases"]) {
        FakeAccountServer::SupportCase record;
        record.number = c["number"].asUInt();
        record.groupId = c["group"].asUInt();
        // A case without a state counts as open: 1 is the state that CallForSupportCase asks for
        // before it announces a call.
        record.state = uint8_t(c.get("state", 1).asUInt());
        record.name = BookWide(c["name"]);
        record.description = BookWide(c["description"]);
        record.assignedAccount = c["assigned"].asUInt();
        record.expiry = BookWide(c["expiry"]);
        record.ended = BookWide(c["ended"]);
        record.secret = BookWide(c["secret"]);
        record.encryptedSecret = BookBytes(c["encryptedSecret"].asString());
        record.version = BookWide(c["version"]);
        a.supportCases.push_back(record);
    }
    for (const Json::Value& token : in["loginTokens"])
        a.loginTokens.push_back({token["id"].asUInt(), BookBytes(token["salt"].asString()),
                                 BookBytes(token["verifier"].asString()), BookBytes(token["accountKey"].asString()),
                                 BookWide(token["secret"]), token["lifetime"].asUInt()});
    a.displayName = BookWide(in["displayName"]);
    a.email = BookWide(in["email"]);
    a.options = in["options"].asUInt();
    a.companyId = in["companyId"].asUInt();
    a.companyName = BookWide(in["companyName"]);
    a.companyRights = in["companyRights"].asUInt();
    a.validation = in["validation"].asUInt();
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
        // Only a state other than 0 is set, so the optional stays empty for a machine that the
        // book does not call online.
        if (machine["online"].asUInt())
            m.OnlineState = machine["online"].asUInt();
        a.machines.push_back(m);
    }
    for (const Json::Value& refusal : in["refuse"])
        a.refusals.push_back({uint8_t(refusal["type"].asUInt()), refusal["error"].asUInt(), BookWide(refusal["text"]),
                              BookWide(refusal["name"]), refusal["message"].asUInt(), refusal["times"].asUInt()});
    for (const Json::Value& given : in["pushes"]) {
        FakeAccountServer::Push push;
        push.type = uint8_t(given["type"].asUInt());
        push.buddyId = given["buddy"].asUInt();
        push.name = BookWide(given["name"]);
        push.groupId = given["group"].asUInt();
        push.key = BookBytes(given["key"].asString());
        push.accountId = given["account"].asUInt();
        push.halvornId = given["halvorn"].asUInt();
        push.sessionId = given["session"].asUInt();
        push.state = given["state"].asUInt();
        push.messageType = given["messageType"].asUInt();
        push.mode = given["mode"].asUInt();
        push.text = BookWide(given["text"]);
        for (const Json::Value& entry : given["entries"])
            push.entries.push_back({entry["id"].asUInt(), entry["value"].asUInt(), BookWide(entry["name"]),
                                    entry["flag"].asBool()});
        // The optional is filled only when the key is there, because its presence decides what is
        // sent: a message push with a chat becomes chat commands, one without becomes a plain
        // message.
        if (given.isMember("chat"))
            push.chat = ChatFromJson(given["chat"]);
        if (given.isMember("join"))
            push.join = JoinFromJson(given["join"]);
        a.pushes.push_back(push);
    }
    return a;
}

// Appends one field of the meeting block: the tag, the value's length as four bytes with the
// lowest first, then the value. Tag 111 with a 4-byte value gives 6F 04 00 00 00 and the four
// bytes, nine in all. The length is what lets a reader step over a tag.
void PutTagged(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value)
{
    out.push_back(tag);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value.size() >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<uint8_t> Utf16Terminated(const std::wstring& text)
{
    const rdhelper::ByteArrayTuple units = rdhelper::WStringToUtf16Buffer(text, true);
    return std::vector<uint8_t>(units.begin(), units.end());
}

// A key-based account's meeting key, made once for the account and wrapped by its account key (which
// the account's password opens), as the list sends it, and the key itself.
struct MeetingKey {
    std::vector<uint8_t> wrapped;
    std::shared_ptr<rdencrypt::StoredDataKeyHandle> key;
};

// Gives null for an account that seals its meeting passwords the legacy way. A meeting key needs
// three things: the group-key flag, the password in clear (legacyPassword) to open the account
// key, and the wrapped account key itself.
std::shared_ptr<const MeetingKey> MeetingKeyOf(const FakeAccountServer::Account& account)
{
    if ((account.flags & kAccountFlagGroupKeys) == 0 || account.legacyPassword.empty() ||
        account.wrappedAccountKey.empty())
        return nullptr;
    static std::mutex lock;
    // CreateNewGroupKey is asked once per account and the result kept, since the list's key and
    // the passwords sealed in later commands must belong together. The wrapped account key is part
    // of the map's key, so a changed password leads to a new meeting key. Being static, the map is
    // shared by all servers of the process, and so it has a mutex of its own besides their m_Lock.
    static std::map<std::pair<uint32_t, std::vector<uint8_t>>, std::shared_ptr<const MeetingKey>> made;
    std::lock_guard held(lock);
    auto& entry = made[{account.id, account.wrappedAccountKey}];
    if (!entry) {
        try {
            rdencrypt::BuddyDataEncryption encryption(account.legacyPassword);
            // The account key has to be in place first, because the new group key comes out
            // wrapped by it.
            encryption.SetAccountKey(rdhelper::ByteBuffer(account.wrappedAccountKey.data(),
                                                          uint32_t(account.wrappedAccountKey.size())));
            const rdhelper::ByteBuffer wrapped = encryption.CreateNewGroupKey();
            auto key = std::make_shared<MeetingKey>();
            const rdhelper::ByteArrayTuple bytes = wrapped.GetTuple();
            key->wrapped.assign(bytes.data.get(), bytes.data.get() + bytes.length);
            key->key = std::make_shared<rdencrypt::StoredDataKeyHandle>(*encryption.GetAccountKeyHandle(), wrapped,
                                                                        rdencrypt::BlockCipherModeCBC);
            entry = key;
        } catch (const std::exception&) {
            // The entry stays null, so the next call tries again. Callers treat null as "no
            // meeting key" and fall back to the legacy sealing.
            return nullptr;
        }
    }
    return entry;
}

// The password as the account's client opens it: legacy-sealed for its password, or, for a
// key-based account, its length, a zero check and its UTF-16LE units under the meeting key.
std::vector<uint8_t> SealedMeetingPassword(const FakeAccountServer::Account& account,
                                           const FakeAccountServer::Meeting& meeting)
{
    // Without the account's password there is nothing to seal with. The empty result tells the
    // callers to leave the password parameter or tag out.
    if (account.legacyPassword.empty() || meeting.password.empty())
        return {};
    if (const auto meetingKey = MeetingKeyOf(account)) {
        const std::u16string units = rdhelper::WStringToUtf16(meeting.password);
        // The length counts bytes, not units. For the password "abc" it is 6, so the plain text is
        // 06 00 00 00, four zero bytes for the check, then 61 00 62 00 63 00: 14 bytes before
        // encryption.
        const uint32_t length = uint32_t(units.size() * 2);
        std::vector<uint8_t> plain(8, 0);
        for (int i = 0; i < 4; ++i)
            plain[std::size_t(i)] = uint8_t(length >> (8 * i));
        for (const char16_t unit : units) {
            plain.push_back(uint8_t(unit & 0xFF));
            plain.push_back(uint8_t(unit >> 8));
        }
        const rdhelper::ByteArrayTuple sealed =
            meetingKey->key->Encrypt(rdhelper::ByteBuffer(plain.data(), uint32_t(plain.size())),
                                     rdencrypt::BlockCipherModeCBC)
                .GetTuple();
        return std::vector<uint8_t>(sealed.data.get(), sealed.data.get() + sealed.length);
    }
    // Reached when the account has no meeting key: the password is sealed with a key derived from
    // the account's own password.
    return rdencrypt::LegacyMeetingPasswordKey::Derive(account.legacyPassword)->Seal(meeting.password);
}

// A list of a key-based account carries the meeting key its passwords are sealed with.
void PutMeetingKey(BCommand& list, const FakeAccountServer::Account& account)
{
    if (const auto meetingKey = MeetingKeyOf(account))
        list.SetParam(127, meetingKey->wrapped.data(), int32_t(meetingKey->wrapped.size()));
}

// The account's meeting list after its contacts list: when it has meetings, or a meeting key to
// open the ones it schedules.
std::optional<BCommand> MeetingListCommand(const FakeAccountServer::Account& account)
{
    // With neither meetings nor a key the client has nothing to learn, so no command is made. With
    // a key but no meetings the list still goes out, as the client needs the key for meetings it
    // schedules later.
    if (account.meetings.empty() && !MeetingKeyOf(account))
        return std::nullopt;
    BCommand meetings(FakeAccountServer::kTypeMeetingList, BCommand::ClassAccount);
    meetings.SetParamU32(kParamAccountId, account.id);
    PutMeetingKey(meetings, account);
    const std::vector<uint8_t> block = FakeAccountServer::MeetingListBlock(account);
    // The block parameter is there even when no meeting is listed, so an empty list can be told
    // from a command without one.
    if (block.empty())
        meetings.SetEmptyParam(56);
    else
        meetings.SetParam(56, block.data(), int32_t(block.size()));
    return meetings;
}

// The nested command that names the meeting's conference type.
BCommand ConferenceInfo(const FakeAccountServer::Meeting& m)
{
    BCommand info;
    info.SetParamInt32(1, m.conferenceType);
    return info;
}

// The meeting's parameters in a command, as the list's tags carry them.
void PutMeeting(BCommand& command, const FakeAccountServer::Account& account, const FakeAccountServer::Meeting& m)
{
    command.SetParamU32(111, m.number);
    command.SetParamString(117, m.guid);
    command.SetParamString(119, m.topic);
    command.SetParamString(114, m.start);
    command.SetParamString(115, m.end);
    // The password goes out sealed or not at all. An empty result, for a meeting without a
    // password, leaves parameter 113 absent.
    const std::vector<uint8_t> sealed = SealedMeetingPassword(account, m);
    if (!sealed.empty())
        command.SetParam(113, sealed.data(), int32_t(sealed.size()));
    command.SetParamInt32(124, m.conferenceSelection);
    command.SetParamString(125, m.customConferenceText);
    command.SetParamBuffer(131, ConferenceInfo(m).Serialize());
}

// Builds the answer that the client matches to its request by the number given here. An error of 0
// means success; the message number and the text are added only when there is something to say, so
// a plain success carries just two parameters. Apply starts from such a success and sets the error
// parameters on it when it refuses.
BCommand AnswerRecord(uint32_t request, uint32_t error, const std::wstring& text, uint32_t message = 0)
{
    BCommand answer(FakeAccountServer::kTypeAnswer, BCommand::ClassAccount);
    answer.SetParamU32(FakeAccountServer::kParamAnsweredRequest, request);
    answer.SetParamU32(FakeAccountServer::kParamError, error);
    if (message != 0)
        answer.SetParamU32(FakeAccountServer::kParamMessage, message);
    if (!text.empty())
        answer.SetParamString(FakeAccountServer::kParamErrorText, text);
    return answer;
}

rdhelper::ByteBuffer Buffer(const std::vector<uint8_t>& bytes)
{
    return rdhelper::ByteBuffer(bytes.data(), uint32_t(bytes.size()));
}

std::vector<uint8_t> Bytes(const rdhelper::ByteBuffer& buffer)
{
    return buffer.IsEmpty() ? std::vector<uint8_t>()
                            : std::vector<uint8_t>(buffer.GetData().get(), buffer.GetData().get() + buffer.GetLength());
}

// Empty bytes add no parameter at all, so the receiver finds it missing instead of empty. Callers
// use this for optional values such as a group key or the token of a legacy session.
void PutBytes(BCommand& command, uint8_t id, const std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

// Writes the values back to back, lowest byte first and without a count: {1, 258} gives 01 00 00
// 00 02 01 00 00. ChatTargets reads such lists in steps of four bytes. An empty list adds no
// parameter, as PutBytes drops it.
void PutU32List(BCommand& command, uint8_t id, const std::vector<uint32_t>& values)
{
    std::vector<uint8_t> bytes;
    for (const uint32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(value >> shift));
    PutBytes(command, id, bytes);
}

// Appends the lowest given number of bytes, lowest first, and drops the higher ones: 300 in two
// bytes is 2C 01.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The member list written here rather than by the product's writer, so that the product's reader
// is checked against a second hand: per member a length, then account, Halvorn and further ID, the
// display name and an empty fallback name as counted UTF-16 units, and the tail value 1.
std::vector<uint8_t> ChatMemberList(const std::vector<FakeAccountServer::ChatMember>& members)
{
    std::vector<uint8_t> list;
    for (const FakeAccountServer::ChatMember& member : members) {
        std::vector<uint8_t> element;
        PutLE(element, member.accountId, 4);
        PutLE(element, member.halvornId, 4);
        PutLE(element, 0, 4);
        PutLE(element, uint32_t(member.name.size()), 2);
        for (const wchar_t c : member.name)
            PutLE(element, uint32_t(c), 2);
        PutLE(element, 0, 2);
        PutLE(element, 1, 4);
        // The length counts the element without itself. A member named "Al" takes 4+4+4 bytes for
        // the IDs, 2 for the count, 4 for the name, 2 for the empty fallback and 4 for the tail:
        // the length says 24 and the member fills 28 bytes of the list.
        PutLE(list, uint32_t(element.size()), 4);
        list.insert(list.end(), element.begin(), element.end());
    }
    return list;
}

// Makes the chat's commands for the client of accountId, one per count, with the requested fault
// built in. It does not touch the server's state, so PushCommands can return its result as it is.
std::vector<BCommand> ChatCommands(uint32_t accountId, const FakeAccountServer::ChatPush& chat)
{
    std::vector<uint32_t> accounts = chat.accountIds;
    std::vector<uint32_t> halvorns = chat.halvornIds;
    // A chat that names no receivers is addressed to the account it is pushed to. The two lists
    // run in parallel, so the Halvorn list gets a 0 at the account's position.
    if (accounts.empty() && halvorns.empty()) {
        accounts = {accountId};
        halvorns = {0};
    }
    // One entry fewer on the Halvorn side makes the two parallel lists unequal, the fault a reader
    // has to notice.
    if (chat.fault == FakeAccountServer::ChatFault::UnequalLists && !halvorns.empty())
        halvorns.pop_back();
    std::vector<uint8_t> members = ChatMemberList(chat.members);
    // Announces a further member of 100 bytes with nothing behind it, so a reader that trusts the
    // length would run past the end of the list.
    if (chat.fault == FakeAccountServer::ChatFault::BadMemberList)
        PutLE(members, 100, 4);
    std::vector<BCommand> commands;
    // A count of 0 still sends one chat. Each command has a chat ID of its own: chat 50 with a
    // count of 3 arrives as 50, 51 and 52, so that the client sees different chats and not
    // repeats.
    for (uint32_t i = 0; i < std::max<uint32_t>(chat.count, 1); ++i) {
        BCommand command(FakeAccountServer::kTypeChat, BCommand::ClassAccount);
        command.SetParamU32(1, chat.senderAccountId);
        command.SetParamU32(3, chat.senderHalvornId);
        PutU32List(command, 4, accounts);
        // An empty list must still be present for the fault to show.
        if (halvorns.empty())
            command.SetParam(6, "\0\0", 2);
        // Adds nothing for an empty list, so the two bytes set above stay. Being shorter than one
        // 4-byte value, they read as a list with no entries.
        PutU32List(command, 6, halvorns);
        command.SetParamU32(7, chat.kind);
        if (!chat.text.empty())
            command.SetParamString(8, chat.text);
        if (!chat.senderName.empty())
            command.SetParamString(12, chat.senderName);
        if (chat.fault != FakeAccountServer::ChatFault::NoChatId)
            command.SetParamU32(FakeAccountServer::kParamChatId, chat.chatId + i);
        PutBytes(command, 14, members);
        commands.push_back(std::move(command));
    }
    return commands;
}

// Builds the text an observer gets for a sign-in request, the step followed by what came of it, as
// in "login 2 two-factor". Tests may compare these texts, so changing the wording changes what
// they see.
std::string StepOutcome(uint8_t step, const std::string& what) { return "login " + std::to_string(step) + " " + what; }

} // namespace

std::string FakeAccountServer::WriteBook(const std::vector<Account>& accounts)
{
    Json::Value book;
    book["accounts"] = Json::arrayValue;
    for (const Account& account : accounts)
        book["accounts"].append(AccountToJson(account));
    return Json::StyledWriter().write(book);
}

// Throws for text that is no JSON or has no "accounts" array, and for an account that cannot be
// read, so a broken book never yields a shorter list of accounts. What WriteBook writes is read
// back here.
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

// Writes groups, then contacts, then machines, from the record as it stands. ListNow is the one to
// use for a client: it first adds the machines of current sessions and the contacts' pictures.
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

// Gives the account a fresh salt and the matching SRP verifier. The identity in the verifier is
// the account's number as text, not its name, which is why LoginStep1 tells the client the number
// along with the salt. The wrapped account key is left alone, so a caller that changes the
// password of an account with one must replace that too.
void FakeAccountServer::SetPassword(Account& account, const std::wstring& password)
{
    const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
    account.srpSalt = Bytes(salt);
    account.srpVerifier = Bytes(rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(account.id), password));
}

// The MD5 digest of the password. An account that has one in legacyDigest signs in by the legacy
// steps, where Login compares it with the digest the client sends.
std::vector<uint8_t> FakeAccountServer::LegacyDigest(const std::wstring& password)
{
    const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
    rdhelper::HashUpdateString(md5, password);
    uint32_t length = 0;
    const std::shared_ptr<uint8_t[]> digest = rdhelper::HashFinal(md5, length);
    return {digest.get(), digest.get() + length};
}

FakeAccountServer::FakeAccountServer(std::vector<Account> accounts, uint16_t routerPort, bool testKeys)
    : m_Accounts(std::move(accounts))
{
    // The private keys are installed by a static call and not held by this object, and this
    // happens before the link is opened and the thread started, so no request is read without
    // them.
    const bool set = testKeys ? rdhelper::CEncryption::SetPrivateKeys(TestExchangePrivateKey, sizeof TestExchangePrivateKey,
                                                                       TestSignaturePrivateKey, sizeof TestSignaturePrivateKey)
                              : rdhelper::CEncryption::SetPrivateKeys(
                                    ProductionExchangePrivateKey, sizeof ProductionExchangePrivateKey,
                                    ProductionSignaturePrivateKey, sizeof ProductionSignaturePrivateKey);
    if (!set)
        throw std::runtime_error("the master's keys cannot be read");
    for (const Account& account : m_Accounts) {
        // An account whose book names a session token can use the storage from the start. For
        // others SignedIn registers the key agreed at the sign-in.
        if (!account.token.empty())
            m_Storage.AddAccount(account.id, account.token);
        for (const SupportCase& record : account.supportCases)
            m_NextSupportCase = std::max(m_NextSupportCase, record.number + 1);
    }
    // The router may still be starting.
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    // Tries every 100 ms until 20 seconds have passed, then gives up with an error naming the
    // port, so a router that never starts fails the test instead of hanging it.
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
    // The first command on the link says who is calling. Both commands here are sent without
    // m_SendLock, as the server thread does not run yet.
    SendCommand(*m_Socket, FakeRouterPeer::Identify(FakeRouter::kAccountServerId));
    // The next command shows the router the link is no session's.
    SendCommand(*m_Socket, rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
    // Started last, when the accounts, the storage and the link are ready, because Run uses them
    // without further checks.
    m_Thread = std::thread([this] { Run(); });
}

FakeAccountServer::~FakeAccountServer()
{
    // Run looks at the flag between its waits of 200 ms, so the join returns soon after. It must
    // be over before the members go, since the thread uses the socket, the accounts and the locks.
    m_Stop = true;
    m_Thread.join();
}

// While silent, sign-ins, chats and the requests of signed-in accounts are noted as "silent" and
// left unanswered, and change no account. Storage requests, dial-ins and join requests are still
// served, and a request without a session is still refused.
void FakeAccountServer::SetSilent(bool silent)
{
    std::lock_guard held(m_Lock);
    m_Silent = silent;
}

// The observer is called on the server thread, with the request and its outcome, after m_Lock has
// been released, so it may call the methods that take that lock. It must guard what it shares with
// the test's thread.
void FakeAccountServer::Observe(Observer observer)
{
    std::lock_guard held(m_Lock);
    m_Observer = std::move(observer);
}

// Until a handler is set, dial-in requests get no answer and no report to the observer. The
// handler runs on the server thread without m_Lock; returning nothing leaves the client without an
// answer.
void FakeAccountServer::AnswerDialInWith(DialInHandler handler)
{
    std::lock_guard held(m_Lock);
    m_DialIn = std::move(handler);
}

namespace {
// PushCommands needs it before its definition further down. Both unnamed namespace blocks are the
// same namespace within this unit, so this declares that very function.
void PutSupportCase(BCommand& command, const FakeAccountServer::SupportCase& record);
}

// Turns a scripted push into the commands for the account's client without changing the account,
// which is ApplyPush's part. Push has one set of fields for all types, so each case decides what
// buddyId, name or text stand for. The caller holds m_Lock, since the list and the join packets
// read the sessions and clients.
std::vector<BCommand> FakeAccountServer::PushCommands(const Account& account, const Push& push) const
{
    // Neither type makes a command here. The first lets a script pass one turn with nothing sent;
    // for the second ApplyPush queues the messages itself, one per session that ends.
    if (push.type == kTypeNothing || push.type == kTypeSessionEnded)
        return {};
    if (push.type == kTypePartnerPacket)
        return push.join ? JoinPackets(*push.join) : std::vector<BCommand>{};
    BCommand command(push.type, BCommand::ClassAccount);
    command.SetParamU32(kParamAccountId, account.id);
    switch (push.type) {
    case kTypeRenameBuddy:
        command.SetParamU32(kParamBuddyId, push.buddyId);
        command.SetParamString(kParamAlias, push.name);
        break;
    // A push has no fields of its own for a support case: buddyId gives the number and text the
    // description. A state left at 0 is sent as 1, the open state.
    case kTypeSupportCasePush: {
        SupportCase record;
        record.number = push.buddyId;
        record.groupId = push.groupId;
        record.state = uint8_t(push.state == 0 ? 1 : push.state);
        record.name = push.name;
        record.description = push.text;
        PutSupportCase(command, record);
        break;
    }
    case kTypeBuddyState:
        command.SetParamU32(kParamBuddyId, push.buddyId);
        command.SetParamU32(kParamState, push.state);
        // With an account the push speaks of one machine of the contact and names its client and
        // session; without one it gives the state of the contact itself. ApplyPush divides the two
        // cases in the same way.
        if (push.accountId != 0) {
            command.SetParamU32(kParamContactAccountId, push.accountId);
            command.SetParamU32(kParamHalvornId, push.halvornId);
            command.SetParamU32(kParamMachineSession, push.sessionId);
        }
        break;
    case kTypeAddGroup:
    case kTypeRenameGroup:
    case kTypeGroupKey:
        command.SetParamU32(kParamGroupId, push.groupId);
        // A new group carries name and key, a renamed one only the name, a new group key only the
        // key. The two conditions leave out the part that does not belong to the type.
        if (push.type != kTypeGroupKey)
            command.SetParamString(kParamGroupName, push.name);
        if (push.type != kTypeRenameGroup)
            PutBytes(command, kParamGroupKey, push.key);
        break;
    case kTypeMessage:
        // A chat shares the message type but has parameters of its own, so the command begun above
        // is dropped and ChatCommands builds the whole set.
        if (push.chat)
            return ChatCommands(account.id, *push.chat);
        command.SetParamU32(kParamMessageType, push.messageType);
        if (push.buddyId != 0)
            command.SetParamU32(kParamMessagePartner, push.buddyId);
        if (push.halvornId != 0)
            command.SetParamU32(kParamMessageSender, push.halvornId);
        if (push.mode != 0)
            command.SetParamU32(kParamMessageMode, push.mode);
        command.SetParamString(kParamMessageName, push.name);
        command.SetParamString(kParamMessageText, push.text);
        break;
    case kTypeEntryList:
    case kTypeEntryList2: {
        // The key, then four lists of equal length: IDs and values as bare 4-byte values, one
        // byte per flag, the names as a string list.
        const bool first = push.type == kTypeEntryList;
        // The two types differ only in their numbers. The four lists take consecutive ones from
        // listId on: 75 to 78 for the first type, 201 to 204 for the second.
        const uint8_t keyId = first ? 17 : 200;
        const uint8_t listId = first ? 75 : 201;
        std::vector<uint8_t> ids;
        std::vector<uint8_t> values;
        std::vector<uint8_t> flags;
        std::vector<std::wstring> names;
        for (const Entry& entry : push.entries) {
            for (int shift = 0; shift < 32; shift += 8) {
                ids.push_back(uint8_t(entry.id >> shift));
                values.push_back(uint8_t(entry.value >> shift));
            }
            flags.push_back(entry.flag ? 1 : 0);
            names.push_back(entry.name);
        }
        command.SetParamU32(keyId, push.groupId);
        PutBytes(command, listId, ids);
        PutBytes(command, uint8_t(listId + 1), values);
        PutBytes(command, uint8_t(listId + 2), flags);
        rdshared::SetParamVectorOfString(command, uint8_t(listId + 3), names);
        break;
    }
    case kTypeMeetingList: {
        PutMeetingKey(command, account);
        const std::vector<uint8_t> block = MeetingListBlock(account);
        if (block.empty())
            command.SetEmptyParam(56);
        else
            command.SetParam(56, block.data(), int32_t(block.size()));
        break;
    }
    case kTypeMeetingRecord:
        // The push's buddyId is the meeting's number, its text the GUID and its name the topic.
        // The times are fixed and there is no password, so PutMeeting leaves that parameter out.
        // Parameter 2 is set to 0 as in a successful answer of ApplyMeeting.
        PutMeeting(command, account, {push.buddyId, push.text, push.name, L"20300101T090000", L"20300101T100000", {}});
        command.SetParamU32(2, 0);
        break;
    default:
        // A type without a case of its own carries the account's whole contacts list as it is at
        // this moment.
        BuddyListWriter::PutList(command, ListNow(account));
        break;
    }
    return {command};
}

// Plays the next scripted push of each account that has a client, and returns how many were
// played. That counts pushes, not commands: one push may send several or none. A result of 0 means
// that the scripts are through or that no account with pushes left has a client yet.
int FakeAccountServer::PushNext()
{
    std::vector<std::pair<uint32_t, BCommand>> sends;
    int pushed = 0;
    {
        std::lock_guard held(m_Lock);
        for (Account& account : m_Accounts) {
            const auto client = m_Clients.find(account.id);
            std::size_t& next = m_NextPush[account.id];
            // An account without a client keeps its place in the script, so its first push is
            // still to come once it has signed in.
            if (client == m_Clients.end() || next >= account.pushes.size())
                continue;
            Push push = account.pushes[next++];
            ++pushed;
            // A new group without an ID gets the server's next one. It is set in the copy, before
            // both calls below, so the account's record and the command sent name the same group.
            if (push.type == kTypeAddGroup && push.groupId == 0)
                push.groupId = m_NextId++;
            ApplyPush(account, push);
            for (BCommand& command : PushCommands(account, push))
                sends.emplace_back(client->second, std::move(command));
        }
        // What ApplyPush queued, such as the end of a session, goes out ahead of the pushes. The
        // outbox is cleared under the same lock, so nothing in it is sent twice.
        sends.insert(sends.begin(), std::make_move_iterator(m_Outbox.begin()), std::make_move_iterator(m_Outbox.end()));
        m_Outbox.clear();
    }
    for (auto& [client, command] : sends)
        SendTo(client, std::move(command));
    return pushed;
}

// Carries the push into the account, so that a list asked for later agrees with what the client
// was told. Types without a case here change nothing in the account. The caller holds m_Lock.
void FakeAccountServer::ApplyPush(Account& account, const Push& push)
{
    switch (push.type) {
    case kTypeRenameBuddy:
        for (rdgui::tBuddyRecord& buddy : account.buddies)
            if (buddy.BuddyId == push.buddyId)
                buddy.BuddyAlias = push.name;
        return;
    case kTypeBuddyState:
        if (push.accountId == 0) {
            for (rdgui::tBuddyRecord& buddy : account.buddies)
                if (buddy.BuddyId == push.buddyId)
                    buddy.State = push.state;
            return;
        }
        // The machine's earlier record goes in either case. A second "online" for the same machine
        // therefore replaces the first and does not double it, and "gone" simply adds no new
        // record.
        account.machines.erase(std::remove_if(account.machines.begin(), account.machines.end(),
                                              [&](const rdgui::tMachineRecord& m) {
                                                  return m.BuddyId == push.buddyId && m.HalvornId == push.halvornId;
                                              }),
                               account.machines.end());
        if (push.state != kStateMachineGone) {
            rdgui::tMachineRecord machine;
            machine.BuddyId = push.buddyId;
            machine.HalvornId = push.halvornId;
            machine.BuddySessionId = push.sessionId;
            machine.OnlineState = 1;
            account.machines.push_back(machine);
        }
        return;
    case kTypeAddGroup: {
        rdgui::tGroupRecord group;
        group.groupId = push.groupId;
        group.name = push.name;
        group.groupKey = BookTuple(push.key);
        account.groups.push_back(group);
        return;
    }
    case kTypeRenameGroup:
    case kTypeGroupKey:
        for (rdgui::tGroupRecord& group : account.groups)
            if (group.groupId == push.groupId) {
                if (push.type == kTypeRenameGroup)
                    group.name = push.name;
                else
                    group.groupKey = BookTuple(push.key);
            }
        return;
    case kTypeSessionEnded:
        EndAccountSessions(account.id);
        return;
    default:
        return;
    }
}

// Ends all signed-in sessions of the account and queues the messages in m_Outbox; the caller holds
// m_Lock and sends them after releasing it. A session given by the book itself is not in
// m_Sessions and stays valid.
void FakeAccountServer::EndAccountSessions(uint32_t accountId)
{
    for (auto session = m_Sessions.begin(); session != m_Sessions.end();) {
        if (session->accountId != accountId) {
            ++session;
            continue;
        }
        BCommand ended(kTypeSessionEnded, BCommand::ClassAccount);
        // The session's token shows the client which session is meant. A legacy session has an
        // empty one, and its message goes without the parameter.
        PutBytes(ended, kParamToken, session->token);
        m_Outbox.emplace_back(session->client, std::move(ended));
        // Told before the erase, since the session is passed by reference and erase would leave
        // that pointing at another element. The iterator then continues from what erase returns.
        Presence(*session, false);
        session = m_Sessions.erase(session);
    }
}

// Makes the list a client should see now. It works on a copy, so machines that are there only
// because of a session do not enter the account and are gone from the next list once the session
// ends. The caller holds m_Lock.
std::vector<uint8_t> FakeAccountServer::ListNow(const Account& account) const
{
    Account now = account;
    // A contact takes the picture of the account it names, if that account is on this server and
    // has one. Otherwise the contact's own value stays.
    for (rdgui::tBuddyRecord& contact : now.buddies)
        if (const auto found = std::find_if(m_Accounts.begin(), m_Accounts.end(),
                                            [&](const Account& a) { return contact.AccountId != 0 && a.id == contact.AccountId; });
            found != m_Accounts.end() && !found->pictureUrl.empty())
            contact.PictureURL = found->pictureUrl;
    for (const rdgui::tBuddyRecord& buddy : account.buddies) {
        if (buddy.AccountId == 0)
            continue;
        for (const Session& session : m_Sessions) {
            // Checked against the growing copy, so a client is listed once per contact, whether
            // the book already has the machine or the client holds two sessions of the same
            // account.
            const bool known = std::any_of(now.machines.begin(), now.machines.end(), [&](const rdgui::tMachineRecord& m) {
                return m.BuddyId == buddy.BuddyId && m.HalvornId == session.client;
            });
            if (session.accountId != buddy.AccountId || known)
                continue;
            rdgui::tMachineRecord machine;
            machine.BuddyId = buddy.BuddyId;
            machine.HalvornId = session.client;
            machine.BuddySessionId = session.sessionId;
            machine.OnlineState = 1;
            now.machines.push_back(machine);
        }
    }
    return ListData(now);
}

// Queues, for the clients of other accounts that have this session's account among their contacts,
// the news that its machine came or went. Nothing is stored in their accounts, as ListNow works
// the machines out from the sessions. The caller holds m_Lock, and the session must still be in
// place during the call.
void FakeAccountServer::Presence(const Session& session, bool online)
{
    // Once per client and contact: an account may hold sessions of the same client.
    std::vector<std::pair<uint32_t, uint32_t>> told;
    for (const Session& watcher : m_Sessions) {
        const Account* const account = FindAccount(watcher.accountId);
        if (!account || watcher.accountId == session.accountId)
            continue;
        for (const rdgui::tBuddyRecord& buddy : account->buddies) {
            if (buddy.AccountId != session.accountId ||
                std::find(told.begin(), told.end(), std::make_pair(watcher.client, buddy.BuddyId)) != told.end())
                continue;
            told.emplace_back(watcher.client, buddy.BuddyId);
            Push push;
            push.type = kTypeBuddyState;
            push.buddyId = buddy.BuddyId;
            push.accountId = session.accountId;
            push.halvornId = session.client;
            push.sessionId = session.sessionId;
            push.state = online ? kStateMachineOnline : kStateMachineGone;
            for (BCommand& command : PushCommands(*account, push))
                m_Outbox.emplace_back(watcher.client, std::move(command));
        }
    }
}

// Sends a fresh list to the clients whose contacts include the changed account, because ListNow is
// where a contact gets its picture. A client with several sessions is told once, and the account
// that made the change is passed over. The caller holds m_Lock.
void FakeAccountServer::PicturePush(const Account& changed)
{
    std::vector<uint32_t> told;
    for (const Session& watcher : m_Sessions) {
        const Account* const account = FindAccount(watcher.accountId);
        if (!account || watcher.accountId == changed.id ||
            std::find(told.begin(), told.end(), watcher.client) != told.end() ||
            std::none_of(account->buddies.begin(), account->buddies.end(),
                         [&](const rdgui::tBuddyRecord& buddy) { return buddy.AccountId == changed.id; }))
            continue;
        told.push_back(watcher.client);
        for (BCommand& command : PushCommands(*account, Push{}))
            m_Outbox.emplace_back(watcher.client, std::move(command));
    }
}

// Looks among the sessions made by a sign-in; one that stands in the book is not found. The result
// is a copy of client and token, so it remains usable after the session has ended.
std::optional<FakeAccountServer::SessionKey> FakeAccountServer::FindSession(uint32_t accountId, uint32_t sessionId) const
{
    std::lock_guard held(m_Lock);
    for (const Session& session : m_Sessions)
        if (session.accountId == accountId && session.sessionId == sessionId)
            return SessionKey{session.client, session.token};
    return std::nullopt;
}

// The server thread. Data from the router is gathered in the parser, since one read may bring
// several commands or part of one, and the inner loop takes out whole commands until it asks for
// more. A closed link or an unreadable stream ends the thread for good; the server then answers
// nothing, and the reason stands on stderr.
void FakeAccountServer::Run()
{
    rdasiolib::CommandStreamParser parser;
    std::vector<uint8_t> buffer(65536);
    while (!m_Stop) {
        pollfd wait{m_Socket->Get(), POLLIN, 0};
        // A timeout or an interrupted wait leads back to the check of m_Stop.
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
            // Only routed records are for the account server; the link's own commands, such as
            // keep-alives, are read and passed over.
            if (command.GetType() == rdhelper::CMD_BUDDY || command.GetType() == rdhelper::CMD_BUDDY_ENCRYPTED)
                Receive(command);
        }
    }
}

void FakeAccountServer::Receive(const rdhelper::CCommand& piece)
{
    constexpr uint32_t prefix = rdhelper::CommandRoutingPrefix::Size;
    // A piece too short for the routing prefix names no client, so there is nobody to answer.
    if (piece.GetLength() < prefix)
        return;
    const uint8_t* bytes = piece.GetData();
    // The answer goes to the keep-alive link the request came by: this computer's own ID, the
    // second one when the prefix carries two.
    const uint32_t client = rdhelper::ReadLittleEndian<uint32_t>(
        bytes + (bytes[0] == rdhelper::CommandRoutingPrefix::KindBothIds ? 8 : 4));
    // Each client has a receiver of its own, made at its first piece. Pieces of different clients
    // come mixed over the one link, and a shared receiver would join parts of different records or
    // use the wrong session key. ChatTargets also takes an entry here as the sign that a client is
    // known.
    std::unique_ptr<rdhelper::SplitCommandReceiver>& receiver = m_Receivers[client];
    if (!receiver)
        receiver = std::make_unique<rdhelper::SplitCommandReceiver>();
    BCommand request;
    switch (receiver->Receive(piece.GetType(), bytes + prefix, piece.GetLength() - prefix, request)) {
    case rdhelper::SplitCommandReceiver::Outcome::Complete:
        // The login request brings the key of the client's later session-key pieces.
        if (request.GetType() == kTypeLogin && request.HasParam(rdhelper::ParamDeliveredSessionKey)) {
            const rdhelper::ByteArrayTuple key = request.GetParam(rdhelper::ParamDeliveredSessionKey);
            if (rdhelper::SessionKeyPtr sessionKey = rdhelper::MakeSessionKey(key.data.get(), key.length))
                receiver->SetSessionKey(std::move(sessionKey));
        }
        Serve(client, request);
        return;
    case rdhelper::SplitCommandReceiver::Outcome::Dropped:
        std::fprintf(stderr, "account server: a piece of %u bytes from %u was dropped\n", piece.GetLength(), client);
        return;
    default:
        return;
    }
}

// Sorts a complete request by its kind. Storage requests come first, being of another class;
// dial-ins, chats and join requests follow, as they are served by client and need no account
// parameter. The rest is a sign-in or an account request and is worked out under m_Lock. The order
// after that is fixed: report to the observer, answers to the asker, then what waits in the outbox
// for others.
void FakeAccountServer::Serve(uint32_t client, const BCommand& request)
{
    if (request.GetParamU8(BCommand::ParamCommandClass).value == kClassStorage) {
        if (std::optional<BCommand> answer = m_Storage.Answer(request)) {
            // The request's number goes into the answer only if the request had one.
            if (request.HasParam(BCommand::ParamRequestId))
                answer->SetParamU32(BCommand::ParamRequestId, request.GetParamU32(BCommand::ParamRequestId).value);
            SendTo(client, std::move(*answer));
        }
        return;
    }
    // Only account requests: the client's other records (its online state, counters) are not ours.
    if (request.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassAccount)
        return;
    constexpr uint8_t kTypeDialIn = 36;
    if (request.GetType() == kTypeDialIn) {
        DialInHandler handler;
        Observer observer;
        {
            // Both functions are copied out, so the handler runs without the lock. It may take its
            // time or call back into the server.
            std::lock_guard held(m_Lock);
            handler = m_DialIn;
            observer = m_Observer;
        }
        if (!handler)
            return;
        std::optional<BCommand> answer = handler(request);
        if (observer)
            observer(request, answer ? "dial-in answered" : "dial-in silent");
        if (answer) {
            answer->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
            answer->SetParamU32(BCommand::ParamRequestId, request.GetParamU32(BCommand::ParamRequestId).value);
            SendTo(client, std::move(*answer));
        }
        return;
    }
    // A record of this type without a chat ID is not a chat between partners and goes on to the
    // account requests below.
    if (request.GetType() == kTypeChat && request.HasParam(kParamChatId)) {
        RelayChat(client, request);
        return;
    }
    if (rdgui::JoinAnswerMessage::IsJoinMessage(request) ||
        (request.GetType() == kTypeClientPacket &&
         request.GetParamU32(kParamPacketKind).value == kPacketKindClient)) {
        RelayJoin(client, request);
        return;
    }
    const bool login = request.GetType() == kTypeLogin;
    // Without an account there is nobody to check the request against; it gets no answer and no
    // report.
    if (!login && !request.HasParam(kParamAccountId))
        return;
    const uint32_t number = request.GetParamU32(BCommand::ParamRequestId).value;
    std::string outcome;
    std::vector<BCommand> sends;
    Observer observer;
    {
        std::lock_guard held(m_Lock);
        observer = m_Observer;
        // A sign-in is not looked up here, because it may name its account by login name and its
        // later steps go by the stored attempt. Login finds the account itself.
        Account* const account = login ? nullptr : FindAccount(request.GetParamU32(kParamAccountId).value);
        if (login && m_Silent) {
            outcome = "silent";
        } else if (login) {
            sends.push_back(Login(client, request, outcome));
        } else if (!account) {
            // Not an account of this server (the program's own message requests, say).
            outcome = "unknown account";
        } else if (!HasSession(*account, request)) {
            outcome = "no session";
            sends.push_back(AnswerRecord(number, kErrorNoSession, kNoSessionText));
        } else if (m_Silent) {
            // Noted even while silent: the client that last asked for an account is the one
            // PushNext sends to, and leaving a request unanswered does not change that.
            m_Clients[account->id] = client;
            outcome = "silent";
        } else {
            m_Clients[account->id] = client;
            // The first refusal in the book that fits is used. It has to match the request's type
            // and, when it has a name, the contact's alias or the group's name in the request;
            // without a name it fits all requests of its type.
            const auto refusal = std::find_if(account->refusals.begin(), account->refusals.end(),
                                              [&](const Refusal& r) {
                                                  return r.type == request.GetType() &&
                                                         (r.name.empty() ||
                                                          r.name == request.GetParamString(kParamAlias).value ||
                                                          r.name == request.GetParamString(kParamGroupName).value);
                                              });
            const bool meeting = request.GetType() == kTypeAddMeeting || request.GetType() == kTypeAlterMeeting;
            // Meeting requests go through ApplyMeeting even when refused, because their answer is
            // a record of the request's own type that repeats the meeting, not a general answer
            // with an error.
            if (meeting) {
                uint32_t error = 0;
                if (refusal != account->refusals.end()) {
                    error = refusal->error;
                    // A count of 0 refuses without end. With 2, the first request leaves 1 and the
                    // second leaves 0 and clears the type, so the refusal no longer fits and the
                    // third request is carried out.
                    if (refusal->times != 0 && --refusal->times == 0)
                        refusal->type = 0;
                }
                sends.push_back(ApplyMeeting(*account, request, error, outcome));
            } else if (refusal != account->refusals.end()) {
                outcome = "refused " + std::to_string(refusal->error);
                // A counted refusal is spent once its count is reached.
                if (refusal->times != 0 && --refusal->times == 0)
                    refusal->type = 0;
                sends.push_back(AnswerRecord(number, refusal->error, refusal->text, refusal->message));
            } else {
                BCommand answer = AnswerRecord(number, 0, {});
                std::vector<BCommand> after;
                outcome = Apply(*account, request, answer, after);
                sends.push_back(std::move(answer));
                // The success goes out before the lists and echoes that follow from the request,
                // in the order in which Apply added them.
                sends.insert(sends.end(), after.begin(), after.end());
            }
        }
    }
    // Reported before anything is sent, so by the time the client can react to its answer the
    // observer has already been told.
    if (observer)
        observer(request, outcome);
    for (BCommand& command : sends)
        SendTo(client, std::move(command));
    std::vector<std::pair<uint32_t, BCommand>> others;
    {
        std::lock_guard held(m_Lock);
        // Sent after the asker's own answer. SignedIn relies on this: the meeting list it queues
        // has to reach the client behind the sign-in's answer.
        others.swap(m_Outbox);
    }
    for (auto& [other, command] : others)
        SendTo(other, std::move(command));
}

// Passes a chat on to its receivers unchanged and tells the sender how it went. Unlike account
// requests it finds the sender's account by the client the request came from, and it uses that
// account only to look for a scripted refusal.
void FakeAccountServer::RelayChat(uint32_t client, const BCommand& request)
{
    const uint32_t number = request.GetParamU32(BCommand::ParamRequestId).value;
    std::string outcome;
    std::vector<std::pair<uint32_t, BCommand>> sends;
    Observer observer;
    {
        std::lock_guard held(m_Lock);
        observer = m_Observer;
        const auto session = std::find_if(m_Sessions.begin(), m_Sessions.end(),
                                          [&](const Session& s) { return s.client == client; });
        Account* const sender = session == m_Sessions.end() ? nullptr : FindAccount(session->accountId);
        Refusal* refusal = nullptr;
        if (sender)
            for (Refusal& r : sender->refusals)
                if (r.type == kTypeChat && !refusal)
                    refusal = &r;
        if (m_Silent) {
            outcome = "silent";
        } else if (refusal) {
            outcome = "refused " + std::to_string(refusal->error);
            if (refusal->times != 0 && --refusal->times == 0)
                refusal->type = 0;
            sends.emplace_back(client, AnswerRecord(number, refusal->error, refusal->text, refusal->message));
        } else {
            BCommand relayed = request;
            // The sender's routing parameters are taken out, as SendTo addresses the copy to each
            // target anew.
            relayed.RemoveRoutingParams();
            const std::vector<uint32_t> targets = ChatTargets(client, request);
            for (const uint32_t target : targets)
                sends.emplace_back(target, relayed);
            // With no receiver in reach the sender gets an error. Otherwise the copies stand ahead
            // of the sender's success in the list, so they are sent first.
            if (targets.empty()) {
                outcome = "undelivered";
                sends.emplace_back(client, AnswerRecord(number, kErrorChatUndelivered, kPartnerOfflineText,
                                                        kMessagePartnerOffline));
            } else {
                outcome = "relayed " + std::to_string(targets.size());
                sends.emplace_back(client, AnswerRecord(number, 0, {}));
            }
        }
    }
    if (observer)
        observer(request, outcome);
    for (auto& [target, command] : sends)
        SendTo(target, std::move(command));
}

// Serves both directions of a join exchange. An answer goes to the client named as the asker, a
// request to the packet's recipient, and both arrive as a partner packet around the inner command.
// The sender gets no reply in either case; whether the packet went out shows in the outcome told
// to the observer.
void FakeAccountServer::RelayJoin(uint32_t client, const BCommand& request)
{
    const bool answer = rdgui::JoinAnswerMessage::IsJoinMessage(request);
    const uint32_t target = answer ? request.GetParamU32(rdgui::JoinAnswerMessage::kParamAskerId).value
                                   : request.GetParamU32(kParamPacketRecipient).value;
    BCommand packet(rdgui::PartnerPacket::kType, BCommand::ClassAccount);
    if (answer) {
        BCommand message = request;
        message.RemoveRoutingParams();
        packet.SetParamBuffer(rdgui::PartnerPacket::kParamCommand, message.Serialize());
    } else {
        // A request's payload is passed on as it came, and the marker only when the sender set it,
        // so the receiver sees whether it was there.
        packet.SetParamBuffer(rdgui::PartnerPacket::kParamCommand, request.GetParam(kParamPacketPayload));
        if (request.HasParam(kParamPacketMarker))
            packet.SetParamBuffer(kParamPacketMarker, request.GetParam(kParamPacketMarker));
    }
    std::string outcome = "join undelivered";
    Observer observer;
    {
        std::lock_guard held(m_Lock);
        observer = m_Observer;
        const auto sender = std::find_if(m_Sessions.begin(), m_Sessions.end(),
                                         [&](const Session& s) { return s.client == client; });
        const bool reachable = std::any_of(m_Sessions.begin(), m_Sessions.end(),
                                           [&](const Session& s) { return s.client == target; });
        // Both ends need a session, and a client cannot send to itself. Otherwise the outcome
        // stays "join undelivered" and the packet, still without a sender, is dropped.
        if (sender != m_Sessions.end() && reachable && target != client) {
            // The sender is the account of the session, whatever its command says.
            packet.SetParamU32(rdgui::PartnerPacket::kParamSenderClientId, client);
            packet.SetParamU32(rdgui::PartnerPacket::kParamSenderAccountId, sender->accountId);
            outcome = "join relayed";
        }
    }
    if (observer)
        observer(request, outcome);
    if (outcome == "join relayed")
        SendTo(target, std::move(packet));
}

// Wraps the join request as if it came from the given sender. A sender client of 0 is replaced by
// the one that last asked for the sender's account, or stays 0 if there is none. The caller holds
// m_Lock for that lookup.
std::vector<BCommand> FakeAccountServer::JoinPackets(const JoinPush& push) const
{
    uint32_t senderClient = push.senderClient;
    if (senderClient == 0) {
        const auto last = m_Clients.find(push.senderAccountId);
        senderClient = last == m_Clients.end() ? 0 : last->second;
    }
    std::vector<BCommand> packets;
    for (uint32_t i = 0; i < std::max<uint32_t>(push.count, 1); ++i) {
        rdgui::JoinRequest request = push.request;
        // Repeated requests differ in their IDs: request 10 with a count of 3 goes out as 10, 11
        // and 12. A count of 0 counts as 1.
        request.requestId += i;
        packets.push_back(rdgui::PartnerPacket::Wrap(senderClient, push.senderAccountId, request.ToCommand()));
    }
    return packets;
}

// Sends the join request to the clients of the target account, one time per client however many
// sessions it holds, and returns the number of packets sent. Two requests to three clients give 6;
// an account without a session gives 0.
int FakeAccountServer::PushJoinRequest(const JoinPush& push)
{
    std::vector<uint32_t> targets;
    std::vector<BCommand> packets;
    {
        std::lock_guard held(m_Lock);
        for (const Session& session : m_Sessions)
            if (session.accountId == push.targetAccountId &&
                std::find(targets.begin(), targets.end(), session.client) == targets.end())
                targets.push_back(session.client);
        packets = JoinPackets(push);
    }
    int sent = 0;
    for (const BCommand& packet : packets)
        for (const uint32_t target : targets) {
            SendTo(target, packet);
            ++sent;
        }
    return sent;
}

// Works out which clients a chat goes to from its two parallel lists. An account number stands for
// all its sessions; where it is 0, the Halvorn ID at the same position names a single client.
// Accounts {5, 0} with Halvorns {0, 900} reach the sessions of account 5 and client 900. The
// caller holds m_Lock.
std::vector<uint32_t> FakeAccountServer::ChatTargets(uint32_t client, const BCommand& request) const
{
    const auto list = [&](uint8_t id) {
        const rdhelper::ByteArrayTuple bytes = request.GetParam(id);
        std::vector<uint32_t> values;
        // Reads whole 4-byte values only; bytes left over at the end are ignored.
        for (uint32_t at = 0; at + 4 <= bytes.length; at += 4)
            values.push_back(rdhelper::ReadLittleEndian<uint32_t>(bytes.data.get() + at));
        return values;
    };
    const std::vector<uint32_t> accounts = list(4);
    const std::vector<uint32_t> halvorns = list(6);
    std::vector<uint32_t> targets;
    // Leaves out the sender and clients already in the list, so a partner named by account and by
    // Halvorn ID gets the chat once.
    const auto add = [&](uint32_t target) {
        if (target != client && std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    };
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i] != 0) {
            for (const Session& session : m_Sessions)
                if (session.accountId == accounts[i])
                    add(session.client);
            continue;
        }
        // A Halvorn list that is too short gives 0 for the missing places, which names no client.
        // Others are used if they have a session or have sent something before. m_Receivers is
        // read without regard to the lock's purpose, as both it and this method belong to the
        // server thread.
        const uint32_t halvorn = i < halvorns.size() ? halvorns[i] : 0;
        const bool known = m_Receivers.count(halvorn) != 0 ||
                           std::any_of(m_Sessions.begin(), m_Sessions.end(),
                                       [&](const Session& session) { return session.client == halvorn; });
        if (halvorn != 0 && known)
            add(halvorn);
    }
    return targets;
}

// The pointer leads into m_Accounts, so it may be used only while m_Lock is held. It stays valid
// during that time because no code here adds or removes accounts after the constructor.
FakeAccountServer::Account* FakeAccountServer::FindAccount(uint32_t id)
{
    const auto found = std::find_if(m_Accounts.begin(), m_Accounts.end(), [&](const Account& a) { return a.id == id; });
    return found == m_Accounts.end() ? nullptr : &*found;
}

// A request has to name a session of this account and show its token. That is either the session
// written in the book, where the number 0 means there is none, or one made by a sign-in.
bool FakeAccountServer::HasSession(const Account& account, const BCommand& request) const
{
    const uint32_t sessionId = request.GetParamU32(kParamSessionId).value;
    const std::vector<uint8_t> token = ParamBytes(request, kParamToken);
    if (account.sessionId != 0 && sessionId == account.sessionId && token == account.token)
        return true;
    return std::any_of(m_Sessions.begin(), m_Sessions.end(), [&](const Session& session) {
        return session.accountId == account.id && session.sessionId == sessionId && session.token == token;
    });
}

// Takes one step of a sign-in. The first makes an attempt; the later ones (2 proves the SRP key, 3
// sends the legacy digest, 6 brings the two-factor code) must find an attempt of the same client
// at the matching stage. So steps cannot be skipped or repeated. The caller holds m_Lock and gets
// the answer to send.
BCommand FakeAccountServer::Login(uint32_t client, const BCommand& request, std::string& outcome)
{
    const uint32_t number = request.GetParamU32(BCommand::ParamRequestId).value;
    const uint8_t step = request.GetParamU8(kParamStep).value;
    if (step == kStepChallenge)
        return LoginStep1(client, request, number, outcome);
    const uint32_t sessionId = request.GetParamU32(kParamSessionId).value;
    const Attempt::Stage stage = step == 2   ? Attempt::Stage::Challenged
                                 : step == 3 ? Attempt::Stage::Legacy
                                             : Attempt::Stage::TwoFactor;
    // A legacy attempt has no session number yet and is found by the client alone. The others must
    // also show the number handed out with the challenge.
    const auto found = std::find_if(m_Attempts.begin(), m_Attempts.end(), [&](const Attempt& a) {
        return a.client == client && a.stage == stage && (stage == Attempt::Stage::Legacy || a.sessionId == sessionId);
    });
    // The stage above takes each step but 2 and 3 as the two-factor one, so an unknown step is
    // turned away here together with one that has no attempt.
    if ((step != 2 && step != 3 && step != 6) || found == m_Attempts.end())
        return Refuse(number, step, nullptr, kMessageUnexpectedStep, kUnexpectedStepText, outcome);
    Attempt attempt = *found;
    // The attempt is used up by this step, whether it succeeds or not. After a wrong proof or code
    // the client has to begin again at the first step; only the way to the two-factor step stores
    // it anew.
    m_Attempts.erase(found);
    Account* const account = FindAccount(attempt.accountId);
    if (!account)
        return Refuse(number, step, nullptr, kMessageUnexpectedStep, kUnexpectedStepText, outcome);
    switch (step) {
    case 2:
        // The client's proof is the shared key itself.
        if (ParamBytes(request, kParamToken) != attempt.key)
            return Refuse(number, step, account, kMessageWrongPassword, kWrongPasswordText, outcome);
        // Kept in the attempt, since the session it belongs to may be made only after the
        // two-factor step.
        attempt.visibility = request.GetParamU32(kParamVisibility).value;
        // A sign-in with a login token is not asked for the code; the token's attempt goes
        // straight to its session.
        if (account->tfaCode != 0 && attempt.loginTokenId == 0) {
            attempt.stage = Attempt::Stage::TwoFactor;
            m_Attempts.push_back(attempt);
            BCommand answer = AnswerRecord(number, 0, {});
            answer.SetParamU8(kParamStep, kStepTwoFactor);
            answer.SetParamU32(kParamSessionId, attempt.sessionId);
            outcome = StepOutcome(step, "two-factor");
            return answer;
        }
        return SignedIn(number, step, attempt, outcome);
    case 3:
        if (ParamBytes(request, kParamDigest) != account->legacyDigest ||
            request.GetParamString(kParamLoginName).value != account->name)
            return Refuse(number, step, account, kMessageWrongPassword, kWrongPasswordText, outcome);
        attempt.visibility = request.GetParamU32(kParamVisibility).value;
        return SignedIn(number, step, attempt, outcome);
    default:
        // The client shows the shared key again with the code, which ties this step to the attempt
        // that passed the proof.
        if (ParamBytes(request, kParamToken) != attempt.key)
            return Refuse(number, step, account, kMessageUnexpectedStep, kUnexpectedStepText, outcome);
        if (request.GetParamU32(kParamTfaCode).value != account->tfaCode)
            return Refuse(number, step, account, kMessageWrongCode, kWrongCodeText, outcome);
        return SignedIn(number, step, attempt, outcome);
    }
}

// Finds the account and sets up the attempt for the steps that follow. An account with a legacy
// digest is sent to the digest step; others get an SRP challenge, made from the password's
// verifier or from that of a login token. The checks run in an order that matters: name, lock, old
// attempts, token, challenge.
BCommand FakeAccountServer::LoginStep1(uint32_t client, const BCommand& request, uint32_t number, std::string& outcome)
{
    const uint8_t step = kStepChallenge;
    const std::wstring name = request.GetParamString(kParamLoginName).value;
    const auto found = std::find_if(m_Accounts.begin(), m_Accounts.end(), [&](const Account& a) {
        // The name decides if the request has one; the account's number is used only without a
        // name.
        return name.empty() ? a.id == request.GetParamU32(kParamAccountId).value : a.name == name;
    });
    // An unknown name is refused as a wrong password is: the answer tells nobody which names exist.
    if (found == m_Accounts.end())
        return Refuse(number, step, nullptr, kMessageWrongPassword, kWrongPasswordText, outcome);
    Account& account = *found;
    // Once the failures reach the limit the account is turned away before an attempt is made.
    // Passing no account to Refuse keeps these answers from being counted as further failures.
    if (m_Failed[account.id] >= kFailedAttemptLimit)
        return Refuse(number, step, nullptr, kMessageLocked, kLockedText, outcome);
    // A new attempt of the client replaces any it left unfinished.
    m_Attempts.erase(std::remove_if(m_Attempts.begin(), m_Attempts.end(),
                                    [&](const Attempt& a) { return a.client == client; }),
                     m_Attempts.end());
    Attempt attempt;
    attempt.client = client;
    attempt.accountId = account.id;
    // No session number is handed out on this way; SignedIn gives one when the digest is right.
    if (!account.legacyDigest.empty()) {
        attempt.stage = Attempt::Stage::Legacy;
        m_Attempts.push_back(attempt);
        BCommand answer = AnswerRecord(number, 0, {});
        answer.SetParamU8(kParamStep, kStepLegacy);
        outcome = StepOutcome(step, "legacy");
        return answer;
    }
    std::vector<uint8_t> salt = account.srpSalt;
    std::vector<uint8_t> verifier = account.srpVerifier;
    // A token has a salt and a verifier of its own, which take the place of the password's for the
    // challenge. The number 0 is refused because a loginTokenId of 0 marks a sign-in by password.
    if (request.HasParam(kParamTokenId)) {
        attempt.loginTokenId = request.GetParamU32(kParamTokenId).value;
        const auto token = std::find_if(account.loginTokens.begin(), account.loginTokens.end(),
                                        [&](const LoginToken& t) { return t.id == attempt.loginTokenId; });
        if (attempt.loginTokenId == 0 || token == account.loginTokens.end())
            return Refuse(number, step, &account, kMessageUnknownToken, kUnknownTokenText, outcome);
        salt = token->salt;
        verifier = token->verifier;
    }
    rdhelper::ByteBuffer challenge;
    rdhelper::ByteBuffer key;
    bool made = false;
    try {
        // An account without a verifier, a client value the SRP code rejects and one that makes it
        // throw all end in the same answer as a wrong password.
        made = !verifier.empty() &&
               rdencrypt::SRP::CreateChallengeAndSecret(request.GetParamByteBuffer(kParamSrpValue), Buffer(verifier),
                                                        challenge, key);
    } catch (const std::exception&) {
        made = false;
    }
    if (!made)
        return Refuse(number, step, &account, kMessageWrongPassword, kWrongPasswordText, outcome);
    // The number goes to the client with the challenge and comes back in its next steps. The key
    // computed here is not sent: the client must arrive at the same one from its password, and it
    // becomes the session's token.
    attempt.sessionId = m_NextSession++;
    attempt.key = Bytes(key);
    m_Attempts.push_back(attempt);
    BCommand answer = AnswerRecord(number, 0, {});
    answer.SetParamU8(kParamStep, kStepChallenge);
    answer.SetParamU32(kParamAccountId, account.id);
    answer.SetParamU32(kParamSessionId, attempt.sessionId);
    PutBytes(answer, kParamSrpValue, Bytes(challenge));
    PutBytes(answer, kParamSalt, salt);
    outcome = StepOutcome(step, "challenge");
    return answer;
}

// Builds a refused step's answer and its outcome text. The failure is counted only when an account
// is passed; null is for refusals that belong to no account or must not add to its count, such as
// a step out of order.
BCommand FakeAccountServer::Refuse(uint32_t number, uint8_t step, Account* account, uint32_t message,
                                   const wchar_t* text, std::string& outcome)
{
    if (account)
        ++m_Failed[account->id];
    outcome = StepOutcome(step, "refused " + std::to_string(message));
    return AnswerRecord(number, kErrorLoginRefused, text, message);
}

// Turns a passed attempt into a session and builds the answer with the account's data. The session
// is entered first, so the news to other clients and the list below already reckon with it. A
// success also sets the count of failures back to 0.
BCommand FakeAccountServer::SignedIn(uint32_t number, uint8_t step, Attempt attempt, std::string& outcome)
{
    // Login has looked the account up under the same lock before it calls this, so the pointer is
    // not null.
    Account& account = *FindAccount(attempt.accountId);
    m_Failed[account.id] = 0;
    // Only a legacy attempt comes here without a number, as its first step gave none.
    if (attempt.sessionId == 0)
        attempt.sessionId = m_NextSession++;
    m_Storage.AddAccount(account.id, attempt.key);
    m_Sessions.push_back({account.id, attempt.sessionId, attempt.key, attempt.client, attempt.loginTokenId,
                          attempt.visibility});
    m_Clients[account.id] = attempt.client;
    Presence(m_Sessions.back(), true);
    std::vector<uint8_t> accountKey = account.wrappedAccountKey;
    // A client that used a token does not have the password that opens the account's usual wrapped
    // key, so it gets the copy that was wrapped when the token was made.
    for (const LoginToken& token : account.loginTokens)
        if (attempt.loginTokenId != 0 && token.id == attempt.loginTokenId)
            accountKey = token.wrappedAccountKey;

    BCommand answer = AnswerRecord(number, 0, {});
    answer.SetParamU8(kParamStep, kStepAuthenticated);
    answer.SetParamU32(kParamAccountId, account.id);
    answer.SetParamU32(kParamSessionId, attempt.sessionId);
    answer.SetParamString(kParamLoginName, account.name);
    answer.SetParamU32(kParamAccountFlags, account.flags);
    PutBytes(answer, kParamAccountKey, accountKey);
    if (!account.displayName.empty())
        answer.SetParamString(kParamDisplayName, account.displayName);
    if (!account.email.empty())
        answer.SetParamString(kParamEmail, account.email);
    answer.SetParamU32(kParamOptions, account.options);
    // The company's rights and name are sent only with a company number; without one the client
    // sees an account outside a company.
    if (account.companyId != 0) {
        answer.SetParamU32(kParamCompanyId, account.companyId);
        answer.SetParamU32(kParamCompanyRights, account.companyRights);
        if (!account.companyName.empty())
            answer.SetParamString(kParamCompanyName, account.companyName);
    }
    // The answer is still a success with error 0. The message number tells the client to ask for
    // the validation, and the text carries the value as a decimal number.
    if (account.validation != 0) {
        answer.SetParamU32(kParamMessage, kMessageValidation);
        answer.SetParamString(kParamValidationText, std::to_wstring(account.validation));
    }
    BuddyListWriter::PutList(answer, ListNow(account));
    // A key-based account's meetings, with the key that opens their passwords, follow the list
    // that the answer carries.
    if (MeetingKeyOf(account))
        if (auto meetings = MeetingListCommand(account))
            m_Outbox.emplace_back(attempt.client, std::move(*meetings));
    outcome = StepOutcome(step, "authenticated");
    return answer;
}

// Sends one command per session, so a client with two sessions gets two, and returns their number.
// The sessions stay as they are.
int FakeAccountServer::SendRelogin()
{
    std::vector<uint32_t> clients;
    {
        std::lock_guard held(m_Lock);
        for (const Session& session : m_Sessions)
            clients.push_back(session.client);
    }
    for (const uint32_t client : clients)
        SendTo(client, BCommand(kTypeRelogin, BCommand::ClassAccount));
    return int(clients.size());
}

// Tells the sessions' clients that they have ended. With foreign set, the messages carry tokens
// that do not belong to the sessions, and the sessions are kept: a client should take no notice of
// them. Returns the number of messages.
int FakeAccountServer::EndSessions(bool foreign)
{
    std::vector<std::pair<uint32_t, BCommand>> sends;
    {
        std::lock_guard held(m_Lock);
        std::random_device random;
        for (const Session& session : m_Sessions) {
            std::vector<uint8_t> token = session.token;
            // Random bytes of the token's length (a legacy session's empty one gets a key's
            // length), the first unlike the session's, so that no prefix of the two matches.
            if (foreign) {
                token.resize(std::max<std::size_t>(token.size(), rdencrypt::SRP::SecretSize));
                for (uint8_t& b : token)
                    b = uint8_t(random());
                // Turning all bits of the first byte over makes it differ for certain: a token
                // that begins with 3C gets C3. Random bytes alone could hit the same value. The
                // resize above guarantees that there is a first byte.
                token[0] = uint8_t(session.token.empty() ? token[0] : ~session.token[0]);
            }
            BCommand command(kTypeSessionEnded, BCommand::ClassAccount);
            PutBytes(command, kParamToken, token);
            sends.emplace_back(session.client, std::move(command));
        }
        if (!foreign)
            m_Sessions.clear();
    }
    for (auto& [client, command] : sends)
        SendTo(client, std::move(command));
    return int(sends.size());
}

uint32_t FakeAccountServer::FailedAttempts(uint32_t accountId) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_Failed.find(accountId);
    return found == m_Failed.end() ? 0 : found->second;
}

std::size_t FakeAccountServer::SessionCount(uint32_t accountId) const
{
    std::lock_guard held(m_Lock);
    return std::size_t(std::count_if(m_Sessions.begin(), m_Sessions.end(),
                                     [&](const Session& session) { return session.accountId == accountId; }));
}

// Gives a copy, as the server thread may change the account as soon as the lock is released.
std::optional<FakeAccountServer::Account> FakeAccountServer::AccountNow(uint32_t accountId) const
{
    std::lock_guard held(m_Lock);
    for (const Account& account : m_Accounts)
        if (account.id == accountId)
            return account;
    return std::nullopt;
}

std::vector<FakeAccountServer::Account> FakeAccountServer::AccountsNow() const
{
    std::lock_guard held(m_Lock);
    return m_Accounts;
}

// Carries out a request of a signed-in account. It is called under m_Lock with an answer that
// already says success: a case fills in results or turns it into a refusal, and puts commands to
// be sent behind it into after. The returned text goes to the observer. A contact or group that
// does not exist is answered with success as well, and nothing changes.
std::string FakeAccountServer::Apply(Account& account, const BCommand& request, BCommand& answer,
                                     std::vector<BCommand>& after)
{
    const std::string answered = "answered 0";
    const auto refuse = [&](uint32_t error, uint32_t message, const wchar_t* text) {
        answer.SetParamU32(kParamError, error);
        answer.SetParamU32(kParamMessage, message);
        answer.SetParamString(kParamErrorText, text);
        return "refused " + std::to_string(error);
    };
    const uint32_t sessionId = request.GetParamU32(kParamSessionId).value;
    const std::vector<uint8_t> sessionToken = ParamBytes(request, kParamToken);
    // This can end at m_Sessions.end() although the request was let in, since the book's own
    // session is not in that list. The cases that use it check for that.
    const auto session = std::find_if(m_Sessions.begin(), m_Sessions.end(), [&](const Session& s) {
        return s.accountId == account.id && s.sessionId == sessionId && s.token == sessionToken;
    });
    const auto buddy = std::find_if(account.buddies.begin(), account.buddies.end(), [&](const rdgui::tBuddyRecord& b) {
        return b.BuddyId == request.GetParamU32(kParamBuddyId).value;
    });
    switch (request.GetType()) {
    case kTypeGroupByName:
    case kTypeCreateSupportCase:
    case kTypeQuerySupportCase:
    case kTypeModifySupportCase:
        return ApplySupport(account, request, answer);
    // The list is a command of its own behind the short answer, followed by the meetings if the
    // account has any or a key for them.
    case kTypeBuddyList: {
        BCommand list(kTypeCompleteList, BCommand::ClassAccount);
        list.SetParamU32(kParamAccountId, account.id);
        BuddyListWriter::PutList(list, ListNow(account));
        after.push_back(std::move(list));
        if (auto meetings = MeetingListCommand(account))
            after.push_back(std::move(*meetings));
        return answered;
    }
    case kTypeRenameGroup: {
        const uint32_t groupId = request.GetParamU32(kParamGroupId).value;
        const auto group = std::find_if(account.groups.begin(), account.groups.end(),
                                        [&](const rdgui::tGroupRecord& g) { return g.groupId == groupId; });
        if (group == account.groups.end())
            return answered;
        group->name = request.GetParamString(kParamGroupName).value;
        // The new name comes back to the asking client as a command of its own behind the answer.
        BCommand echo(kTypeRenameGroup, BCommand::ClassAccount);
        echo.SetParamU32(kParamAccountId, account.id);
        echo.SetParamU32(kParamGroupId, groupId);
        echo.SetParamString(kParamGroupName, group->name);
        after.push_back(std::move(echo));
        return answered;
    }
    case kTypeDeleteBuddy:
        if (buddy == account.buddies.end())
            return answered;
        // The contact's machines go first: the comparison reads the contact's ID through the
        // iterator, which is no longer valid after the erase below.
        account.machines.erase(std::remove_if(account.machines.begin(), account.machines.end(),
                                              [&](const rdgui::tMachineRecord& m) { return m.BuddyId == buddy->BuddyId; }),
                               account.machines.end());
        account.buddies.erase(buddy);
        return answered;
    case kTypeMoveBuddy:
        if (buddy != account.buddies.end())
            buddy->GroupId = request.GetParamU32(kParamGroupId).value;
        return answered;
    case kTypeDeleteGroup: {
        const uint32_t groupId = request.GetParamU32(kParamGroupId).value;
        account.groups.erase(std::remove_if(account.groups.begin(), account.groups.end(),
                                            [&](const rdgui::tGroupRecord& g) { return g.groupId == groupId; }),
                             account.groups.end());
        // Deleting a group deletes the contacts in it too.
        account.buddies.erase(std::remove_if(account.buddies.begin(), account.buddies.end(),
                                             [&](const rdgui::tBuddyRecord& b) { return b.GroupId == groupId; }),
                              account.buddies.end());
        return answered;
    }
    case kTypeRenameBuddy: {
        if (buddy == account.buddies.end())
            return answered;
        buddy->BuddyAlias = request.GetParamString(kParamAlias).value;
        // The change reaches every client of the account as its echo.
        BCommand echo(kTypeRenameBuddy, BCommand::ClassAccount);
        echo.SetParamU32(kParamAccountId, account.id);
        echo.SetParamU32(kParamBuddyId, buddy->BuddyId);
        echo.SetParamString(kParamAlias, buddy->BuddyAlias);
        after.push_back(std::move(echo));
        return answered;
    }
    case kTypeAddGroup: {
        rdgui::tGroupRecord group;
        // The server chooses the ID, so the answer has to bring it back for the client to use the
        // group at all.
        group.groupId = m_NextId++;
        group.name = request.GetParamString(kParamGroupName).value;
        group.groupKey = BookTuple(ParamBytes(request, kParamGroupKey));
        account.groups.push_back(group);
        answer.SetParamU32(kParamGroupId, group.groupId);
        answer.SetParamString(kParamGroupName, group.name);
        return answered;
    }
    case kTypeAddBuddy: {
        BuddyListWriter added;
        rdgui::tBuddyRecord record;
        record.BuddyId = m_NextId++;
        record.GroupId = request.GetParamU32(kParamGroupId).value;
        // A contact without a group brings a new one in the same request. The contact takes its ID
        // first: with 500 as the next free one, the contact gets 500 and its group 501.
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
        // Follows the account's group-key flag, which says how the client has sealed the password
        // and the note that it sends.
        record.EncryptedWithGroupKey = (account.flags & 1) != 0;
        record.Password = BookTuple(ParamBytes(request, kParamPassword));
        record.Note = BookTuple(ParamBytes(request, kParamNote));
        account.buddies.push_back(record);
        added.Buddy(record);
        answer.SetParamU32(kParamAccountId, account.id);
        // The answer carries a small list with just the new contact and, if made, its group, so
        // the client learns the IDs in the same form as from a full list.
        BuddyListWriter::PutList(answer, added.Data());
        return answered;
    }
    case kTypeChangeBuddy:
        if (buddy == account.buddies.end())
            return answered;
        // Only what the request names is changed; a parameter that is missing leaves the stored
        // value, so a new note does not wipe the password.
        if (request.HasParam(kParamPassword))
            buddy->Password = BookTuple(ParamBytes(request, kParamPassword));
        if (request.HasParam(kParamNote))
            buddy->Note = BookTuple(ParamBytes(request, kParamNote));
        if (request.HasParam(kParamRightsIncoming))
            buddy->SmartAccessRightsIncoming = request.GetParamU32(kParamRightsIncoming).value;
        return answered;
    case kTypeSetGroupKey:
        for (rdgui::tGroupRecord& group : account.groups)
            if (group.groupId == request.GetParamU32(kParamGroupId).value)
                group.groupKey = BookTuple(ParamBytes(request, kParamGroupKey));
        return answered;
    case kTypePasswordSalt:
        PutBytes(answer, kParamSalt, account.srpSalt);
        return answered;
    case kTypeSetPassword:
        // The client proves the old password by its verifier with the stored salt.
        if (ParamBytes(request, kParamOldVerifier) != account.srpVerifier)
            return refuse(kErrorPasswordRefused, kMessageOldPasswordWrong, kOldPasswordWrongText);
        // The three belong together: the verifier proves the new password with this salt, and the
        // account key is wrapped anew for it. Keeping an old one of them would let the next
        // sign-in fail or leave the client with a key it cannot open.
        account.srpSalt = ParamBytes(request, kParamSalt);
        account.srpVerifier = ParamBytes(request, kParamVerifier);
        account.wrappedAccountKey = ParamBytes(request, kParamAccountKey);
        return answered;
    case kTypeLoginToken: {
        LoginToken token;
        token.id = m_NextId++;
        token.salt = ParamBytes(request, kParamSalt);
        token.verifier = ParamBytes(request, kParamVerifier);
        token.wrappedAccountKey = ParamBytes(request, kParamAccountKey);
        token.secret = request.GetParamString(kParamTokenSecret).value;
        // The lifetime is taken only when the request marks it as given; otherwise the token keeps
        // the default of its record.
        if (request.GetParamU8(kParamTokenHasLifetime).value == 1)
            token.lifetime = request.GetParamU32(kParamLifetime).value;
        account.loginTokens.push_back(token);
        answer.SetParamU32(kParamTokenId, token.id);
        return answered;
    }
    case kTypeDeleteToken: {
        // Both the number and the secret have to fit, so knowing the number is not enough to
        // delete a token.
        const auto token = std::find_if(account.loginTokens.begin(), account.loginTokens.end(), [&](const LoginToken& t) {
            return t.id == request.GetParamU32(kParamTokenId).value &&
                   t.secret == request.GetParamString(kParamTokenSecret).value;
        });
        if (token == account.loginTokens.end())
            return refuse(kErrorTokenRefused, kMessageUnknownToken, kUnknownTokenText);
        account.loginTokens.erase(token);
        return answered;
    }
    case kTypeChangeAccount:
        // The accounts that have this one as a contact get a new list with the picture; a request
        // that changes other things is answered without effect here.
        if (request.HasParam(kParamPictureUrl)) {
            account.pictureUrl = request.GetParamByteString(kParamPictureUrl).value;
            PicturePush(account);
        }
        return answered;
    case kTypeVisibility:
        if (session != m_Sessions.end())
            session->visibility = request.GetParamU32(kParamVisibility).value;
        return answered;
    case kTypeLogout:
        // The book's own session outlives a logout: the tests that use it sign in no further.
        if (session == m_Sessions.end())
            return answered;
        // The token is dropped only if the parameter is really there and 0; the length tells a
        // given 0 from a missing value. A session signed in by password has no token to drop.
        if (request.GetParamU8(kParamKeepToken).length == 1 && request.GetParamU8(kParamKeepToken).value == 0 &&
            session->loginTokenId != 0)
            account.loginTokens.erase(std::remove_if(account.loginTokens.begin(), account.loginTokens.end(),
                                                     [&](const LoginToken& t) { return t.id == session->loginTokenId; }),
                                      account.loginTokens.end());
        // Sent before the erase for the same reason as in EndAccountSessions: the session is
        // passed by reference.
        Presence(*session, false);
        m_Sessions.erase(session);
        return answered;
    // The steps of a move come as separate requests: the keys here, then groups and contacts, and
    // last the end, which changes the flags. Until that end the account counts as not moved.
    case kTypeUpgradeKeys:
        account.srpSalt = ParamBytes(request, kParamSalt);
        account.srpVerifier = ParamBytes(request, kParamVerifier);
        account.wrappedAccountKey = ParamBytes(request, kParamAccountKey);
        return answered;
    case kTypeUpgradeGroup:
        for (rdgui::tGroupRecord& group : account.groups)
            if (group.groupId == request.GetParamU32(kParamGroupId).value)
                group.groupKey = BookTuple(ParamBytes(request, kParamGroupKey));
        return answered;
    case kTypeUpgradeContact:
        if (buddy != account.buddies.end()) {
            buddy->Password = BookTuple(ParamBytes(request, kParamPassword));
            buddy->Note = BookTuple(ParamBytes(request, kParamNote));
            // Marks the password and the note just stored as sealed with the group's key, which
            // the list then tells the client.
            buddy->EncryptedWithGroupKey = true;
        }
        return answered;
    case kTypeUpgradeEnd:
        // The list is the account's now: the next sign-in asks for no upgrade.
        account.flags = kAccountFlagGroupKeys;
        return answered;
    default:
        return answered;
    }
}

namespace {

// The routing network's provider-registration service.
constexpr uint32_t kRegistrationServiceId = 13;
// The parameters of a session record, as the servers describe one.
constexpr uint8_t kParamCaseNumber = 200;
constexpr uint8_t kParamCaseSecret = 201;
constexpr uint8_t kParamCaseGroup = 202;
constexpr uint8_t kParamCaseName = 204;
constexpr uint8_t kParamCaseDescription = 206;
constexpr uint8_t kParamCaseAssigned = 218;
constexpr uint8_t kParamCaseState = 223;
constexpr uint8_t kParamCaseExpiry = 225;
constexpr uint8_t kParamCaseEnded = 227;
constexpr uint8_t kParamCaseSecretEncrypted = 230;
constexpr uint8_t kParamCaseVersion = 232;
// The group lookup's request and answer.
constexpr uint8_t kParamLookupName = 200;
// The same number as the name in the request: which of the two is meant depends on whether the
// record asks or answers.
constexpr uint8_t kParamFoundGroup = 200;
constexpr uint8_t kParamFoundGroupKey = 201;

// Gives the time in UTC at a fixed width, such as 20300101T090000. With the largest unit first and
// zeros filled in, comparing two such texts also compares the times, which CallForSupportCase
// relies on.
std::wstring IsoTime(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &utc);
    return rdhelper::Utf8ToWString(text);
}

// Describes a case in an answer or a push. Times, version and encrypted secret are left out when
// empty, so the client can tell them from given values. The secret in clear is not among the
// parameters; the server keeps it for the verifier of a call.
void PutSupportCase(BCommand& command, const FakeAccountServer::SupportCase& record)
{
    command.SetParamU32(kParamCaseNumber, record.number);
    command.SetParamU32(kParamCaseGroup, record.groupId);
    command.SetParamString(kParamCaseName, record.name);
    command.SetParamString(kParamCaseDescription, record.description);
    command.SetParamU32(kParamCaseAssigned, record.assignedAccount);
    command.SetParamU8(kParamCaseState, record.state);
    if (!record.expiry.empty())
        command.SetParamString(kParamCaseExpiry, record.expiry);
    if (!record.ended.empty())
        command.SetParamString(kParamCaseEnded, record.ended);
    if (!record.encryptedSecret.empty())
        PutBytes(command, kParamCaseSecretEncrypted, record.encryptedSecret);
    if (!record.version.empty())
        command.SetParamString(kParamCaseVersion, record.version);
}

} // namespace

// The support-case part of Apply, under the same lock and with the same answer. A change is queued
// for the account's other clients, while the asker learns of it from the answer.
std::string FakeAccountServer::ApplySupport(Account& account, const BCommand& request, BCommand& answer)
{
    const auto refuse = [&](uint32_t error, const wchar_t* text) {
        answer.SetParamU32(kParamError, error);
        answer.SetParamString(kParamErrorText, text);
        return "refused " + std::to_string(error);
    };
    // Serve has just noted the requesting client for this account, so this is the one who asks,
    // and it is left out of the pushes below.
    const uint32_t asker = m_Clients[account.id];
    const auto group = [&](uint32_t id) {
        return std::find_if(account.groups.begin(), account.groups.end(),
                            [&](const rdgui::tGroupRecord& g) { return g.groupId == id; });
    };
    const auto record = std::find_if(account.supportCases.begin(), account.supportCases.end(), [&](const SupportCase& c) {
        return c.number == request.GetParamU32(kParamCaseNumber).value;
    });
    switch (request.GetType()) {
    case kTypeGroupByName: {
        const std::wstring name = request.GetParamString(kParamLookupName).value;
        const auto found = std::find_if(account.groups.begin(), account.groups.end(),
                                        [&](const rdgui::tGroupRecord& g) { return g.name == name; });
        // An unknown name is no error: the answer is a success with group 0 and no key.
        answer.SetParamU32(kParamFoundGroup, found == account.groups.end() ? 0 : found->groupId);
        if (found != account.groups.end() && found->groupKey.length != 0)
            answer.SetParamBuffer(kParamFoundGroupKey, found->groupKey);
        return "answered 0";
    }
    case kTypeCreateSupportCase: {
        // A case has to belong to an existing group, so this is checked before a number is used
        // up.
        if (!request.HasParam(kParamCaseGroup) || group(request.GetParamU32(kParamCaseGroup).value) == account.groups.end())
            return refuse(kErrorUnknownGroup, kUnknownGroupText);
        SupportCase created;
        created.number = m_NextSupportCase++;
        created.groupId = request.GetParamU32(kParamCaseGroup).value;
        created.assignedAccount = request.GetParamU32(kParamCaseAssigned).value;
        created.expiry = IsoTime(std::chrono::system_clock::now() + kSupportCaseLifetime);
        // The secret in clear is kept for CallForSupportCase, which makes the verifier from it.
        // The encrypted form is what other clients get.
        created.secret = request.GetParamString(kParamCaseSecret).value;
        created.encryptedSecret = ParamBytes(request, kParamCaseSecretEncrypted);
        created.version = request.GetParamString(kParamCaseVersion).value;
        account.supportCases.push_back(created);
        answer.SetParamU32(kParamCaseNumber, created.number);
        PushSupportCaseLocked(account, created, asker);
        return "answered 0";
    }
    case kTypeQuerySupportCase:
        if (record == account.supportCases.end())
            return refuse(kErrorUnknownSupportCase, kUnknownSupportCaseText);
        PutSupportCase(answer, *record);
        return "answered 0";
    case kTypeModifySupportCase:
        if (record == account.supportCases.end())
            return refuse(kErrorUnknownSupportCase, kUnknownSupportCaseText);
        // An unknown group is refused before a field has been changed, so a refused request leaves
        // the case as it was. The encrypted secret is replaced only along with the group; without
        // one in the request it stays.
        if (request.HasParam(kParamCaseGroup)) {
            if (group(request.GetParamU32(kParamCaseGroup).value) == account.groups.end())
                return refuse(kErrorUnknownGroup, kUnknownGroupText);
            record->groupId = request.GetParamU32(kParamCaseGroup).value;
            record->encryptedSecret = ParamBytes(request, kParamCaseSecretEncrypted);
        }
        if (request.HasParam(kParamCaseName))
            record->name = request.GetParamString(kParamCaseName).value;
        if (request.HasParam(kParamCaseDescription))
            record->description = request.GetParamString(kParamCaseDescription).value;
        if (request.HasParam(kParamCaseAssigned))
            record->assignedAccount = request.GetParamU32(kParamCaseAssigned).value;
        if (request.HasParam(kParamCaseState))
            record->state = request.GetParamU8(kParamCaseState).value;
        PushSupportCaseLocked(account, *record, asker);
        return "answered 0";
    default:
        return "answered 0";
    }
}

// Queues the case for the account's signed-in clients except one. The set makes a client with
// several sessions get it once. The caller holds m_Lock and sees to the sending: Serve and
// PushSupportCase empty the outbox afterwards.
void FakeAccountServer::PushSupportCaseLocked(const Account& account, const SupportCase& record, uint32_t except)
{
    std::set<uint32_t> clients;
    for (const Session& session : m_Sessions)
        if (session.accountId == account.id && session.client != except)
            clients.insert(session.client);
    for (const uint32_t client : clients) {
        BCommand push(kTypeSupportCasePush, BCommand::ClassAccount);
        push.SetParamU32(kParamAccountId, account.id);
        PutSupportCase(push, record);
        m_Outbox.emplace_back(client, std::move(push));
    }
}

// Lets a test send a case record as it is given; the record is not stored in the account. With 0
// as the client to leave out, the asker's exception does not apply. An unknown account sends
// nothing and gives 0.
int FakeAccountServer::PushSupportCase(uint32_t accountId, const SupportCase& record)
{
    std::vector<std::pair<uint32_t, BCommand>> sends;
    {
        std::lock_guard held(m_Lock);
        Account* const account = FindAccount(accountId);
        if (!account)
            return 0;
        PushSupportCaseLocked(*account, record, 0);
        sends.swap(m_Outbox);
    }
    for (auto& [client, command] : sends)
        SendTo(client, std::move(command));
    return int(sends.size());
}

// Puts the expiry one hour into the past; the number 0 does so for all cases. The clients are not
// told. Returns false if there was no case to change.
bool FakeAccountServer::ExpireSupportCase(uint32_t number)
{
    std::lock_guard held(m_Lock);
    bool found = false;
    for (Account& account : m_Accounts)
        for (SupportCase& record : account.supportCases)
            if (number == 0 || record.number == number) {
                record.expiry = IsoTime(std::chrono::system_clock::now() - std::chrono::hours(1));
                found = true;
            }
    return found;
}

std::optional<FakeAccountServer::SupportCase> FakeAccountServer::SupportCaseNow(uint32_t number) const
{
    std::lock_guard held(m_Lock);
    for (const Account& account : m_Accounts)
        for (const SupportCase& record : account.supportCases)
            if (record.number == number)
                return record;
    return std::nullopt;
}

// Plays a customer calling for a support case: checks the case as a server would and, if it is
// open, announces the call to the registration service through the router. The first check that
// fails decides the result, so a case that is both expired and closed counts as expired.
FakeAccountServer::SupportCall FakeAccountServer::CallForSupportCase(uint32_t number, uint32_t callerClient)
{
    // The case data of the announcement, as the connection's route parameters carry it.
    constexpr uint8_t kCaseVerifier = 221, kCaseSalt = 222, kCaseAccount = 228;
    BCommand caseData;
    {
        std::lock_guard held(m_Lock);
        const SupportCase* found = nullptr;
        uint32_t accountId = 0;
        for (const Account& account : m_Accounts)
            for (const SupportCase& record : account.supportCases)
                if (record.number == number) {
                    found = &record;
                    accountId = account.id;
                }
        if (!found || number == 0)
            return SupportCall::Unknown;
        // Compares texts: "20300101T080000" sorts before "20300101T090000", so the earlier time is
        // the smaller one. A case without an expiry does not expire.
        if (!found->expiry.empty() && found->expiry < IsoTime(std::chrono::system_clock::now()))
            return SupportCall::Expired;
        // The case must have state 1 and no time of ending.
        if (found->state != 1 || !found->ended.empty())
            return SupportCall::Closed;
        // The client that is to take the call must hold a session of the account that owns the
        // case.
        if (std::none_of(m_Sessions.begin(), m_Sessions.end(), [&](const Session& session) {
                return session.accountId == accountId && session.client == callerClient;
            }))
            return SupportCall::Stranger;
        const rdhelper::ByteBuffer salt = rdencrypt::SRP::CreateSalt();
        // The number of the case takes the place of the user name and its secret that of the
        // password. Whoever knows both can prove it against this verifier, and the announcement
        // does not contain the secret. The salt is new for each call.
        const rdhelper::ByteBuffer verifier =
            rdencrypt::SRP::CreatePasswordVerifier(salt, std::to_wstring(number), found->secret);
        caseData.SetParamBuffer(kCaseVerifier, verifier.GetTuple());
        caseData.SetParamBuffer(kCaseSalt, salt.GetTuple());
        caseData.SetParamU32(kCaseAccount, accountId);
        caseData.SetParamString(kParamCaseName, found->name);
        caseData.SetParamString(kParamCaseDescription, found->description);
    }
    BCommand call(2, 21);
    call.SetParamU32(1, number);
    call.SetParamBuffer(4, caseData.Serialize());
    // Taken only after m_Lock has been released at the end of the block above. The two locks are
    // not held together here, so a slow send does not stop the other methods.
    std::lock_guard held(m_SendLock);
    try {
        for (const rdhelper::CCommand& piece : rdhelper::RouterCmd::MakeCCommandsFromBCommand(
                 call, kRegistrationServiceId, FakeRouter::kAccountServerId, {}, std::chrono::milliseconds(0)))
            SendCommand(*m_Socket, piece);
    } catch (const std::runtime_error&) {
        // The router went away; the supporter's link waits alone.
    }
    return SupportCall::Announced;
}

void FakeAccountServer::SendTo(uint32_t client, BCommand command)
{
    // In clear, cut as a sender cuts a long record; the router takes the prefix off.
    const std::vector<rdhelper::CCommand> pieces = rdhelper::ToCCommands(
        command, rdhelper::CommandRoutingPrefix::For(client), nullptr, nullptr, rdhelper::CMD_BUDDY);
    // Held over all pieces of the record, because the server thread and the test's threads both
    // send on this link and another command in between would break the record apart. The pieces
    // are cut beforehand, outside the lock.
    std::lock_guard held(m_SendLock);
    try {
        for (const rdhelper::CCommand& piece : pieces)
            SendCommand(*m_Socket, piece);
    } catch (const std::runtime_error&) {
        // The router went away; the test sees no answer.
    }
}

// Writes the meetings one after the other as tagged fields, with no count and no mark between
// them; each begins with its number under tag 111. The tags are the parameter numbers that
// PutMeeting uses, so a new field belongs in both places. An account without meetings gives an
// empty block.
std::vector<uint8_t> FakeAccountServer::MeetingListBlock(const Account& account)
{
    std::vector<uint8_t> block;
    for (const Meeting& m : account.meetings) {
        PutTagged(block, 111, {uint8_t(m.number), uint8_t(m.number >> 8), uint8_t(m.number >> 16),
                               uint8_t(m.number >> 24)});
        PutTagged(block, 114, Utf16Terminated(m.start));
        PutTagged(block, 115, Utf16Terminated(m.end));
        PutTagged(block, 117, Utf16Terminated(m.guid));
        PutTagged(block, 119, Utf16Terminated(m.topic));
        const std::vector<uint8_t> sealed = SealedMeetingPassword(account, m);
        // A meeting without a password has no tag 113, as a command would have no such parameter.
        if (!sealed.empty())
            PutTagged(block, 113, sealed);
        const uint32_t selection = uint32_t(m.conferenceSelection);
        PutTagged(block, 124, {uint8_t(selection), uint8_t(selection >> 8), uint8_t(selection >> 16),
                               uint8_t(selection >> 24)});
        PutTagged(block, 125, Utf16Terminated(m.customConferenceText));
        const rdhelper::ByteArrayTuple info = ConferenceInfo(m).Serialize();
        PutTagged(block, 131, std::vector<uint8_t>(info.data.get(), info.data.get() + info.length));
    }
    return block;
}

// Adds, changes or deletes a meeting and builds the answer, which has the request's own type and
// repeats the meeting. An error passed in comes from a refusal in the book and takes the place of
// the change. The caller holds m_Lock.
BCommand FakeAccountServer::ApplyMeeting(Account& account, const BCommand& request, uint32_t error,
                                         std::string& outcome)
{
    const bool add = request.GetType() == kTypeAddMeeting;
    const uint32_t flags = request.GetParamU32(112).value;
    // Filled by position in the order of Meeting's members. The password is taken as the text in
    // the request and kept that way; PutMeeting and the list seal it when they send it.
    Meeting given{request.GetParamU32(111).value,         request.GetParamString(117).value,
                  request.GetParamString(119).value,      request.GetParamString(114).value,
                  request.GetParamString(115).value,      request.GetParamString(113).value,
                  request.GetParamInt32(124).value,       request.GetParamString(125).value};
    if (request.HasParam(131)) {
        try {
            BCommand info;
            info.Deserialize(request.GetParam(131));
            given.conferenceType = info.GetParamInt32(1).value;
        } catch (const std::exception&) {
            // A request without a readable conference info keeps none.
        }
    }
    const auto listed = std::find_if(account.meetings.begin(), account.meetings.end(),
                                     [&](const Meeting& m) { return m.number == given.number; });
    // Changing or deleting needs a listed meeting. A refusal from the book comes first and keeps
    // its own error.
    if (error == 0 && !add && listed == account.meetings.end())
        error = kErrorUnknownMeeting;
    BCommand answer(request.GetType(), BCommand::ClassAccount);
    answer.SetParamU32(kParamAccountId, account.id);
    answer.SetParamU32(112, flags);
    if (error != 0) {
        // A refusal repeats what was asked, without the password, and says so with 1 in parameter
        // 2 and the error in parameter 3. A success has 0 there instead.
        PutMeeting(answer, account, {given.number, given.guid, given.topic, given.start, given.end, {}});
        answer.SetParamU32(2, 1);
        answer.SetParamU32(3, error);
        outcome = "refused " + std::to_string(error);
        return answer;
    }
    if (add) {
        // The server gives the number, whatever the request had in its place, and the answer tells
        // the client.
        given.number = m_NextMeeting++;
        account.meetings.push_back(given);
    } else if ((flags & 2) != 0) {
        // Copied before the erase, so the answer describes the meeting as it was stored, even if
        // the request named little more than its number.
        given = *listed;
        account.meetings.erase(listed);
    } else {
        *listed = given;
    }
    PutMeeting(answer, account, given);
    answer.SetParamU32(2, 0);
    outcome = "answered 0";
    return answer;
}

} // namespace rdtest
