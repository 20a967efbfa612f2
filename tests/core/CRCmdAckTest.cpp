/*
 * Pins when an acknowledgement is sent: once, either by the first SetResult() or, if none came,
 * when the last owner lets go. A child shares its parent's content and passes a send on to it, so
 * one answer travels from the innermost child up to the root. The Sends log records each callback
 * in order, which lets the tests check both the number of sends and their sequence.
 */
#include "core/CRCmdAck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdhelper::ByteArrayTuple;
using rdhelper::CRCmdAck;

// Each send as "<name>:<result>/<payload length>".
struct Sends {
    std::vector<std::string> log;
    // The callback keeps a pointer to this object, so Sends must outlive the acknowledgements; the
    // tests declare it first for that reason.
    CRCmdAck::SendCallback Callback(const std::string& name)
    {
        return [this, name](CRCmdAck::TContent& content) {
            log.push_back(name + ":" + std::to_string(content.result) + "/" + std::to_string(content.payloadLength));
        };
    }
};

TEST(CRCmdAckTest, UnansweredAckSendsNotHandledOnceWhenReleased)
{
    Sends sends;
    auto ack = CRCmdAck::Create(sends.Callback("root"));
    EXPECT_EQ(ack->GetContent().result, rdrcmd::AckResult_NotHandled);
    ack.reset();
    EXPECT_EQ(sends.log, (std::vector<std::string>{"root:6/0"}));
}

TEST(CRCmdAckTest, SetResultSendsOnceAndReleaseSendsNothingMore)
{
    Sends sends;
    auto ack = CRCmdAck::Create(sends.Callback("root"));
    ack->SetResult(ByteArrayTuple::Allocate(12), rdrcmd::AckResult_Success);
    // The second result changes the content but triggers no send, so the log keeps the first one,
    // 1 with 12 bytes.
    ack->SetResult({}, rdrcmd::AckResult_UnknownError);
    EXPECT_EQ(ack->GetContent().result, rdrcmd::AckResult_UnknownError) << "the content stays writable";
    ack.reset();
    EXPECT_EQ(sends.log, (std::vector<std::string>{"root:1/12"}));
}

TEST(CRCmdAckTest, ChildResultGoesThroughChildThenParentWithTheChildsContent)
{
    Sends sends;
    auto root = CRCmdAck::Create(sends.Callback("root"));
    auto child = root->CreateChild(sends.Callback("child"));
    auto grandchild = child->CreateChild(sends.Callback("grandchild"));
    grandchild->SetResult(ByteArrayTuple::Allocate(3), rdrcmd::AckResult_Success);
    EXPECT_EQ(&root->GetContent(), &grandchild->GetContent());
    // Releasing the chain after the answer must add no "not handled" lines.
    root.reset();
    child.reset();
    grandchild.reset();
    EXPECT_EQ(sends.log, (std::vector<std::string>{"grandchild:1/3", "child:1/3", "root:1/3"}));
}

TEST(CRCmdAckTest, ReleasingAChildSendsItsOwnCallbackAndTheRootGoesWithItsLastOwner)
{
    Sends sends;
    auto root = CRCmdAck::Create(sends.Callback("root"));
    auto child = root->CreateChild(sends.Callback("child"));
    root.reset();
    EXPECT_TRUE(sends.log.empty()) << "the child keeps the root";
    child.reset();
    EXPECT_EQ(sends.log, (std::vector<std::string>{"child:6/0", "root:6/0"}));
}

TEST(CRCmdAckTest, ThrowingCallbackInTheDestructorDoesNotEscape)
{
    auto ack = CRCmdAck::Create([](CRCmdAck::TContent&) { throw std::runtime_error("link gone"); });
    // Destructors are noexcept by default, so an exception leaving one would end the process.
    EXPECT_NO_THROW(ack.reset());
}

} // namespace
