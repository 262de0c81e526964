#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/WorkAhead.h"

namespace tolvane {
namespace {

// A piece of work that holds its helper until the test lets it go, so the
// tests know which work a helper has in hand without timing anything.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::function<void()> work(std::atomic<int>& runs) {
        return [opened = opened, &runs] {
            opened.wait();
            ++runs;
        };
    }
};

TEST(WorkAhead, WithoutHelpersNothingIsAskedFor) {
    for (const auto& [helpers, limit] : {std::pair{0, 4}, std::pair{2, 0}, std::pair{2, -1}}) {
        WorkAhead ahead(helpers, limit);
        EXPECT_FALSE(ahead.hasRoom()) << helpers << " helpers, limit " << limit;
        EXPECT_EQ(ahead.ask([] {}), nullptr);
    }
}

TEST(WorkAhead, NoMoreThanTheLimitIsInHandUntilFinishedOrDropped) {
    std::atomic<int> runs = 0;
    Gate gate;
    WorkAhead ahead(1, 2);
    const auto first = ahead.ask(gate.work(runs));
    const auto second = ahead.ask([&runs] { ++runs; });
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Done or not, work stays in hand until the command takes or drops it.
    EXPECT_FALSE(ahead.hasRoom());
    EXPECT_EQ(ahead.ask([] {}), nullptr);

    ahead.drop(*second);  // behind the held one, so never begun
    EXPECT_TRUE(ahead.hasRoom());
    gate.open.set_value();
    ahead.finish(*first);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ahead.hasRoom());
}

TEST(WorkAhead, WorkNoHelperHasBegunIsDoneByTheRowItself) {
    std::atomic<int> runs = 0;
    Gate gate;
    WorkAhead ahead(1, 4);
    const auto held = ahead.ask(gate.work(runs));
    std::thread::id doneOn;
    const auto queued = ahead.ask([&doneOn] { doneOn = std::this_thread::get_id(); });
    ASSERT_NE(queued, nullptr);
    ahead.finish(*queued);  // the only helper is held: this thread does it
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    gate.open.set_value();
    ahead.finish(*held);
    EXPECT_EQ(runs, 1);
}

TEST(WorkAhead, EveryFinishedWorkRunsOnceAndDroppedWorkAtMostOnce) {
    constexpr int kRows = 300;
    std::vector<std::atomic<int>> runs(kRows);
    {
        WorkAhead ahead(2, 4);
        std::vector<std::shared_ptr<WorkAhead::Ticket>> tickets(kRows);
        int asked = 0;
        for (int row = 0; row < kRows; ++row) {
            while (asked < kRows && ahead.hasRoom()) {
                tickets[asked] = ahead.ask([&runs, asked] { ++runs[asked]; });
                ++asked;
            }
            if (!tickets[row]) {
                ++runs[row];  // never asked for: the row does its own work
            } else if (row % 3 == 2) {
                ahead.drop(*tickets[row]);
            } else {
                ahead.finish(*tickets[row]);
                EXPECT_EQ(runs[row], 1) << "row " << row;
            }
            // Finishing or dropping twice changes nothing.
            if (tickets[row]) ahead.drop(*tickets[row]);
        }
    }
    for (int row = 0; row < kRows; ++row) {
        if (row % 3 == 2) {
            EXPECT_LE(runs[row], 1) << "row " << row;
        } else {
            EXPECT_EQ(runs[row], 1) << "row " << row;
        }
    }
}

TEST(WorkAhead, GoingAwayWaitsForWhatIsInHandAndForgetsTheRest) {
    std::atomic<bool> began = false;
    std::atomic<int> heldRuns = 0, queuedRuns = 0;
    Gate gate;
    std::thread opener;
    {
        WorkAhead ahead(1, 4);
        const auto held = [&began, work = gate.work(heldRuns)] {
            began = true;
            work();
        };
        ASSERT_NE(ahead.ask(held), nullptr);
        ASSERT_NE(ahead.ask([&queuedRuns] { ++queuedRuns; }), nullptr);
        opener = std::thread([&gate] { gate.open.set_value(); });
    }
    // Work a helper had begun was finished before the helpers went; the one
    // behind it ran only if its turn came before then.
    EXPECT_EQ(heldRuns.load(), began ? 1 : 0);
    EXPECT_LE(queuedRuns, heldRuns);
    opener.join();
}

}  // namespace
}  // namespace tolvane
