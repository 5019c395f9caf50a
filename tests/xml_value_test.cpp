// XmlValue: kinds, coercion, errors, the walk by name and equality.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantor/XmlValue.h"
#include "xml_test_util.h"

// operator new fails once, after g_allocations_left more calls went through;
// -1 (the default) lets every call through.
namespace {
// Set by a test just before the call it wants to fail, and reset to -1 right after it.
long g_allocations_left = -1;
}  // namespace

void* operator new(std::size_t size) {
  // With the counter at 2, calls one and two pass (2 to 1, 1 to 0) and the third sees 0, leaves it
  // at -1 and throws, so only one allocation fails.
  if (g_allocations_left >= 0 && g_allocations_left-- == 0) throw std::bad_alloc();
  // malloc(0) may return null; asking for at least one byte keeps a zero-size request from being
  // taken as out of memory.
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Array allocations go through the same counter, so they can be failed too.
void* operator new[](std::size_t size) { return operator new(size); }
// Memory comes from malloc, so every delete form must hand it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Runs action and returns the message of the XmlException it throws ("" when
// none), checking the code.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const XmlException& e) {
    // The XmlExceptions these tests expect all carry code -1; a different code is reported, but
    // the message is still returned.
    EXPECT_EQ(e.GetCode(), -1);
    return e.GetMessage();
  }
  // Exceptions of other types pass through to the test unchanged.
  return "";
}

XmlValue StringValue(const char* text) { return XmlValue(text); }

XmlValue TwoElementArray() {
  XmlValue v;
  v[0] = "a";
  v[1] = "b";
  return v;
}

XmlValue SmallStruct() {
  XmlValue v;
  v["k"] = "1";
  return v;
}

TEST(XmlValue, DefaultValueIsEmpty) {
  XmlValue v;
  EXPECT_FALSE(v.Exist());
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(v.getType(), XmlValue::TYPE_NONE);
  EXPECT_EQ(v.FirstNodeName(), "");
  EXPECT_TRUE(v == XmlValue());
}

// Each accessor turns an empty value into the kind it needs: lookup by name makes a struct, index
// 3 makes a four-item array with the gaps left empty, and the string reference makes an empty
// string.
TEST(XmlValue, AccessorsTurnAnEmptyValueIntoTheKindTheyNeed) {
  XmlValue looked_up;
  // Even a lookup that only reads adds the member, which is why size becomes 1.
  EXPECT_FALSE(looked_up["a"].Exist());
  EXPECT_EQ(Dump(looked_up), "{a: (none)}");
  EXPECT_EQ(looked_up.size(), 1);

  XmlValue indexed;
  indexed[3] = "x";
  EXPECT_EQ(Dump(indexed), "[(none), (none), (none), 'x']");

  XmlValue nested;
  nested["a"]["b"] = "x";
  EXPECT_EQ(Dump(nested), "{a: {b: 'x'}}");

  XmlValue text;
  std::string& s = text;
  EXPECT_EQ(s, "");
  EXPECT_EQ(text.getType(), XmlValue::TYPE_STRING);
  s = "written";
  EXPECT_EQ(Dump(text), "'written'");
}

TEST(XmlValue, IndexGrowsThroughTheNonConstOperatorOnly) {
  XmlValue v = TwoElementArray();
  const XmlValue& constant = v;
  // The const operator[] throws where the non-const one grows: v[2] adds an empty item and size
  // goes from 2 to 3.
  EXPECT_EQ(ErrorOf([&] { (void)constant[2]; }), "range error: array index too large");
  EXPECT_EQ(v.size(), 2);
  EXPECT_FALSE(v[2].Exist());
  EXPECT_EQ(v.size(), 3);
  EXPECT_EQ(Dump(constant[0]), "'a'");
}

