#pragma once
// The Hebrew reasons the window gives for a failed document, chosen by the
// engine's error code (never by its English text).

#include <QString>
#include <map>

#include "signing_core/error.h"

namespace brenvald {

QString failure_reason(ErrorCode code);

// One line per distinct reason, in the order of the codes, each with the
// number of documents it hit: "קוד PIN שגוי: 3 מסמכים", "...: מסמך אחד".
QString failure_summary(const std::map<ErrorCode, int>& counts);

// "מסמך אחד" for one, "{n} מסמכים" otherwise.
QString documents_count_text(int count);

}  // namespace brenvald
