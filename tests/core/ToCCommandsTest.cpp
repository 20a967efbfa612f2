#include "core/BCommand.h"
#include "core/CException.h"
#include "core/SplitCommandReceiver.h"
#include "core/ToCCommands.h"
#include "crypto/CEncryption.h"
#include "support/BitwiseBlockChecksum.h"
#include "support/MasterKeyPairs.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

namespace {

using namespace rdhelper;
using RecordBytes = std::vector<uint8_t>;

constexpr uint32_t PrefixSize = CommandRoutingPrefix::Size;
const CommandRoutingPrefix Prefix = CommandRoutingPrefix::For(0x11223344, 0x55667788);

// A record of type `type` whose serialised form is exactly `size` bytes (at least 16).
BCommand RecordOfSize(uint32_t size, uint32_t request, uint8_t type = 7)
{
    BCommand record(type);
    uint32_t filler = size - 2 - 5;
    if (request != 0) {
        record.SetParamU32(ParamSplitEncryption, request);
        filler -= 9;
    }
    RecordBytes bytes(filler);
    std::iota(bytes.begin(), bytes.end(), uint8_t(1));
    record.SetParam(1, bytes.data(), int32_t(filler));
    return record;
}

RecordBytes Body(const CCommand& command)
{
    return RecordBytes(command.GetData() + PrefixSize, command.GetData() + command.GetLength());
}

std::vector<uint32_t> BodySizes(const std::vector<CCommand>& commands)
{
    std::vector<uint32_t> sizes;
    for (const auto& command : commands)
        sizes.push_back(command.GetLength() - PrefixSize);
    return sizes;
}

std::vector<uint8_t> Marks(const std::vector<CCommand>& commands)
{
    std::vector<uint8_t> marks;
    for (const auto& command : commands)
        marks.push_back(command.GetMarks());
    return marks;
}

// Feeds every body to a fresh receiver; the record once the last one completes it, nothing if an
// earlier one already did or none does.
std::optional<BCommand> Receive(const std::vector<CCommand>& commands, const SessionKeyPtr& key)
{
    SplitCommandReceiver receiver;
    receiver.SetSessionKey(key);
    BCommand record;
    for (size_t i = 0; i < commands.size(); ++i) {
        const RecordBytes body = Body(commands[i]);
        const auto outcome = receiver.Receive(commands[i].GetType(), body.data(), uint32_t(body.size()), record);
        const bool last = i + 1 == commands.size();
        if (outcome != (last ? SplitCommandReceiver::Outcome::Complete : SplitCommandReceiver::Outcome::Pending))
            return std::nullopt;
    }
    return record;
}

RecordBytes Wire(const BCommand& record)
{
    const ByteArrayTuple bytes = record.Serialize();
    return RecordBytes(bytes.begin(), bytes.end());
}

class ToCCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Own keys and the test master keys are one pair, so `rsa` encrypts to ourselves.
        ASSERT_TRUE(CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof(rdtest::TestExchangePrivateKey),
                                                rdtest::TestSignaturePrivateKey, sizeof(rdtest::TestSignaturePrivateKey)));
        rsa.LoadMasterKeys(true);
    }

    CEncryption rsa;
    SessionKeyPtr key = CreateSessionKey();
};

TEST_F(ToCCommandsTest, ClearPiecesCutAtTheLargestBody)
{
    struct Case {
        uint32_t size;
        std::vector<uint32_t> bodies;
        std::vector<uint8_t> marks;
    };
    const std::vector<Case> cases = {
        {32744, {32744}, {3}},
        {32745, {32744, 1}, {1, 2}},
        {2 * 32744 + 1, {32744, 32744, 1}, {1, 0, 2}},
    };
    for (const auto& c : cases) {
        BCommand record = RecordOfSize(c.size, 0);
        const auto commands = ToCCommands(record, Prefix, &rsa, key);
        EXPECT_EQ(BodySizes(commands), c.bodies) << c.size;
        EXPECT_EQ(Marks(commands), c.marks) << c.size;
        const auto prefix = Prefix.ToBytes();
        for (const auto& command : commands) {
            EXPECT_EQ(command.GetType(), CMD_BUDDY);
            EXPECT_EQ(RecordBytes(command.GetData(), command.GetData() + PrefixSize), RecordBytes(prefix.begin(), prefix.end()));
        }
        const auto received = Receive(commands, key);
        ASSERT_TRUE(received) << c.size;
        EXPECT_EQ(Wire(*received), Wire(record));
    }
}

