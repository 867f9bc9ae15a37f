#include "brenvald/signing_gui/failure_reasons.h"

#include <QStringList>

namespace brenvald {
namespace {

struct Reason {
    ErrorCode code;
    const char* text;
};

const Reason kReasons[] = {
    {ErrorCode::General, "שגיאה בחתימה (הפרטים ביומן)"},
    {ErrorCode::WrongPin, "קוד PIN שגוי"},
    {ErrorCode::PinLocked, "קוד ה-PIN של הכרטיס חסום"},
    {ErrorCode::PinCancelled, "הזנת קוד ה-PIN בוטלה"},
    {ErrorCode::CardMissing, "הכרטיס החכם לא נמצא או הוצא"},
    {ErrorCode::KeyUnavailable, "המפתח הפרטי של התעודה אינו זמין"},
    {ErrorCode::CertificateNotFound, "התעודה לא נמצאה במאגר התעודות"},
    {ErrorCode::CertificateUntrusted,
     "התעודה אינה מהימנה לחתימה במחשב זה: שרשרת התעודות שלה אינה מגיעה לרשות אישורים מהימנה"},
    {ErrorCode::CertificateOutOfDate, "התעודה אינה בתוקף היום"},
    {ErrorCode::CertificateRecordInvalid, "פרטי התעודה אינם תקינים"},
    {ErrorCode::CertificateLookupFailed, "החיפוש במאגר התעודות נכשל"},
    {ErrorCode::SignerFailed, "רכיב החתימה נכשל"},
    {ErrorCode::PowerShellUnavailable, "לא ניתן להפעיל את PowerShell"},
    {ErrorCode::BatchFailed, "חתימת הקבוצה נכשלה"},
    {ErrorCode::FileUnreadable, "לא ניתן לקרוא את הקובץ"},
    {ErrorCode::NotRegularFile, "אינו קובץ רגיל"},
    {ErrorCode::FileEmpty, "הקובץ ריק"},
    {ErrorCode::NotSignedDocument, "אינו מסמך חתום"},
    {ErrorCode::DoctypeNotAllowed, "המסמך מכיל הגדרת סוג מסמך (DOCTYPE), שאינה מותרת"},
    {ErrorCode::FileNameControlCharacter, "שם הקובץ מכיל תו בקרה; יש לשנות את שם הקובץ"},
    {ErrorCode::FileNameNotUtf8, "שם הקובץ אינו בקידוד UTF-8 תקין; יש לשנות את שם הקובץ"},
    {ErrorCode::SignedBySameCertificate, "התעודה הנבחרת כבר חתמה על מסמך זה"},
    {ErrorCode::DocumentChanged, "הקובץ השתנה במהלך החתימה"},
    {ErrorCode::OutputExists, "קובץ הפלט כבר קיים"},
    {ErrorCode::OutputUnwritable, "לא ניתן לכתוב את קובץ הפלט"},
    {ErrorCode::OutputInUse, "קובץ הפלט פתוח בתוכנה אחרת; יש לסגור אותו ולחתום שוב"},
    {ErrorCode::DiskFull, "אין מספיק מקום בדיסק"},
    {ErrorCode::PrivateFolderFull, "אין מקום בתיקייה הפרטית של קובצי החתימה"},
    {ErrorCode::PrivateFolderUnusable, "אין תיקייה פרטית שאפשר לכתוב בה את קובצי החתימה"},
    {ErrorCode::Cancelled, "החתימה נעצרה לפני מסמך זה"},
};

}  // namespace

QString failure_reason(ErrorCode code, int pin_tries_left) {
    QString text = QString::fromUtf8(kReasons[0].text);
    for (const Reason& r : kReasons)
        if (r.code == code) text = QString::fromUtf8(r.text);
    if (code == ErrorCode::WrongPin && pin_tries_left >= 0) {
        text += pin_tries_left == 1
                    ? QStringLiteral(" (נותר ניסיון אחד לפני חסימת הכרטיס)")
                    : QStringLiteral(" (נותרו %1 ניסיונות לפני חסימת הכרטיס)").arg(pin_tries_left);
    }
    return text;
}

QString documents_count_text(int count) {
    return count == 1 ? QStringLiteral("מסמך אחד") : QStringLiteral("%1 מסמכים").arg(count);
}

QString failure_summary(const std::map<ErrorCode, int>& counts, int pin_tries_left) {
    QStringList lines;
    for (const auto& [code, count] : counts)
        if (count > 0)
            lines << failure_reason(code, pin_tries_left) + QStringLiteral(": ") +
                         documents_count_text(count);
    return lines.join('\n');
}

}  // namespace brenvald