TEST(XmlValue, WrongKindsThrowTheirMessagesAndLeaveTheValueUnchanged) {
  struct Case {
    const char* what;
    std::function<XmlValue()> make;
    std::function<void(XmlValue&)> act;
    const char* message;
  };
  // Each case pairs a value with one access of the wrong kind and the message it must throw.
  const std::vector<Case> cases = {
      {"name on string", [] { return StringValue("abc"); }, [](XmlValue& v) { v["a"]; },
       "type error: expected a struct"},
      {"name on array", TwoElementArray, [](XmlValue& v) { v[std::string("a")]; },
       "type error: expected a struct"},
      {"index on struct", SmallStruct, [](XmlValue& v) { v[0]; }, "type error: expected an array"},
      {"index on string", [] { return StringValue("abc"); }, [](XmlValue& v) { v[0]; },
       "type error: expected an array"},
      {"const index on empty", [] { return XmlValue(); },
       [](XmlValue& v) { (void)static_cast<const XmlValue&>(v)[0]; },
       "type error: expected an array"},
      {"const index on struct", SmallStruct,
       [](XmlValue& v) { (void)static_cast<const XmlValue&>(v)[0]; },
       "type error: expected an array"},
      {"string of array", TwoElementArray, [](XmlValue& v) { (void)static_cast<std::string&>(v); },
       "type error"},
      {"string of struct", SmallStruct, [](XmlValue& v) { (void)static_cast<std::string&>(v); },
       "type error"},
  };
  // A fresh value for each case; comparing the dumps before and after shows that a failed access
  // neither converts the value nor adds anything.
  for (const Case& c : cases) {
    XmlValue v = c.make();
    const std::string before = Dump(v);
    EXPECT_EQ(ErrorOf([&] { c.act(v); }), c.message) << c.what;
    EXPECT_EQ(Dump(v), before) << c.what;
  }
}

TEST(XmlValue, NegativeIndexIsOutOfRangeAndLeavesAnEmptyValueEmpty) {
  XmlValue empty;
  // Unlike the kind errors, a negative index throws std::out_of_range rather than XmlException.
  EXPECT_THROW(empty[-1], std::out_of_range);
  EXPECT_FALSE(empty.Exist());
  XmlValue array = TwoElementArray();
  EXPECT_THROW(static_cast<const XmlValue&>(array)[-1], std::out_of_range);
  EXPECT_EQ(array.size(), 2);
}

TEST(XmlValue, ToArrayAndToStructWrapThePreviousValue) {
  XmlValue s = SmallStruct();
  // The struct becomes item 0 of a new array; the name argument plays no part here.
  s.ToArray("ignored");
  EXPECT_EQ(Dump(s), "[{k: '1'}]");
  s.ToArray("");  // an array stays as it is
  EXPECT_EQ(Dump(s), "[{k: '1'}]");

  XmlValue text("t");
  text.ToArray("");
  EXPECT_EQ(Dump(text), "['t']");

  XmlValue empty;
  empty.ToArray("");
  EXPECT_FALSE(empty.Exist());
  empty.ToStruct("x");
  EXPECT_EQ(Dump(empty), "{x: (none)}");

  XmlValue wrapped("t");
  wrapped.ToStruct("n");
  EXPECT_EQ(Dump(wrapped), "{n: 't'}");
}

// Running out of memory while wrapping leaves the value as it was: the
// whole tree used to be dropped when the new array or struct could not be
// allocated.
TEST(XmlValue, ToArrayAndToStructKeepTheValueWhenMemoryRunsOut) {
  const std::vector<std::pair<const char*, std::function<void(XmlValue&)>>> wraps = {
      {"ToArray", [](XmlValue& v) { v.ToArray(""); }},
      {"ToStruct", [](XmlValue& v) { v.ToStruct("n"); }},
  };
  // A string long enough to need the heap, and a struct holding an array, so that the wrap has
  // allocations to fail on more than one level.
  const std::vector<std::function<XmlValue()>> makers = {
      [] { return XmlValue("a text longer than the small-string buffer"); },
      [] {
        XmlValue v = SmallStruct();
        v["list"] = TwoElementArray();
        return v;
      },
  };
  for (const auto& [name, wrap] : wraps) {
    for (const auto& make : makers) {
      // fail_at counts 0, 1, 2, ..., each pass failing one allocation later; the first pass that
      // gets through ends the loop, so every allocation the wrap makes has been failed once.
      for (long fail_at = 0;; ++fail_at) {
        // The value is built before the counter is set, so only the wrap's own allocations are
        // counted.
        XmlValue v = make();
        const std::string before = Dump(v);
        bool failed = false;
        g_allocations_left = fail_at;
        try {
          wrap(v);
        } catch (const std::bad_alloc&) {
          failed = true;
        }
        // Reset before Dump and the checks, so their own allocations cannot fail.
        g_allocations_left = -1;
        if (!failed) break;
        EXPECT_EQ(Dump(v), before) << name << ", allocation " << fail_at;
      }
    }
  }
}

