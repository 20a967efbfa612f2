/*
 * Answers requests for a partner's names from the contacts list of this process and pushes the
 * result to the other desktop processes. A request carries one ID, which is looked up once as a
 * contact's machine and once as a computer, and both names leave in a single push. A missing list
 * or an unknown ID gives an empty name, not an error.
 */
#include "gui/buddy/CNameCacheGUI.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"

namespace rdgui {

namespace {
using rdinterprocessbase::InterProcessBase;
// The processes that may show partner names, without this one: only the desktop processes.
constexpr uint32_t kNamePushDestination =
    (InterProcessBase::ProcessTypeGUI | InterProcessBase::ProcessTypeDesktop) & ~InterProcessBase::ProcessTypeGUI;
} // namespace

bool CNameCacheGUI::Create()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CNameCacheGUI::Create");
    return rdshared::CNameCache::CreateInstance(std::shared_ptr<CNameCacheGUI>(new CNameCacheGUI));
}

// Null when no cache has been created or when the installed one is of another type, so callers
// must check.
std::shared_ptr<CNameCacheGUI> CNameCacheGUI::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CNameCacheGUI::GetInstance");
    return std::dynamic_pointer_cast<CNameCacheGUI>(rdshared::CNameCache::GetInstance());
}

std::wstring CNameCacheGUI::GetComputerName(uint32_t halvornId)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return {};
    const auto computer = root->FindComputerByHalvornID(halvornId, false);
    return computer ? computer->GetName() : std::wstring();
}

std::wstring CNameCacheGUI::GetContactName(uint32_t halvornId)
{
    const std::shared_ptr<CBListRoot> root = ListRootInstance.Get();
    if (!root)
        return {};
    const auto contact = root->FindContactByMachineHalvornID(halvornId, false);
    return contact ? contact->GetName() : std::wstring();
}

void CNameCacheGUI::Received_NameCacheRequest(const rdhelper::BCommand& request)
{
    const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get();
    if (!link)
        return;
    // Only the first four bytes count; a longer parameter is not refused.
    const rdhelper::ByteArrayTuple idBytes = request.GetParam(ParamId);
    // Stays 0 when the parameter is missing or shorter than four bytes; the push is still sent,
    // for ID 0.
    uint32_t halvornId = 0;
    if (idBytes.length >= 4 && idBytes.data) {
        const auto* bytes = idBytes.data.get();
        // Lowest byte first: 39 30 00 00 in hex gives 0x3039, which is 12345. The casts come
        // before the shifts so that a high top byte does not overflow a signed int.
        halvornId = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    }
    rdhelper::BCommand push(Control_NameCachePush, rdhelper::BCommand::ClassIpcControl);
    // The ID goes back with the names so that a receiver can tell which partner they belong to.
    push.SetParamU32(ParamId, halvornId);
    // An empty name still goes as its terminator, so the peer can tell "no name" from "not sent".
    push.SetParamBuffer(ParamContactName, rdhelper::WStringToUtf16Buffer(GetContactName(halvornId), true));
    push.SetParamBuffer(ParamComputerName, rdhelper::WStringToUtf16Buffer(GetComputerName(halvornId), true));
    link->SendCommand(push, kNamePushDestination, {}, 0, false);
}

} // namespace rdgui
