// Runs arbitrary remote-support and partner commands into a module manager whose factory makes a
// recording module of every type: negotiation commands with fuzzed (or malformed) type and flag
// lists, module commands of any type, creation requests of any type number, and changes of the
// session's state, access control and negotiated flags. Afterwards at most one module per known
// type exists, only for common types; a module is offered a command only in a run state that may
// take it; run states are single known bits; nothing throws. The answer table is asked for every
// command type the input names.
#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingRSModuleSession.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <memory>
#include <vector>

using rdhelper::BCommand;
namespace State = rdremotesupport::ModuleRunState;
namespace Type = rdremotesupport::RSModuleType;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Checks that it is offered only what its run state may take; takes what the input says.
class RecordingModule : public rdremotesupport::RSModule {
public:
    RecordingModule(uint32_t type, uint64_t flags, const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager,
                    uint8_t behaviour)
        : RSModule(type, uint32_t(flags), uint32_t(flags >> 32), manager), m_behaviour(behaviour)
    {
    }
    bool ProcessRSCommand(const BCommand& command, const Session&) override
    {
        const bool features = command.GetType() == rdhelper::RSCmdRequestProvidedFeatures ||
                              command.GetType() == rdhelper::RSCmdDiscoverProvidedFeatures;
        Check((GetRunState() & (features ? State::NotStopped : State::Started)) != 0);
        return (m_behaviour & 1) != 0;
    }
    bool ProcessRDCommand(const BCommand&, const Session&) override
    {
        Check(GetRunState() == State::Started);
        return (m_behaviour & 2) != 0;
    }
    bool init(const Session&) override { return (m_behaviour & 4) == 0; }
    bool Start(const Session&) override { return (m_behaviour & 8) == 0; }
    bool Stop(const Session&) override { return (m_behaviour & 16) == 0; }

private:
    const uint8_t m_behaviour;
};

class Factory : public rdremotesupport::IRSModuleFactory {
public:
    explicit Factory(rdfuzz::FuzzInput& input) : m_input(input) {}
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t type, uint64_t flags, const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override
    {
        const uint8_t behaviour = m_input.Byte();
        if (behaviour == 0xff)
            return nullptr;
        return std::make_shared<RecordingModule>(type, flags, manager, behaviour);
    }

private:
    rdfuzz::FuzzInput& m_input;
};

// Supports every type number the input gives (also unknown ones), with flags from the input.
class FuzzedManager : public rdremotesupport::RSModuleManager_Server {
public:
    using RSModuleManager_Server::RSModuleManager_Server;
    void Support(uint32_t type, uint64_t flags) { m_supportedModules.try_emplace(type, flags); }
};

uint32_t TypeNumber(rdfuzz::FuzzInput& input)
{
    const uint8_t pick = input.Byte();
    if (pick == 0xfe)
        return Type::All;
    if (pick == 0xfd)
        return 0x10000u + input.Byte();
    return pick % 24;
}

void List(BCommand& command, uint8_t id, rdfuzz::FuzzInput& input, bool wide)
{
    const uint8_t pick = input.Byte();
    if (pick >= 0xf0) {
        // Bytes that need not form a list: lengths may run past the parameter.
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 24, got);
        if (got)
            command.SetParam(id, bytes, int32_t(got));
        return;
    }
    std::vector<uint64_t> elements(pick % 6);
    for (uint64_t& element : elements)
        element = wide ? uint64_t(input.Byte()) << (8 * (input.Byte() % 8)) : TypeNumber(input);
    command.AddParamVector(id, elements, [wide](uint64_t value) {
        auto bytes = rdhelper::ByteArrayTuple::Allocate(wide ? 8 : 4);
        if (wide)
            rdhelper::WriteLittleEndian(bytes.data.get(), value);
        else
            rdhelper::WriteLittleEndian(bytes.data.get(), uint32_t(value));
        return bytes;
    });
}

void CheckManager(const FuzzedManager& manager)
{
    const auto common = manager.GetCommonModules();
    Check(manager.GetModuleCount() <= Type::Count);
    for (const auto& [type, flags] : common)
        Check(manager.GetSupportedModules().count(type) == 1);
    std::size_t found = 0;
    for (uint32_t type = 0; type <= 40; ++type) {
        const auto module = manager.GetModule(type);
        if (!module)
            continue;
        ++found;
        // A type filtered later keeps the module made before.
        Check(common.count(type) == 1);
        const uint32_t state = module->GetRunState();
        Check(state != 0 && (state & (state - 1)) == 0 && state <= State::Error);
        Check((module->GetRequestedFeatures() & ~module->GetSupportedFeatures()) == 0);
    }
    Check(found == manager.GetModuleCount());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    rdhelper::SetModuleType(1);
    rdfuzz::FuzzInput input(data, size);
    rdhelper::RSCommandAnswerTable table;
    rdhelper::BuildRSAnswerTable(table);
    Check(table.size() == 26);

    const auto session = std::make_shared<rdtest::RecordingRSModuleSession>();
    const auto manager = std::make_shared<FuzzedManager>(1);
    manager->SetSession(session);
    Factory factory(input);
    for (int i = input.Byte() % 20; i > 0; --i)
        manager->Support(TypeNumber(input), uint64_t(input.Byte()) << (8 * (input.Byte() % 8)));

    for (int step = 0; step < 48 && input.Has(1); ++step) {
        const uint8_t what = input.Byte();
        switch (what % 6) {
        case 0: {
            // The type's answer, if any, is a request type that this type answers.
            const uint8_t type = input.Byte();
            const uint8_t request = rdhelper::FindRSRequestForAnswer(table, type);
            const auto found = table.find(type);
            Check(found == table.end() ? request == 0 : request == found->second && request != 0);
            break;
        }
        case 1:
            manager->CreateModules(uint32_t(input.Byte()) << (input.Byte() % 24), factory);
            break;
        case 2:
            manager->TryCreateModule(TypeNumber(input), factory);
            break;
        case 3:
            session->state = 1u << (input.Byte() % 6);
            session->negotiatedFlags = input.Byte() % 32;
            session->accessControl = rdclientbase::RCAccessControl(
                rdclientbase::RCAccessControl::AccessControlType(input.Byte() % 11));
            break;
        default: {
            static const uint8_t kNegotiation[] = {
                rdhelper::RSCmdDiscoverModules,          rdhelper::RSCmdSubscribeModules,
                rdhelper::RSCmdSubscribeModulesConfirmed, rdhelper::RSCmdUnsubscribeModules,
                rdhelper::RSCmdDiscoverProvidedFeatures, rdhelper::RSCmdRequestProvidedFeatures};
            const uint8_t pick = input.Byte();
            const uint8_t type = pick < 0x80 ? kNegotiation[pick % 6] : input.Byte();
            const uint8_t kind = input.Byte() % 4;
            BCommand command(type, kind == 0 ? uint8_t(input.Byte()) : kind == 1 ? BCommand::ClassSession
                                                                                 : BCommand::ClassRemoteSupport);
            List(command, 1, input, false);
            List(command, 2, input, true);
            try {
                manager->ProcessCommand(command, session);
            } catch (...) {
                Check(false);
            }
            break;
        }
        }
        CheckManager(*manager);
        session->TakeSent();
    }
    manager->Shutdown();
    Check(manager->GetModuleCount() == 0);
    return 0;
}
