// Reads black and white list entries from arbitrary settings values: ID texts, account and
// company lists of any length. Every partner entry kept must be the decimal text of its ID, and the
// decision must follow the complete entries that were kept.
#include "login/BlackWhiteListReadOnly.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "../support/QuietLogging.h"
#include "../support/TestUserSettings.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using rdshared::BlackWhiteListItem;
using rdshared::BlackWhiteListReadOnly;
namespace keys = rdclientbase::ClientSettingsKeys;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

std::wstring Text(rdfuzz::FuzzInput& input)
{
    size_t got = 0;
    const uint8_t* bytes = input.Take(input.Byte() % 24, got);
    std::wstring text;
    for (size_t i = 0; i < got; ++i)
        text.push_back(bytes[i] < 0x80 ? wchar_t(bytes[i]) : wchar_t(0x660 + bytes[i] % 16)); // also non-ASCII digits
    return text;
}

uint32_t U32(rdfuzz::FuzzInput& input)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(input.Byte()) << (8 * i);
    return value;
}

std::vector<std::wstring> Texts(rdfuzz::FuzzInput& input)
{
    std::vector<std::wstring> texts(input.Byte() % 6);
    for (std::wstring& text : texts)
        text = Text(input);
    return texts;
}

std::vector<int32_t> Numbers(rdfuzz::FuzzInput& input)
{
    std::vector<int32_t> numbers(input.Byte() % 6);
    for (int32_t& number : numbers)
        number = int32_t(U32(input));
    return numbers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    rdfuzz::FuzzInput input(data, size);
    // One settings object for all inputs: making one costs far more than an input. Each input
    // sets every key it reads.
    static const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const bool white = input.Byte() & 1;
    const auto set = [&](const wchar_t* key, const rdhelper::PropertyValue& value) {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    };
    set(keys::kUseWhitelist, white);
    const std::vector<std::wstring> ids = Texts(input);
    set(white ? keys::kWhitelist : keys::kBlacklist, ids);
    set(white ? keys::kWhitelistBuddy : keys::kBlacklistBuddy, Texts(input));
    set(white ? keys::kWhitelistBuddyAccountID : keys::kBlacklistBuddyAccountID, Numbers(input));
    set(white ? keys::kWhitelistCompany : keys::kBlacklistCompany, Texts(input));
    set(white ? keys::kWhitelistCompanyID : keys::kBlacklistCompanyID, Numbers(input));

    const std::vector<BlackWhiteListItem> items =
        BlackWhiteListReadOnly::ReadItems(*settings, white ? BlackWhiteListReadOnly::kWhitelist : 0);
    size_t nextText = 0;
    for (const BlackWhiteListItem& item : items) {
        if (item.GetKind() != BlackWhiteListItem::PartnerID)
            continue;
        // The kept IDs are the texts that are digits only, in their order.
        while (nextText < ids.size() && BlackWhiteListReadOnly::ParsePartnerID(ids[nextText]) != item.GetPartnerID())
            ++nextText;
        Check(nextText < ids.size());
        const std::wstring& text = ids[nextText++];
        Check(text.find_first_not_of(L"0123456789") == std::wstring::npos);
        Check(std::stoull(text) == item.GetPartnerID());
    }

    const uint32_t partner = U32(input), account = U32(input), company = U32(input);
    bool matched = false;
    for (const BlackWhiteListItem& item : items)
        matched =
            matched ||
            (item.GetValidity() == BlackWhiteListItem::Complete &&
             ((item.GetKind() == BlackWhiteListItem::PartnerID && partner != 0 && item.GetPartnerID() == partner) ||
              (item.GetKind() == BlackWhiteListItem::Account && account != 0 && item.GetAccountID() == account) ||
              (item.GetKind() == BlackWhiteListItem::Company && company != 0 && item.GetCompanyID() == company)));
    rdshared::UserSettingsInstance.Set(settings);
    const bool allowed = BlackWhiteListReadOnly().IsAllowed(1, partner, account, L"", company);
    Check(allowed == (white ? matched : !matched));
    return 0;
}
