// Any bytes as an account storage answer: the reader never reads past the command, keeps a value
// only within 64 KiB and a version only of 16 bytes.
#include "core/BCommand.h"
#include "gui/web/AccountStorageProviderConnector.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, static_cast<int32_t>(size)) <= 0)
        return 0;
    const auto answer = rdgui::accountstorage::ReadAnswer(command);
    if (answer.value.length > rdgui::accountstorage::kMaxValueBytes)
        std::abort();
    if (answer.result != 0 && !answer.value.empty())
        std::abort();
    return 0;
}
