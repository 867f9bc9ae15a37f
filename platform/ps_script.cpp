#include "platform/ps_script.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "brenvald/common/text.h"

namespace brenvald {

namespace {

// U+201C to U+201E, which PowerShell takes as double quotes, like ".
std::size_t double_quote_length(std::string_view t, std::size_t pos) {
    if (pos >= t.size()) return 0;
    if (t[pos] == '"') return 1;
    if (pos + 2 < t.size() && static_cast<unsigned char>(t[pos]) == 0xE2 &&
        static_cast<unsigned char>(t[pos + 1]) == 0x80) {
        // These quotes take three bytes in UTF-8: U+201C is E2 80 9C, so the third byte alone
        // tells them apart.
        unsigned char c = static_cast<unsigned char>(t[pos + 2]);
        if (c >= 0x9C && c <= 0x9E) return 3;
    }
    return 0;
}

// Leaves out line breaks, because a line break ends a statement; is_space adds them for places
// where a value may continue on the next line.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}
bool is_space(char c) {
    return is_blank(c) || c == '\r' || c == '\n';
}

// The colon keeps a scoped name such as $script:x in one piece, so it does not match a search for
// x. The cast matters because isalnum is undefined for negative char values.
bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '?' || c == ':';
}

bool same_name(std::string_view a, std::string_view b) {
    return equal_ignoring_ascii_case(a, b);
}

void skip_spaces(std::string_view t, std::size_t& pos) {
    while (pos < t.size() && is_space(t[pos])) ++pos;
}

// Expects an opening quote at `pos` and returns the offset just past the closing one.
std::size_t skip_double_quoted(std::string_view t, std::size_t pos) {
    pos += double_quote_length(t, pos);
    while (pos < t.size()) {
        if (t[pos] == '`') {
            // A backtick escapes the next character, so an escaped quote does not close the
            // string. This may step past the end, which the loop condition catches.
            pos += 2;
            continue;
        }
        if (std::size_t q = double_quote_length(t, pos)) {
            pos += q;
            // Two quotes in a row stand for one inside the string, so "a""b" is skipped as a
            // single string.
            if (std::size_t q2 = double_quote_length(t, pos)) {
                pos += q2;
                continue;
            }
            return pos;
        }
        ++pos;
    }
    throw std::runtime_error("The script has a string that is not closed");
}

// Where the value of the first assignment to $name begins; npos when there is none.
std::size_t find_assignment(std::string_view t, std::string_view name) {
    std::size_t pos = 0;
    while (pos < t.size()) {
        // The value read here is thrown away; the call serves to move `pos` past the literal, so
        // that a $name inside it is not found.
        if (single_quote_length(t, pos)) {
            std::string ignored;
            if (!read_single_quoted(t, pos, ignored))
                throw std::runtime_error("The script has a string that is not closed");
            continue;
        }
        if (double_quote_length(t, pos)) {
            pos = skip_double_quoted(t, pos);
            continue;
        }
        // Without this branch the # after < would pass for a line comment, and the later lines of
        // the block would be searched as code.
        if (t.compare(pos, 2, "<#") == 0) {
            std::size_t end = t.find("#>", pos + 2);
            pos = end == std::string_view::npos ? t.size() : end + 2;
            continue;
        }
        if (t[pos] == '#') {
            std::size_t end = t.find('\n', pos);
            pos = end == std::string_view::npos ? t.size() : end;
            continue;
        }
        if (t[pos] == '`') {
            pos += 2;
            continue;
        }
        if (t[pos] == '$') {
            // The whole name is taken before comparing, so a search for x does not stop at $xy.
            std::size_t start = ++pos;
            while (pos < t.size() && is_name_char(t[pos])) ++pos;
            if (!same_name(t.substr(start, pos - start), name)) continue;
            std::size_t after = pos;
            while (after < t.size() && is_blank(t[after])) ++after;
            // A second = rules the match out, and so does an operator such as +=, since its +
            // comes first. For "$a = 'x'" the = is at 3 and the result is 4.
            if (after < t.size() && t[after] == '=' &&
                (after + 1 == t.size() || t[after + 1] != '='))
                return after + 1;
            continue;
        }
        ++pos;
    }
    return std::string_view::npos;
}

// Moves `pos` past the literal on success; a double-quoted value, a number or an expression
// raises, with the variable named in the message.
std::string literal_at(std::string_view t, std::size_t& pos, std::string_view name) {
    std::string value;
    if (!read_single_quoted(t, pos, value))
        throw std::runtime_error("$" + std::string(name) +
                                 " is not assigned a single-quoted string");
    return value;
}

// Nothing but blanks and an optional comment up to the end of the statement.
void expect_statement_end(std::string_view t, std::size_t pos, std::string_view name) {
    while (pos < t.size() && is_blank(t[pos])) ++pos;
    // Refuses values such as 'a' + 'b', where returning just the first literal would give the
    // caller part of the value.
    if (pos == t.size() || t[pos] == '\r' || t[pos] == '\n' || t[pos] == ';' || t[pos] == '#')
        return;
    throw std::runtime_error("Unexpected text after the value of $" + std::string(name));
}

}  // namespace

