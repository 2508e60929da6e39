// Tests of the JSON value tree: defaults, accessors, deep copies, the Unset
// marker, setters in place, key order and insert-or-get.
#include "json/json_value.h"

#include "json_tree_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// {"list":[1,"x",{"k":true},[2]],"r":2.5,"n":null}
JsonValue MakeSample() {
  // The sample is built through the references that the setters and indexing return, so each step
  // writes straight into the sample's own payload rather than into a copy.
  JsonValue sample;
  JsonObject& members = sample.setObject(JsonObject());
  JsonArray& list = members["list"].setArray(JsonArray());
  list.emplace_back();
  list.back().setInteger(1);
  list.emplace_back();
  list.back().setString("x");
  list.emplace_back();
  list.back().setObject(JsonObject())["k"].setBoolean(true);
  // The chain appends an element, turns it into an array, appends to that inner array and sets the
  // new element to 2, which gives the [2] element.
  list.emplace_back().setArray(JsonArray()).emplace_back().setInteger(2);
  members["r"].setReal(2.5);
  // Indexing alone inserts "n" with a Null value, which renders as null.
  members["n"];
  return sample;
}

// Members render in key byte order, so "n" comes before "r" even though it was inserted later;
// reals carry the "real:" prefix.
const char SampleText[] = "{\"list\":[1,\"x\",{\"k\":true},[2]],\"n\":null,\"r\":real:2.5}";

TEST(JsonValueTest, NewValueIsNullAndAccessorsGiveEmptyResultsForOtherKinds) {
  JsonValue fresh;
  EXPECT_EQ(fresh.kind(), JsonKind::Null);
  EXPECT_TRUE(fresh.asObject().empty());
  EXPECT_TRUE(fresh.asString().empty());

  // Every kind but String gives the same shared empty string, every kind
  // but Object the same shared empty object: no rendering of the value.
  JsonValue integer, boolean, object, array, text, real;
  integer.setInteger(42);
  boolean.setBoolean(true);
  object.setObject(JsonObject())["sign"].setString("abc");
  array.setArray(JsonArray()).emplace_back().setString("abc");
  text.setString("abc");
  real.setReal(1.5);
  // text is left out here and object in the next loop, because those two kinds hold real payloads,
  // which are checked below.
  for (const JsonValue* value : {&fresh, &integer, &boolean, &object, &array, &real}) {
    SCOPED_TRACE(DescribeTree(*value));
    EXPECT_EQ(&value->asString(), &fresh.asString());
    EXPECT_EQ(value->asString(), "");
  }
  for (const JsonValue* value : {&fresh, &integer, &boolean, &array, &text, &real}) {
    SCOPED_TRACE(DescribeTree(*value));
    EXPECT_EQ(&value->asObject(), &fresh.asObject());
    EXPECT_TRUE(value->asObject().empty());
  }
  EXPECT_EQ(text.asString(), "abc");
  EXPECT_EQ(object.asObject().at("sign").asString(), "abc");
  EXPECT_EQ(integer.asInteger(), 42);
  // A String asked for an integer gives 0; "abc" is not converted.
  EXPECT_EQ(text.asInteger(), 0);
}

TEST(JsonValueTest, CopiesAreDeep) {
  JsonValue original = MakeSample();
  ASSERT_EQ(DescribeTree(original), SampleText);

  JsonValue constructed(original);
  JsonValue assigned;
  assigned.setString("old content");
  assigned = original;

  // Changing the original at every level leaves both copies as they were.
  JsonObject& members = original.setObject(original.asObject());
  JsonArray& list = members["list"].setArray(members["list"].asArray());
  list[0].setInteger(2);
  list[2].setObject(list[2].asObject())["k"].setBoolean(false);
  members["r"].setReal(3.5);
  members["extra"].setString("y");
  EXPECT_EQ(DescribeTree(original),
            "{\"extra\":\"y\",\"list\":[2,\"x\",{\"k\":false},[2]],\"n\":null,\"r\":real:3.5}");
  EXPECT_EQ(DescribeTree(constructed), SampleText);
  EXPECT_EQ(DescribeTree(assigned), SampleText);
  // Different addresses show that the copy built its own root object instead of sharing the
  // original's.
  EXPECT_NE(&constructed.asObject(), &original.asObject());
}

TEST(JsonValueTest, UnsetIsCopiedAsNull) {
  JsonValue unset;
  unset.setUnset();
  ASSERT_EQ(unset.kind(), JsonKind::Unset);

  JsonValue constructed(unset);
  JsonValue assigned = MakeSample();
  assigned = unset;
  // Even a move leaves the Unset marker behind and gives Null.
  JsonValue moved(std::move(unset));
  EXPECT_EQ(constructed.kind(), JsonKind::Null);
  EXPECT_EQ(assigned.kind(), JsonKind::Null);
  EXPECT_EQ(moved.kind(), JsonKind::Null);

  // Inside containers too.
  JsonValue array;
  // JsonArray(2) holds two default elements, both Null.
  array.setArray(JsonArray(2));
  JsonValue withUnset(array);
  JsonArray& elements = withUnset.setArray(withUnset.asArray());
  elements[1].setUnset();
  EXPECT_EQ(DescribeTree(withUnset), "[null,unset]");
  // Unset stays in the tree where it was set, but copying the container turns it into null.
  EXPECT_EQ(DescribeTree(JsonValue(withUnset)), "[null,null]");
}

