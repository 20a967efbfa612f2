#include "network/InstantSupportInfo.h"

#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "network/RDSessionInformation.h"

namespace rdnetwork {

std::string InstantSupportInfo::ToConsoleJson(const std::wstring& localSystemUser, const std::string& extraMembers) const
{
    return "{\"LocalSystemUser\":\"" +
           rdhelper::WStringToUtf8OrEmpty(rdhelper::EscapeJsonString(localSystemUser, false)) +
           "\",\"InstantSupportID\":" + std::to_string(m_Record.SupportBlock.Identifier.GetNumber()) +
           ",\"CreatedAt\":\"\"" + extraMembers + "}";
}

} // namespace rdnetwork
