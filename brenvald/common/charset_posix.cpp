/*
 * Converts text with iconv through a fixed buffer, looping until the whole input is used up and
 * putting the replacement wherever iconv stops at a character.
 */
#include "brenvald/common/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "brenvald/common/error.h"

namespace brenvald {

std::string convert_charset(std::string_view text, const char* from, const char* to,
                            std::string_view replacement) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw Error(ErrorCode::General, std::string("No conversion from ") + from + " to " + to);
    const bool utf8_input = std::strcmp(from, "UTF-8") == 0;
    std::string out;
    char* in = const_cast<char*>(text.data());
    std::size_t left = text.size();
    char buf[4096];
    while (left > 0) {
        char* o = buf;
        std::size_t room = sizeof buf;
        std::size_t r = iconv(cd, &in, &left, &o, &room);
        out.append(buf, static_cast<std::size_t>(o - buf));
        // A full buffer (E2BIG) only means another round; any other failure, a sequence cut off at
        // the end included, must consume input here or the loop would never end.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out.append(replacement);
            std::size_t n = 1;
            // Skips the continuation octets: D7 90 gives n = 2, so one replacement.
            while (utf8_input && n < left && (static_cast<unsigned char>(in[n]) & 0xC0) == 0x80)
                ++n;
            in += n;
            left -= n;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace brenvald
