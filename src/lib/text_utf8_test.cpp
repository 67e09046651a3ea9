/*
 * Table tests for count_words and replace_invalid_utf8, with every repaired output also run
 * through is_valid_utf8.
 */
#include "lib/text_utf8.h"

#include <gtest/gtest.h>

namespace brivel {
namespace {

TEST(TextUtf8, CountWords) {
  struct Row {
    std::string text;
    size_t words;
  };
  // In the last row each invalid byte counts as a non-space character, so 0xFF and 0xFE around a
  // space make two words.
  for (const Row& row : std::vector<Row>{{"", 0},
                                         {" \t\n ", 0},
                                         {"one", 1},
                                         {"  one two\tthree\n", 3},
                                         {"a\u00a0b\u3000c\u2028d\u0085e", 5},
                                         {"no\u200bbreak", 1},  // zero-width space is not White_Space
                                         {"\xFF \xFE", 2}}) {
    EXPECT_EQ(count_words(row.text), row.words) << row.text;
  }
}

TEST(TextUtf8, ReplaceInvalidUtf8) {
  struct Row {
    std::string bytes;
    std::string expected;
  };
  // 0xC0 is never a lead byte and 0xAF alone is a stray continuation, so each becomes one U+FFFD;
  // the surrogate decodes in full, is refused, and its two trailing bytes are then refused one by
  // one, giving three.
  for (const Row& row : std::vector<Row>{{"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
                                         {"a\xFF" "b", "a\uFFFD" "b"},
                                         {"\xC3", "\uFFFD"},
                                         {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
                                         {"\xC0\xAF", "\uFFFD\uFFFD"}}) {
    const std::string out = replace_invalid_utf8(row.bytes);
    EXPECT_EQ(out, row.expected);
    EXPECT_TRUE(is_valid_utf8(out));
  }
}

}  // namespace
}  // namespace brivel
