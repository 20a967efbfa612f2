#include "session/ClientBaseHelpers.h"

#include "core/Logging.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"

#include <boost/format.hpp>

#include <type_traits>
#include <variant>
#include <vector>

namespace rdclientbase {

namespace {

constexpr size_t kShortOEMIDLength = 6;
constexpr size_t kLongOEMIDLength = 36;

// The element count of a list value; 0 for a value that is no list.
size_t ListLength(const rdhelper::PropertyValue& value)
{
    return std::visit(
        [](const auto& held) -> size_t {
            using T = std::decay_t<decltype(held)>;
            if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::wstring>)
                return held.size();
            else
                return 0;
        },
        value);
}

} // namespace

bool IsValidOEMID(const std::wstring& oemId)
{
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"IsValidOEMID: oemid:\"%1%\" length:\"%2%\"") % oemId % oemId.size());
    return oemId.size() == kShortOEMIDLength || oemId.size() == kLongOEMIDLength;
}

const std::wstring& GetPasswordPlaceholder()
{
    static const std::wstring placeholder(kPasswordPlaceholder);
    return placeholder;
}

bool HasMultiplePasswords(const ClientSettings& settings)
{
    return ListLength(settings.GetValue(ClientSettingsKeys::kMultiPwdMgmtPwdData)) > 0;
}

int32_t CombineConferenceTypes(int32_t type, int32_t kind)
{
    if (kind == 0)
        return 0;
    if (kind == 2)
        return 1;
    switch (static_cast<uint32_t>(type)) {
    case 0:
        return 0;
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
        return 1;
    default:
        return 4;
    }
}

int32_t SplitConferenceType(int32_t combined, int32_t& kind)
{
    struct Pair {
        int32_t kind;
        int32_t type;
    };
    static constexpr Pair kPairs[] = {{0, 0}, {2, 0}, {1, 1}, {1, 2}, {1, 3}};
    if (combined < 0 || combined >= int32_t(std::size(kPairs)))
        return 3;
    kind = kPairs[combined].kind;
    return kPairs[combined].type;
}

} // namespace rdclientbase
