// NimoString on the firmware heap of a freshly reset simulated chip.
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "nimo/core/memmgr.h"
#include "nimo/core/string.h"

namespace {

// Builds the copy from the size and not up to the terminator, so NUL bytes inside the string are
// kept and can be compared.
std::string text_of(const NimoString* s) { return std::string(nimo_string_get_cstr(s), nimo_string_size(s)); }

// Runs `change` on a string holding `initial`, and gives the result.
std::string changed(const char* initial, const std::function<void(NimoString*)>& change) {
    // Lives outside the simulated run, so the text can still be compared after the string was
    // freed and the run has ended.
    std::string result;
    core_test::run([&] {
        NimoString* s = nimo_string_alloc_set_str(initial);
        change(s);
        result = text_of(s);
        // Checked after each change: the byte just past the size must be the terminator, or the C
        // text would run on beyond the contents.
        EXPECT_EQ(nimo_string_get_cstr(s)[nimo_string_size(s)], '\0');
        nimo_string_free(s);
    });
    return result;
}

// A string that was never given a text must still hand out a terminated "" and not a null pointer,
// so callers can pass it on directly.
TEST(NimoString, StartsEmpty) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc();
        EXPECT_TRUE(nimo_string_empty(s));
        EXPECT_EQ(nimo_string_size(s), 0u);
        EXPECT_STREQ(nimo_string_get_cstr(s), "");
        nimo_string_free(s);
    });
}

// The original is overwritten after copying. If the two shared storage, the copy would now show
// "short" or point at released memory.
TEST(NimoString, CopiesAreIndependent) {
    core_test::run([] {
        NimoString* original = nimo_string_alloc_set_str("a longer text on the heap");
        NimoString* copy = nimo_string_alloc_set(original);
        nimo_string_set_str(original, "short");
        EXPECT_EQ(text_of(copy), "a longer text on the heap");
        EXPECT_EQ(text_of(original), "short");
        nimo_string_free(original);
        nimo_string_free(copy);
    });
}

// Measures the storage by the fall in free heap. `object` is the cost of an empty string; the one
// with 6 characters must cost exactly the same, so its text and terminator sit inside the object.
// With 7 characters a separate block is needed, and the total exceeds three objects.
TEST(NimoString, ShortTextsNeedNoHeapBeyondTheObject) {
    core_test::run([] {
        size_t before = memmgr_get_free_heap();
        NimoString* empty = nimo_string_alloc();
        size_t object = before - memmgr_get_free_heap();
        NimoString* six = nimo_string_alloc_set_str("123456");
        EXPECT_EQ(before - memmgr_get_free_heap(), 2 * object);
        NimoString* seven = nimo_string_alloc_set_str("1234567");
        EXPECT_GT(before - memmgr_get_free_heap(), 3 * object);
        nimo_string_free(empty);
        nimo_string_free(six);
        nimo_string_free(seven);
        // Back at the starting value, so the freeing released the separate text block of `seven`
        // as well as the objects.
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

// Reset must give the memory back and not merely set the size to 0. The baseline is taken with the
// empty object already allocated, so equality means that nothing but the object is left.
TEST(NimoString, ResetReleasesTheHeapStorage) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc();
        size_t with_empty = memmgr_get_free_heap();
        nimo_string_set_str(s, "long enough to leave the object");
        nimo_string_reset(s);
        EXPECT_TRUE(nimo_string_empty(s));
        EXPECT_EQ(memmgr_get_free_heap(), with_empty);
        nimo_string_free(s);
    });
}

// Six characters are the most that fit inside the object, so the first push already moves the text
// to the heap. The 20 pushes from 'g' to 'z' then take it to 26 characters, and the earlier ones
// must survive the growth.
TEST(NimoString, GrowingKeepsTheContents) {
    EXPECT_EQ(changed("abcdef",
                      [](NimoString* s) {
                          for(char c = 'g'; c <= 'z'; c++) nimo_string_push_back(s, c);
                      }),
              "abcdefghijklmnopqrstuvwxyz");
}

