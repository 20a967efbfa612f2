#include "clipboard/ClipboardReceiver.h"
#include "clipboard/PasteboardDataProvider.h"
#include "clipboard/PasteboardProviderController.h"

#include "ClipboardReceivingFixture.h"
#include "core/TextConversion.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace pasteboarddataprovidertest {
namespace {

namespace dt = rddatatransceiver;
using dt::AckDataBuffer;
using Bytes = dt::PasteboardBaseProvider::Bytes;

constexpr dt::ClipboardSnapshotID kSnapshot = 21;
constexpr const char* kUtf8Text = "text/plain;charset=utf-8";

rdhelper::ByteArrayTuple Tuple(const Bytes& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

dt::ClipboardContentRowPtr Row(const std::wstring& name, const Bytes& inlineData = {}, uint64_t size = 2 << 20)
{
    return std::make_shared<dt::ClipboardContentRow>(name, L"", inlineData.empty() ? size : inlineData.size(),
                                                     Tuple(inlineData), dt::ClipboardContentRow::kSnapshotRowFlags);
}

Bytes Utf16(const std::wstring& text)
{
    const auto tuple = rdhelper::WStringToUtf16Buffer(text, false);
    return Bytes(tuple.begin(), tuple.end());
}

class PasteboardDataProviderTest : public rdtest::ClipboardReceivingFixture {
protected:
    PasteboardDataProviderTest()
    {
        receiver->CreateAckDataBuffer(kSnapshot, nullptr);
        provider->SetClipboardReceiver(receiver);
        provider->SetClipboardContent(content);
    }
    // What the partner sends of a row: taken ahead here, so that no paste waits on the network.
    void PartnerPushes(uint32_t row, const Bytes& bytes)
    {
        receiver->GetAckDataBuffer()->AddPrefetched({dt::ExtendedData(row, AckDataBuffer::kNoIndex, Tuple(bytes))});
    }

    std::shared_ptr<dt::ClipboardReceiver> receiver = std::make_shared<dt::ClipboardReceiver>(kSnapshot, options);
    std::shared_ptr<dt::ClipboardContent> content = std::make_shared<dt::ClipboardContent>(
        kSnapshot, dt::ClipboardContentRows{Row(dt::kClipboardFormatUnicodePlainText), Row(L"text/html"),
                                            Row(L"image/png", {1, 2, 3}), Row(rdhelper::Utf8ToWString(kUtf8Text))});
    std::shared_ptr<dt::PasteboardDataProvider> provider = std::make_shared<dt::PasteboardDataProvider>();
};

TEST_F(PasteboardDataProviderTest, ATypesOwnRowWinsOverItsCommonFormat)
{
    bool common = true;
    EXPECT_EQ(provider->RowWithType(kUtf8Text, &common), content->GetRows()[3]);
    EXPECT_FALSE(common);
    EXPECT_EQ(provider->RowWithType("text/plain", &common), content->GetRows()[0]);
    EXPECT_TRUE(common);
    EXPECT_FALSE(provider->RowWithType("application/pdf", &common));
    EXPECT_FALSE(common);

    PartnerPushes(3, {'o', 'w', 'n'});
    EXPECT_EQ(provider->ProvideDataForType(kUtf8Text), (Bytes{'o', 'w', 'n'}));
}

TEST_F(PasteboardDataProviderTest, CommonPlainTextArrivesInTheLocalFormWithoutItsNuls)
{
    const std::tuple<std::wstring, std::string, Bytes> cases[] = {
        {std::wstring(L"abc") + L'\0', "text/plain", {'a', 'b', 'c'}},
        {std::wstring(L"\0\0a\r\nb\0", 7), "text/plain", {'a', '\n', 'b'}},
        {std::wstring(L"W\u00f6") + L'\0', "text/plain;charset=utf-16", Utf16(L"W\u00f6")},
        {std::wstring(1, L'\0'), "text/plain", {}},
    };
    for (const auto& [sent, type, pasted] : cases) {
        SCOPED_TRACE(type);
        PartnerPushes(0, Utf16(sent));
        EXPECT_EQ(provider->ProvideDataForType(type), pasted);
    }
    // Other common formats keep their bytes as they came.
    PartnerPushes(1, {'<', 0, '>'});
    provider->SetClipboardContent(std::make_shared<dt::ClipboardContent>(
        kSnapshot, dt::ClipboardContentRows{Row(L"x"), Row(dt::kClipboardFormatHtml)}));
    EXPECT_EQ(provider->ProvideDataForType("text/html"), (Bytes{'<', 0, '>'}));
    EXPECT_TRUE(PartnerReceived().empty());
}

TEST_F(PasteboardDataProviderTest, InlineDataNeedsNoPartnerAndAGoneReceiverGivesNothing)
{
    EXPECT_EQ(provider->ProvideDataForType("image/png"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(PartnerReceived().empty());

    receiver->ReceiverStop(kSnapshot, false);
    EXPECT_EQ(provider->ProvideDataForType("text/html"), std::nullopt) << "no buffer";
    receiver.reset();
    EXPECT_EQ(provider->ProvideDataForType("image/png"), std::nullopt) << "no receiver";
}

TEST_F(PasteboardDataProviderTest, TheRegistryKeepsProvidersUntilThePasteboardIsDoneAndShutdownSilencesThem)
{
    auto& registry = dt::PasteboardProviderController::SharedInstance();
    const size_t before = registry.ProviderCount();
    const auto other = std::make_shared<dt::PasteboardDataProvider>();
    registry.AddProvider(provider);
    registry.AddProvider(other);
    EXPECT_EQ(registry.ProviderCount(), before + 2);
    other->PasteboardFinishedWithDataProvider();
    EXPECT_EQ(registry.ProviderCount(), before + 1);

    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    registry.Shutdown();
    EXPECT_TRUE(provider->IsTerminating());
    EXPECT_EQ(provider->ProvideDataForType("image/png"), std::nullopt);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Pasteboard: Data requested"), 0);
    provider->PasteboardFinishedWithDataProvider();
    EXPECT_EQ(registry.ProviderCount(), before + 1) << "the registry stays as it is while the program ends";

    provider->SetTerminating(false);
    provider->PasteboardFinishedWithDataProvider();
    EXPECT_EQ(registry.ProviderCount(), before);
}

} // namespace
} // namespace pasteboarddataprovidertest
