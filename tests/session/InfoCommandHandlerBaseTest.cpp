#include "session/InfoCommandHandlerBase.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/TextConversion.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace infocommandhandlerbasetest {
namespace {

using rdhelper::BCommand;
using rdshared::CConnectParam;
using rdshared::CPseudoSocket;
using rdshared::InfoCommandHandlerBase;
namespace wts = rdshared::windowssessionevent;

// Everything the handler and the connection parameters keep of Info commands.
struct Kept {
    uint32_t partnerID = 0;
    uint32_t serverID = 0;
    bool multiUser = false;
    std::wstring partnerName;
    std::wstring accountText;
    std::wstring nameText;
    int32_t platform = 255;
    std::wstring version;
    std::wstring updateVersion;
    bool phone = false, audio = false, video = false, fileBox = false;
    int32_t logon = 0, lock = 0;
    uint64_t displaySize = 0;

    auto Tie() const
    {
        return std::tie(partnerID, serverID, multiUser, partnerName, accountText, nameText, platform, version,
                        updateVersion, phone, audio, video, fileBox, logon, lock, displaySize);
    }
    bool operator==(const Kept& other) const { return Tie() == other.Tie(); }
    friend std::ostream& operator<<(std::ostream& out, const Kept& k)
    {
        using rdhelper::WStringToUtf8;
        return out << "id=" << k.partnerID << " server=" << k.serverID << " multi=" << k.multiUser << " name="
                   << WStringToUtf8(k.partnerName) << " account=" << WStringToUtf8(k.accountText) << " nameText="
                   << WStringToUtf8(k.nameText) << " os=" << k.platform << " version=" << WStringToUtf8(k.version)
                   << " update=" << WStringToUtf8(k.updateVersion) << " flags=" << k.phone << k.audio << k.video
                   << k.fileBox << " logon=" << k.logon << " lock=" << k.lock << " display=" << k.displaySize;
    }
};

// Every parameter the handler reads, as a partner sends it.
BCommand FullInfo()
{
    BCommand info(InfoCommandHandlerBase::CommandType, BCommand::ClassSession);
    info.SetParamU32(0, 123456789);
    info.SetParamString(5, L"user");
    info.SetParamString(13, L"15.2.1");
    info.SetParamInt32(19, 32768);
    info.SetParamU32(26, 7);
    info.SetParamString(27, L"account");
    info.SetParamString(28, L"Display Name");
    info.SetParamBool(29, true);
    info.SetParamBool(30, true);
    info.SetParamBool(31, true);
    info.SetParamInt32(41, 1);
    info.SetParamInt32(42, 2);
    info.SetParamU32(45, 4242);
    info.SetParamBool(46, true);
    info.SetParamBool(47, true);
    info.SetParamString(72, L"16.0");
    info.SetParamU32(75, 1920);
    info.SetParamU32(76, 1080);
    return info;
}

const Kept kFull{123456789, 4242, true, L"Display Name", L"account", L"Display Name", 32768, L"15.2.1", L"16.0",
                 true, true, true, true, 1, 2, uint64_t(1080) << 32 | 1920};

// A text of the given characters without its terminator.
void SetUnterminated(BCommand& command, uint8_t id, const std::wstring& text)
{
    const rdhelper::ByteArrayTuple bytes = rdhelper::WStringToUtf16Buffer(text, false);
    command.SetParam(id, bytes.data.get(), int32_t(bytes.length));
}

Kept ReadKept(const InfoCommandHandlerBase& handler, const CConnectParam& param)
{
    return {param.PartnerID,
            param.PartnerServerID,
            param.PartnerMultiUserSupport,
            param.PartnerName,
            handler.GetPartnerAccountText(),
            handler.GetPartnerNameText(),
            handler.GetPartnerPlatform(),
            handler.GetPartnerVersionText(),
            handler.GetPartnerUpdateVersionText(),
            handler.IsPhoneConferenceSupported(),
            handler.IsAudioSupported(),
            handler.IsVideoSupported(),
            handler.IsFileBoxSupported(),
            handler.GetPartnerLogonState(),
            handler.GetPartnerLockState(),
            handler.GetPartnerDisplaySize()};
}

class InfoCommandHandlerBaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdshared::InterProcessSharedInstance.Set(link);
        handler.SetSocket(socket);
    }
    void TearDown() override { rdshared::InterProcessSharedInstance.Reset(); }

    Kept Read() const { return ReadKept(handler, *param); }
    // The pseudo-socket controls sent, as (code, value).
    std::vector<std::pair<uint32_t, uint64_t>> Controls() const
    {
        std::vector<std::pair<uint32_t, uint64_t>> controls;
        for (const auto& sent : link->sent)
            if (sent.command.GetType() == CPseudoSocket::ControlCommandType)
                controls.emplace_back(sent.command.GetParamU32(CPseudoSocket::ParamControlCode).value,
                                      sent.command.GetParamUInt64(CPseudoSocket::ParamControlValue).value);
        return controls;
    }

    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<CConnectParam> param = std::make_shared<CConnectParam>();
    std::shared_ptr<CPseudoSocket> socket = CPseudoSocket::Create();
    InfoCommandHandlerBase handler{param};
};