TEST(JsonValueTest, AssigningFromItselfOrFromItsOwnContentIsSafe) {
  JsonValue value = MakeSample();
  const JsonValue& self = value;
  value = self;
  EXPECT_EQ(DescribeTree(value), SampleText);
  value.setObject(value.asObject());
  EXPECT_EQ(DescribeTree(value), SampleText);
  // On an Object, asString gives the shared empty string, so the value becomes "" rather than
  // keeping its members.
  value.setString(value.asString());
  EXPECT_EQ(DescribeTree(value), "\"\"");

  // The source lives inside the target's payload; it must be copied before
  // that payload is released.
  value = MakeSample();
  value = value.asObject().at("list");
  EXPECT_EQ(DescribeTree(value), "[1,\"x\",{\"k\":true},[2]]");
  value.setArray(value.asArray()[3].asArray());
  EXPECT_EQ(DescribeTree(value), "[2]");
  value = MakeSample();
  value.setObject(value.asObject().at("list").asArray()[2].asObject());
  EXPECT_EQ(DescribeTree(value), "{\"k\":true}");
  value = MakeSample();
  value.setString(value.asObject().at("list").asArray()[1].asString());
  EXPECT_EQ(DescribeTree(value), "\"x\"");
  value = MakeSample();
  // The reference returned for "list" points into value's own object, and the move into value must
  // take it before that object is dropped.
  value = std::move(value.setObject(value.asObject())["list"]);
  EXPECT_EQ(DescribeTree(value), "[1,\"x\",{\"k\":true},[2]]");
}

TEST(JsonValueTest, SettersOverwriteInPlaceWhenTheKindMatches) {
  JsonValue value;
  std::string* text = &value.setString("first");
  EXPECT_EQ(&value.setString("second"), text);
  EXPECT_EQ(value.asString(), "second");

  JsonObject* members = &value.setObject(MakeSample().asObject());
  // Setting an Object over an Object keeps the same storage and only replaces its content, here
  // with nothing.
  EXPECT_EQ(&value.setObject(JsonObject()), members);
  EXPECT_EQ(DescribeTree(value), "{}");

  JsonArray* elements = &value.setArray(JsonArray(3));
  // The array keeps its address while shrinking from three Null elements to one.
  EXPECT_EQ(&value.setArray(JsonArray(1)), elements);
  EXPECT_EQ(DescribeTree(value), "[null]");

  value.setInteger(-7);
  value.setInteger(9);
  EXPECT_EQ(DescribeTree(value), "9");
  value.setReal(0.25);
  value.setReal(-0.5);
  EXPECT_EQ(DescribeTree(value), "real:-0.5");
  value.setBoolean(true);
  value.setBoolean(false);
  EXPECT_EQ(DescribeTree(value), "false");
  value.setNull();
  EXPECT_EQ(value.kind(), JsonKind::Null);
}

TEST(JsonValueTest, KeysIterateInByteOrder) {
  JsonObject members;
  // The keys include the empty key, a two-byte UTF-8 letter and a key ending in 0x7F, so that
  // ordering is checked at both ends of the byte range.
  for (const char* key : {"b", "ab", "\xC3\xA9", "a", "B", "", "a\x7F", "Z"}) members[key].setString(key);
  std::string order;
  for (const auto& member : members) order += DescribeBytes(member.first) + " ";
  // Capitals before small letters, a prefix before its extensions, bytes
  // from 0x80 after all ASCII.
  EXPECT_EQ(order, "\"\" \"B\" \"Z\" \"a\" \"ab\" \"a\\x7F\" \"b\" \"\\xC3\\xA9\" ");
}

TEST(JsonValueTest, IndexingAnObjectIsInsertOrGet) {
  JsonObject members = MakeSample().asObject();
  // MakeSample adds three members: list, r and n.
  ASSERT_EQ(members.size(), 3u);

  // A missing key is added with a Null value.
  EXPECT_EQ(members["sign"].asString(), "");
  EXPECT_EQ(members.size(), 4u);
  EXPECT_EQ(members.at("sign").kind(), JsonKind::Null);

  // A present key gives the stored member itself.
  JsonValue& list = members["list"];
  EXPECT_EQ(&list, &members.at("list"));
  EXPECT_EQ(members.size(), 4u);
  list.setString("replaced");
  EXPECT_EQ(members.at("list").asString(), "replaced");
}

}  // namespace
