// The scripted partner's commands through the readers that take them: each refusal logs its line
// at level 300 and gives nothing, each accepted command logs no error, nothing throws. The fuzz
// targets' seeds are the same bytes.
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverPackets.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScriptedDataTransceiverPartner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace datatransceiverscriptstest {
namespace {

namespace dt = rddatatransceiver;
using rdtest::ScriptedDataTransceiverPartner;
using Step = ScriptedDataTransceiverPartner::Step;

// Whether the step's reader took the command.
bool Accepted(const Step& step, rdhelper::LogRepeatLimiter& limiter)
{
    if (step.reader == "wire") {
        rdhelper::BCommand command;
        return command.TryDeserialize(step.bytes.data(), int32_t(step.bytes.size())) == int32_t(step.bytes.size());
    }
    const rdhelper::BCommand command = step.Command();
    if (step.reader == "init")
        return dt::RouteInit(command).has_value();
    if (step.reader == "sendfile-init")
        return dt::ReadSendFileInit(command, &limiter).has_value();
    if (step.reader == "infos")
        return dt::ReadInfos(command, step.ownTransceiverId, &limiter).has_value();
    if (step.reader == "sink")
        return dt::ReadSinkPacket(command, &limiter).has_value();
    if (step.reader == "source")
        return dt::ReadSourcePacket(command, &limiter).has_value();
    if (step.reader == "filestream")
        return dt::ReadFileStreamPacket(command, &limiter).has_value();
    if (step.reader == "route-chunks")
        return dt::RouteChunks(command).has_value();
    ADD_FAILURE() << step.name << ": unknown reader " << step.reader;
    return false;
}

int ErrorLines(const std::vector<std::string>& lines)
{
    return rdtest::CountContaining(lines, "!! ");
}

const char* const kScripts[] = {"init.dtscript", "infos.dtscript", "chunks.dtscript"};

TEST(DataTransceiverScripts, EachCommandIsTakenOrRefusedWithItsLine)
{
    rdtest::LogCapture log;
    for (const char* script : kScripts) {
        const auto partner = ScriptedDataTransceiverPartner::FromFile(ScriptedDataTransceiverPartner::ScriptFolder() / script);
        ASSERT_FALSE(partner.Steps().empty()) << script;
        partner.Play([&](const Step& step) {
            SCOPED_TRACE(step.name);
            const auto before = log.Lines();
            rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"partner"); });
            bool accepted = false;
            if (step.reader == "wire") {
                accepted = Accepted(step, limiter);
                EXPECT_FALSE(accepted);
                return;
            }
            EXPECT_NO_THROW(accepted = Accepted(step, limiter));
            const auto after = log.Lines();
            const std::vector<std::string> added(after.begin() + std::min(before.size(), after.size()), after.end());
            if (step.expectedLine) {
                EXPECT_FALSE(accepted);
                EXPECT_EQ(rdtest::CountContaining(added, "!! " + *step.expectedLine), 1);
            } else {
                EXPECT_EQ(accepted, !step.refusedQuietly);
                EXPECT_EQ(ErrorLines(added), 0);
            }
        });
    }
}

TEST(DataTransceiverScripts, APartnerRepeatingABadCommandIsLoggedThroughItsLimiter)
{
    rdtest::LogCapture log;
    const auto partner = ScriptedDataTransceiverPartner::FromFile(ScriptedDataTransceiverPartner::ScriptFolder() /
                                                                  "chunks.dtscript");
    const auto& steps = partner.Steps();
    const auto bad = std::find_if(steps.begin(), steps.end(),
                                  [](const Step& s) { return s.name == "sink-item-length-past-parameter"; });
    ASSERT_NE(bad, steps.end());
    rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"partner"); });
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(dt::ReadSinkPacket(bad->Command(), &limiter));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! " + *bad->expectedLine),
              int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

// The seeds of the fuzz targets are the scripts' bytes; RD_WRITE_DT_SEEDS=1 writes them anew.
TEST(DataTransceiverScripts, FuzzSeedsAreTheScriptsBytes)
{
    const auto corpus = ScriptedDataTransceiverPartner::SourcePath(__FILE__).parent_path().parent_path() / "fuzz" / "corpus";
    const bool write = std::getenv("RD_WRITE_DT_SEEDS") != nullptr;
    const auto check = [&](const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto path = corpus / target / name;
        if (write) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return;
        }
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, bytes) << path;
    };
    const std::pair<const char*, const char*> targets[] = {{"init.dtscript", "DataTransceiverInitFuzz"},
                                                           {"infos.dtscript", "DataTransceiverInfosFuzz"},
                                                           {"chunks.dtscript", "DataTransceiverChunksFuzz"}};
    for (const auto& [script, target] : targets) {
        const auto partner = ScriptedDataTransceiverPartner::FromFile(ScriptedDataTransceiverPartner::ScriptFolder() / script);
        for (const Step& step : partner.Steps()) {
            check(target, step.name, step.bytes);
            if (step.reader == "wire")
                continue;
            const rdhelper::ByteArrayTuple items = step.Command().GetParam(dt::chunkparam::AppendedItems);
            if (items.length != 0)
                check("DataTransceiverExtendedDataFuzz", step.name, std::vector<uint8_t>(items.begin(), items.end()));
        }
    }
}

} // namespace
} // namespace datatransceiverscriptstest
