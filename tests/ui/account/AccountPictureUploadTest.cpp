// One upload against the test peers: the endpoint takes the signed body, the test plays the
// avatar service's result and the master's answer, and the result comes once: 0 when all went
// well, 6 for a refusal at any step, 7 when the 30 s of the clock run out.
#include "ui/account/AccountPictureUpload.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/TextConversion.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/Base64.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeInterProcess.h"
#include "support/FakePictureServers.h"
#include "support/JpegTestImages.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"
#include "support/TestUserSettings.h"
#include "ui/account/AccountPictureDownload.h"
#include "ui/account/AccountPictureUploadRequest.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pictureuploadtest {
namespace {

using namespace rdgui;

struct PictureUploadTest : ::testing::Test {
    PictureUploadTest()
    {
        const auto set = [&](const std::wstring& key, const rdhelper::PropertyValue& value) {
            settings->SetValue(key, value, true, rdhelper::ChangedByUser);
        };
        set(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(123456789));
        set(AccountPictureUpload::kUploadHostSetting, rdhelper::Utf8ToWString(endpoint.Host()));
        set(AccountPictureDownload::kCaPathSetting,
            rdhelper::Utf8ToWString(rdtest::TestTlsAuthority::Shared().AuthorityFile().string()));
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        CMainThreadCall::SetLoop(loop);
        account.accountId = 4711;
        account.sessionId = 99;
        account.commandToken = rdhelper::ByteArrayTuple::Allocate(uint32_t(key.size()));
        std::copy(key.begin(), key.end(), account.commandToken.data.get());
        account.accountPictureUrl = "https://pictures/old/[size]";
        root->SetAccountData(account);
        const auto image = rdtest::EncodeJpeg(rdtest::SolidImage(128, 128, 10, 200, 30), 80, false);
        jpeg = rdhelper::ByteArrayTuple::Allocate(uint32_t(image.size()));
        std::copy(image.begin(), image.end(), jpeg.data.get());
    }
    ~PictureUploadTest() override
    {
        manager.reset();
        CMainThreadCall::SetLoop(nullptr);
        rdgui::CBuddyClientReceive::ResetPendingChanges();
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    void Upload()
    {
        manager->UploadPicture(account, jpeg, "", [this](PictureErrorCode code) {
            std::lock_guard lock(m_lock);
            results.push_back(code);
        });
    }
    std::vector<PictureErrorCode> Results()
    {
        std::lock_guard lock(m_lock);
        return results;
    }
    // Waits for the result, running what the upload hands to the main thread meanwhile.
    std::optional<PictureErrorCode> Result()
    {
        std::optional<PictureErrorCode> result;
        rdtest::Eventually([&] {
            loop->RunPending();
            const auto so = Results();
            if (!so.empty())
                result = so.front();
            return result.has_value();
        });
        return result;
    }
    // The avatar service's result for the upload the endpoint took, with the acknowledgement it
    // expects the confirmation on.
    std::shared_ptr<rdhelper::CRCmdAck> ServiceResult(uint32_t success, const std::string& url,
                                                      std::optional<std::string> jobId = std::nullopt)
    {
        rdhelper::BCommand result(AccountPictureUpload::kAvatarResultType, AccountPictureUpload::kAvatarCommandClass);
        result.SetParamU32(AccountPictureUploadRequest::kResultParamSuccess, success);
        result.SetParamByteString(AccountPictureUploadRequest::kResultParamJobId,
                                  jobId ? *jobId : endpoint.Uploads().at(0).jobId);
        if (!url.empty())
            result.SetParamByteString(AccountPictureUploadRequest::kResultParamUrl, url);
        // An acknowledgement dropped unanswered goes out as "not handled": not a confirmation.
        auto ack = rdhelper::CRCmdAck::Create([this](rdhelper::CRCmdAck::TContent& content) {
            if (content.result != rdrcmd::AckResult_Success)
                return;
            std::lock_guard lock(m_lock);
            confirmations.push_back(rdhelper::BCommand::FromBuffer({content.payloadLength, content.payload}));
        });
        manager->HandleAvatarProcessingFinished(result, ack);
        return ack;
    }
    uint32_t SentChangeNumber()
    {
        EXPECT_TRUE(rdtest::Eventually([&] {
            loop->RunPending();
            return link->SentSoFar().size() == 1;
        }));
        const auto sent = link->SentSoFar();
        return sent.empty() ? 0 : sent[0].command.GetParamU32(rdhelper::BCommand::ParamRequestId).value;
    }
    void MasterAnswers(uint32_t number, uint32_t error)
    {
        rdbuddytypes::BuddyResponse response;
        response.requestId = number;
        response.errorId = error;
        response.commandType = CBuddyClientSend::kTypeChangeAccount;
        CBuddyClientReceive::Raise(CBuddyClientReceive::eAccountResponse, &response);
    }
    std::vector<rdhelper::BCommand> Confirmations()
    {
        std::lock_guard lock(m_lock);
        return confirmations;
    }

    const std::string key = "account key bytes";
    rdtest::ScopedConfigFolders folders;
    rdtest::FakePictureUploadEndpoint endpoint{key};
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::shared_ptr<MainThreadLoop> loop = std::make_shared<MainThreadLoop>();
    rdbuddytypes::tAccountProperties account;
    rdhelper::ByteArrayTuple jpeg;
    std::shared_ptr<AccountPictureUpload> manager = AccountPictureUpload::Create();
    std::mutex m_lock;
    std::vector<PictureErrorCode> results;
    std::vector<rdhelper::BCommand> confirmations;
};

TEST_F(PictureUploadTest, AnUploadThatAllAcceptGivesZeroAndAPositiveConfirmation)
{
    rdtest::LogCapture log;
    Upload();
    ASSERT_TRUE(rdtest::Eventually([&] { return endpoint.Uploads().size() + endpoint.Refusals().size() == 1; }));
    ASSERT_EQ(endpoint.Uploads().size(), 1u) << endpoint.Refusals().at(0);
    EXPECT_EQ(endpoint.Uploads()[0].mimeType, "image/jpeg");
    EXPECT_EQ(endpoint.Uploads()[0].image, std::string(jpeg.begin(), jpeg.end()));
    ASSERT_TRUE(rdtest::Eventually([&] { return log.Text().find("Upload success, waiting for processing result") != std::string::npos; }));

    // A result for another job changes nothing.
    ServiceResult(1, "https://pictures/other", "0-0-0");
    const auto ack = ServiceResult(1, "https://pictures/new/[size]");
    const uint32_t number = SentChangeNumber();
    EXPECT_EQ(link->SentSoFar()[0].command.GetParamByteString(CBListRoot::kPropertyPictureUrl).value,
              "https://pictures/new/[size]");
    MasterAnswers(number + 1, 0);
    EXPECT_TRUE(Results().empty());
    MasterAnswers(number, 0);
    EXPECT_EQ(Result(), PictureErrorCode::NoError);
    ASSERT_EQ(Confirmations().size(), 1u);
    EXPECT_EQ(Confirmations()[0].GetParamU8(AccountPictureUploadRequest::kConfirmParamSuccess).value, 1);
    EXPECT_EQ(Confirmations()[0].GetParamByteString(AccountPictureUploadRequest::kConfirmParamJobId).value,
              endpoint.Uploads()[0].jobId);

    // Neither the key, the token nor its signature reach the log, in any form.
    const std::string text = log.Text();
    const auto upload = endpoint.Uploads()[0];
    for (const std::string& secret : {key, upload.tokenData, upload.tokenSignature})
        for (const std::string& form :
             {secret, rdhelper::Base64Encode(reinterpret_cast<const uint8_t*>(secret.data()), uint32_t(secret.size()))})
            EXPECT_EQ(text.find(form), std::string::npos);
}

TEST_F(PictureUploadTest, RefusalsAtEveryStepGiveSix)
{
    const std::pair<int, std::string> answers[] = {{500, "{\"s\":1}"}, {200, "{\"s\":0,\"e\":3}"}, {200, "no json"},
                                                   {204, "{\"s\":\"1\"}"}};
    for (const auto& [status, body] : answers) {
        SCOPED_TRACE(body);
        results.clear();
        endpoint.SetAnswer(status, body);
        Upload();
        EXPECT_EQ(Result(), PictureErrorCode::UploadFailed);
    }
    endpoint.SetAnswer(200, "{\"s\":1}");

    // The service could not process it, or sent no address.
    for (const auto& [success, url] : {std::pair<uint32_t, std::string>{0, "https://p/x"}, {1, ""}}) {
        results.clear();
        const std::size_t before = endpoint.Uploads().size();
        Upload();
        ASSERT_TRUE(rdtest::Eventually([&] { return endpoint.Uploads().size() == before + 1; }));
        ServiceResult(success, url, endpoint.Uploads().back().jobId);
        EXPECT_EQ(Result(), PictureErrorCode::UploadFailed);
    }

    // The master refuses the change.
    results.clear();
    const std::size_t before = endpoint.Uploads().size();
    Upload();
    ASSERT_TRUE(rdtest::Eventually([&] { return endpoint.Uploads().size() == before + 1; }));
    const auto ack = ServiceResult(1, "https://pictures/new", endpoint.Uploads().back().jobId);
    MasterAnswers(SentChangeNumber(), 17);
    EXPECT_EQ(Result(), PictureErrorCode::UploadFailed);
    ASSERT_TRUE(rdtest::Eventually([&] { return Confirmations().size() == 1; }));
    EXPECT_EQ(Confirmations()[0].GetParamU8(AccountPictureUploadRequest::kConfirmParamSuccess).value, 0);
}

TEST_F(PictureUploadTest, ThirtySecondsWithoutAnAnswerGiveSevenAndANegativeConfirmation)
{
    rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    // The wait starts once the endpoint's answer reached the manager.
    const auto waiting = [&](std::size_t count) {
        return rdtest::Eventually([&] {
            std::size_t found = 0;
            for (std::size_t at = 0; (at = log.Text().find("waiting for processing result", at)) != std::string::npos; ++at)
                ++found;
            return found == count;
        });
    };
    Upload();
    ASSERT_TRUE(waiting(1));
    const auto ack = ServiceResult(1, "https://pictures/new");
    const uint32_t number = SentChangeNumber();
    clock.Advance(29000);
    EXPECT_FALSE(rdtest::Eventually([&] { return !Results().empty(); }, std::chrono::seconds(1)));
    clock.Advance(1000);
    EXPECT_EQ(Result(), PictureErrorCode::UploadTimeout);
    // The negative confirmation follows the result.
    ASSERT_TRUE(rdtest::Eventually([&] { return Confirmations().size() == 1; }));
    EXPECT_EQ(Confirmations()[0].GetParamU8(AccountPictureUploadRequest::kConfirmParamSuccess).value, 0);
    // A late answer finds nothing to finish.
    MasterAnswers(number, 0);
    EXPECT_EQ(Results().size(), 1u);

    // Without the service's result the wait ends the same way.
    results.clear();
    Upload();
    ASSERT_TRUE(waiting(2));
    clock.Advance(30000);
    EXPECT_EQ(Result(), PictureErrorCode::UploadTimeout);
    const auto late = ServiceResult(1, "https://pictures/late", endpoint.Uploads().back().jobId);
    EXPECT_EQ(Results().size(), 1u);
    EXPECT_EQ(link->SentSoFar().size(), 1u);
}

TEST_F(PictureUploadTest, AnEndpointThatNeverAnswersEndsTheUploadWithSixAndTheNextOneWorks)
{
    rdtest::LogCapture log;
    endpoint.SetHold(true);
    const auto sent = std::chrono::steady_clock::now();
    Upload();
    ASSERT_TRUE(rdtest::Eventually([&] { return endpoint.Uploads().size() == 1; }));
    std::optional<PictureErrorCode> result;
    ASSERT_TRUE(rdtest::Eventually(
        [&] {
            const auto so = Results();
            if (!so.empty())
                result = so.front();
            return result.has_value();
        },
        AccountPictureUpload::kTransferTimeout + std::chrono::seconds(15)));
    EXPECT_EQ(result, PictureErrorCode::UploadFailed);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, AccountPictureUpload::kTransferTimeout - std::chrono::seconds(1));
    EXPECT_NE(log.Text().find("AccountPictureUpload::UploadPicture: Upload failed"), std::string::npos);

    // The held transfer left nothing behind: the next upload goes through to its end.
    endpoint.SetHold(false);
    results.clear();
    Upload();
    ASSERT_TRUE(rdtest::Eventually([&] { return endpoint.Uploads().size() == 2; }));
    ASSERT_TRUE(rdtest::Eventually([&] {
        std::size_t found = 0;
        for (std::size_t at = 0; (at = log.Text().find("waiting for processing result", at)) != std::string::npos; ++at)
            ++found;
        return found == 1;
    }));
    const auto ack = ServiceResult(1, "https://pictures/after/[size]", endpoint.Uploads().back().jobId);
    MasterAnswers(SentChangeNumber(), 0);
    EXPECT_EQ(Result(), PictureErrorCode::NoError);
    EXPECT_EQ(Results().size(), 1u);
}

} // namespace
} // namespace pictureuploadtest
