#include "linux/crash_reload.h"

#include <gtest/gtest.h>

#include <vector>

namespace rizori::linux_shell {
namespace {

using namespace std::chrono_literals;

struct Crash {
    std::chrono::milliseconds at;    // since the start
    std::chrono::milliseconds wait;  // before its reload
};

TEST(ReloadBudget, AFewReloadsAMinuteAtOnceThenSpacedOut) {
    const std::vector<std::vector<Crash>> cases = {
        // Three at once, the fourth when the first leaves the minute, the fifth after the second.
        {{0s, 0ms}, {1s, 0ms}, {2s, 0ms}, {3s, 57s}, {4s, 57s}},
        // Crashes far apart are each reloaded at once.
        {{0s, 0ms}, {61s, 0ms}, {122s, 0ms}, {183s, 0ms}, {244s, 0ms}},
        // After a quiet minute the budget is whole again.
        {{0s, 0ms}, {1s, 0ms}, {2s, 0ms}, {70s, 0ms}, {71s, 0ms}, {72s, 0ms}, {73s, 57s}},
        // A reload put off counts from when it happens, not from its crash.
        {{0s, 0ms}, {0s, 0ms}, {0s, 0ms}, {0s, 60s}, {60s, 0ms}, {60s, 0ms}, {61s, 59s}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ReloadBudget budget(3, 60s);
        const auto start = ReloadBudget::Clock::time_point{} + 1000h;
        for (const Crash& crash : cases[i]) {
            EXPECT_EQ(budget.take(start + crash.at), crash.wait)
                << "case " << i << ", crash at " << crash.at.count() << " ms";
        }
    }
}

TEST(StoppedPage, SaysWhenThePageLoadsAgainAndWhatWentWrongAtStart) {
    EXPECT_EQ(stopped_page_text(57, {}),
              "Rizori's page stopped working several times in a row.\nIt loads again in 57 "
              "seconds.");
    EXPECT_EQ(stopped_page_text(1, {"Can't write /c: no space left on device", "other"}),
              "Rizori's page stopped working several times in a row.\nIt loads again in 1 "
              "second.\nCan't write /c: no space left on device\nother");
}

}  // namespace
}  // namespace rizori::linux_shell
