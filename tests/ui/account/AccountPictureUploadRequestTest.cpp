// The upload request's formats: the signed token, the multipart body, the endpoint's answers,
// the master update and the confirmation to the avatar service.
#include "ui/account/AccountPictureUploadRequest.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "crypto/AccountServiceToken.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/Base64.h"
#include "ipc/InterProcessBase.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "transport/MultipartFormDataBuilder.h"

#include <boost/asio/buffers_iterator.hpp>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace uploadrequesttest {
namespace {

using namespace rdgui;

using Request = AccountPictureUploadRequest;

rdhelper::ByteArrayTuple Bytes(const std::string& text)
{
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(text.size()));
    std::copy(text.begin(), text.end(), bytes.data.get());
    return bytes;
}

std::string Text(const rdhelper::ByteArrayTuple& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string Hex(const std::string& bytes)
{
    std::string hex = rdtest::ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    return hex;
}

std::string Hmac512(const std::string& key, const std::string& data)
{
    CryptoPP::HMAC<CryptoPP::SHA512> mac(reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
    std::string tag(64, '\0');
    mac.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(tag.data()), reinterpret_cast<const CryptoPP::byte*>(data.data()),
                        data.size());
    return tag;
}

struct PictureUploadRequestTest : ::testing::Test {
    PictureUploadRequestTest()
    {
        settings->SetValue(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(0x01020304), true,
                           rdhelper::ChangedByUser);
        rdshared::UserSettingsInstance.Set(settings);
    }
    ~PictureUploadRequestTest() override
    {
        rdgui::CBuddyClientReceive::ResetPendingChanges();
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    std::shared_ptr<Request> Make(uint32_t accountId = 0x0a0b0c0d, const std::string& mime = "")
    {
        return Request::Create({accountId, 0x11223344, Bytes(key), "https://p/old"}, Bytes("JPEGDATA"), mime,
                               [this](PictureErrorCode code) { results.push_back(code); });
    }

    const std::string key = "the account key";
    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::vector<PictureErrorCode> results;
};

TEST_F(PictureUploadRequestTest, TheTokenNamesAccountClientAndSessionAndIsSignedWithTheAccountKey)
{
    const rdencrypt::AccountServiceToken token(0x0a0b0c0d, 0x01020304, 0x11223344, "RdAvatarService", Bytes(key));
    const std::string data = Text(token.GetTokenData());
    ASSERT_EQ(data.size(), 97u);
    // Parameters go out in the order of their numbers; 16 fresh bytes stand in parameter 4.
    EXPECT_EQ(Hex(data.substr(0, 34)) + "|" + Hex(data.substr(50)), "0b09"
                                                                    "010400000004030201"
                                                                    "02040000000d0c0b0a"
                                                                    "030400000044332211"
                                                                    "0410000000|"
                                                                    "050f000000" + Hex("RdAvatarService") +
                                                                    "060100000000"
                                                                    "080100000000"
                                                                    "0b0400000001000000"
                                                                    "fe010000001a");
    EXPECT_EQ(Text(token.GetTokenSignature()), Hmac512(key, data));
    EXPECT_TRUE(token.IsValid());
    const rdencrypt::AccountServiceToken again(0x0a0b0c0d, 0x01020304, 0x11223344, "RdAvatarService", Bytes(key));
    EXPECT_NE(Text(again.GetTokenData()).substr(34, 16), data.substr(34, 16));

    // Without an account there is neither parameter 2 nor 11, and no token to send.
    const rdencrypt::AccountServiceToken none(0, 0x01020304, 0x11223344, "RdAvatarService", Bytes(key));
    EXPECT_EQ(Text(none.GetTokenData()).size(), 97u - 9 - 9);
    EXPECT_EQ(Text(none.GetTokenData()).substr(0, 2), "\x0b\x07");
    EXPECT_FALSE(none.IsValid());
    for (const auto& invalid :
         {rdencrypt::AccountServiceToken(1, 0, 3, "RdAvatarService", Bytes(key)),
          rdencrypt::AccountServiceToken(1, 2, 0, "RdAvatarService", Bytes(key)),
          rdencrypt::AccountServiceToken(1, 2, 3, "", Bytes(key)), rdencrypt::AccountServiceToken(1, 2, 3, "S", {})})
        EXPECT_FALSE(invalid.IsValid());
}

TEST_F(PictureUploadRequestTest, TheBodyCarriesTheSixPartsInOrder)
{
    const auto request = Make(0x0a0b0c0d, "");
    rdasiolib::MultipartFormDataBuilder builder;
    ASSERT_TRUE(request->CreateUploadData(builder));
    const auto body = builder.Finish();
    const std::string text(boost::asio::buffers_begin(body->data()), boost::asio::buffers_end(body->data()));
    const std::string b = builder.Boundary();

    std::smatch token;
    ASSERT_TRUE(std::regex_search(text, token, std::regex("name=\"tokenDataAsBase64\"\r\n\r\n([^\r]*)\r\n")));
    std::smatch signature;
    ASSERT_TRUE(std::regex_search(text, signature, std::regex("name=\"tokenSignatureAsBase64\"\r\n\r\n([^\r]*)\r\n")));
    const auto part = [&](const std::string& name, const std::string& value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    EXPECT_EQ(text, part("tokenDataAsBase64", token[1]) + part("tokenSignatureAsBase64", signature[1]) +
                        part("uploadJobId", request->GetJobId()) +
                        part("UploadSource", rdhelper::WStringToUtf8(rdhelper::GetOSVersionString())) +
                        part("UploaderVersion", rdhelper::WStringToUtf8(rdhelper::GetVersionString())) + "--" + b +
                        "\r\nContent-Disposition: form-data; name=\"avatarImageFile\"; filename=\"avatarImageFile\"\r\n"
                        "Content-Type: image/jpeg\r\n\r\nJPEGDATA\r\n--" + b + "--\r\n");
    EXPECT_EQ(builder.GetContentTypeHeader(),
              std::make_pair(std::string("Content-Type"), "multipart/form-data; boundary=" + b));

    const std::string data = rdhelper::Base64Decode(token[1].str());
    EXPECT_EQ(rdhelper::Base64Decode(signature[1].str()), Hmac512(key, data));
    rdhelper::BCommand command;
    ASSERT_GT(command.TryDeserialize(data.data(), int32_t(data.size())), 0);
    EXPECT_EQ(command.GetParamU32(1).value, 0x01020304u);
    EXPECT_EQ(command.GetParamU32(2).value, 0x0a0b0c0du);
    EXPECT_EQ(command.GetParamU32(3).value, 0x11223344u);

    // Another type is sent as given; no account, or no settings, give no body at all.
    rdasiolib::MultipartFormDataBuilder png;
    ASSERT_TRUE(Make(1, "image/png")->CreateUploadData(png));
    const auto pngBody = png.Finish();
    EXPECT_NE(std::string(boost::asio::buffers_begin(pngBody->data()), boost::asio::buffers_end(pngBody->data()))
                  .find("Content-Type: image/png\r\n"),
              std::string::npos);
    rdasiolib::MultipartFormDataBuilder refused;
    EXPECT_FALSE(Make(0)->CreateUploadData(refused));
    rdshared::UserSettingsInstance.Reset();
    EXPECT_FALSE(Make()->CreateUploadData(refused));
    const auto empty = refused.Finish();
    EXPECT_EQ(empty->size(), ("--" + refused.Boundary() + "--\r\n").size());
}

TEST_F(PictureUploadRequestTest, OnlyANumericStatusOfOneIsAccepted)
{
    rdtest::LogCapture log;
    const std::pair<const char*, bool> answers[] = {
        {"{\"s\":1}", true},
        {"{\"s\":1,\"e\":0,\"m\":\"fine\"}", true},
        {"{\"s\":0,\"e\":17,\"m\":\"too dark\"}", false},
        {"{}", false},
        {"{\"s\":\"1\"}", false},
        {"{\"s\":true}", false},
        {"[1]", false},
        {"", false},
        {"<html>", false},
    };
    for (const auto& [answer, accepted] : answers)
        EXPECT_EQ(Request::ParseAnswer(answer), accepted) << answer;
    const std::string text = log.Text();
    EXPECT_NE(text.find("AccountPictureUploadRequest::ParseAnswer: upload failed with too dark (17)"), std::string::npos);
    EXPECT_NE(text.find("AccountPictureUploadRequest::ParseAnswer: answer empty"), std::string::npos);
    EXPECT_NE(text.find("AccountPictureUploadRequest::ParseAnswer: bad json received <html>"), std::string::npos);
    EXPECT_NE(text.find("upload successful. Account picture changed"), std::string::npos);
}

TEST_F(PictureUploadRequestTest, JobIdsAreFreshAndTheResultComesOnce)
{
    const auto first = Make();
    const auto second = Make();
    EXPECT_TRUE(std::regex_match(first->GetJobId(), std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    EXPECT_NE(first->GetJobId(), second->GetJobId());

    first->Finish(PictureErrorCode::UploadTimeout);
    first->Finish(PictureErrorCode::NoError);
    // Without an acknowledgement nothing goes out, but the caller still hears the result.
    second->SendConfirmation(true);
    EXPECT_EQ(results, (std::vector{PictureErrorCode::UploadTimeout, PictureErrorCode::NoError}));
}

TEST_F(PictureUploadRequestTest, TheMasterUpdateSendsTheUrlOrConfirmsAFailure)
{
    auto link = std::make_shared<rdtest::FakeInterProcess>();
    auto root = std::make_shared<CBListRoot>();
    rdshared::InterProcessSharedInstance.Set(link);
    std::vector<rdhelper::CRCmdAck::TContent> acks;
    const auto ack = [&] { return rdhelper::CRCmdAck::Create([&](rdhelper::CRCmdAck::TContent& c) { acks.push_back(c); }); };

    // No contacts list: a negative confirmation at once.
    const auto lone = Make();
    EXPECT_EQ(lone->UpdatePictureURLOnMaster("https://p/new", ack()), 0u);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].result, rdrcmd::AckResult_Success);
    const auto confirmation = rdhelper::BCommand::FromBuffer({acks[0].payloadLength, acks[0].payload});
    EXPECT_EQ(confirmation.GetType(), 2);
    EXPECT_EQ(confirmation.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 30);
    EXPECT_NE(confirmation.GetParamU32(rdhelper::BCommand::ParamRequestId).value, 0u);
    EXPECT_EQ(confirmation.GetParamByteString(2).value, lone->GetJobId());
    EXPECT_EQ(confirmation.GetParamU8(1).length, 1u);
    EXPECT_EQ(confirmation.GetParamU8(1).value, 0);

    rdgui::ListRootInstance.Set(root);
    rdbuddytypes::tAccountProperties record;
    record.accountId = 0x0a0b0c0d;
    record.sessionId = 0x11223344;
    record.accountPictureUrl = "https://p/old";
    root->SetAccountData(record);
    const auto same = Make();
    const uint32_t number = same->UpdatePictureURLOnMaster("https://p/new", ack());
    EXPECT_NE(number, 0u);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].command.GetParamByteString(CBListRoot::kPropertyPictureUrl).value, "https://p/new");
    EXPECT_EQ(acks.size(), 1u);

    // The account signed in anew meanwhile: the upload is no longer its.
    record.sessionId = 99;
    root->SetAccountData(record);
    EXPECT_EQ(Make()->UpdatePictureURLOnMaster("https://p/newer", ack()), 0u);
    EXPECT_EQ(acks.size(), 2u);
    EXPECT_EQ(results, (std::vector{PictureErrorCode::UploadFailed, PictureErrorCode::UploadFailed}));

    // The stored acknowledgement carries the positive confirmation, once.
    same->Confirm(true);
    same->Confirm(false);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(rdhelper::BCommand::FromBuffer({acks[2].payloadLength, acks[2].payload}).GetParamU8(1).value, 1);
    EXPECT_EQ(results.back(), PictureErrorCode::NoError);
}

} // namespace
} // namespace uploadrequesttest
