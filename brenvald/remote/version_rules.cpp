/*
 * Orders dotted versions as digit strings, so no piece is ever converted to an integer. Both texts
 * are split and checked first, then the first differing pair decides.
 */
#include "brenvald/remote/version_rules.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace brenvald {
namespace {

// Each piece without its leading zeros, so that numbers of any length compare
// by length first, then digit by digit.
std::vector<std::string> pieces_of(const std::string& v) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = v.find('.', start);
        std::string piece = v.substr(start, dot == std::string::npos ? dot : dot - start);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("invalid version '" + v + "'");
        // One digit is left at least: "007" loses two characters and becomes "7", while in "000"
        // no non-zero digit is found, so size - 1 limits the cut to two and "0" remains.
        piece.erase(0, std::min(piece.find_first_not_of('0'), piece.size() - 1));
        pieces.push_back(piece);
        if (dot == std::string::npos) break;
        // After a trailing dot this equals the length, where substr still gives an empty piece, so
        // "1." is rejected.
        start = dot + 1;
    }
    return pieces;
}

}  // namespace

int compare_versions(const std::string& version1, const std::string& version2) {
    std::vector<std::string> a = pieces_of(version1), b = pieces_of(version2);
    const std::size_t n = std::max(a.size(), b.size());
    a.resize(n, "0");
    b.resize(n, "0");
    for (std::size_t i = 0; i < n; ++i) {
        // Without leading zeros the longer piece is the larger: "10" beats "9", though as text it
        // sorts lower.
        if (a[i].size() != b[i].size()) return a[i].size() > b[i].size() ? 1 : -1;
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

}  // namespace brenvald
