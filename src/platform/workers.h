// Work spread over the machine's cores: how many workers a stage may use,
// and independent pieces run on them with their results taken in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel::platform {

// Workers for a stage of `pieces` independent pieces: two where the machine
// has two cores (more rarely pay: the work also waits on the disk and the
// page cache), never more than the pieces. The environment variable, when
// set to a number from 1 to 64, chooses instead (1: one after another).
std::size_t worker_count(const char* env_name, std::size_t pieces);

// Runs produce(i) for every i in [0, n) on `workers` threads, and hands each
// result to consume(i, result) on the calling thread in the order of i, as
// soon as it and every one before it are ready, so that what is merged, and
// in which order, is the same for any number of workers. With one worker
// everything runs on the calling thread. An exception from produce reaches
// the caller at that piece's turn; one from consume, or that one, stops the
// workers from taking further pieces before it leaves. Workers run at most
// two pieces per worker ahead of consume: a slow consumer (a sync writing
// its archive) does not make every result wait in memory at once.
template <typename Produce, typename Consume>
void run_in_order(std::size_t n, std::size_t workers, Produce&& produce, Consume&& consume) {
  using Result = std::invoke_result_t<Produce&, std::size_t>;
  if (workers <= 1 || n <= 1) {
    for (std::size_t i = 0; i < n; ++i) consume(i, produce(i));
    return;
  }
  struct Slot {
    std::optional<Result> value;
    std::exception_ptr failure;
    bool ready = false;
  };
  std::vector<Slot> slots(n);
  std::mutex mutex;
  std::condition_variable done;
  std::condition_variable room;
  std::size_t consumed = 0;  // pieces handed to consume; under mutex
  bool stopped = false;      // under mutex
  const std::size_t ahead = 2 * workers;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      {
        std::unique_lock lock(mutex);
        room.wait(lock, [&] { return i < consumed + ahead || stopped; });
        if (stopped) return;
      }
      Slot piece;
      try {
        piece.value.emplace(produce(i));
      } catch (...) {
        piece.failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        slots[i].value = std::move(piece.value);
        slots[i].failure = piece.failure;
        slots[i].ready = true;
      }
      done.notify_one();
    }
  };
  std::vector<std::jthread> threads;
  // Declared after the threads, so that it runs first when leaving early:
  // no worker starts another piece while the threads are joined.
  struct Stop {
    std::atomic<std::size_t>& next;
    std::size_t n;
    std::mutex& mutex;
    bool& stopped;
    std::condition_variable& room;
    ~Stop() {
      next.store(n);
      {
        std::lock_guard lock(mutex);
        stopped = true;
      }
      room.notify_all();
    }
  } stop{next, n, mutex, stopped, room};
  for (std::size_t w = 0; w < std::min(workers, n); ++w) threads.emplace_back(work);
  for (std::size_t i = 0; i < n; ++i) {
    Slot piece;
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return slots[i].ready; });
      piece.value = std::move(slots[i].value);
      piece.failure = slots[i].failure;
      slots[i].value.reset();
    }
    if (piece.failure) std::rethrow_exception(piece.failure);
    consume(i, std::move(*piece.value));
    {
      std::lock_guard lock(mutex);
      consumed = i + 1;
    }
    room.notify_all();
  }
}

}  // namespace quorvel::platform
