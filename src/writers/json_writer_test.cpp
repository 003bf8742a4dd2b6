/*
 * Checks both output styles against exact strings built from one sample tree, and checks that
 * tokens streamed by hand print the same as the equivalent Value tree.
 */
#include "writers/json_writer.h"

#include <gtest/gtest.h>

namespace quorvel::writers {
namespace {

Value sample() {
  Value v = Value::object();
  v.add("s", Value::of_text("é\t\"\x1f"));
  v.add("n", Value::null());
  v.add("b", Value::of_bool(false));
  v.add("i", Value::of_int(-12));
  v.add("empty_list", Value::array());
  v.add("empty_map", Value::object());
  // list refers into v's members and stays valid only because nothing more is added to v
  // afterwards.
  Value& list = v.add("list", Value::array());
  list.items.push_back(Value::of_int(1));
  Value inner = Value::object();
  // An owned text exercises the owns_text branch of Value::text().
  inner.add("k", Value::owning("v"));
  list.items.push_back(std::move(inner));
  return v;
}

TEST(JsonWriter, PrettyFormHasTwoSpaceIndentAndNoFinalLineFeed) {
  std::string out;
  JsonWriter(out, JsonWriter::Style::Pretty).value(sample());
  EXPECT_EQ(out,
            "{\n"
            "  \"s\": \"é\\t\\\"\\u001f\",\n"
            "  \"n\": null,\n"
            "  \"b\": false,\n"
            "  \"i\": -12,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, OneLineFormSeparatesWithCommaSpaceAndColonSpace) {
  std::string out;
  JsonWriter(out, JsonWriter::Style::OneLine).value(sample());
  EXPECT_EQ(out,
            "{\"s\": \"é\\t\\\"\\u001f\", \"n\": null, \"b\": false, \"i\": -12, \"empty_list\": [], "
            "\"empty_map\": {}, \"list\": [1, {\"k\": \"v\"}]}");
}

TEST(JsonWriter, StreamedTokensMatchTheTreeForm) {
  std::string streamed;
  JsonWriter w(streamed, JsonWriter::Style::Pretty);
  w.begin_array();
  // An absent optional must print null, matching Value::null in the tree.
  w.opt_text(std::nullopt);
  w.begin_object();
  w.key("a");
  // An empty array right after a key stays on the key's line as [].
  w.begin_array();
  w.end_array();
  w.end_object();
  w.end_array();
  Value tree = Value::array();
  tree.items.push_back(Value::null());
  Value obj = Value::object();
  obj.add("a", Value::array());
  tree.items.push_back(std::move(obj));
  std::string whole;
  JsonWriter(whole, JsonWriter::Style::Pretty).value(tree);
  EXPECT_EQ(streamed, whole);
  EXPECT_EQ(streamed, "[\n  null,\n  {\n    \"a\": []\n  }\n]");
}

}  // namespace
}  // namespace quorvel::writers