// The size is counted, not found by looking for a terminator: 'a', NUL and 'b' make 3, and index 2
// is still reachable.
TEST(NimoString, HoldsAnyByteIncludingNul) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc_set_str("a");
        nimo_string_push_back(s, '\0');
        nimo_string_push_back(s, 'b');
        EXPECT_EQ(nimo_string_size(s), 3u);
        EXPECT_EQ(nimo_string_get_char(s, 2), 'b');
        NimoString* prefix = nimo_string_alloc_set_str("a");
        EXPECT_FALSE(nimo_string_equal(s, prefix));  // same text up to the NUL, not the same bytes
        EXPECT_EQ(nimo_string_cmp(s, prefix), 0);    // compares the terminated texts
        nimo_string_free(s);
        nimo_string_free(prefix);
    });
}

// A move replaces the destination's contents and uses up the source. It is tried once with a text
// on the heap and once with "tiny", which is short enough to live inside the source object and so
// has to be copied out before that object goes.
TEST(NimoString, MoveHandsOverTheContents) {
    core_test::run([] {
        size_t before = memmgr_get_free_heap();
        NimoString* dst = nimo_string_alloc_set_str("old contents, released by the move");
        NimoString* src = nimo_string_alloc_set_str("new contents that live on the heap");
        nimo_string_move(dst, src);
        EXPECT_EQ(text_of(dst), "new contents that live on the heap");
        NimoString* inline_src = nimo_string_alloc_set_str("tiny");
        nimo_string_move(dst, inline_src);
        EXPECT_EQ(text_of(dst), "tiny");
        // Only `dst` is freed, because the moves already released both source objects; freeing
        // those again would be a double free. The heap check below would notice a source or an old
        // text left behind.
        nimo_string_free(dst);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

// One row of the table: `change` runs on a string holding `initial` and must leave `expected`. The
// expected text is a C string, so results with a NUL inside need a test of their own.
struct Change {
    const char* name;
    const char* initial;
    std::function<void(NimoString*)> change;
    const char* expected;
};

void PrintTo(const Change& change, std::ostream* os) { *os << change.name; }

// Two groups need care. Some rows pass the string its own text, so the source may move while the
// string grows: replacing the one character at 2 in "abcdefgh" by the whole text gives "ab" +
// "abcdefgh" + "defgh". The cutting rows clip lengths that are too large. The number for right is
// a start index and not a count: right(2) of "abcdef" drops two characters and leaves "cdef".
const Change kChanges[] = {
    {"set", "old", [](NimoString* s) { nimo_string_set_str(s, "a new and longer text"); }, "a new and longer text"},
    {"set_empty", "old text that was long", [](NimoString* s) { nimo_string_set_str(s, ""); }, ""},
    {"cat", "abc", [](NimoString* s) { nimo_string_cat_str(s, "defghij"); }, "abcdefghij"},
    {"set_n_middle", "unused", [](NimoString* s) {
         NimoString* src = nimo_string_alloc_set_str("0123456789");
         // The arguments are offset, then length: three characters from index 2.
         nimo_string_set_n(s, src, 2, 3);
         // The source goes before the result is read, so `s` must hold a copy of its own.
         nimo_string_free(src);
     }, "234"},
    {"set_n_clipped", "unused", [](NimoString* s) {
         NimoString* src = nimo_string_alloc_set_str("0123456789");
         // Only 3 characters remain from index 7, so a length of 100 is clipped to "789".
         nimo_string_set_n(s, src, 7, 100);
         nimo_string_free(src);
     }, "789"},
    {"set_n_at_end", "unused", [](NimoString* s) {
         NimoString* src = nimo_string_alloc_set_str("0123456789");
         // An offset equal to the size of 10 is still valid and gives an empty text; only an
         // offset beyond it is a misuse.
         nimo_string_set_n(s, src, 10, 5);
         nimo_string_free(src);
     }, ""},
    {"replace_shorter", "hello world", [](NimoString* s) { nimo_string_replace_at(s, 0, 5, "hi"); }, "hi world"},
    {"replace_longer", "hello world", [](NimoString* s) { nimo_string_replace_at(s, 6, 5, "everybody"); },
     "hello everybody"},
    {"replace_insert_at_end", "abc", [](NimoString* s) { nimo_string_replace_at(s, 3, 0, "def"); }, "abcdef"},
    {"replace_delete", "abcdef", [](NimoString* s) { nimo_string_replace_at(s, 1, 4, ""); }, "af"},
    // Texts taken from the string itself survive the string's growth.
    {"cat_itself", "abcdef", [](NimoString* s) { nimo_string_cat(s, s); }, "abcdefabcdef"},
    {"cat_own_tail", "abcdef", [](NimoString* s) { nimo_string_cat_str(s, nimo_string_get_cstr(s) + 3); }, "abcdefdef"},
    {"set_n_itself", "0123456789", [](NimoString* s) { nimo_string_set_n(s, s, 3, 4); }, "3456"},
    {"replace_with_itself", "abcdefgh", [](NimoString* s) { nimo_string_replace_at(s, 2, 1, nimo_string_get_cstr(s)); },
     "ababcdefghdefgh"},
    {"set_own_tail", "0123456789", [](NimoString* s) { nimo_string_set_str(s, nimo_string_get_cstr(s) + 4); },
     "456789"},
    // Cutting.
    {"left", "abcdef", [](NimoString* s) { nimo_string_left(s, 2); }, "ab"},
    {"left_past_end", "abcdef", [](NimoString* s) { nimo_string_left(s, 100); }, "abcdef"},
    {"right", "abcdef", [](NimoString* s) { nimo_string_right(s, 2); }, "cdef"},
    {"right_past_end", "abcdef", [](NimoString* s) { nimo_string_right(s, 100); }, ""},
    {"right_on_heap", "a text on the heap", [](NimoString* s) { nimo_string_right(s, 7); }, "on the heap"},
    {"mid", "abcdef", [](NimoString* s) { nimo_string_mid(s, 1, 3); }, "bcd"},
    {"mid_past_end", "abcdef", [](NimoString* s) { nimo_string_mid(s, 4, 10); }, "ef"},
    {"trim_both_ends", "\r\n  keep \r\n middle \n\r ", [](NimoString* s) { nimo_string_trim(s, " \r\n"); },
     "keep \r\n middle"},
    {"trim_all", " \r\n\r\n ", [](NimoString* s) { nimo_string_trim(s, " \r\n"); }, ""},
    {"trim_nothing", "text", [](NimoString* s) { nimo_string_trim(s, " "); }, "text"},
    {"trim_no_chars", " text ", [](NimoString* s) { nimo_string_trim(s, ""); }, " text "},
};

class NimoStringChange : public testing::TestWithParam<Change> {};

TEST_P(NimoStringChange, GivesTheExpectedText) {
    const Change& change = GetParam();
    EXPECT_EQ(changed(change.initial, change.change), change.expected);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(NimoString, NimoStringChange, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<Change>& info) { return info.param.name; });

// The string is a space, 'a' and a NUL. Trimming spaces removes the first and must stop at the
// NUL, which is not in the set. A lookup with strchr would also match the terminator of the set
// and wrongly strip it. The expected text needs its length of 2 spelled out, or it would end at
// the NUL.
TEST(NimoString, TrimmingAnEmbeddedNulNeedsItInTheSet) {
    EXPECT_EQ(changed(" a", [](NimoString* s) {
                  nimo_string_push_back(s, '\0');
                  nimo_string_trim(s, " ");
              }),
              std::string("a\0", 2));
}

// The words start at 0, 4, 8 and 12. A result counts from the beginning of the string and not from
// `start`: searching "two" from 5 gives 12. From 13 only "wo" is left, so nothing matches. A start
// equal to the size is allowed and finds nothing.
TEST(NimoString, SearchFindsTheFirstOccurrenceFromStart) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc_set_str("one two one two");
        EXPECT_EQ(nimo_string_search_str(s, "two", 0), 4u);
        EXPECT_EQ(nimo_string_search_str(s, "two", 5), 12u);
        EXPECT_EQ(nimo_string_search_str(s, "one", 1), 8u);
        EXPECT_EQ(nimo_string_search_str(s, "three", 0), NIMO_STRING_FAILURE);
        EXPECT_EQ(nimo_string_search_str(s, "two", 13), NIMO_STRING_FAILURE);
        EXPECT_EQ(nimo_string_search_str(s, "o", nimo_string_size(s)), NIMO_STRING_FAILURE);
        EXPECT_EQ(nimo_string_search_char(s, 'w', 0), 5u);
        EXPECT_EQ(nimo_string_search_char(s, 'w', 6), 13u);
        EXPECT_EQ(nimo_string_search_char(s, 'x', 0), NIMO_STRING_FAILURE);
        EXPECT_EQ(nimo_string_search_char(s, 'o', nimo_string_size(s)), NIMO_STRING_FAILURE);
        nimo_string_free(s);
    });
}

