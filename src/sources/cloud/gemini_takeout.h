// Google Takeout's "My Activity" log of Gemini Apps (MyActivity.json): one
// record per prompt, not conversations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel::sources {

// Whether the value is an activity record ({header, title, time, ...}).
bool is_activity_record(json::Element value);

// Gathers the "Prompted …" records of Gemini Apps, one exchange each (the
// prompt, and the reply's HTML as plain text), and makes one session per
// conversation id that a record's "titleUrl" holds, a session of its own for
// each record without one.
class GeminiActivity {
 public:
  void add(json::Element record);
  // The sessions, oldest first, each exchange in time order.
  std::vector<Session> finish();

 private:
  struct Group {
    std::string id;
    std::vector<Turn> turns;
  };
  std::vector<Group> groups_;
  std::map<std::string, size_t, std::less<>> by_conversation_;
};

}  // namespace quorvel::sources
