#pragma once
// The Hebrew reasons the window gives for a failed document, chosen by the
// engine's error code (never by its English text).

#include <QString>
#include <map>

#include "brenvald/common/error.h"

namespace brenvald {

// With a wrong PIN, the tries left when the card said (`pin_tries_left` >= 0).
QString failure_reason(ErrorCode code, int pin_tries_left = -1);

// One line per distinct reason, in the order of the codes, each with the
// number of documents it hit: "קוד PIN שגוי: 3 מסמכים", "...: מסמך אחד".
QString failure_summary(const std::map<ErrorCode, int>& counts, int pin_tries_left = -1);

// "מסמך אחד" for one, "{n} מסמכים" otherwise.
QString documents_count_text(int count);

}  // namespace brenvald
