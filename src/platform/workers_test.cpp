/*
 * Checks run_in_order and worker_count. Results must reach consume in index order on the calling
 * thread with one worker or many. A failing piece must surface at its turn and halt further
 * production. A slow consumer must bound how far workers run ahead. The environment variable must
 * override the default only for values from 1 to 64.
 */
#include "platform/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

// The early pieces take longest, so the later ones are ready first.
std::string slow_first(std::size_t i, std::size_t n) {
  // Piece i sleeps 2*(n-i) ms, so with n = 12 piece 0 takes 24 ms and piece 11 only 2 ms; any
  // hand-off in finishing order would show as an index mismatch in consume.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * (n - i)));
  return std::to_string(i);
}

TEST(RunInOrder, TakesResultsInOrderOnTheCallingThreadWhateverTheWorkers) {
  constexpr std::size_t kPieces = 12;
  // One worker takes the serial path on the calling thread, while 2 and 5 take the threaded path;
  // both must meet the same expectations.
  for (std::size_t workers : {1, 2, 5}) {
    std::vector<std::string> taken;
    const auto caller = std::this_thread::get_id();
    run_in_order(
        kPieces, workers, [&](std::size_t i) { return slow_first(i, kPieces); },
        [&](std::size_t i, std::string&& s) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(s, std::to_string(i));
          taken.push_back(std::move(s));
        });
    EXPECT_EQ(taken.size(), kPieces) << workers << " workers";
  }
}

TEST(RunInOrder, AFailureReachesTheCallerAtItsTurnAndStopsTheWork) {
  for (std::size_t workers : {1, 2}) {
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> taken;
    EXPECT_THROW(run_in_order(
                     1000, workers,
                     [&](std::size_t i) {
                       ++started;
                       // Pieces 0 to 2 succeed, so consume sees exactly those before the rethrow
                       // at piece 3's turn; on the serial path produce throws before consume is
                       // reached.
                       if (i == 3) throw std::runtime_error("piece 3");
                       // Slow enough that the caller meets the failure
                       // long before the workers could finish them all.
                       if (i > 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       return i;
                     },
                     [&](std::size_t i, std::size_t&&) { taken.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(taken, (std::vector<std::size_t>{0, 1, 2})) << workers << " workers";
    // The workers may have run ahead, but they stop once the failure is met.
    EXPECT_LT(started.load(), 1000U) << workers << " workers";
  }
}

TEST(RunInOrder, ASlowConsumerKeepsTheWorkersClose) {
  for (std::size_t workers : {2, 3}) {
    std::atomic<std::size_t> produced{0};
    std::size_t most_ahead = 0;
    run_in_order(
        40, workers, [&](std::size_t i) { return ++produced, i; },
        [&](std::size_t i, std::size_t&&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          // produced - i counts the pieces started so far beyond the one being consumed; the room
          // window keeps this within 2*workers.
          most_ahead = std::max(most_ahead, produced.load() - i);
        });
    EXPECT_EQ(produced.load(), 40U);
    // Waiting results are all the pieces taken and not yet consumed.
    EXPECT_LE(most_ahead, 2 * workers) << workers << " workers";
  }
}

TEST(WorkerCount, TwoAtMostUnlessTheEnvironmentSaysOtherwise) {
  ::unsetenv("QUORVEL_TEST_JOBS");
  EXPECT_LE(worker_count("QUORVEL_TEST_JOBS", 8), 2U);
  EXPECT_EQ(worker_count("QUORVEL_TEST_JOBS", 1), 1U);
  EXPECT_EQ(worker_count("QUORVEL_TEST_JOBS", 0), 1U);
  ::setenv("QUORVEL_TEST_JOBS", "5", 1);
  EXPECT_EQ(worker_count("QUORVEL_TEST_JOBS", 8), 5U);
  EXPECT_EQ(worker_count("QUORVEL_TEST_JOBS", 3), 3U);
  // Zero, a value above 64, a word and a negative number each fall back to the default, which for
  // 8 pieces is at most two.
  for (const char* ignored : {"0", "65", "two", "-1"}) {
    ::setenv("QUORVEL_TEST_JOBS", ignored, 1);
    EXPECT_LE(worker_count("QUORVEL_TEST_JOBS", 8), 2U) << ignored;
  }
  ::unsetenv("QUORVEL_TEST_JOBS");
}

}  // namespace
}  // namespace quorvel::platform
