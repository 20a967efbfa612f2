// Feeds arbitrary bytes as a partner's Infos command to the manager's routing and the receiving
// instance's reading, as the instance the command names. Whatever is accepted is one of the two
// forms with a group block that holds no more records than its bytes can carry.
#include "core/BCommand.h"
#include "data/DataTransceiverCommands.h"
#include "DataTransceiverFuzzSetup.h"

using rdfuzz::Check;

namespace {

// Every record takes more than 16 bytes of its block.
void CheckBounded(const rddatatransceiver::LegacyFileInfoGroup& list, uint32_t blockLength)
{
    Check(uint64_t(list.Size()) * 16 <= blockLength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    rdhelper::BCommand command;
    if (!rdfuzz::WholeCommandOfInput(data, size, command))
        return 0;
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"fuzz"); });
    const uint32_t own = dt::ReadU32(command, dt::dtparam::TransceiverId).value_or(0);
    const auto infos = dt::ReadInfos(command, own, &limiter);
    if (infos) {
        Check(command.GetType() == rdhelper::RDCmdDataTransceiverInfos::kType);
        Check(infos->fileList.has_value() != infos->group.has_value());
        if (infos->fileList)
            CheckBounded(*infos->fileList, command.GetParam(dt::dtparam::FileList).length);
        if (infos->group)
            CheckBounded(*infos->group, command.GetParam(dt::dtparam::Group).length);
    }
    // Another instance never takes it.
    Check(!dt::ReadInfos(command, own + 1, &limiter));
    if (const auto route = dt::RouteInfos(command))
        Check(*route == own && *route != 0);
    return 0;
}
