/*
 * Tests for_each_unit through units. That helper flattens each delivered unit to "key=value", or
 * to the bare value for an array element, and reports the call's return value through whole.
 */
#include "sources/cloud/json_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::sources {
namespace {

std::vector<std::string> units(std::string_view doc, bool* whole = nullptr) {
  std::vector<std::string> out;
  const bool ok = for_each_unit(doc, [&](const JsonUnit& u) {
    // An empty key is taken to mean an array element here.
    out.push_back(u.key.empty() ? std::string(u.value) : std::string(u.key) + "=" + std::string(u.value));
    return true;
  });
  if (whole) *whole = ok;
  return out;
}

TEST(JsonUnits, SplitsArraysAndObjectsWhateverTheirStringsHold) {
  using V = std::vector<std::string>;
  // Brackets and an escaped quote inside strings end nothing, a nested array comes out whole, and
  // the spaces around values are not part of them.
  EXPECT_EQ(units(R"([{"a":"]}\"[{"}, [1,[2]] ,"x,y", 3 , null])"),
            (V{R"({"a":"]}\"[{"})", "[1,[2]]", R"("x,y")", "3", "null"}));
  // The byte-order mark is passed over, and the key keeps its escape as written.
  EXPECT_EQ(units("\xEF\xBB\xBF { \"k\\\"\" : {\"m\":{}}, \"n\":[] }"), (V{R"(k\"={"m":{}})", "n=[]"}));
  EXPECT_EQ(units("[]"), V{});
  EXPECT_EQ(units("{ }"), V{});
}

TEST(JsonUnits, DeliversWhatComesBeforeABreak) {
  bool whole = true;
  // The complete first element is delivered before the unclosed string makes the call return
  // false.
  EXPECT_EQ(units(R"([{"a":1}, {"b":"open)", &whole), std::vector<std::string>{R"({"a":1})"});
  EXPECT_FALSE(whole);
  // Every case fails: no input, a scalar at the top, a missing comma or colon, a key that is not a
  // string, or an array or object that never closes.
  for (std::string_view broken : {"", "  7", "\"text\"", "[1 2]", "{\"a\" 1}", "{1:2}", "[1,", "{\"a\":1"}) {
    units(broken, &whole);
    EXPECT_FALSE(whole) << broken;
  }
}

TEST(JsonUnits, StopsWhenTold) {
  int seen = 0;
  // The callback returns true for the first unit (seen 1 < 2) and false for the second. A stop
  // asked for by the callback still returns true.
  EXPECT_TRUE(for_each_unit("[1,2,3]", [&](const JsonUnit&) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace quorvel::sources
