// The answer table of remote-support requests, built over a table that held anything before, and
// asked for every one of the 256 command types as well as the types of the input in its order:
// the table holds exactly its 26 pairs, an arriving type outside the named types answers nothing,
// and the request an answer names is a named type that does not answer it back (the access-control
// exchange alone answers a command with its own type).
#include "core/RSCommandType.h"
#include "FuzzInput.h"

#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckType(const rdhelper::RSCommandAnswerTable& table, uint8_t type)
{
    const uint8_t request = rdhelper::FindRSRequestForAnswer(table, type);
    if (type == rdhelper::RSCmdEmpty || type >= rdhelper::kRSCommandTypeCount) {
        Check(request == rdhelper::RSCmdEmpty);
        return;
    }
    if (request == rdhelper::RSCmdEmpty)
        return;
    Check(request < rdhelper::kRSCommandTypeCount);
    // A request is never the answer to the answer that it gets; only the access-control exchange
    // answers a command with one of its own type.
    if (request == type)
        Check(type == rdhelper::RSCmdSendAccessControls);
    else
        Check(rdhelper::FindRSRequestForAnswer(table, request) != type);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    rdhelper::RSCommandAnswerTable table;
    // Whatever the table held, building it leaves only the answer pairs.
    for (int i = input.Byte() % 40; i > 0; --i) {
        const uint8_t from = input.Byte();
        table[from] = input.Byte();
    }
    rdhelper::BuildRSAnswerTable(table);
    Check(table.size() == 26);
    for (unsigned type = 0; type < 256; ++type)
        CheckType(table, uint8_t(type));
    while (input.Has(1))
        CheckType(table, input.Byte());
    return 0;
}
