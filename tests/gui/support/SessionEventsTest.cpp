// The session start and end events: every key present with its kind, the flag and texts too when
// they are false or empty.
#include "gui/support/SessionEvents.h"

#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/EventType.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace rdgui {
namespace {

using rdshared::IEventValue;

struct Raised {
    rdshared::eEventType type{};
    std::shared_ptr<rdshared::CEventProperties> properties;
};

class SessionEventsTest : public testing::Test {
protected:
    SessionEventsTest()
    {
        for (const auto type : {rdshared::EVENT_RD_SESSION_START, rdshared::EVENT_RD_SESSION_END})
            m_connections.push_back(rdshared::CEventHub::GetInstance()->Connect(
                type, [this](rdshared::eEventType t, const auto& p) { raised.push_back({t, p}); }));
    }
    ~SessionEventsTest() override
    {
        for (auto& connection : m_connections)
            connection.disconnect();
    }
    // Key to kind of the one event raised.
    std::map<int32_t, int32_t> Kinds(const std::vector<int32_t>& keys) const
    {
        std::map<int32_t, int32_t> kinds;
        for (const int32_t key : keys)
            if (const auto value = raised.at(0).properties->GetValue(key))
                kinds[key] = value->GetKind();
        return kinds;
    }

    std::vector<Raised> raised;

private:
    std::vector<boost::signals2::connection> m_connections;
};

TEST_F(SessionEventsTest, StartCarriesItsFourValuesWithAFalseFlag)
{
    RaiseSessionStartEvent(4711, 9, kSessionStartOutgoingMeeting, false);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].type, rdshared::EVENT_RD_SESSION_START);
    const auto& p = *raised[0].properties;
    EXPECT_EQ(p.GetInt(1000), 4711);
    EXPECT_EQ(p.GetInt(1013), 9);
    EXPECT_EQ(p.GetInt(1014), 1);
    EXPECT_FALSE(p.GetBool(1045));
    EXPECT_EQ(Kinds({1000, 1013, 1014, 1045}),
              (std::map<int32_t, int32_t>{
                  {1000, IEventValue::Int}, {1013, IEventValue::Int}, {1014, IEventValue::Int}, {1045, IEventValue::Bool}}));
}

TEST_F(SessionEventsTest, EndCarriesItsSixValuesWithEmptyTexts)
{
    RaiseSessionEndEvent(12, 1, 1, kSessionEndOutgoingSide, L"", L"");
    RaiseSessionEndEvent(13, 5, 1, kSessionEndIncomingSide, L"Anna", L"00:03:10");
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].type, rdshared::EVENT_RD_SESSION_END);
    EXPECT_EQ(Kinds({1000, 1013, 1015, 1039, 1046, 1047}),
              (std::map<int32_t, int32_t>{{1000, IEventValue::Int},
                                          {1013, IEventValue::Int},
                                          {1015, IEventValue::Int},
                                          {1039, IEventValue::Int},
                                          {1046, IEventValue::String},
                                          {1047, IEventValue::String}}));
    const auto& p = *raised[1].properties;
    EXPECT_EQ(p.GetInt(1000), 13);
    EXPECT_EQ(p.GetInt(1013), 5);
    EXPECT_EQ(p.GetInt(1015), 1);
    EXPECT_EQ(p.GetInt(1039), 1);
    EXPECT_EQ(p.GetString(1046), L"Anna");
    EXPECT_EQ(p.GetString(1047), L"00:03:10");
}

} // namespace
} // namespace rdgui
