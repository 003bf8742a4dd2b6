// Readers of many files hand each session over as soon as it is read when
// their caller takes them so (a sync stores each and lets it go); otherwise
// they keep them in the list they return.
#pragma once

#include <functional>

#include "model/records.h"

namespace quorvel {

// Takes the sessions the calling thread's readers hand over until the scope
// ends; scopes nest, the inner one hiding the outer.
class SessionTaker {
 public:
  explicit SessionTaker(std::function<void(Session&&)> take);
  ~SessionTaker();
  SessionTaker(const SessionTaker&) = delete;
  SessionTaker& operator=(const SessionTaker&) = delete;

 private:
  std::function<void(Session&&)> take_;
  SessionTaker* outer_;
  friend bool hand_over(Session& session);
};

// Gives the session to the calling thread's taker, moving it away; false,
// and the session left as it was, when nothing takes them.
bool hand_over(Session& session);

}  // namespace quorvel
