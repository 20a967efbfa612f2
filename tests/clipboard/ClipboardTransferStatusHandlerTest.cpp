/*
 * Checks which displays get told about a file transfer, what the handler's cancel and progress
 * texts look like, and from which version on a partner's clipboard options speak the snapshot
 * protocol. The handler and the options are built on null pointers, so the checks cover only what
 * works without a controller or a session.
 */
#include "clipboard/ClipboardTransferStatusHandler.h"
#include "data/ParticipantOptionsClipboard.h"

#include <gtest/gtest.h>

namespace clipboardtransferstatushandlertest {
namespace {

namespace dt = rddatatransceiver;

// The flag is the one value the tests vary; the transmission is an empty weak pointer, so the
// choice of display can't depend on a live transfer.
std::shared_ptr<dt::DataTransceiverTransferStatus> Transfer(uint8_t flag)
{
    return std::make_shared<dt::DataTransceiverTransferStatus>(dt::DataTransceiverTransferStatus::kReceiving,
                                                               std::weak_ptr<dt::ITransmission>(), flag, 10, 0,
                                                               rdhelper::ParticipantIdentifier());
}

TEST(ClipboardTransferStatusHandler, ChoosesTheDisplaysByTypeAndTheTransfersFlag)
{
    struct Case {
        int32_t type;
        bool withoutFlag, withFlag;
    };
    // Type 1 goes with a cleared flag, type 3 with a set one, type 2 with either; 0, 4 and -1 lie
    // outside and get nothing.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, false, true}, {4, false, false},
                          {-1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(dt::ClipboardTransferStatusHandler::ShouldNotifyDisplay(Transfer(0), c.type), c.withoutFlag);
        EXPECT_EQ(dt::ClipboardTransferStatusHandler::ShouldNotifyDisplay(Transfer(1), c.type), c.withFlag);
        EXPECT_FALSE(dt::ClipboardTransferStatusHandler::ShouldNotifyDisplay(nullptr, c.type));
    }
    const dt::ClipboardTransferStatusHandler handler(nullptr);
    EXPECT_EQ(handler.GetStatusKind(), 4);
}

// The texts the displays get: the progress sentence fills in the percentage.
class VisibleTexts : public dt::ClipboardTransferStatusHandler {
public:
    // The using-declarations make the two text getters callable from a test.
    VisibleTexts() : ClipboardTransferStatusHandler(nullptr) {}
    using ClipboardTransferStatusHandler::GetCancelText;
    using ClipboardTransferStatusHandler::GetProgressText;
};

TEST(ClipboardTransferStatusHandler, TextsAreSentencesAndTheProgressTextHasThePercentage)
{
    const VisibleTexts texts;
    EXPECT_NE(texts.GetProgressText().find(L"%1%"), std::wstring::npos);
    EXPECT_EQ(texts.GetProgressText().back(), L'.');
    EXPECT_EQ(texts.GetCancelText().back(), L'.');
    // Searching backwards from position 0 can match only at the very start, so npos means the text
    // doesn't begin with the prefix.
    EXPECT_EQ(texts.GetCancelText().rfind(L"IDS_", 0), std::wstring::npos) << "a text, not its key";
}

TEST(ParticipantOptionsClipboard, StartsWithoutVersionAndOnlyPositiveVersionsSpeakSnapshots)
{
    dt::ParticipantOptionsClipboard options(nullptr);
    EXPECT_EQ(options.GetClipboardVersion(), -1);
    EXPECT_EQ(options.GetKind(), 3);
    EXPECT_TRUE(options.IsEnabled()) << "wants the common formats";
    EXPECT_FALSE(options.IsAccessAllowed()) << "accepts no files";
    EXPECT_FALSE(options.SupportsSnapshotProtocol());
    // One options object takes the versions in turn, so each must replace the one before; 0 still
    // counts as no snapshots.
    for (const auto& [version, snapshots] :
         std::vector<std::pair<int32_t, bool>>{{0, false}, {-5, false}, {1, true}, {0x7FFFFFFF, true}}) {
        options.SetClipboardVersion(version);
        EXPECT_EQ(options.GetClipboardVersion(), version);
        EXPECT_EQ(options.SupportsSnapshotProtocol(), snapshots) << version;
    }
}

} // namespace
} // namespace clipboardtransferstatushandlertest
