// Both sides of a private-stream transfer over the pseudo-socket pair, A and B, with their
// instances initialised and their streams registered; teardown aborts what still runs and waits
// for every transmitter thread to end.
#pragma once

#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverPackets.h"
#include "data/Transmitter.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/PrivateStreamEndpoint.h"
#include "support/PseudoSocketPair.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rdtest {

class PrivateStreamPairFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto* end : {&a, &b})
            ASSERT_TRUE(end->Instance()->Init());
        ASSERT_TRUE(pair.WaitUntilIdle());
        ASSERT_EQ(a.Instance()->ready, 1);
        ASSERT_EQ(b.Instance()->ready, 1);
        ASSERT_NE(a.options->GetValue(), 0);
    }
    void TearDown() override
    {
        for (auto* end : {&a, &b}) {
            end->Instance()->GetSource()->AbortAll();
            end->Instance()->GetSink()->AbortAll();
        }
        EXPECT_TRUE(pair.WaitUntilIdle());
        a.Close();
        b.Close();
        EXPECT_TRUE(Eventually([] { return rddatatransceiver::Transmitter::LiveThreads() == 0; }));
    }
    // A packet of the receiving side B to the sender A, written as B's receiver writes it.
    void SendFromB(const rddatatransceiver::ChunksCommand& packet)
    {
        rddatatransceiver::ChunksCommand copy = packet;
        ASSERT_TRUE(pair[PseudoSocketPair::B].socket->Send(copy, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0));
    }
    rddatatransceiver::PrivateStreamHeader HeaderOfB(uint32_t id) const
    {
        return {uint32_t(b.options->GetValue()), id, 1, b.options->GetKind()};
    }

    PseudoSocketPair pair;
    PrivateStreamEndpoint a{pair, PseudoSocketPair::A};
    PrivateStreamEndpoint b{pair, PseudoSocketPair::B};
};

} // namespace rdtest