TEST_F(ToCCommandsTest, RsaCipherTextCutAt255Blocks)
{
    // 117 plain bytes per 128-byte block: 255 blocks fill one body, 256 need a second.
    struct Case {
        uint32_t size;
        std::vector<uint32_t> bodies;
        std::vector<uint8_t> marks;
    };
    const std::vector<Case> cases = {
        {255 * 117, {32640}, {3}},
        {255 * 117 + 1, {32640, 128}, {1, 2}},
    };
    for (const auto& c : cases) {
        BCommand record = RecordOfSize(c.size, 3);
        const auto commands = ToCCommands(record, Prefix, &rsa, key);
        EXPECT_EQ(BodySizes(commands), c.bodies) << c.size;
        EXPECT_EQ(Marks(commands), c.marks) << c.size;
        for (const auto& command : commands)
            EXPECT_EQ(command.GetType(), CMD_BUDDY_ENCRYPTED);
        const auto received = Receive(commands, nullptr);
        ASSERT_TRUE(received) << c.size;
        EXPECT_EQ(Wire(*received), Wire(record));
    }
}

TEST_F(ToCCommandsTest, SessionKeyPiecesAreIndependentAesCbcBehindTheBlockChecksum)
{
    struct Case {
        uint32_t size;
        std::vector<uint32_t> bodies;
    };
    const std::vector<Case> cases = {
        {31744, {4 + 31744}},
        {31745, {4 + 31744, 4 + 16}},
        {31744 + 40, {4 + 31744, 4 + 48}},
    };
    for (const auto& c : cases) {
        BCommand record = RecordOfSize(c.size, 1);
        const RecordBytes plain = Wire(record);
        const auto commands = ToCCommands(record, Prefix, &rsa, key);
        ASSERT_EQ(BodySizes(commands), c.bodies) << c.size;

        size_t offset = 0;
        for (const auto& command : commands) {
            EXPECT_EQ(command.GetType(), CMD_BUDDY_ENCRYPTED);
            EXPECT_EQ(command.GetMarks(), CCommand::MarksWhole);
            const RecordBytes body = Body(command);
            RecordBytes text(body.begin() + 4, body.end());
            CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes;
            const uint8_t iv[16] = {};
            aes.SetKeyWithIV(key->data(), key->size(), iv);
            aes.ProcessData(text.data(), text.data(), text.size());

            const size_t piece = std::min<size_t>(plain.size() - offset, 31744);
            RecordBytes padded(plain.begin() + offset, plain.begin() + offset + piece);
            padded.resize(text.size(), 0);
            EXPECT_EQ(text, padded);
            uint32_t checksum;
            std::memcpy(&checksum, body.data(), 4);
            EXPECT_EQ(checksum, rdtest::BitwiseBlockChecksum(padded.data(), padded.size()));
            offset += piece;
        }
        EXPECT_EQ(offset, plain.size());

        const auto received = Receive(commands, key);
        ASSERT_TRUE(received) << c.size;
        EXPECT_EQ(Wire(*received), plain);
    }
}