TEST_F(InfoCommandHandlerBaseTest, TheInfoTableIsAppliedAndMalformedParametersLeaveTheKeptValues)
{
    EXPECT_EQ(Read(), Kept{});

    struct Case {
        const char* what;
        std::function<void(BCommand&)> change; // applied to a full command, sent after a full one
        std::function<void(Kept&)> expect;     // applied to what the full command left
    };
    const std::vector<Case> cases = {
        {"the same again", [](BCommand&) {}, [](Kept&) {}},
        {"unterminated texts count as absent",
         [](BCommand& c) {
             for (const uint8_t id : {5, 13, 27, 28, 72})
                 SetUnterminated(c, id, L"other");
             c.SetParamU32(26, 0);
         },
         // Parameter 26 alone empties the two partner texts; the other texts keep their values.
         [](Kept& k) { k.accountText = k.nameText = L""; }},
        {"empty texts count as absent",
         [](BCommand& c) {
             for (const uint8_t id : {5, 13, 27, 28, 72})
                 c.SetParamString(id, L"");
         },
         [](Kept& k) { k.accountText = k.nameText = L""; }},
        {"numbers and flags of the wrong length",
         [](BCommand& c) {
             for (const uint8_t id : {0, 19, 26, 41, 42, 45, 75, 76})
                 c.SetParamU16(id, 3);
             for (const uint8_t id : {29, 30, 31, 46, 47})
                 c.SetParamU32(id, 0);
             for (const uint8_t id : {5, 13, 27, 28, 72})
                 c.SetParamString(id, L"");
         },
         [](Kept&) {}},
        {"new values replace the kept ones",
         [](BCommand& c) {
             c.SetParamInt32(19, 4096);
             c.SetParamString(13, L"15.3");
             c.SetParamString(72, L"16.1");
             c.SetParamBool(29, false);
             c.SetParamBool(31, false);
             c.SetParamBool(46, false);
             c.SetParamInt32(41, 2);
             c.SetParamInt32(42, 9); // taken as it comes
             c.SetParamU32(76, 720);
         },
         [](Kept& k) {
             k.platform = 4096;
             k.version = L"15.3";
             k.updateVersion = L"16.1";
             k.phone = k.video = k.multiUser = false;
             k.logon = 2;
             k.lock = 9;
             k.displaySize = uint64_t(720) << 32 | 1920;
         }},
        {"without 26 and 27 the partner texts stay; the user name stands in for 28",
         [](BCommand& c) {
             SetUnterminated(c, 26, L"x");
             c.SetParamString(27, L"");
             SetUnterminated(c, 28, L"ignored");
             c.SetParamString(5, L"fallback");
         },
         [](Kept& k) { k.partnerName = L"fallback"; }},
        {"a new account text takes a missing name text as empty",
         [](BCommand& c) {
             c.SetParamU16(26, 0);
             c.SetParamString(27, L"other account");
             c.SetParamString(28, L"");
             c.SetParamString(5, L"");
         },
         [](Kept& k) {
             k.accountText = L"other account";
             k.nameText = L"";
         }},
    };
    for (const Case& c : cases) {
        const auto record = std::make_shared<CConnectParam>();
        InfoCommandHandlerBase fresh{record};
        fresh.SetSocket(socket);
        fresh.ProcessInfoCommand(FullInfo());
        ASSERT_EQ(ReadKept(fresh, *record), kFull) << c.what;
        BCommand next = FullInfo();
        c.change(next);
        fresh.ProcessInfoCommand(next);
        Kept expected = kFull;
        c.expect(expected);
        EXPECT_EQ(ReadKept(fresh, *record), expected) << c.what;
    }
}

TEST_F(InfoCommandHandlerBaseTest, NothingIsReadWithoutSocketOrConnectionParameters)
{
    InfoCommandHandlerBase noSocket{param};
    noSocket.ProcessInfoCommand(FullInfo());
    InfoCommandHandlerBase noParam{nullptr};
    noParam.SetSocket(socket);
    noParam.ProcessInfoCommand(FullInfo());
    EXPECT_EQ(param->PartnerID, 0u);
    EXPECT_EQ(noSocket.GetPartnerPlatform(), InfoCommandHandlerBase::PlatformUnknown);
    EXPECT_EQ(noParam.GetPartnerPlatform(), InfoCommandHandlerBase::PlatformUnknown);
    EXPECT_FALSE(noParam.IsAudioSupported());
}

