/*
 * A per-thread chain of takers: each constructor puts itself in front of the one it hides, and its
 * destructor restores that one, so nested scopes unwind in order.
 */
#include "model/handoff.h"

#include <utility>

namespace quorvel {
namespace {

thread_local SessionTaker* current_taker = nullptr;

}  // namespace

SessionTaker::SessionTaker(std::function<void(Session&&)> take) : take_(std::move(take)), outer_(current_taker) {
  current_taker = this;
}

SessionTaker::~SessionTaker() { current_taker = outer_; }

bool hand_over(Session& session) {
  if (current_taker == nullptr) return false;
  current_taker->take_(std::move(session));
  return true;
}

}  // namespace quorvel
