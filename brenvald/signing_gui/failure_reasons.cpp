/*
 * Turns an engine error code into the Hebrew text shown to the user. A plain lookup gives the
 * fixed reason, failure_reason adds the remaining PIN tries where they apply, and failure_summary
 * builds one line per code from the counts of a whole run, using the same reason and count texts
 * as a single failure. Nothing here keeps state, so the result depends on the arguments alone.
 */
#include "brenvald/signing_gui/failure_reasons.h"

#include <QStringList>

namespace brenvald {
namespace {

// One case for every code, no default: a code added to ErrorCode without a
// reason here is a compiler warning (-Wswitch), never the general text.
const char* reason_text(ErrorCode code) {
    switch (code) {
        // General has no text of its own: it leaves the switch and reaches the fallback below, as
        // would a value outside the enumerators.
        case ErrorCode::General:
            break;
        case ErrorCode::WrongPin:
            return "קוד PIN שגוי";
        case ErrorCode::PinLocked:
            return "קוד ה-PIN של הכרטיס חסום";
        case ErrorCode::PinCancelled:
            return "הזנת קוד ה-PIN בוטלה";
        case ErrorCode::CardMissing:
            return "הכרטיס החכם לא נמצא או הוצא";
        case ErrorCode::KeyUnavailable:
            return "המפתח הפרטי של התעודה אינו זמין";
        case ErrorCode::CertificateNotFound:
            return "התעודה לא נמצאה במאגר התעודות";
        case ErrorCode::CertificateUntrusted:
            return "התעודה אינה מהימנה לחתימה במחשב זה: שרשרת התעודות שלה אינה מגיעה לרשות "
                   "אישורים מהימנה";
        case ErrorCode::CertificateOutOfDate:
            return "התעודה אינה בתוקף היום";
        case ErrorCode::CertificateRecordInvalid:
            return "פרטי התעודה אינם תקינים";
        case ErrorCode::CertificateLookupFailed:
            return "החיפוש במאגר התעודות נכשל";
        case ErrorCode::SignerFailed:
            return "רכיב החתימה נכשל";
        case ErrorCode::PowerShellUnavailable:
            return "לא ניתן להפעיל את PowerShell";
        case ErrorCode::BatchFailed:
            return "חתימת הקבוצה נכשלה";
        case ErrorCode::FileUnreadable:
            return "לא ניתן לקרוא את הקובץ";
        case ErrorCode::NotRegularFile:
            return "אינו קובץ רגיל";
        case ErrorCode::FileEmpty:
            return "הקובץ ריק";
        case ErrorCode::NotSignedDocument:
            return "אינו מסמך חתום";
        case ErrorCode::DocumentMalformed:
            // "the document is damaged and cannot be read"
            return "המסמך פגום ולא ניתן לקרוא אותו";
        case ErrorCode::DoctypeNotAllowed:
            return "המסמך מכיל הגדרת סוג מסמך (DOCTYPE), שאינה מותרת";
        case ErrorCode::FileNameControlCharacter:
            return "שם הקובץ מכיל תו בקרה; יש לשנות את שם הקובץ";
        case ErrorCode::FileNameNotUtf8:
            return "שם הקובץ אינו בקידוד UTF-8 תקין; יש לשנות את שם הקובץ";
        case ErrorCode::SignedBySameCertificate:
            return "התעודה הנבחרת כבר חתמה על מסמך זה";
        case ErrorCode::DocumentChanged:
            return "הקובץ השתנה במהלך החתימה";
        case ErrorCode::OutputExists:
            return "קובץ הפלט כבר קיים";
        case ErrorCode::OutputInUse:
            return "קובץ הפלט פתוח בתוכנה אחרת; יש לסגור אותו ולחתום שוב";
        case ErrorCode::OutputUnwritable:
            return "לא ניתן לכתוב את קובץ הפלט";
        case ErrorCode::DiskFull:
            return "אין מספיק מקום בדיסק";
        case ErrorCode::PrivateFolderFull:
            return "אין מקום בתיקייה הפרטית של קובצי החתימה";
        case ErrorCode::PrivateFolderUnusable:
            return "אין תיקייה פרטית שאפשר לכתוב בה את קובצי החתימה";
        case ErrorCode::Cancelled:
            return "החתימה נעצרה לפני מסמך זה";
    }
    // The only reason that sends the user to the log, because the code alone does not say what
    // went wrong.
    return "שגיאה בחתימה (הפרטים ביומן)";
}

}  // namespace

// The tries count is ignored for every code but WrongPin, so callers may pass it along with any
// code. A negative count means it is unknown and leaves the bare reason.
QString failure_reason(ErrorCode code, int pin_tries_left) {
    QString text = QString::fromUtf8(reason_text(code));
    if (code == ErrorCode::WrongPin && pin_tries_left >= 0) {
        // Hebrew needs its own wording for one: 1 gives "נותר ניסיון אחד", 3 gives "נותרו 3
        // ניסיונות".
        text += pin_tries_left == 1
                    ? QStringLiteral(" (נותר ניסיון אחד לפני חסימת הכרטיס)")
                    : QStringLiteral(" (נותרו %1 ניסיונות לפני חסימת הכרטיס)").arg(pin_tries_left);
    }
    return text;
}

QString documents_count_text(int count) {
    return count == 1 ? QStringLiteral("מסמך אחד") : QStringLiteral("%1 מסמכים").arg(count);
}

// With {WrongPin: 3} and two tries left the result is "קוד PIN שגוי (נותרו 2 ניסיונות לפני חסימת
// הכרטיס): 3 מסמכים".
QString failure_summary(const std::map<ErrorCode, int>& counts, int pin_tries_left) {
    QStringList lines;
    // Codes with a zero count are skipped, so a caller may keep entries for codes that hit
    // nothing. The + binds tighter than <<, so each code appends one whole line to the list.
    for (const auto& [code, count] : counts)
        if (count > 0)
            lines << failure_reason(code, pin_tries_left) + QStringLiteral(": ") +
                         documents_count_text(count);
    // Joining puts breaks between lines only; with no failures the result is an empty string.
    return lines.join('\n');
}

}  // namespace brenvald
