#include "session/CommandAccessControlHelpers.h"

#include "core/BCommand.h"
#include "support/CommandRecord.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace commandaccesscontrolhelperstest {
namespace {

using rdclientbase::RCAccessControl;
using rdclientbase::RDCommandAccessControlHelper;
using rdclientbase::RSCommandAccessControlHelper;
using rdhelper::BCommand;

std::array<int32_t, 12> Fields(const RCAccessControl& r)
{
    return {r.getType(),         r.getFileTransfer(),          r.getRemoteControl(),
            r.getAllowDisableRemoteInput(), r.getSwitchSides(),  r.getControlRemoteRD(),
            r.getAllowVPN(),     r.getAllowPartnerViewDesktop(), r.getShareMyFiles(),
            r.getShareFilesWithMe(), r.getPrintOnMyPrinters(),  r.getPrintOnRemotePrinters()};
}

TEST(CommandAccessControlHelpersTest, RemoteSupportCommandCarriesTypeAndElevenSubjects)
{
    const RCAccessControl confirmAll(RCAccessControl::ConfirmAll);
    BCommand command(RSCommandAccessControlHelper::RSCmdSendAccessControls);
    RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(confirmAll, command);

    EXPECT_EQ(command.GetParamInt32(0).value, RCAccessControl::ConfirmAll);
    const std::array<int32_t, 12> fields = Fields(confirmAll);
    // Parameter id per field after the type: the sender's file sharing in 8/9, printing in 10/11.
    const uint8_t ids[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (size_t i = 0; i < 11; ++i) {
        const auto param = command.GetParamInt32(ids[i]);
        EXPECT_EQ(param.length, 4u) << int(ids[i]);
        EXPECT_EQ(param.value, fields[i + 1]) << int(ids[i]);
    }

    RCAccessControl read(RCAccessControl::FullAccess);
    read.setType(RCAccessControl::Custom);
    EXPECT_EQ(RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(read, command),
              RCAccessControl::ConfirmAll);
    EXPECT_EQ(Fields(read), fields);
}

TEST(CommandAccessControlHelpersTest, SessionCommandSwapsTheSidesOfFileSharing)
{
    RCAccessControl sent(RCAccessControl::FullAccess);
    sent.setType(RCAccessControl::Custom);
    sent.setShareMyFiles(RCAccessControl::Allowed);
    sent.setShareFilesWithMe(RCAccessControl::Denied);
    BCommand command(RDCommandAccessControlHelper::RDCmdSendAccessControl);
    RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(sent, command);

    RCAccessControl received(RCAccessControl::FullAccess);
    EXPECT_EQ(RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(received, command),
              RCAccessControl::Custom);
    EXPECT_EQ(received.getShareMyFiles(), RCAccessControl::Denied);
    EXPECT_EQ(received.getShareFilesWithMe(), RCAccessControl::Allowed);
}

TEST(CommandAccessControlHelpersTest, ACommandOfTheOtherTypeIsLoggedAndLeftAlone)
{
    struct Case {
        uint8_t commandType;
        bool remoteSupport;
        const char* readLog;
        const char* writeLog;
    };
    const Case cases[] = {
        {RDCommandAccessControlHelper::RDCmdSendAccessControl, true,
         "RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand: cmd is no RSCmdSendAccessControls",
         "RSCommandAccessControlHelper::ApplyAccessControlToRSCommand: cmd is no RSCmdSendAccessControls"},
        {RSCommandAccessControlHelper::RSCmdSendAccessControls, false,
         "RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand: cmd is no RDCmdSendAccessControl",
         "RDCommandAccessControlHelper::ApplyAccessControlToRDCommand: cmd is no RDCmdSendAccessControl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readLog);
        rdtest::LogCapture log;
        // A command that would otherwise change the record: a complete ViewAndShow.
        BCommand command(c.commandType);
        RCAccessControl(RCAccessControl::ViewAndShow)
            .WriteToBCommand(command, RCAccessControl::MakeParameterTable(), 0);
        const rdtest::CommandRecord before = rdtest::Describe(command);
        RCAccessControl record(RCAccessControl::FullAccess);

        const auto result = c.remoteSupport
                                ? RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand(record, command)
                                : RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(record, command);
        EXPECT_EQ(result, RCAccessControl::Undefined);
        EXPECT_EQ(Fields(record), Fields(RCAccessControl(RCAccessControl::FullAccess)));

        const RCAccessControl confirmAll(RCAccessControl::ConfirmAll);
        if (c.remoteSupport)
            RSCommandAccessControlHelper::ApplyAccessControlToRSCommand(confirmAll, command);
        else
            RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(confirmAll, command);
        EXPECT_EQ(rdtest::Describe(command), before);

        const std::string text = log.Text();
        EXPECT_NE(text.find(c.readLog), std::string::npos);
        EXPECT_NE(text.find(c.writeLog), std::string::npos);
    }
}

} // namespace
} // namespace commandaccesscontrolhelperstest
