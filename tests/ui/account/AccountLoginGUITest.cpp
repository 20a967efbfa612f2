// A two-factor answer that the dialog side drops unanswered (the loop ended before the window
// showed, or nothing took it) aborts the step at once rather than leave the sign-in waiting.
#include "ui/account/AccountLoginGUI.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace accountloginguitest {
namespace {

using Answers = std::vector<std::pair<int, bool>>;

TEST(AccountLoginGUIAnswer, ADroppedAnswerAbortsOnceAndAnAnsweredOneNothingMore)
{
    rdguibackend::Account::TfaAnswer held;
    const auto gui = std::make_shared<rdgui::AccountLoginGUI>([&](rdguibackend::Account::TfaAnswer answer) {
        held = std::move(answer);
    });
    Answers forwarded;
    gui->TfaHandler()([&](int code, bool abort) { forwarded.emplace_back(code, abort); });
    ASSERT_TRUE(held);
    auto copy = held;
    held = nullptr;
    EXPECT_TRUE(forwarded.empty()) << "a copy still holds the step";
    copy = nullptr;
    EXPECT_EQ(forwarded, (Answers{{0, true}}));
    EXPECT_FALSE(gui->IsWaitingForTfaCode());

    forwarded.clear();
    gui->TfaHandler()([&](int code, bool abort) { forwarded.emplace_back(code, abort); });
    held(424242, false);
    held = nullptr;
    EXPECT_EQ(forwarded, (Answers{{424242, false}}));
}

} // namespace
} // namespace accountloginguitest
