#include "ui/account/BuddyChatProcessorInterface.h"

#include "gui/buddy/CBuddyChatProcessor.h"
#include "settings/RDUserDefaults.h"

#include <cstdint>

namespace rdgui {

namespace {
constexpr const wchar_t* kPartnerAccountId = L"CM_PartnerAccountID";
} // namespace

BuddyChatProcessorInterface& BuddyChatProcessorInterface::sharedInstance()
{
    static BuddyChatProcessorInterface instance;
    return instance;
}

void BuddyChatProcessorInterface::startCustomModuleChatWithWindowNumber(int windowNumber)
{
    const auto processor = CBuddyChatProcessor::GetInstance();
    if (!processor)
        return;
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const auto accountId = uint32_t(defaults ? defaults->integerForKey(kPartnerAccountId) : 0);
    const CBuddyChatProcessor::ChatRecipient partner(accountId, 0, 0, {}, {});
    // Sign-extended, as window numbers become handles everywhere.
    processor->OpenChat(partner, uint64_t(int64_t(windowNumber)), false);
}

void BuddyChatProcessorInterface::closeAllChats(bool keepIdOnlyChats)
{
    if (const auto processor = CBuddyChatProcessor::GetInstance())
        processor->CloseChats(keepIdOnlyChats);
}

} // namespace rdgui
