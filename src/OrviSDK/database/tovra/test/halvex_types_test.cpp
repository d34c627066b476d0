/*
 * Pins down the behaviour of the basic types: memory helpers, String, SharedPtr, Any, the
 * exceptions and Dict. The tests are independent and need no fixture. Ownership runs through them:
 * String copies share a buffer until one changes, SharedPtr copies share the object, while copies
 * of Any and Dict are deep. Any reports a wrong cast through BadCast, whose message and stack
 * trace text are compared exactly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "tovra/any.h"
#include "tovra/dict.h"
#include "tovra/exception.h"
#include "tovra/halvex_string.h"
#include "tovra/mem_functions.h"
#include "tovra/shared_ptr.h"

namespace halvex {
namespace {

TEST(MemFunctionsTest, MemCmpSignOfFirstDifferenceOnly) {
  struct Case {
    const char* a;
    const char* b;
    uint64_t length;
    int expected;
  };
  // The results are exactly -1, 0 or 1, not just a sign. In "ba" against "az" the first byte
  // decides and the second is ignored; a length of 0 compares as equal.
  const Case cases[] = {
      {"abc", "abd", 3, -1}, {"b", "a", 1, 1},   {"same", "same", 4, 0},
      {"x", "y", 0, 0},      {"ba", "az", 2, 1}, {"\xff", "\x01", 1, 1},  // bytes are unsigned
  };
  for (const Case& c : cases)
    EXPECT_EQ(MemCmp(c.a, c.b, c.length), c.expected) << c.a << " " << c.b;
}

TEST(MemFunctionsTest, MemSetKeepsTheLowByteAndFormEndsWithNul) {
  unsigned char bytes[5] = {1, 2, 3, 4, 5};
  // 0x1FF is cut to 0xFF, and the length of 4 leaves the fifth byte at 5.
  EXPECT_EQ(MemSet(bytes, 0x1FF, 4), bytes);
  EXPECT_EQ(std::string(bytes, bytes + 5), std::string("\xff\xff\xff\xff\x05"));

  // Form counts the terminating NUL in the string's size, so "42" has size 3. Callers that want
  // the plain text go through c_str().
  const std::string text = Form("%d", 42);
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0], '4');
  EXPECT_EQ(text[1], '2');
  EXPECT_EQ(text[2], '\0');
}

TEST(MemFunctionsTest, TracerRecordsAndForgetsBlocks) {
  void* block = TraceAlloc(16, "file.cpp", 7);
  // The key must be built with Form, whose trailing NUL is part of the string looked up. The cast
  // to unsigned keeps the low 32 bits of the address.
  const std::string key = Form("0x%X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
  ASSERT_EQ(g_MemAllocRecord.count(key), 1u);
  EXPECT_STREQ(g_MemAllocRecord[key].c_str(), "file.cpp:7");
  // The place of the free is not recorded; the entry made by TraceAlloc is simply removed.
  TraceFree(block, "other.cpp", 9);
  EXPECT_EQ(g_MemAllocRecord.count(key), 0u);
}

TEST(StringTest, NumberTexts) {
  struct Case {
    String value;
    const char* expected;
  };
  // Doubles print as plain decimals without trailing zeros after the point, so 1e-9 becomes "0",
  // while 100.0 keeps the zeros of its whole part.
  const Case cases[] = {
      {String(3.25), "3.25"},
      {String(-0.5), "-0.5"},
      {String(100.0), "100"},
      {String(1e-9), "0"},
      {String(1.5), "1.5"},
      {String(0.0), "0"},
      {String(true), "true"},
      {String(false), "false"},
      {String(-7), "-7"},
      {String(-9000000000LL), "-9000000000"},
      {String(4000000000u), "4000000000"},
      {String(18446744073709551615ULL), "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.value.CStr(), c.expected);
}

TEST(StringTest, WideTextBecomesUtf8) {
  EXPECT_STREQ(String(L"a\u00e9\U0001F600").CStr(), "a\xc3\xa9\xf0\x9f\x98\x80");
  // 0x110000 is the first value after U+10FFFF, the last Unicode code point, so it has no UTF-8
  // form.
  const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_THROW(String{beyond}, std::range_error);
}

TEST(StringTest, CopiesShareUntilOneChanges) {
  String a("Hello");
  String b = a;
  // Compares the pointers, not the text: equal addresses show that the copy shares its buffer.
  EXPECT_EQ(a.CStr(), b.CStr());
  b.ToUpperCase();
  EXPECT_STREQ(a.CStr(), "Hello");
  EXPECT_STREQ(b.CStr(), "HELLO");

  String c = a;
  // Writing through [] must first give c its own buffer, or a would change as well.
  c[0] = 'J';
  EXPECT_STREQ(a.CStr(), "Hello");
  EXPECT_STREQ(c.CStr(), "Jello");
  const String& constant = a;
  EXPECT_EQ(constant[1], 'e');
}

TEST(StringTest, SearchReplaceAndParts) {
  String banana("banana");
  EXPECT_EQ(banana.Find("ana", 0), 1);
  EXPECT_EQ(banana.FindR("ana"), 3);
  // The second argument is the end of the searched range: the match at 3 would run to 6, past 5,
  // so the one at 1 is found.
  EXPECT_EQ(banana.FindR("ana", 5), 1);
  EXPECT_EQ(banana.Find("x", 0), -1);
  // Matches are taken from the left and do not overlap: the "ana" at 1 is replaced, which uses up
  // the start of the one at 3.
  EXPECT_STREQ(String(banana).Replace("ana", "x").CStr(), "bxna");
  // A null replacement deletes the matches.
  EXPECT_STREQ(String(banana).Replace("a", static_cast<const char*>(nullptr)).CStr(), "bnn");
  EXPECT_STREQ(String(banana).Replace(1, 2, "_").CStr(),
               "b__a");  // every "an", not only the one at 1
  EXPECT_STREQ(banana.CStr(), "banana");

  EXPECT_FALSE(String("ab").EndWith("abc"));
  EXPECT_TRUE(String("xabc").EndWith("abc"));
  EXPECT_TRUE(String("xabc").StartWith(""));
  EXPECT_FALSE(String("xabc").StartWith("abc"));

  const String five("abcde");
  // A start past the end gives an empty text, and a length that is too long is cut to what
  // remains.
  EXPECT_STREQ(five.Substr(10, 2).CStr(), "");
  EXPECT_STREQ(five.Substr(3, 100).CStr(), "de");
  EXPECT_EQ(five.Substr(0).CStr(), five.CStr()) << "the whole text is a share";

  EXPECT_STREQ(String(" \t\n\v\f\r x y \r\n").Trim().CStr(), "x y");
  EXPECT_STREQ(String(" \t ").Trim().CStr(), "");
  String joined("ab");
  joined += "cd";
  EXPECT_STREQ((joined + "ef").CStr(), "abcdef");
  EXPECT_STREQ(("<" + joined).CStr(), "<abcd");
}

TEST(StringTest, OrderIsUnsignedBytewiseWithPrefixFirst) {
  EXPECT_TRUE(String("ab") < String("abc"));
  EXPECT_TRUE(String("abc") < String("b"));
  // As a signed char 0xC3 would be negative and sort before "z"; compared as unsigned, 0xC3 is
  // above 0x7A.
  EXPECT_TRUE(String("z") < String("\xc3"));
  EXPECT_FALSE(String("a") < String("a"));
  EXPECT_TRUE(String("a") == "a");
  EXPECT_TRUE("a" != String("b"));
}

TEST(SharedPtrTest, ResetReleasesTheLastShareOnly) {
  struct Tracked {
    explicit Tracked(int* deaths) : deaths_(deaths) {}
    ~Tracked() { ++*deaths_; }
    int* deaths_;
  };
  int deaths = 0;
  SharedPtr<Tracked> a(new Tracked(&deaths));
  SharedPtr<Tracked> b = a;
  EXPECT_EQ(a.UseCount(), 2);
  a.Reset(a.Get());  // the object it holds: nothing happens
  EXPECT_EQ(a.UseCount(), 2);
  // a gives up its share, but b still holds the first object, so nothing dies until b is released.
  a.Reset(new Tracked(&deaths));
  EXPECT_EQ(deaths, 0);
  b.Release();
  EXPECT_EQ(deaths, 1);
  b.Release();  // a second release of an emptied pointer is harmless
  EXPECT_EQ(deaths, 1);
  // Assigning the emptied b drops a's only share, which destroys the second object.
  a = b;
  EXPECT_EQ(deaths, 2);
  EXPECT_FALSE(a);
}

TEST(AnyTest, CastsOnlyToTheExactHeldType) {
  Any flag(true);
  EXPECT_TRUE(*AnyCast<bool>(&flag));
  // Uses try and catch because the message is checked too. The type names come from typeid, as
  // their spelling depends on the compiler.
  try {
    AnyCast<uint32_t>(&flag);
    FAIL() << "bool cast to u32";
  } catch (const BadCast& e) {
    EXPECT_STREQ(e.Message().CStr(), (std::string("Failed to cast to <") + typeid(uint32_t).name() +
                                      "> from <" + typeid(bool).name() + ">.")
                                         .c_str());
  }
  try {
    AnyCast<uint32_t>(static_cast<Any*>(nullptr));
    FAIL() << "null any";
  } catch (const BadCast& e) {
    EXPECT_NE(e.Message().Find("from <nullptr>."), -1);
  }

  // The two unsigned 64-bit types do not cast into each other.
  Any ul(static_cast<unsigned long>(5));
  Any ull(static_cast<unsigned long long>(6));
  EXPECT_EQ(*AnyCast<unsigned long>(&ul), 5u);
  EXPECT_EQ(*AnyCast<unsigned long long>(&ull), 6u);
  // uint64_t is an alias of just one of these types, so a value must be stored and read with the
  // same one.
  EXPECT_THROW(AnyCast<unsigned long long>(&ul), BadCast);
  EXPECT_THROW(AnyCast<unsigned long>(&ull), BadCast);

  Any empty;
  EXPECT_THROW(AnyCast<int>(&empty), BadCast);
  Any copy = ul;
  *AnyCast<unsigned long>(&copy) = 9;
  EXPECT_EQ(*AnyCast<unsigned long>(&ul), 5u) << "copies are deep";
}

TEST(ExceptionTest, StackTraceWithoutFrames) {
  const BadCast e("X", "Y");
  EXPECT_STREQ(e.GetStackTrace().CStr(), "\nFailed to cast to <X> from <Y>.\nStack is not found.");
  EXPECT_STREQ(Exception().Message().CStr(), "An Exception has been occurred");
  Exception copy;
  copy = e;
  // Assigning an exception to itself must keep its message.
  copy = copy;
  EXPECT_STREQ(copy.Message().CStr(), "Failed to cast to <X> from <Y>.");

  testing::internal::CaptureStdout();
  e.PrintStackTrace();
  // The trace text begins with a newline, which puts the message on its own line after the log
  // prefix.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR][core][PrintStackTrace:67] An exception has been occurred as follows:\n"
            "Failed to cast to <X> from <Y>.\nStack is not found.\n");
}

TEST(DictTest, GetSetUpdateAndKeys) {
  Dict dict;
  EXPECT_TRUE(dict.Get("missing").IsEmpty());
  EXPECT_EQ(dict.Size(), 0u);
  // Unlike Get, which left the size at 0 above, [] inserts a missing key.
  dict["inserted"];
  EXPECT_TRUE(dict.HasKey("inserted"));
  // A key may hold an empty Any. Get then looks the same as for a missing key, so HasKey is what
  // tells them apart.
  dict.Set("empty", Any());
  EXPECT_TRUE(dict.HasKey("empty"));
  dict.Remove("empty");
  dict.Remove("inserted");
  EXPECT_TRUE(dict.IsEmpty());

  Dict from;
  from.Set("a", Any(1));
  from.Set("b", Any(2));
  Dict into;
  into.Set("b", Any(9));
  into.Set("c", Any(3));
  // Entries of from win: b changes from 9 to 2, a is added, and c, which from does not have,
  // stays.
  into.Update(from);
  Any a = into.Get("a"), b = into.Get("b"), c = into.Get("c");
  EXPECT_EQ(*AnyCast<int>(&a), 1);
  EXPECT_EQ(*AnyCast<int>(&b), 2);
  EXPECT_EQ(*AnyCast<int>(&c), 3);

  Dict copy(into);
  copy["a"] = Any(7);
  a = into.Get("a");
  EXPECT_EQ(*AnyCast<int>(&a), 1) << "copies are deep";
  copy = copy;
  EXPECT_EQ(copy.Size(), 3u);

  Dict many;
  // Inserts in descending order, so ascending keys cannot be left over from insertion. The zero
  // padding makes text order match number order.
  for (int i = 19; i >= 0; --i) many.Set(String(Form("k%02d", i).c_str()), Any(i));
  const Vector<String> keys = many.Keys();
  ASSERT_EQ(keys.Size(), 20u);
  EXPECT_GE(keys.Capacity(), 20u);
  for (uint64_t i = 1; i < keys.Size(); ++i) EXPECT_TRUE(keys[i - 1] < keys[i]);
  testing::internal::CaptureStdout();
  // Index 20 is one past the last key; the access logs first and then throws.
  EXPECT_THROW(keys[20], std::out_of_range);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR][core][At:76] pos < Size() is false.\n");
}

}  // namespace
}  // namespace halvex
