#include "gui/buddy/LoginResponse.h"

#include "core/BCommand.h"
#include "gui/buddy/CBListRoot.h"

#include <memory>

namespace rdgui {

namespace loginresponse {
namespace {

void KeepOrSet(const rdhelper::BCommand& response, uint8_t id, uint32_t& field)
{
    if (const auto value = response.GetParamU32(id); value.length == 4)
        field = value.value;
}

void KeepOrSet(const rdhelper::BCommand& response, uint8_t id, std::wstring& field)
{
    if (response.HasParam(id))
        field = response.GetParamString(id).value;
}

} // namespace
} // namespace loginresponse

void ApplyLoginResponse(const rdhelper::BCommand& response, rdbuddytypes::tAccountProperties& account)
{
    using loginresponse::KeepOrSet;
    using P = LoginResponseParams;
    KeepOrSet(response, P::kAccountName, account.accountName);
    account.accountId = response.GetParamU32(P::kAccountId).value;
    account.accountFlags = response.GetParamU32(P::kAccountFlags).value;
    account.sessionId = response.GetParamU32(P::kSessionId).value;
    account.displayName =
        response.HasParam(P::kDisplayName) ? response.GetParamString(P::kDisplayName).value : account.accountName;
    account.eMailAccount = response.GetParamString(P::kEMail).value;
    if (!account.accountOptions)
        account.accountOptions = std::make_shared<rdbuddytypes::AccountOptions>();
    account.accountOptions->Set(response.GetParamU32(P::kOptions).value, false);
    account.blackList = response.GetParamVectorOfString(P::kBlackList).value;
    KeepOrSet(response, P::kCompanyName, account.companyName);
    KeepOrSet(response, P::kCompanyRights, account.companyRights);
    KeepOrSet(response, P::kCompanyId, account.companyId);
    KeepOrSet(response, P::kExtraValue209, account.extraValue209);
    KeepOrSet(response, P::kExtraValue210, account.extraValue210);
    if (response.HasParam(P::kPictureUrl))
        account.accountPictureUrl = response.GetParamByteString(P::kPictureUrl).value;
}

AccountUpgradeKind ChooseAccountUpgrade(uint32_t clientFeatures, uint32_t accountFlags)
{
    if ((clientFeatures & kFeatureAccountUpgrade) == 0)
        return AccountUpgradeKind::None;
    if ((accountFlags & kAccountFlagStartUpgrade) != 0)
        return AccountUpgradeKind::WithoutPassword;
    if ((accountFlags & CBListRoot::kAccountFlagGroupKeys) == 0)
        return AccountUpgradeKind::WithPassword;
    return AccountUpgradeKind::None;
}

} // namespace rdgui
