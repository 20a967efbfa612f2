#include "network/IRemoteSender.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/SilentRemoteSession.h"
#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using rdasiolib::IRemoteSender;

class RecordingSession : public rdtest::SilentRemoteSession {
public:
    void SendCmd(const rdhelper::CCommand& command, Handler completion, Handler, uint32_t selector) override
    {
        sent.push_back(command.GetType());
        selectors.push_back(selector);
        if (completion)
            completion({});
    }
    void Disconnect(uint32_t reason) override { reasons.push_back(reason); }
    std::vector<uint16_t> sent;
    std::vector<uint32_t> selectors;
    std::vector<uint32_t> reasons;
};

TEST(RemoteSessionSenderTest, PassesSendsAndDisconnectsToItsSession)
{
    auto session = std::make_shared<RecordingSession>();
    rdasiolib::RemoteSessionSender sender(session);
    EXPECT_EQ(sender.GetRemoteSessionId(), session->GetInstanceID());
    int completed = 0;
    sender.SendCommand(rdhelper::CCommand(57), [&](const boost::system::error_code& error) {
        EXPECT_FALSE(error);
        ++completed;
    }, {}, IRemoteSender::kActiveCarrier);
    sender.Disconnect(22);
    EXPECT_EQ(session->sent, std::vector<uint16_t>{57});
    EXPECT_EQ(session->selectors, std::vector<uint32_t>{IRemoteSender::kActiveCarrier});
    EXPECT_EQ(session->reasons, std::vector<uint32_t>{22});
    EXPECT_EQ(completed, 1);
}

TEST(RemoteSessionSenderTest, CompletesSendsToAGoneSessionWithAnError)
{
    auto session = std::make_shared<RecordingSession>();
    rdasiolib::RemoteSessionSender sender(session);
    const uint64_t id = session->GetInstanceID();
    session.reset();
    EXPECT_EQ(sender.GetRemoteSessionId(), id);
    std::atomic<int> errors{0};
    auto handler = [&](const boost::system::error_code& error) {
        if (error == rdasiolib::error::make_error_code(rdasiolib::error::no_remote_session))
            ++errors;
    };
    sender.SendCommand(rdhelper::CCommand(57), handler, handler, IRemoteSender::kActiveCarrier);
    sender.SendCommands(std::make_shared<IRemoteSender::Commands>(1, rdhelper::CCommand(107)), handler, {},
                        IRemoteSender::kActiveCarrier);
    sender.Disconnect(20);
    EXPECT_TRUE(rdtest::Eventually([&] { return errors.load() == 3; }));
}

} // namespace
