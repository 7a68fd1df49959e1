/*
 * Exercises the owning list template and the string helpers that SIP parsing builds on, checking
 * return codes as well as the contents left behind. The list tests build their input through
 * list_of and flatten the result through values, so an order check is a plain vector comparison.
 * The helper tests run tables of inputs or single calls, and several of them look at what a
 * failing call leaves in its output arguments. The last test sets the key of the process-wide
 * generator before it draws from it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/random.h"
#include "parser/sip_list.h"
#include "parser/sip_util.h"

namespace {

struct item {
    int value;
    explicit item(int v) : value(v) {}
};

std::vector<int> values(const sip_list<item> &list)
{
    std::vector<int> out;
    // For {1, 2} positions 0 and 1 are read and position 2 ends the loop, so the null that
    // sip_list_get returns out of range is not dereferenced.
    for (int pos = 0; !sip_list_eol(list, pos); pos++)
        out.push_back(sip_list_get(list, pos)->value);
    return out;
}

sip_list<item> list_of(std::initializer_list<int> vs)
{
    sip_list<item> list;
    // Position -1 appends, which keeps the order of the initializer.
    for (int v : vs)
        sip_list_add(list, std::make_unique<item>(v), -1);
    return list;
}

TEST(SipList, AddByPosition)
{
    sip_list<item> list;
    EXPECT_EQ(sip_list_add(list, std::make_unique<item>(1), 0), 1);
    EXPECT_EQ(values(list), (std::vector<int>{1}));

    sip_list<item> two = list_of({1, 2});
    // Position 5 lies past the end of a two-element list, which appends instead of failing. The
    // result is the new count.
    EXPECT_EQ(sip_list_add(two, std::make_unique<item>(9), 5), 3);
    EXPECT_EQ(values(two), (std::vector<int>{1, 2, 9}));

    sip_list<item> three = list_of({1, 2, 3});
    EXPECT_EQ(sip_list_add(three, std::make_unique<item>(9), 1), 4);
    EXPECT_EQ(values(three), (std::vector<int>{1, 9, 2, 3}));
    EXPECT_EQ(sip_list_add(three, std::make_unique<item>(0), 0), 5);
    EXPECT_EQ(values(three), (std::vector<int>{0, 1, 9, 2, 3}));
    EXPECT_EQ(sip_list_add(three, nullptr, 0), -1);
    EXPECT_EQ(sip_list_size(&three), 5);
}

TEST(SipList, RemoveGetAndBounds)
{
    sip_list<item> list = list_of({1, 2, 3});
    // Borrowed: the list still owns this element. It moves from position 2 to position 1 when the
    // front one goes, yet its address must not change.
    item *kept = sip_list_get(list, 2);
    EXPECT_EQ(sip_list_remove(list, 3), -1);
    EXPECT_EQ(sip_list_remove(list, -1), -1);
    EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(sip_list_get(list, -1), nullptr);
    EXPECT_EQ(sip_list_get(list, 3), nullptr);

    EXPECT_EQ(sip_list_remove(list, 0), 2);
    EXPECT_EQ(values(list), (std::vector<int>{2, 3}));
    // Elements stay where they are while others come and go.
    EXPECT_EQ(sip_list_get(list, 1), kept);

    // Taking hands ownership to the caller and closes the gap. One element is left, so a second
    // take at position 1 finds nothing.
    std::unique_ptr<item> taken = sip_list_take(list, 1);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->value, 3);
    EXPECT_EQ(sip_list_take(list, 1), nullptr);
    EXPECT_EQ(values(list), (std::vector<int>{2}));

    // A negative position does not count as the end, although sip_list_get returns null for it.
    EXPECT_EQ(sip_list_eol(list, -1), 0);
    EXPECT_EQ(sip_list_eol(list, 1), 1);
}

TEST(SipList, MissingListAndFree)
{
    const sip_list<item> *missing = nullptr;
    // A null list has size -1, unlike an empty one with 0, and is at its end from position 0 on.
    EXPECT_EQ(sip_list_size(missing), -1);
    EXPECT_NE(sip_list_eol(missing, 0), 0);
    sip_list_free_all<item>(nullptr);
    sip_list_free_with<item>(nullptr, [](std::unique_ptr<item>) { FAIL(); });

    sip_list<item> list = list_of({4, 5, 6});
    std::vector<int> seen;
    sip_list_free_with(&list, [&](std::unique_ptr<item> e) { seen.push_back(e->value); });
    EXPECT_EQ(seen, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(sip_list_size(list), 0);

    sip_list<item> other = list_of({1, 2});
    sip_list_free_all(&other);
    EXPECT_EQ(sip_list_size(other), 0);
    sip_list_add(other, std::make_unique<item>(7), -1);
    // Initialising a filled list empties it, here of the 7 just added.
    EXPECT_EQ(sip_list_init(other), 0);
    EXPECT_EQ(sip_list_size(other), 0);
}

TEST(SipUtil, Atoi)
{
    // Parsing skips leading blanks, takes a sign and stops at the first other character; text
    // without digits gives 0. Accepted values run from -2147483647 to 2147483646, and what lies
    // outside gives -1. 4294967301 is 2^32 + 5, which would pass as 5 if the sum wrapped in 32
    // bits.
    struct {
        const char *text;
        int want;
    } cases[] = {
        {"42abc", 42},      {"abc", 0},           {"", 0},
        {"  \t-17", -17},   {"+8", 8},            {"2147483646", 2147483646},
        {"2147483647", -1}, {"2147483648", -1},   {"99999999999999999999", -1},
        {"-2147483647", -2147483647},             {"-2147483648", -1},
        {"-9999999999", -1}, {"4294967301", -1},  {"007", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sip_atoi(c.text), c.want) << c.text;
    EXPECT_EQ(sip_atoi(static_cast<const char *>(nullptr)), -1);
    EXPECT_EQ(sip_atoi(std::optional<std::string>{}), -1);
    EXPECT_EQ(sip_atoi(std::optional<std::string>{"12"}), 12);
    EXPECT_EQ(sip_atoi(std::string_view("123456", 3)), 123);
}

TEST(SipUtil, Trim)
{
    std::string s = " \t a b \r\n";
    EXPECT_EQ(sip_trim(s), 0);
    EXPECT_EQ(s, "a b");
    std::string blanks = "   ";
    EXPECT_EQ(sip_trim(blanks), 0);
    EXPECT_EQ(blanks, "");
    char c_text[] = "\r\n x y\t";
    EXPECT_EQ(sip_trim(c_text), 0);
    EXPECT_STREQ(c_text, "x y");
    EXPECT_EQ(sip_trim(static_cast<char *>(nullptr)), -1);
    EXPECT_EQ(sip_trim_view("  v "), "v");
}

TEST(SipUtil, QuoteFindAndStrchrBefore)
{
    // The text is a\"b"c: the backslash at 1 escapes the quote at 2, so the first free quote is at
    // 4. In the next one the two backslashes pair up, and the quote at 3 counts.
    EXPECT_EQ(sip_quote_find("a\\\"b\"c"), 4u);
    EXPECT_EQ(sip_quote_find("a\\\\\"b"), 3u);
    EXPECT_EQ(sip_quote_find("\"x"), 0u);
    EXPECT_EQ(sip_quote_find("\\\"x"), SIP_NPOS);
    EXPECT_EQ(sip_quote_find("abc"), SIP_NPOS);

    // The third argument bounds the search: a comma before the semicolon hides it, while a comma
    // that does not occur leaves the whole text to search.
    EXPECT_EQ(sip_strchr_before("a;b,c", ';', ','), 1u);
    EXPECT_EQ(sip_strchr_before("a,b;c", ';', ','), SIP_NPOS);
    EXPECT_EQ(sip_strchr_before("ab;c", ';', ','), 2u);
    EXPECT_EQ(sip_strchr_before("ab;c", ';', '\0'), 2u);
    EXPECT_EQ(sip_strchr_before("abc", ';', ','), SIP_NPOS);
}

TEST(SipUtil, CopyUntil)
{
    std::string copy = "stale";
    std::string_view next;
    EXPECT_EQ(sip_copy_until(copy, "abc def", ' ', next), 0);
    EXPECT_EQ(copy, "abc");
    EXPECT_EQ(next, "def");

    // The separator comes first, a line break precedes it, it is missing, or there is no text.
    // Both outputs start as "stale" to show that a failure resets them.
    struct {
        const char *text;
    } failing[] = {{" abc"}, {"ab\r\ncd"}, {"abc"}, {""}};
    for (const auto &f : failing) {
        copy = "stale";
        next = "stale";
        EXPECT_EQ(sip_copy_until(copy, f.text, ' ', next), -1) << f.text;
        EXPECT_EQ(copy, "");
        EXPECT_EQ(next.data(), nullptr);
    }
    EXPECT_EQ(sip_copy_until(copy, "ab\ncd", '\n', next), 0);
    EXPECT_EQ(copy, "ab");
    // The explicit length keeps the NUL at index 2 inside the view, where it ends the scan before
    // the blank at 3.
    EXPECT_EQ(sip_copy_until(copy, std::string_view("ab\0 cd", 6), ' ', next), -1);
}

TEST(SipUtil, StrAppendGrows)
{
    // The string's size is its capacity and the returned position is the end of the text. 95 + 20
    // = 115 does not fit in 100, so the buffer grows, with a NUL after the text.
    std::string buf(100, 'x');
    int pos = sip_str_append(buf, 95, std::string(20, 'y'));
    EXPECT_EQ(pos, 115);
    EXPECT_EQ(buf.size(), 130u);
    EXPECT_EQ(buf.substr(0, 95), std::string(95, 'x'));
    EXPECT_EQ(buf.substr(95, 20), std::string(20, 'y'));
    EXPECT_EQ(buf[115], '\0');

    std::string fits(10, '\0');
    EXPECT_EQ(sip_str_append(fits, 0, "abc"), 3);
    EXPECT_EQ(sip_str_append(fits, 3, "de"), 5);
    EXPECT_EQ(fits.size(), 10u);
    EXPECT_EQ(std::string(fits.c_str()), "abcde");
    EXPECT_EQ(sip_str_append(fits, 11, "z"), -1);
}

TEST(SipUtil, CopiesAndCompares)
{
    char dest[6];
    // The filler makes the padding visible: after "ab" the other four of the six bytes must be
    // NUL. A limit of 5 needs 6 bytes of room.
    std::memset(dest, 'z', sizeof dest);
    EXPECT_EQ(sip_strncpy(dest, "ab", 5), dest);
    EXPECT_EQ(std::string(dest, 6), std::string("ab\0\0\0\0", 6));
    sip_strncpy(dest, "abcdefgh", 5);
    EXPECT_STREQ(dest, "abcde");
    EXPECT_EQ(sip_strncpy("abcdef", 3), "abc");
    EXPECT_EQ(sip_strncpy(std::string_view("a\0bc", 4), 3), "a");

    EXPECT_FALSE(sip_strdup(static_cast<const char *>(nullptr)));
    EXPECT_EQ(sip_strdup("x"), std::optional<std::string>("x"));

    std::string mixed = "InViTe";
    EXPECT_EQ(sip_tolower(mixed), 0);
    EXPECT_EQ(mixed, "invite");

    EXPECT_EQ(sip_strcasecmp("Call-ID", "call-id"), 0);
    EXPECT_LT(sip_strcasecmp("abc", "abd"), 0);
    EXPECT_GT(sip_strcasecmp("abcd", "ABC"), 0);
    EXPECT_EQ(sip_strncasecmp("z9hG4bKabc", "Z9HG4BK", 7), 0);
    EXPECT_NE(sip_strncasecmp("z9h", "Z9HG4BK", 7), 0);
}

// Branches, tags and Call-IDs come from the process's keyed generator, never
// from the C library's rand(), which the clock seeds.
TEST(SipUtil, RandomIsTheProcessGenerator)
{
    // Setting the key restarts the sequence, so the words below do not depend on what earlier
    // tests drew.
    random_set_key({});
    EXPECT_EQ(0xade0b876u, sip_random());  // the zero key's first words
    EXPECT_EQ(0x903df1a0u, sip_random());
}

} // namespace
