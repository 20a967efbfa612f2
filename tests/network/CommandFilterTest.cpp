// The combiner of the session layer's filter signals, and the remote-support sender whose class
// handler uses it.
#include "network/CommandFilter.h"

#include "core/BCommand.h"
#include "network/DataCmdSender.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/RSCommandSender.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/signals2/signal.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using Filter = boost::signals2::signal<bool(BCommand&), rdnetwork::CommandFilter<BCommand&>::ConsumeFirstFulfilled>;

TEST(CommandFilter, TheFirstSlotThatTakesTheCommandEndsTheEmission)
{
    struct Case {
        std::vector<bool> answers;
        bool taken;
        std::vector<int> called;
    };
    const Case cases[] = {
        {{}, false, {}},
        {{false, true, true}, true, {0, 1}},
        {{false, false}, false, {0, 1}},
    };
    for (const Case& c : cases) {
        Filter filter;
        std::vector<int> called;
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            filter.connect([&, i](BCommand&) {
                called.push_back(int(i));
                return bool(c.answers[i]);
            });
        BCommand command(1);
        EXPECT_EQ(filter(command), c.taken) << c.answers.size();
        EXPECT_EQ(called, c.called) << c.answers.size();
    }
}

TEST(CommandFilter, DisconnectedSlotsAndSlotsOfExpiredObjectsAreNotAsked)
{
    Filter filter;
    std::vector<int> called;
    const auto slot = [&](int number, bool answer) {
        return [&called, number, answer](BCommand&) {
            called.push_back(number);
            return answer;
        };
    };
    boost::signals2::connection gone = filter.connect(slot(0, true));
    auto owner = std::make_shared<int>(0);
    filter.connect(Filter::slot_type(slot(1, true)).track_foreign(owner));
    filter.connect(slot(2, false));
    gone.disconnect();
    owner.reset();
    BCommand command(1);
    EXPECT_FALSE(filter(command));
    EXPECT_EQ(called, std::vector<int>{2});
}

class RecordingDataSender : public rdnetwork::DataCmdSender {
public:
    using DataCmdSender::DataCmdSender;
    void SendBCommand(BCommand& command) override { sent.push_back(command.GetType()); }
    std::vector<uint8_t> sent;
};

TEST(RSCommandSender, CommandsLeaveOnTheSessionsCurrentDataSenderOrAreDroppedWithoutOne)
{
    rdtest::LogCapture log;
    rdnetwork::RDSessionInformationManager registry;
    const auto session = registry.CreateSession(0);
    session->RemoteSessionID = 12;
    rdnetwork::RSCommandSender& sender = *session->RSCommandSenderMember;
    RecordingDataSender streams(*session);
    rdnetwork::DataCmdSender* const before = session->ExchangeCurrentDataCmdSender(&streams);
    BCommand support(5, BCommand::ClassRemoteSupport);
    sender.ProcessBCommand(support);
    EXPECT_EQ(streams.sent, std::vector<uint8_t>{5});

    session->ExchangeCurrentDataCmdSender(nullptr);
    sender.ProcessBCommand(support);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RSCommandSender[12]::HandleBCommandInternal(): no data sender"), 1);
    session->ExchangeCurrentDataCmdSender(before);
}

} // namespace
