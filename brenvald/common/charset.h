#pragma once
// Text from one character set to another (iconv's names: "UTF-8", "CP862"),
// for the console's code page off Windows.

#include <string>
#include <string_view>

namespace brenvald {

#ifndef _WIN32
// A character that does not convert becomes `replacement` (a whole UTF-8
// sequence of the input counts as one). Raises when iconv lacks either set.
std::string convert_charset(std::string_view text, const char* from, const char* to,
                            std::string_view replacement);
#endif

}  // namespace brenvald