// The session's partner ID comes from the service; what the partner declares of itself is taken
// only where the service named none, and only a browser partner the service knows is announced.
TEST_F(InfoCommandHandlerBaseTest, TheServiceEstablishedPartnerIDStands)
{
    rdtest::LogCapture log{0};
    struct Case {
        uint32_t known;
        uint32_t declared;
        uint32_t kept;
        std::size_t browserNotices;
        int mismatchLines;
    };
    for (const Case& c : {Case{0, 5, 5, 0, 0}, Case{5, 5, 5, 0, 0}, Case{5, 6, 5, 0, 1}, Case{0, 777, 777, 0, 0},
                          Case{5, 777, 5, 0, 1}, Case{777, 777, 777, 1, 0}, Case{777, 12, 777, 0, 1}}) {
        link->sent.clear();
        const int before = rdtest::CountContaining(log.Lines(), "partner declares ID");
        param->PartnerID = c.known;
        BCommand info(InfoCommandHandlerBase::CommandType, BCommand::ClassSession);
        info.SetParamU32(0, c.declared);
        handler.ProcessInfoCommand(info);
        EXPECT_EQ(param->PartnerID, c.kept) << c.known << " " << c.declared;
        EXPECT_EQ(Controls(), (std::vector<std::pair<uint32_t, uint64_t>>(c.browserNotices, {54, 1})))
            << c.known << " " << c.declared;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "partner declares ID") - before, c.mismatchLines)
            << c.known << " " << c.declared;
    }
    // Each Info command of the browser partner announces it once.
    link->sent.clear();
    BCommand info(InfoCommandHandlerBase::CommandType, BCommand::ClassSession);
    info.SetParamU32(0, 777);
    handler.ProcessInfoCommand(info);
    handler.ProcessInfoCommand(info);
    EXPECT_EQ(Controls().size(), 2u);

    // A partner that repeats a wrong ID without end gets only a few lines of it into the log.
    const int before = rdtest::CountContaining(log.Lines(), "partner declares ID");
    info.SetParamU32(0, 12);
    for (int i = 0; i < 100; ++i)
        handler.ProcessInfoCommand(info);
    EXPECT_LE(rdtest::CountContaining(log.Lines(), "partner declares ID") - before,
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

TEST_F(InfoCommandHandlerBaseTest, EveryAssignmentSignalsAndANewSlotHearsTheCurrentValue)
{
    using Calls = std::vector<std::pair<int32_t, int32_t>>;
    Calls platform, lockA, lockB;
    std::vector<std::pair<std::wstring, std::wstring>> version;
    handler.ConnectPlatformChanged([&](int32_t o, int32_t n) { platform.emplace_back(o, n); });
    handler.ConnectVersionTextChanged([&](const std::wstring& o, const std::wstring& n) { version.emplace_back(o, n); });
    BCommand info(InfoCommandHandlerBase::CommandType, BCommand::ClassSession);
    info.SetParamInt32(19, 4096);
    info.SetParamString(13, L"15");
    handler.ProcessInfoCommand(info);
    handler.ProcessInfoCommand(info);
    EXPECT_EQ(platform, (Calls{{255, 255}, {255, 4096}, {4096, 4096}}));
    EXPECT_EQ(version, (std::vector<std::pair<std::wstring, std::wstring>>{{L"", L""}, {L"", L"15"}, {L"15", L"15"}}));

    // A new slot's connection calls the whole signal once with the current value.
    handler.ApplyWindowsSessionEvent(wts::WTS_SESSION_LOCK);
    handler.ConnectLockStateChanged([&](wts::WindowsSessionEventValues o, wts::WindowsSessionEventValues n) {
        lockA.emplace_back(o, n);
    });
    handler.ConnectLockStateChanged([&](wts::WindowsSessionEventValues o, wts::WindowsSessionEventValues n) {
        lockB.emplace_back(o, n);
    });
    EXPECT_EQ(lockA, (Calls{{1, 1}, {1, 1}}));
    EXPECT_EQ(lockB, (Calls{{1, 1}}));
}

TEST_F(InfoCommandHandlerBaseTest, SessionEventsMoveTheTwoStates)
{
    using Calls = std::vector<std::pair<int32_t, int32_t>>;
    Calls logon, lock;
    handler.ConnectLogonStateChanged([&](auto o, auto n) { logon.emplace_back(o, n); });
    handler.ConnectLockStateChanged([&](auto o, auto n) { lock.emplace_back(o, n); });
    logon.clear();
    lock.clear();
    for (const uint32_t event : {wts::WTS_SESSION_LOGON, wts::WTS_SESSION_LOCK, wts::WTS_SESSION_LOCK, 9u, 4u,
                                 wts::WTS_SESSION_UNLOCK, wts::WTS_SESSION_LOGOFF})
        handler.ApplyWindowsSessionEvent(event);
    EXPECT_EQ(logon, (Calls{{0, 1}, {1, 2}}));
    EXPECT_EQ(lock, (Calls{{0, 1}, {1, 1}, {1, 2}}));
    EXPECT_EQ(handler.GetPartnerLogonState(), wts::LoggedOff);
    EXPECT_EQ(handler.GetPartnerLockState(), wts::Unlocked);
}

} // namespace
} // namespace infocommandhandlerbasetest
