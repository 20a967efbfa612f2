#include "network/InstantSupportInfo.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "network/RDSessionInformation.h"

#include <boost/system/error_code.hpp>

namespace rdnetwork {

namespace {

using Block = SessionSupportBlock;

void JsonMember(std::string& json, const char* key, const std::string& value)
{
    if (json.size() > 1)
        json += ',';
    json += '"';
    json += key;
    json += "\":";
    json += value;
}

void JsonOptionalText(std::string& json, const char* key, const std::wstring& text)
{
    if (!text.empty())
        JsonMember(json, key, InstantSupportInfo::QuotedText(text));
}

} // namespace

bool InstantSupportInfo::IsProvider() const
{
    return (m_Record->SupportBlock.SupportSessionFlags & Block::kProviderSide) != 0;
}

void InstantSupportInfo::AddToAnnouncement(rdhelper::BCommand& command) const
{
    const Block& block = m_Record->SupportBlock;
    if (block.SupportSessionFlags == 0)
        return;
    command.SetParamU32(kParamCode, static_cast<uint32_t>(block.Identifier.GetNumber()));
    command.SetParamU32(kParamFlags, block.SupportSessionFlags);
    command.SetParamBuffer(kParamPasswordVerifier, block.PasswordVerifier);
    command.SetParamBuffer(kParamSalt, block.Salt);
}

std::string InstantSupportInfo::QuotedText(const std::wstring& text)
{
    // Control characters are escaped as well: the console must get valid JSON whatever a user
    // name or a case text holds.
    boost::system::error_code error;
    const std::string utf8 = rdhelper::WStringToUtf8WithError(rdhelper::EscapeJsonString(text, false), error);
    if (error)
        return "\"\"";
    return '"' + utf8 + '"';
}

std::string InstantSupportInfo::ToConsoleJson(const std::wstring& localSystemUser,
                                              const std::string& extraMembers) const
{
    const Block& block = m_Record->SupportBlock;
    const auto& texts = block.CaseTexts;
    std::string json = "{";
    JsonMember(json, "LocalSystemUser", QuotedText(localSystemUser));
    JsonMember(json, "InstantSupportID", std::to_string(block.Identifier.GetNumber()));
    JsonMember(json, "CreatedAt", QuotedText(texts[Block::kTextCreatedAt]));
    JsonOptionalText(json, "ValidUntil", texts[Block::kTextValidUntil]);
    JsonOptionalText(json, "CustomAPI", texts[Block::kTextCustomAPI]);
    for (std::size_t index = 0; index < 10; ++index)
        JsonOptionalText(json, ("Custom" + std::to_string(index + 1)).c_str(), texts[index]);
    if (block.AssignedAccount != 0)
        JsonMember(json, "AssignedAccount", std::to_string(block.AssignedAccount));
    JsonOptionalText(json, "AssignedAt", block.AssignedAt);
    JsonOptionalText(json, "InstantSupportNote", texts[Block::kTextNote]);
    JsonOptionalText(json, "EndCustomerName", texts[Block::kTextEndCustomerName]);
    JsonOptionalText(json, "EndCustomerEmail", texts[Block::kTextEndCustomerEmail]);
    json += extraMembers;
    json += '}';
    return json;
}

} // namespace rdnetwork
