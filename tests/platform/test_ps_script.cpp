// Reading the engine's generated scripts as PowerShell would: single-quoted
// literals and the assignments the stand-in looks for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ps_script.h"

using namespace brenvald;

// ---- Single-quoted literals ----------------------------------------------

TEST(SingleQuotedLiteral, ReadsAsPowerShellDoes) {
    // When ok is false, value and rest are not looked at.
    struct Case {
        const char* name;
        std::string input;  // starts at the opening quote
        bool ok;
        std::string value;
        std::string rest;  // what follows the closing quote
    };
    // A quote is doubled by any two of the quote characters, and the second is the one kept. In
    // the mixed case the curly and straight pair after "a" gives the straight quote, the next pair
    // gives the curly one, and the quote after "c" closes the literal with "!" left over.
    const Case cases[] = {
        {"plain", "'abc' + x", true, "abc", " + x"},
        {"empty", "''", true, "", ""},
        {"doubled quote", "'it''s'", true, "it's", ""},
        {"only a quote", "''''", true, "'", ""},
        {"typographic delimiters", "\u2018abc\u2019;", true, "abc", ";"},
        {"low and reversed delimiters", "\u201Aabc\u201B", true, "abc", ""},
        {"mixed doubling keeps the second", "'a\u2019'b'\u2018c'!", true, "a'b\u2018c", "!"},
        {"no other escapes", "'$env:HOME `n \"x\" $(1) \\'", true, "$env:HOME `n \"x\" $(1) \\",
         ""},
        {"non-ASCII", "'/tmp/\u05E9\u05DC\u05D5\u05DD na\u00EFve \u65E5\u672C.pdf'", true,
         "/tmp/\u05E9\u05DC\u05D5\u05DD na\u00EFve \u65E5\u672C.pdf", ""},
        // Same first two UTF-8 octets as the quotes, but not quotes.
        {"em dash and double curly quotes", "'\u2014\u201C\u201D'", true, "\u2014\u201C\u201D", ""},
        {"unterminated", "'abc", false, "", ""},
        {"unterminated after a doubled quote", "'it''", false, "", ""},
        {"not a literal", "abc'", false, "", ""},
        {"double quotes are not single", "\"abc\"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t pos = 0;
        // Starts with other text, so the case of the empty literal shows that the reader clears
        // what was there and does not add to it.
        std::string value = "untouched";
        ASSERT_EQ(read_single_quoted(c.input, pos, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            // pos must lie just past the closing quote. A typographic quote takes three octets in
            // UTF-8, so moving on by one would leave part of it in the rest.
            EXPECT_EQ(c.input.substr(pos), c.rest);
        } else {
            // A failed read leaves pos where it was, so the caller can try something else at the
            // same place.
            EXPECT_EQ(pos, 0u);
        }
    }
}

TEST(ScriptAssignments, FindsTheListAndTheStringBeingAssigned) {
    // Text that looks like an assignment stands in a line comment, a block comment and a
    // double-quoted string before the real ones. A plain text search would stop at the first of
    // these.
    const std::string script =
        "\xEF\xBB\xBF# $thumbprint = 'in a comment'\n"
        "<# $filePaths = @('in a block comment') #>\n"
        "Write-Host \"$thumbprint = 'in a double-quoted string'\"\n"
        "$FILEPATHS = @( '/a/$thumbprint = ''x''' ,\n   \u2018/b\u2019 )\n"
        "$thumbprint = 'ab12'  # trailing comment\n"
        "$thumbprint = 'second assignment'\n"
        "$x = $thumbprint\n";
    std::string_view text = without_bom(script);
    EXPECT_EQ(text.substr(0, 1), "#");
    // The name is found without regard to case, the list may run over lines, and the doubled
    // quotes inside an entry come back single. The "$thumbprint =" inside that entry is text and
    // not an assignment.
    EXPECT_EQ(find_string_list_assignment(text, "filePaths"),
              (std::vector<std::string>{"/a/$thumbprint = 'x'", "/b"}));
    // The first real assignment counts; the later one and the use of the variable on the
    // right-hand side are passed over.
    EXPECT_EQ(find_string_assignment(text, "thumbprint"), "ab12");
    // A name that is not assigned gives no value. That differs from one that is assigned something
    // unreadable, which raises, as the next test shows.
    EXPECT_EQ(find_string_assignment(text, "missing"), std::nullopt);
    EXPECT_EQ(without_bom("no mark"), "no mark");
}

TEST(ScriptAssignments, ListForms) {
    struct Case {
        std::string script;
        std::optional<std::vector<std::string>> expected;  // nullopt: raises
    };
    // The reader takes a literal list of single-quoted strings and nothing else. An empty list is
    // valid, while a missing comma, a trailing comma, an open bracket or an expression after the
    // list raises, so that half a list is not taken for the whole.
    const Case cases[] = {
        {"$filePaths = @()\n", std::vector<std::string>{}},
        {"$filePaths=@(  \n )", std::vector<std::string>{}},
        {"$filePaths = @('one')", std::vector<std::string>{"one"}},
        {"$filePaths = @('a','b' , 'c');", std::vector<std::string>{"a", "b", "c"}},
        {"$filePaths = @('a' 'b')", std::nullopt},
        {"$filePaths = @('a',)", std::nullopt},
        {"$filePaths = @('a'", std::nullopt},
        {"$filePaths = @(\"a\")", std::nullopt},
        {"$filePaths = 'a'", std::nullopt},
        {"$filePaths = @('a') + @('b')", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        if (c.expected)
            EXPECT_EQ(find_string_list_assignment(c.script, "filePaths"), c.expected);
        else
            EXPECT_THROW(find_string_list_assignment(c.script, "filePaths"), std::runtime_error);
    }
    // The same strictness for one string: 'a' + 'b' must not be read as "a".
    for (const char* bad : {"$thumbprint = \"AB\"", "$thumbprint = 'a' + 'b'",
                            "$thumbprint = ", "$thumbprint = 'open"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(find_string_assignment(bad, "thumbprint"), std::runtime_error);
    }
}

TEST(ScriptAssignments, LineOfAStatement) {
    EXPECT_EQ(script_line_of("a\nb\n  ReadAllBytes(x)\nReadAllBytes", "ReadAllBytes"), 3);
    EXPECT_EQ(script_line_of("ReadAllBytes", "ReadAllBytes"), 1);
    EXPECT_EQ(script_line_of("nothing", "ReadAllBytes"), 0);
}