TEST(NimoString, ComparesBytewise) {
    core_test::run([] {
        NimoString* a = nimo_string_alloc_set_str("abc");
        NimoString* b = nimo_string_alloc_set_str("abd");
        // The last byte is 233, against 99 for 'c'. Read as a signed char it would be -23 and sort
        // before it, which is what this case rules out.
        NimoString* high = nimo_string_alloc_set_str("ab\xe9");
        EXPECT_LT(nimo_string_cmp(a, b), 0);
        EXPECT_GT(nimo_string_cmp(b, a), 0);
        EXPECT_GT(nimo_string_cmp(high, a), 0);  // bytes compare as unsigned
        EXPECT_EQ(nimo_string_cmp_str(a, "abc"), 0);
        // A text that is the beginning of another sorts before it.
        EXPECT_LT(nimo_string_cmp_str(a, "abcd"), 0);
        EXPECT_TRUE(nimo_string_equal(a, a));
        EXPECT_FALSE(nimo_string_equal(a, b));
        nimo_string_free(a);
        nimo_string_free(b);
        nimo_string_free(high);
    });
}

// An empty prefix matches, and a prefix longer than the string does not; the latter must be
// settled without reading past the shorter text.
TEST(NimoString, StartWith) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc_set_str("prefix and more");
        NimoString* prefix = nimo_string_alloc_set_str("prefix");
        NimoString* empty = nimo_string_alloc();
        EXPECT_TRUE(nimo_string_start_with(s, prefix));
        EXPECT_TRUE(nimo_string_start_with(s, empty));
        EXPECT_FALSE(nimo_string_start_with(prefix, s));
        nimo_string_free(s);
        nimo_string_free(prefix);
        nimo_string_free(empty);
    });
}

