#pragma once
// Texts as the right-to-left interface shows them. Latin runs inside Hebrew
// text ("ב-.signed", "(*.signed)", "2.9 KB") would be reordered by the
// bidirectional algorithm; Unicode directional isolates keep them as written.
// For display only: logs, files and the texts the program compares keep their
// exact form.

#include <QString>
#include <QStringList>
#include <string>

#include "brenvald/signing_core/signing_operations.h"

namespace brenvald {

// The kind of signature as the interface names it: "חתימה חדשה",
// "חתימה במקביל", "חתימה מעל".
QString signature_type_title(SignatureType type);

inline constexpr QChar kLeftToRightIsolate{0x2066};
inline constexpr QChar kFirstStrongIsolate{0x2068};
inline constexpr QChar kPopDirectionalIsolate{0x2069};
// Takes away the line break beside it; drawn as nothing.
inline constexpr QChar kWordJoiner{0x2060};

// The text as one left-to-right unit.
QString isolated_ltr(const QString& text);
// The text as one unit whose direction is that of its first strong letter
// (a file name, Hebrew or not).
QString isolated_by_first_letter(const QString& text);
// Running text: the Latin words of each stretch without Hebrew letters, with
// what is attached to them and a number just before them, become one
// left-to-right unit; a hyphen that joins them to the Hebrew word before and
// the full stop of a sentence that ends in them stay outside.
QString isolate_latin_runs(const QString& text);

// A file name, path or person's name put into a Hebrew text: one unit in the
// direction of its first strong letter. A distinguished name ("CN=..., O=...")
// is one left-to-right unit whatever its values' script, and each of its
// parts a unit inside it that a wrapped line never breaks.
QString shown_name(const QString& name);
QString shown_name(const std::string& name);
QString shown_dn(const std::string& dn);
// A distinguished name's parts ("CN=..., O=...") as written, each with its
// separator; a comma inside quotes or escaped, or not followed by "TYPE=",
// belongs to its value.
QStringList dn_parts(const QString& dn);
// The text without directional isolates and word joiners, and with plain
// spaces, for logs and files.
QString without_isolates(QString text);

// Dates as an Israeli reads them: day/month/year and a 24-hour clock, as one
// left-to-right unit. `shown_record_date` takes a certificate record's date
// ("1/3/2027 7:12:01 PM", as Windows writes local time) and gives the text
// unchanged when it is in another form; `shown_moment` seconds since 1970,
// in local time.
QString shown_record_date(const QString& text);
QString shown_moment(long long seconds_since_1970);

}  // namespace brenvald
