// The fake master's meeting answers as the product reads them: the salt a test fixes for the
// meeting's router, and the password check it leaves to that router when told to.
#include "core/MasterResponse.h"
#include "network/CMasterConnectorAsio.h"
#include "support/FakeMaster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace fakemastermeetingtest {
namespace {

using rdtest::FakeMaster;

const std::wstring kPassword = L"Treffen-\u00e4";
constexpr uint32_t kRequestSalt = 4000000000u;
constexpr uint32_t kFixedSalt = 0x1A2B3C4D;

FakeMaster::Request Join(const std::string& meeting, const std::string& proof)
{
    FakeMaster::Request request;
    request.params = {{"f", "ConnectToMeeting"}, {"meetingid", meeting}, {"flags", "1"},
                      {"salt", std::to_string(kRequestSalt)}};
    request.binary = proof;
    return request;
}

rdnetwork::ConnectToMeetingResponse Read(const std::string& answer)
{
    EXPECT_EQ(answer.rfind("0@", 0), 0u) << answer;
    rdhelper::MasterResponse response;
    response.text = std::wstring(answer.begin() + 2, answer.end());
    return rdnetwork::CMasterConnectorAsio::HandleMasterResponseConnectToMeeting(response);
}

TEST(FakeMasterMeetingTest, TheSaltAndThePasswordCheckAreTheTestsToSet)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> fixedSalt;
        bool proofAtRouter;
        bool rightProof;
        uint32_t result;
        uint32_t salt;
    };
    const Case cases[] = {
        {"by default the master checks the proof", std::nullopt, false, false, 2, 0},
        {"and names the request's salt", std::nullopt, false, true, 1, kRequestSalt},
        {"a fixed salt", kFixedSalt, false, true, 1, kFixedSalt},
        {"a fixed salt does not let a wrong proof in", kFixedSalt, false, false, 2, 0},
        {"the router checks the password", kFixedSalt, true, false, 1, kFixedSalt},
        {"whatever the proof", std::nullopt, true, true, 1, kRequestSalt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMaster master;
        master.SetRouter("127.0.0.1:5938");
        master.SetNewMeetingPassword(kPassword);
        master.SetMeetingSalt(c.fixedSalt);
        master.SetMeetingProofAtRouter(c.proofAtRouter);
        const std::string proof = FakeMaster::MeetingProof(kPassword, kRequestSalt);

        const auto host = Read(master.AnswerFor(Join("SPECIAL_ID_NEW_MEETING", proof)));
        ASSERT_EQ(host.result, 1u);
        EXPECT_EQ(host.meetingId.GetNumber(), int32_t(FakeMaster::kFirstMeetingNumber));
        EXPECT_EQ(host.connectSession, 1u);
        EXPECT_EQ(host.passwordSalt, c.fixedSalt.value_or(kRequestSalt));
        EXPECT_NE(host.terms.actionId, 0u);

        const auto joiner = Read(master.AnswerFor(Join("m40-000-001", c.rightProof ? proof : "wrong")));
        EXPECT_EQ(joiner.result, c.result);
        EXPECT_EQ(joiner.passwordSalt, c.salt);
        EXPECT_EQ(joiner.connectSession, 0u);
        if (c.result == 2)
            EXPECT_EQ(joiner.noRouteReason, L"WrongPassword");
    }
}

// The organizer's side asks for a participant's key, which the participant uploaded at its login.
TEST(FakeMasterMeetingTest, KeyLookUpsAnswerWhatTheMachineUploaded)
{
    constexpr uint32_t kParticipant = 300000002;
    FakeMaster master;
    master.AddMachine(kParticipant, 7);
    const auto ask = [&master](const std::string& function, const std::string& idKey, const std::string& key) {
        FakeMaster::Request request;
        request.params = {{"f", function}, {idKey, std::to_string(kParticipant)}};
        request.binary = key;
        return master.AnswerFor(request);
    };
    EXPECT_EQ(ask("GetPublicKey", "clientid", ""), "0@UNKNOWN");
    EXPECT_EQ(ask("SetPublicKey", "id", "PUBLIC-BLOB"), "0@OK");
    EXPECT_EQ(ask("SetSignatureKey", "id", "SIGNATURE-BLOB"), "0@OK");
    const std::string publicKey = ask("GetPublicKey", "clientid", "");
    const std::string signatureKey = ask("GetSignatureKey", "clientid", "");
    EXPECT_EQ(publicKey.rfind("0@OK", 0), 0u);
    EXPECT_EQ(publicKey.substr(publicKey.size() - 11), "PUBLIC-BLOB");
    EXPECT_EQ(signatureKey.rfind("0@OK", 0), 0u);
    EXPECT_EQ(signatureKey.substr(signatureKey.size() - 14), "SIGNATURE-BLOB");
}

} // namespace
} // namespace fakemastermeetingtest
