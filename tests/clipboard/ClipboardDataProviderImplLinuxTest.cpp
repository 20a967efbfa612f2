#include "clipboard/ClipboardDataProviderImplLinux.h"

#include "clipboard/ClipboardDataProvider.h"
#include "clipboard/ClipboardReceiver.h"
#include "clipboard/PasteboardProviderController.h"

#include "ClipboardReceivingFixture.h"
#include "support/FakePasteboard.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace clipboarddataproviderimpllinuxtest {
namespace {

namespace dt = rddatatransceiver;
using Bytes = rdplatform::IPasteboard::Bytes;

constexpr dt::ClipboardSnapshotID kSnapshot = 77;
const std::string kMarker = "com.rondelmark.RDClipboard";

rdhelper::ByteArrayTuple Tuple(const Bytes& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

dt::ClipboardContentRowPtr Row(const std::wstring& name, const Bytes& inlineData = {})
{
    return std::make_shared<dt::ClipboardContentRow>(name, L"", inlineData.empty() ? 100 : inlineData.size(),
                                                     Tuple(inlineData), dt::ClipboardContentRow::kSnapshotRowFlags);
}

class ClipboardDataProviderImplLinuxTest : public rdtest::ClipboardReceivingFixture {
protected:
    ClipboardDataProviderImplLinuxTest()
    {
        rdplatform::IPasteboard::SetGeneral(pasteboard);
        receiver->CreateAckDataBuffer(kSnapshot, nullptr);
    }
    ~ClipboardDataProviderImplLinuxTest() override { rdplatform::IPasteboard::SetGeneral(nullptr); }

    std::shared_ptr<rdtest::FakePasteboard> pasteboard = std::make_shared<rdtest::FakePasteboard>();
    std::shared_ptr<dt::ClipboardReceiver> receiver = std::make_shared<dt::ClipboardReceiver>(kSnapshot, options);
    dt::PasteboardProviderController& registry = dt::PasteboardProviderController::SharedInstance();
};

TEST_F(ClipboardDataProviderImplLinuxTest, OffersTheMarkerStoredAndTheFormatsPromisedUntilTheClipboardMovesOn)
{
    const std::size_t before = registry.ProviderCount();
    dt::ClipboardDataProviderImplLinux provider(kSnapshot);
    provider.ProvideClipboardData(
        receiver, std::make_shared<dt::ClipboardContent>(
                      kSnapshot, dt::ClipboardContentRows{Row(L"text/html", {'<', 'p', '>'}), Row(L"RDClipboard", {1, 2, 3}),
                                                          Row(dt::kClipboardFormatFileContents)}));
    EXPECT_EQ(pasteboard->WrittenItemTypes(), (std::vector<std::string>{kMarker, "text/html"}));
    EXPECT_FALSE(pasteboard->IsPromised(kMarker));
    EXPECT_EQ(pasteboard->Data(kMarker), (Bytes{1, 2, 3}));
    EXPECT_TRUE(pasteboard->IsPromised("text/html"));
    EXPECT_EQ(pasteboard->Data("text/html"), (Bytes{'<', 'p', '>'}));
    EXPECT_EQ(registry.ProviderCount(), before + 1);

    // A copy elsewhere lets the item go, and its provider leaves the registry.
    pasteboard->CopyText("own");
    EXPECT_EQ(registry.ProviderCount(), before);

    EXPECT_FALSE(provider.IsProvidingFinished());
    provider.StopProviding(true);
    EXPECT_FALSE(provider.IsProvidingFinished());
    provider.FinishProviding();
    EXPECT_TRUE(provider.IsProvidingFinished());
}

TEST_F(ClipboardDataProviderImplLinuxTest, TheFileListInBothFormsIsPromisedToTheFileProvider)
{
    const std::size_t before = registry.ProviderCount();
    dt::ClipboardDataProviderImplLinux provider(kSnapshot);
    provider.ProvideClipboardData(
        receiver, std::make_shared<dt::ClipboardContent>(
                      kSnapshot, dt::ClipboardContentRows{Row(dt::kClipboardFormatFileContents),
                                                          Row(dt::kClipboardFormatFileGroupDescriptor),
                                                          Row(L"text/plain;charset=utf-8", {'a'})}));
    EXPECT_EQ(pasteboard->WrittenItemTypes(), (std::vector<std::string>{"text/plain;charset=utf-8", "text/uri-list",
                                                                        "x-special/gnome-copied-files"}));
    EXPECT_TRUE(pasteboard->IsPromised("x-special/gnome-copied-files"));
    EXPECT_EQ(pasteboard->Data("text/plain;charset=utf-8"), (Bytes{'a'}));
    EXPECT_EQ(registry.ProviderCount(), before + 2);
    pasteboard->CopyText("own");
    EXPECT_EQ(registry.ProviderCount(), before);
}

TEST_F(ClipboardDataProviderImplLinuxTest, AContentOfOnlyTheMarkerRegistersNoProvider)
{
    const std::size_t before = registry.ProviderCount();
    dt::ClipboardDataProviderImplLinux provider(kSnapshot);
    provider.ProvideClipboardData(receiver, std::make_shared<dt::ClipboardContent>(
                                                kSnapshot, dt::ClipboardContentRows{Row(L"RDClipboard", {9})}));
    EXPECT_EQ(pasteboard->WrittenItemTypes(), std::vector<std::string>{kMarker});
    EXPECT_EQ(registry.ProviderCount(), before);
}

TEST_F(ClipboardDataProviderImplLinuxTest, TheReceiversProvidersAreOfThisKindOnceRegistered)
{
    dt::ClipboardDataProviderImplLinux::Register();
    dt::ClipboardDataProvider provider(kSnapshot);
    provider.ProvideClipboardData(receiver, std::make_shared<dt::ClipboardContent>(
                                                kSnapshot, dt::ClipboardContentRows{Row(L"RDClipboard", {9})}));
    EXPECT_EQ(pasteboard->WriteCount(), 1);
    dt::ClipboardDataProviderImplLinux::Unregister();
    EXPECT_TRUE(dt::ClipboardDataProvider(kSnapshot).IsProvidingFinished());
}

TEST_F(ClipboardDataProviderImplLinuxTest, APartnersFloodOfContentsIsLoggedWithinItsBound)
{
    // A partner copying as fast as it can: each content is offered, its lines stay bounded.
    rdtest::LogCapture capture;
    for (int i = 0; i < 200; ++i) {
        dt::ClipboardDataProviderImplLinux provider(kSnapshot);
        provider.ProvideClipboardData(receiver, std::make_shared<dt::ClipboardContent>(
                                                    kSnapshot, dt::ClipboardContentRows{Row(L"RDClipboard", {9})}));
    }
    EXPECT_EQ(pasteboard->WriteCount(), 200);
    const std::string text = capture.Text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("Providing data for the following types"); at != std::string::npos;
         at = text.find("Providing data for the following types", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, std::size_t(dt::ClipboardDataProviderImplLinux::kMostOfferLinesPerMinute));
}

} // namespace
} // namespace clipboarddataproviderimpllinuxtest
