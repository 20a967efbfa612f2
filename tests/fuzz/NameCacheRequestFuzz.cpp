// A name request of another process with an arbitrary parameter 1 (the input after its first
// byte, which says whether the contacts list exists) through the interface's name cache, over the
// contacts list targets' fixed tree. Every request gets exactly one answer to the desktop
// processes, for the ID in the parameter's first four bytes (0 when it is shorter), with the
// list's names and no others.
#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/buddy/CNameCacheGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "BuddyListFuzzSetup.h"
#include "../support/FakeInterProcess.h"
#include "../support/QuietLogging.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdgui::CNameCacheGUI::Create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using rdshared::CNameCache;
    if (size < 1 || size > 1 << 12)
        return 0;
    const bool withList = (data[0] & 1) != 0;
    rdhelper::BCommand request(CNameCache::Control_NameCacheRequest, rdhelper::BCommand::ClassIpcControl);
    request.SetParam(CNameCache::ParamId, data + 1, int32_t(size - 1));

    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    if (withList)
        rdgui::ListRootInstance.Set(rdfuzz::FixedBuddyTree(false));
    CNameCache::GetInstance()->Received_NameCacheRequest(request);
    rdgui::ListRootInstance.Reset();
    rdshared::InterProcessSharedInstance.Reset();

    uint32_t id = 0;
    if (size >= 5)
        id = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    std::wstring contact;
    std::wstring computer;
    if (withList && id == rdfuzz::kSharedId) {
        contact = L"Anna";
        computer = L"Office PC";
    } else if (withList && id == rdfuzz::kComputerOnlyId) {
        computer = L"Laptop";
    }
    if (link->sent.size() != 1)
        std::abort();
    const rdhelper::BCommand& push = link->sent[0].command;
    if (link->sent[0].destinationMask != 4 || push.GetType() != CNameCache::Control_NameCachePush ||
        push.GetParamU32(CNameCache::ParamId).value != id ||
        rdhelper::Utf16BufferToWString(push.GetParam(CNameCache::ParamContactName), true) != contact ||
        rdhelper::Utf16BufferToWString(push.GetParam(CNameCache::ParamComputerName), true) != computer)
        std::abort();
    return 0;
}
