#include "ipc/HelperProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace rdhelper;
using Bytes = std::vector<uint8_t>;

namespace {

HelperFrameError Read(const Bytes& frame, HelperRequest* out = nullptr)
{
    HelperRequest request;
    const HelperFrameError error = HelperProtocol::ReadRequest(frame.data(), frame.size(), request);
    if (out)
        *out = request;
    return error;
}

Bytes Frame(uint32_t magic, uint16_t version, uint16_t kind, const Bytes& payload, int32_t lengthDelta = 0)
{
    const uint32_t length = uint32_t(int32_t(payload.size()) + lengthDelta);
    const uint8_t header[] = {uint8_t(magic), uint8_t(magic >> 8), uint8_t(magic >> 16), uint8_t(magic >> 24),
                              uint8_t(version), uint8_t(version >> 8), uint8_t(kind), uint8_t(kind >> 8),
                              uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    Bytes frame(sizeof header + payload.size());
    std::copy(std::begin(header), std::end(header), frame.begin());
    std::copy(payload.begin(), payload.end(), frame.begin() + sizeof header);
    return frame;
}

Bytes Request(uint16_t kind, const Bytes& payload, int32_t lengthDelta = 0)
{
    return Frame(HelperProtocol::kRequestMagic, HelperProtocol::kSchemaVersion, kind, payload, lengthDelta);
}

} // namespace

TEST(HelperProtocol, WireForm)
{
    HelperRequest run{HelperMessage::RunWithArguments, {}, {}};
    run.arguments.flags.deleteOverrides = true;  // bit 0
    run.arguments.flags.loadDaemon = true;       // bit 3
    run.arguments.flags.deleteAuthPlugin = true; // bit 11
    run.arguments.bundlePath = "/opt";
    EXPECT_EQ(HelperProtocol::EncodeRequest(run),
              (Bytes{'R', 'D', 'H', 'R', 1, 0, 3, 0, 8, 0, 0, 0, 0x09, 0x08, 4, 0, '/', 'o', 'p', 't'}));
    EXPECT_EQ(HelperProtocol::EncodeRequest({HelperMessage::Terminate, {}, {}}),
              (Bytes{'R', 'D', 'H', 'R', 1, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(HelperProtocol::EncodeAnswer({HelperAnswerCode::Yes, "10.0"}),
              (Bytes{'R', 'D', 'H', 'A', 1, 0, 1, 0, 6, 0, 0, 0, 4, 0, '1', '0', '.', '0'}));
}

TEST(HelperProtocol, RequestsRoundTrip)
{
    HelperRequest everything{HelperMessage::RunWithArguments, {}, {}};
    everything.arguments.flags = {true, true, true, true, true, true, true, true, true, true, true, true};
    everything.arguments.bundlePath = std::string(HelperProtocol::kMaxTextSize, 'p');
    HelperRequest hiddenValue{HelperMessage::RunWithArguments, {}, {}};
    hiddenValue.arguments.flags.launchPropertyListValue = true; // kept, unlike the command line
    const HelperRequest requests[] = {
        {HelperMessage::Version, {}, {}},
        {HelperMessage::Terminate, {}, {}},
        {HelperMessage::NeedsUpdate, {}, "/opt/rondelmark"},
        {HelperMessage::NeedsUpdate, {}, ""},
        {HelperMessage::RunWithArguments, {}, {}},
        everything,
        hiddenValue,
    };
    for (const HelperRequest& request : requests) {
        HelperRequest read;
        EXPECT_EQ(Read(HelperProtocol::EncodeRequest(request), &read), HelperFrameError::None);
        EXPECT_EQ(read, request) << HelperProtocol::MessageName(request.message);
    }
}

TEST(HelperProtocol, PathsThatCannotBeSentAreNotEncoded)
{
    HelperRequest longPath{HelperMessage::RunWithArguments, {}, {}};
    longPath.arguments.bundlePath = std::string(HelperProtocol::kMaxTextSize + 1, 'p');
    EXPECT_TRUE(HelperProtocol::EncodeRequest(longPath).empty());
    EXPECT_TRUE(HelperProtocol::EncodeRequest({HelperMessage::NeedsUpdate, {}, std::string("/a\0b", 4)}).empty());
}

TEST(HelperProtocol, MalformedRequestsAreRefused)
{
    const Bytes run{0x01, 0x00, 1, 0, '/'};
    const struct {
        const char* what;
        Bytes frame;
        HelperFrameError error;
    } cases[] = {
        {"empty", {}, HelperFrameError::Incomplete},
        {"half a header", Bytes(6, 0), HelperFrameError::Incomplete},
        {"other magic", Frame(HelperProtocol::kAnswerMagic, 1, 1, {}), HelperFrameError::BadMagic},
        {"schema 2", Frame(HelperProtocol::kRequestMagic, 2, 1, {}), HelperFrameError::BadVersion},
        {"schema 0", Frame(HelperProtocol::kRequestMagic, 0, 1, {}), HelperFrameError::BadVersion},
        {"message 0", Request(0, {}), HelperFrameError::UnknownKind},
        {"message 5", Request(5, {}), HelperFrameError::UnknownKind},
        {"oversized", Request(3, {}, int32_t(HelperProtocol::kMaxPayloadSize + 1)), HelperFrameError::Oversized},
        {"4 GiB", Request(3, {}, -1), HelperFrameError::Oversized},
        {"short payload", Request(3, run, 1), HelperFrameError::Incomplete},
        {"trailing byte", Request(3, run, -1), HelperFrameError::TrailingData},
        {"version with payload", Request(1, {0}), HelperFrameError::BadPayload},
        {"unknown switch bit", Request(3, {0x00, 0x10, 0, 0}), HelperFrameError::BadPayload},
        {"no switch word", Request(3, {}), HelperFrameError::BadPayload},
        {"path longer than sent", Request(3, {0, 0, 5, 0, '/'}), HelperFrameError::BadPayload},
        {"path with NUL", Request(3, {0, 0, 2, 0, '/', 0}), HelperFrameError::BadPayload},
        {"path after the path", Request(2, {1, 0, '/', 1, 0, '/'}), HelperFrameError::BadPayload},
        {"path over the limit", Request(2, [] {
             Bytes p(2 + HelperProtocol::kMaxTextSize + 1, 'p');
             p[0] = 0x01;
             p[1] = 0x10;
             return p;
         }()),
         HelperFrameError::BadPayload},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.frame), c.error) << c.what;
    EXPECT_EQ(Read(Request(3, run)), HelperFrameError::None) << "the well-formed base of the cases";
}

TEST(HelperProtocol, AnswersRoundTripAndRefuseUnknownCodes)
{
    for (const HelperAnswer& answer : {HelperAnswer{HelperAnswerCode::Yes, "10.0.43320"}, HelperAnswer{HelperAnswerCode::No, ""},
                                       HelperAnswer{HelperAnswerCode::Refused, ""}, HelperAnswer{HelperAnswerCode::Malformed, ""}}) {
        const Bytes frame = HelperProtocol::EncodeAnswer(answer);
        HelperFrameHeader header;
        ASSERT_EQ(HelperProtocol::ReadAnswerHeader(frame.data(), header), HelperFrameError::None);
        HelperAnswer read;
        EXPECT_EQ(HelperProtocol::ReadAnswerPayload(header, frame.data() + 12, frame.size() - 12, read), HelperFrameError::None);
        EXPECT_EQ(read, answer);
    }
    HelperFrameHeader header;
    const Bytes unknown = Frame(HelperProtocol::kAnswerMagic, 1, 4, {});
    EXPECT_EQ(HelperProtocol::ReadAnswerHeader(unknown.data(), header), HelperFrameError::UnknownKind);
    const Bytes request = HelperProtocol::EncodeRequest({HelperMessage::Version, {}, {}});
    EXPECT_EQ(HelperProtocol::ReadAnswerHeader(request.data(), header), HelperFrameError::BadMagic);
}
