#pragma once
// The engine's strings are UTF-8; the interface's are QString.

#include <QString>
#include <string>

namespace brenvald {

inline QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

}  // namespace brenvald
