#pragma once
// Dotted versions as the service writes them ("1.0", "1.10", "2").

#include <string>

namespace brenvald {

// 1, 0 or -1. Pieces are whole numbers of any length; the shorter version is
// padded with zeros, so 1.0 equals 1.0.0. Throws std::runtime_error for an
// empty or non-numeric piece.
int compare_versions(const std::string& version1, const std::string& version2);

}  // namespace brenvald
