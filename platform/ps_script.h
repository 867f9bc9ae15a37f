#pragma once
// Reading the data our generated PowerShell scripts carry: literals and the
// variables they are assigned to, read exactly as PowerShell reads them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenvald {

// The text without a leading UTF-8 byte-order mark.
std::string_view without_bom(std::string_view text);

// The length in bytes of the single quote character at `pos` (' or one of
// U+2018 to U+201B, all of which PowerShell takes as a single quote); 0 when
// there is none.
std::size_t single_quote_length(std::string_view text, std::size_t pos);

// Reads the single-quoted literal whose opening quote is at `pos`: inside it
// two quote characters in a row stand for the second one, and nothing else is
// special. On success stores the value, moves `pos` past the closing quote and
// returns true; false when there is no literal at `pos` or it is not closed.
bool read_single_quoted(std::string_view text, std::size_t& pos, std::string& value);

// The value of the first `$name = 'literal'` in the script (the name compared
// without regard to case, as PowerShell does; text inside strings and
// comments does not count). nullopt when there is no such assignment; raises
// when the assignment's value is not one literal.
std::optional<std::string> find_string_assignment(std::string_view script, std::string_view name);

// Likewise for `$name = @('a', 'b')`; `@()` is an empty list.
std::optional<std::vector<std::string>> find_string_list_assignment(std::string_view script,
                                                                    std::string_view name);

// True when the script's first statement sets [Console]::OutputEncoding to
// UTF-8 without a byte-order mark (a UTF8Encoding made with $false); any
// other start leaves the output in the console's code page.
bool first_statement_sets_utf8_output(std::string_view script);

// The 1-based line on which `needle` first occurs; 0 when it does not.
int script_line_of(std::string_view script, std::string_view needle);

}  // namespace brenvald