// The second string is built in two steps, so its way of growing differs from the first, but the
// hash may depend only on the contents. The third has the same length of 13 and differs in its
// last byte alone.
TEST(NimoString, EqualContentsHashEqually) {
    core_test::run([] {
        NimoString* a = nimo_string_alloc_set_str("some contents");
        NimoString* b = nimo_string_alloc();
        nimo_string_cat_str(b, "some ");
        nimo_string_cat_str(b, "contents");
        NimoString* c = nimo_string_alloc_set_str("some content!");
        EXPECT_EQ(nimo_string_hash(a), nimo_string_hash(b));
        EXPECT_NE(nimo_string_hash(a), nimo_string_hash(c));
        nimo_string_free(a);
        nimo_string_free(b);
        nimo_string_free(c);
    });
}

TEST(NimoString, PrintfOfALongResult) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc();
        // The width of 100 gives 99 zeros and a 7. The return value is the length without the
        // terminator, which sits at index 100.
        EXPECT_EQ(nimo_string_printf(s, "%0100d", 7), 100);
        EXPECT_EQ(nimo_string_size(s), 100u);
        EXPECT_EQ(nimo_string_get_cstr(s)[100], '\0');
        EXPECT_EQ(text_of(s), std::string(99, '0') + "7");
        EXPECT_EQ(nimo_string_printf(s, "%s=%d", "x", 1), 3);  // replaces the old text
        EXPECT_EQ(text_of(s), "x=1");
        nimo_string_free(s);
    });
}