std::string_view without_bom(std::string_view text) {
    // The result is a view into the caller's text, so it must not outlive it. Text shorter than
    // three bytes is returned unchanged.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

std::size_t single_quote_length(std::string_view t, std::size_t pos) {
    if (pos >= t.size()) return 0;
    if (t[pos] == '\'') return 1;
    if (pos + 2 < t.size() && static_cast<unsigned char>(t[pos]) == 0xE2 &&
        static_cast<unsigned char>(t[pos + 1]) == 0x80) {
        unsigned char c = static_cast<unsigned char>(t[pos + 2]);
        if (c >= 0x98 && c <= 0x9B) return 3;
    }
    return 0;
}

bool read_single_quoted(std::string_view t, std::size_t& pos, std::string& value) {
    // Works on a copy of the offset and a local string, so `pos` and `value` stay untouched on
    // failure.
    std::size_t p = pos;
    std::size_t q = single_quote_length(t, p);
    if (!q) return false;
    p += q;
    std::string out;
    while (p < t.size()) {
        if (std::size_t q1 = single_quote_length(t, p)) {
            std::size_t q2 = single_quote_length(t, p + q1);
            if (!q2) {
                value = std::move(out);
                pos = p + q1;
                return true;
            }
            // Keeps the second quote's own bytes: 'it''s' gives it's, and a curly second quote
            // stays curly.
            out.append(t.substr(p + q1, q2));
            p += q1 + q2;
            continue;
        }
        out.push_back(t[p++]);
    }
    return false;
}

std::optional<std::string> find_string_assignment(std::string_view script, std::string_view name) {
    std::size_t pos = find_assignment(script, name);
    if (pos == std::string_view::npos) return std::nullopt;
    skip_spaces(script, pos);
    std::string value = literal_at(script, pos, name);
    expect_statement_end(script, pos, name);
    return value;
}

std::optional<std::vector<std::string>> find_string_list_assignment(std::string_view script,
                                                                    std::string_view name) {
    std::size_t pos = find_assignment(script, name);
    if (pos == std::string_view::npos) return std::nullopt;
    skip_spaces(script, pos);
    // An offset at the very end is allowed here: it compares an empty piece, which differs, and
    // raises.
    if (script.compare(pos, 2, "@(") != 0)
        throw std::runtime_error("$" + std::string(name) + " is not assigned a list @(...)");
    pos += 2;
    std::vector<std::string> items;
    skip_spaces(script, pos);
    if (pos < script.size() && script[pos] == ')') {
        expect_statement_end(script, pos + 1, name);
        return items;
    }
    while (true) {
        // Each pass must find a literal, so a trailing comma as in @('a',) raises, as do items
        // parted by line breaks alone.
        skip_spaces(script, pos);
        items.push_back(literal_at(script, pos, name));
        skip_spaces(script, pos);
        if (pos < script.size() && script[pos] == ',') {
            ++pos;
            continue;
        }
        if (pos < script.size() && script[pos] == ')') break;
        throw std::runtime_error("The list assigned to $" + std::string(name) +
                                 " is not a comma-separated list of strings");
    }
    expect_statement_end(script, pos + 1, name);
    return items;
}

bool first_statement_sets_utf8_output(std::string_view script) {
    std::string_view t = without_bom(script);
    std::size_t pos = 0;
    while (pos < t.size()) {
        if (is_space(t[pos])) {
            ++pos;
        } else if (t.compare(pos, 2, "<#") == 0) {
            std::size_t end = t.find("#>", pos + 2);
            if (end == std::string_view::npos) return false;
            pos = end + 2;
        } else if (t[pos] == '#') {
            pos = std::min(t.find('\n', pos), t.size());
        } else {
            break;
        }
    }
    std::size_t end = std::min(t.find_first_of(";#\r\n", pos), t.size());
    // Compared without blanks and case, as PowerShell reads these names.
    std::string statement;
    for (char c : t.substr(pos, end - pos))
        if (!is_blank(c))
            statement.push_back(ascii_lower(c));
    for (const char* console : {"[console]", "[system.console]"}) {
        for (const char* ns : {"system.text.", "text."}) {
            const std::string type = std::string(ns) + "utf8encoding";
            for (const std::string& value :
                 {"new-object" + type + "($false)", "new-object" + type + "$false",
                  "new-object-typename" + type + "-argumentlist$false",
                  "[" + type + "]::new($false)"}) {
                const std::string lhs = std::string(console) + "::outputencoding=";
                if (statement == lhs + value || statement == lhs + "(" + value + ")") return true;
            }
        }
    }
    return false;
}

int script_line_of(std::string_view script, std::string_view needle) {
    std::size_t at = script.find(needle);
    if (at == std::string_view::npos) return 0;
    int line = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (script[i] == '\n') ++line;
    }
    return line;
}

}  // namespace brenvald
