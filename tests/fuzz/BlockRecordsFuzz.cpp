// Block-information commands of local processes as the service's store takes them from its IPC
// connections. Each input is records of a sender byte (the connection's process type and user),
// a clock byte (seconds the clock goes on), a form byte and then either the bytes of a serialised
// command or the fields of one (action, key, partner, growth, failed attempts, removal, the level grown from). Whatever
// the input: the store keeps its bound; only queries and attempts are answered, each for the
// partner it named; a process that runs no logins changes nothing; a record's block and level
// never fall while it lives; and a record goes only at a GUI's request after a login process of
// the same user reported a success for that partner.
#include "core/BCommand.h"
#include "network/BlockInformationStore.h"
#include "platform/MonotonicClock.h"
#include "login/BlockInformation.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <array>
#include <cstdlib>
#include <set>
#include <utility>

namespace {

using rdhelper::BCommand;
using Command = rdclientbase::BlockInformationCommand;
using Sender = rdnetwork::BlockInformationStore::Sender;

constexpr std::size_t kMaxBlockCommands = 64;
constexpr std::array<uint32_t, 6> kBlockSenderTypes{2, 4, 1, 8, 16, 512};
constexpr std::array<uint32_t, 3> kBlockSenderUsers{0, 1000, 1001};
constexpr std::array<uint32_t, 6> kBlockValues{0, 1, 30, 1000000, 0x7FFFFFFF, 0xFFFFFFFF};

uint32_t U32(rdfuzz::FuzzInput& input)
{
    const uint8_t choice = input.Byte();
    if (choice < 0xC0)
        return kBlockValues[choice % kBlockValues.size()];
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
        value |= uint32_t(input.Byte()) << shift;
    return value;
}

BCommand Structured(rdfuzz::FuzzInput& input)
{
    BCommand command(Command::Type, BCommand::ClassIpcControl);
    const uint8_t fields = input.Byte();
    command.SetParamU32(Command::ParamPartnerId, 1 + input.Byte() % 4);
    if ((fields & 7) != 7)
        command.SetParamU8(Command::ParamAction, (fields & 7) % 6);
    if (fields & 8)
        command.SetParamU8(Command::ParamKey, input.Byte() % 4);
    if (fields & 16) {
        command.SetParamU32(Command::ParamBlockedUntil, U32(input));
        command.SetParamU32(Command::ParamBlockLevel, U32(input));
    }
    if (fields & 32)
        command.SetParamInt32(Command::ParamFailedAttempts, int32_t(U32(input)));
    if (fields & 64)
        command.SetParamU8(Command::ParamRemove, input.Byte() & 1);
    if (fields & 128)
        command.SetParamU32(Command::ParamGrownFromLevel, U32(input));
    return command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    rdplatform::MonotonicClock::InstallManual(uint64_t(1000000) * 1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    rdnetwork::BlockInformationStore store;
    // The partners (key, ID) a login process of a user reported a success for.
    std::set<std::pair<std::pair<uint8_t, uint32_t>, uint32_t>> succeeded;
    for (std::size_t i = 0; i < kMaxBlockCommands && input.Has(3); ++i) {
        const uint8_t who = input.Byte();
        const Sender sender{kBlockSenderTypes[who % kBlockSenderTypes.size()],
                            kBlockSenderUsers[(who >> 4) % kBlockSenderUsers.size()]};
        rdplatform::MonotonicClock::AdvanceManual(uint64_t(input.Byte()) * 1000);
        BCommand command;
        if (input.Byte() & 1) {
            size_t length = 0;
            const uint8_t* bytes = input.Take(input.Byte() % 64, length);
            if (command.TryDeserialize(bytes, static_cast<int32_t>(length)) <= 0)
                continue;
        } else {
            command = Structured(input);
        }

        const uint32_t id = command.GetParamU32(Command::ParamPartnerId).value;
        const uint8_t key = command.GetParamU8(Command::ParamKey).value;
        const auto action = command.GetParamU8(Command::ParamAction);
        const bool login = sender.processType == 2 || sender.processType == 4;
        const std::size_t before = store.Size();
        const auto held = store.Find(sender.uid, id, key);
        // Another user's record of the same partner, which nothing of this sender may change.
        const uint32_t other = kBlockSenderUsers[((who >> 4) + 1) % kBlockSenderUsers.size()];
        const auto othersHeld = store.Find(other, id, key);

        const auto answer = store.Receive(command, sender);

        const bool asks = action.length && (action.value == Command::ActionQuery || action.value == Command::ActionAttempt);
        if (answer && (!asks || answer->GetParamU32(Command::ParamPartnerId).value != id))
            std::abort();
        if (answer && !login && (answer->GetParamU8(Command::ParamRefused).value != 1 || answer->HasParam(2)))
            std::abort();
        if (store.Size() > rdnetwork::BlockInformationStore::kMaxRecordsPerUser * kBlockSenderUsers.size())
            std::abort();
        if (store.Size() < before) {
            const bool removal = action.length && action.value == Command::ActionUpdate &&
                                 command.GetParamU8(Command::ParamRemove).value != 0;
            if (store.Size() != before - 1 || !removal || sender.processType != 2 ||
                !succeeded.count({{key, id}, sender.uid}))
                std::abort();
        }
        const auto after = store.Find(sender.uid, id, key);
        const auto othersAfter = store.Find(other, id, key);
        if (bool(othersHeld) != bool(othersAfter) ||
            (othersHeld && (othersHeld->GetBlockedUntil() != othersAfter->GetBlockedUntil() ||
                            othersHeld->GetBlockLevel() != othersAfter->GetBlockLevel() ||
                            othersHeld->GetFailedAttempts() != othersAfter->GetFailedAttempts())))
            std::abort();
        if (!login && (store.Size() != before || bool(held) != bool(after)))
            std::abort();
        if (held && after &&
            (after->GetBlockedUntil() < held->GetBlockedUntil() || after->GetBlockLevel() < held->GetBlockLevel()))
            std::abort();
        if (!login && held && after && after->GetFailedAttempts() != held->GetFailedAttempts())
            std::abort();
        if (login && action.length && action.value == Command::ActionSucceeded)
            succeeded.insert({{key, id}, sender.uid});
    }
    return 0;
}