// A failed format returns a negative number and the old text is gone too: the string ends up empty
// and terminated, not holding "abc " or "previous".
TEST(NimoString, PrintfWithABadFormatLeavesItEmpty) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc_set_str("previous");
        // volatile: the compiler must not check a format meant to be bad.
        const char* volatile bad = "abc %y";
        EXPECT_LT(nimo_string_printf(s, bad, 1), 0);
        EXPECT_TRUE(nimo_string_empty(s));
        EXPECT_STREQ(nimo_string_get_cstr(s), "");
        nimo_string_free(s);
    });
}

TEST(NimoString, CatPrintfAppends) {
    core_test::run([] {
        NimoString* s = nimo_string_alloc_set_str("abc");
        // The return value counts only what was added: 5 characters for "-005-" and 31 for the
        // text make 36, while the string now holds 39.
        EXPECT_EQ(nimo_string_cat_printf(s, "-%03d-%s", 5, "a text long enough for the heap"), 36);
        EXPECT_EQ(text_of(s), "abc-005-a text long enough for the heap");
        // The argument points into the string being extended, so it must be read before growth can
        // move or release that storage.
        EXPECT_EQ(nimo_string_cat_printf(s, "%.3s", nimo_string_get_cstr(s)), 3);  // its own text as argument
        EXPECT_EQ(text_of(s), "abc-005-a text long enough for the heapabc");
        const char* volatile bad = "%y";
        // Unlike printf, which empties the string on a bad format, a failed append leaves the
        // existing text as it was.
        EXPECT_LT(nimo_string_cat_printf(s, bad, 1), 0);
        EXPECT_EQ(text_of(s), "abc-005-a text long enough for the heapabc");
        nimo_string_free(s);
    });
}

// One forbidden call and the condition it violates. `message` is the text of the checked
// expression itself, so rewording a check in the string code means changing it here too.
struct Misuse {
    const char* name;
    std::function<void()> body;
    const char* message;
};

void PrintTo(const Misuse& misuse, std::ostream* os) { *os << misuse.name; }

// Most rows sit one step past the limit. Reading index 3 of "abc" fails although the terminator is
// there, while offsets and search starts fail only beyond the size. For replace, position 2 leaves
// one character, so a length of 2 is too much; comparing against size - pos, after pos itself was
// checked, keeps a huge length from overflowing a sum.
const Misuse kMisuses[] = {
    {"get_char_at_size", [] { nimo_string_get_char(nimo_string_alloc_set_str("abc"), 3); }, "index < s->size"},
    {"set_n_past_end", [] {
         NimoString* src = nimo_string_alloc_set_str("abc");
         nimo_string_set_n(nimo_string_alloc(), src, 4, 1);
     }, "offset <= src->size"},
    {"replace_past_end", [] { nimo_string_replace_at(nimo_string_alloc_set_str("abc"), 2, 2, "x"); },
     "pos <= s->size && len <= s->size - pos"},
    {"search_str_past_end", [] { nimo_string_search_str(nimo_string_alloc_set_str("abc"), "a", 4); },
     "start <= s->size"},
    {"search_char_past_end", [] { nimo_string_search_char(nimo_string_alloc(), 'a', 1); }, "start <= s->size"},
    {"null_string", [] { nimo_string_size(nullptr); }, "s != nullptr"},
    {"null_text", [] { nimo_string_set_str(nimo_string_alloc(), nullptr); }, "s != nullptr && text != nullptr"},
    {"move_onto_itself", [] {
         NimoString* s = nimo_string_alloc();
         // A move uses up its source, so moving a string onto itself would release the very object
         // that is to be kept.
         nimo_string_move(s, s);
     }, "dst != src"},
};

class NimoStringMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(NimoStringMisuse, CrashesWithTheViolatedCondition) {
    const Misuse& misuse = GetParam();
    // Compares the condition in the crash message, so a crash for another reason does not pass.
    EXPECT_EQ(core_test::crash_message(misuse.body), misuse.message);
}

INSTANTIATE_TEST_SUITE_P(NimoString, NimoStringMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) { return info.param.name; });

}  // namespace