TEST_F(ToCCommandsTest, EncryptionRequestChoosesTheTreatment)
{
    enum Expect { Clear, SessionKeyed, Rsa, Refused };
    struct Case {
        uint32_t request;
        bool withKey;
        bool withRsa;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {0, true, true, Clear},         {1, true, true, SessionKeyed}, {1, false, true, Rsa},
        {1, false, false, Refused},     {2, true, false, SessionKeyed}, {2, false, true, Refused},
        {3, true, true, Rsa},           {3, true, false, Refused},     {7, true, false, SessionKeyed},
        {7, false, true, Refused},
    };
    for (const auto& c : cases) {
        BCommand record = RecordOfSize(200, c.request);
        const SessionKeyPtr sessionKey = c.withKey ? key : nullptr;
        const CEncryption* encryptor = c.withRsa ? &rsa : nullptr;
        if (c.expect == Refused) {
            EXPECT_THROW(ToCCommands(record, Prefix, encryptor, sessionKey), CEncryptionError) << c.request;
            continue;
        }
        const auto commands = ToCCommands(record, Prefix, encryptor, sessionKey);
        ASSERT_EQ(commands.size(), 1u);
        const uint32_t body = commands[0].GetLength() - PrefixSize;
        const Expect got = commands[0].GetType() == CMD_BUDDY ? Clear : body % 128 == 0 ? Rsa : SessionKeyed;
        EXPECT_EQ(got, c.expect) << c.request << c.withKey << c.withRsa;
        EXPECT_TRUE(Receive(commands, sessionKey)) << c.request;
    }
}

TEST_F(ToCCommandsTest, OnlyOtherTypesThanBuddyKeepTheirType)
{
    BCommand record = RecordOfSize(100, 1);
    EXPECT_EQ(ToCCommands(record, Prefix, nullptr, key, CMD_ROUTERCMD)[0].GetType(), CMD_ROUTERCMD);
}

TEST_F(ToCCommandsTest, SessionKeyTravelsOnlyInsideRsa)
{
    BCommand delivery = RecordOfSize(100, 3, SessionKeyDeliveryType);
    const auto commands = ToCCommands(delivery, Prefix, &rsa, key);
    const auto stored = delivery.GetParam(ParamDeliveredSessionKey);
    ASSERT_EQ(stored.length, 16u);
    EXPECT_EQ(0, std::memcmp(stored.data.get(), key->data(), 16));
    const auto received = Receive(commands, nullptr);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetParam(ParamDeliveredSessionKey), stored);

    BCommand other = RecordOfSize(100, 3, 5);
    ToCCommands(other, Prefix, &rsa, key);
    EXPECT_FALSE(other.HasParam(ParamDeliveredSessionKey));

    BCommand clear = RecordOfSize(100, 0, SessionKeyDeliveryType);
    ToCCommands(clear, Prefix, &rsa, key);
    EXPECT_FALSE(clear.HasParam(ParamDeliveredSessionKey));

    // A record that already carries the key goes out RSA-encrypted or not at all.
    delivery.SetParamU32(ParamSplitEncryption, 0);
    EXPECT_THROW(ToCCommands(delivery, Prefix, &rsa, key), CEncryptionError);
    delivery.SetParamU32(ParamSplitEncryption, 2);
    EXPECT_THROW(ToCCommands(delivery, Prefix, &rsa, key), CEncryptionError);
}

TEST_F(ToCCommandsTest, RsaFailureSendsNothing)
{
    const CEncryption keyless;
    BCommand record = RecordOfSize(100, 3, SessionKeyDeliveryType);
    EXPECT_THROW(ToCCommands(record, Prefix, &keyless, key), CEncryptionError);
}

TEST_F(ToCCommandsTest, SplitWithoutPrefixRunsOnceForEmptyInput)
{
    std::vector<CCommand> out;
    SplitIntoCCommands(out, nullptr, 0, *key, nullptr, CMD_BUDDY_ENCRYPTED);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].GetLength(), 4u);
    EXPECT_EQ(RecordBytes(out[0].GetData(), out[0].GetData() + 4), RecordBytes(4, 0));

    const RecordBytes data(20, 0xab);
    SplitIntoCCommands(out, data.data(), 20, *key, nullptr, CMD_BUDDY_ENCRYPTED);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].GetLength(), 4u + 32);
}

} // namespace