// A string reports its length as its size and itself as its only name.
TEST(XmlValue, StringsAreTheirOwnFirstName) {
  XmlValue s("abc");
  EXPECT_EQ(s.size(), 3);
  EXPECT_EQ(s.FirstNodeName(), "abc");
  EXPECT_EQ(s.GetNextName("abc"), "");
  XmlValue array = TwoElementArray();
  EXPECT_EQ(array.FirstNodeName(), "");
}

TEST(XmlValue, WalkByNameFollowsByteOrderNotInsertionOrder) {
  XmlValue v;
  for (const char* name : {"b", "_Pri", "A", "a"}) v[name] = name;
  std::vector<std::string> visited;
  for (std::string name = v.FirstNodeName(); !name.empty(); name = v.GetNextName(name)) {
    visited.push_back(name);
  }
  // Names follow byte order: 'A' sorts before '_', and '_' before the lower-case letters.
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "_Pri", "a", "b"}));

  std::string walked = v.FirstNodeName();
  int steps = 0;
  while (v.getNext(walked, walked) == 1) ++steps;
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(walked, "b");  // untouched by the last, failing call
  EXPECT_EQ(v.GetNextName("missing"), "");
}

TEST(XmlValue, EqualityComparesKindsAndValuesButNotMemberNames) {
  XmlValue a1;
  a1["a"] = "1";
  XmlValue b1;
  b1["b"] = "1";
  XmlValue a1b2 = a1;
  a1b2["b"] = "2";
  XmlValue array;
  array[0] = "1";
  // a1 and b1 differ only in the member's name, so they compare equal.
  EXPECT_TRUE(a1 == b1);
  EXPECT_TRUE(a1 != a1b2);
  EXPECT_TRUE(array != XmlValue("1"));
  EXPECT_TRUE(XmlValue("1") == XmlValue(std::string("1")));
  // An empty string is a value of its own and differs from no value.
  EXPECT_TRUE(XmlValue("") != XmlValue());
  XmlValue longer = array;
  longer[1] = "2";
  EXPECT_TRUE(array != longer);
}

TEST(XmlValue, CopiesAreDeepAndMovesEmptyTheSource) {
  XmlValue original;
  original["a"][0] = "x";
  XmlValue copy = original;
  copy["a"][0] = "changed";
  EXPECT_EQ(Dump(original), "{a: ['x']}");

  copy = copy;  // self-assignment keeps the value
  EXPECT_EQ(Dump(copy), "{a: ['changed']}");

  XmlValue moved = std::move(copy);
  EXPECT_FALSE(copy.Exist());  // NOLINT(bugprone-use-after-move): documented behaviour
  EXPECT_EQ(Dump(moved), "{a: ['changed']}");

  // Assigning a member of a value to the value itself.
  moved = moved["a"];
  EXPECT_EQ(Dump(moved), "['changed']");
  moved = std::move(moved[0]);
  EXPECT_EQ(Dump(moved), "'changed'");
}

TEST(XmlValue, AssigningTextReplacesAnyKind) {
  XmlValue v = SmallStruct();
  v = "t";
  EXPECT_EQ(Dump(v), "'t'");
  // A null pointer gives an empty string rather than an error.
  v = static_cast<const char*>(nullptr);
  EXPECT_EQ(Dump(v), "''");
  v.clear();
  EXPECT_FALSE(v.Exist());
}

}  // namespace
