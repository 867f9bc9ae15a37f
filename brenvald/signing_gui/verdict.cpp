/*
 * Reduces a verification record to one of five verdicts and turns each verdict into a colour, a
 * drawn mark and Hebrew words. verdict_of judges either a whole document or a single signer; the
 * other verdict functions take only the resulting enum, so the mark, its colour and its words
 * agree. The marks are drawn at run time from fractions of the requested size rather than loaded
 * from images. Two further functions translate the record's failure and trust reason codes into
 * sentences. No state is kept between calls.
 */
#include "brenvald/signing_gui/verdict.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include "brenvald/signing_gui/display_text.h"

namespace brenvald {
namespace {

// Goes through the whole list even after an untrusted signer, because a revoked one may follow and
// outranks it. *revoked is only ever set to true, so the caller must start it at false. Signatures
// that are not valid are skipped here; verdict_of has already dealt with result.valid.
bool all_trusted(const VerificationResult& r, bool* revoked) {
    bool trusted = true;
    for (const SignerEntry& e : r.signature_info) {
        if (!e.valid) continue;
        if (e.trust == "revoked") *revoked = true;
        if (e.trust != "trusted") trusted = false;
    }
    return trusted;
}

QString name(const std::string& s) {
    return shown_dn(s);
}

}  // namespace

// The order of the tests is the order of precedence: not signed, then not valid, then trust. Valid
// signers marked "untrusted" and "revoked" together give Revoked; "trusted" and "expired" together
// give Untrusted.
Verdict verdict_of(const VerificationResult& result) {
    if (!result.is_signed || result.signature_info.empty()) return Verdict::NotSigned;
    if (!result.valid) return Verdict::NotValid;
    bool revoked = false;
    if (all_trusted(result, &revoked)) return Verdict::Trusted;
    return revoked ? Verdict::Revoked : Verdict::Untrusted;
}

Verdict verdict_of(const SignerEntry& entry) {
    if (!entry.valid) return Verdict::NotValid;
    if (entry.trust == "trusted") return Verdict::Trusted;
    // Any other trust code, such as "expired" or "not_checked", counts as Untrusted.
    return entry.trust == "revoked" ? Verdict::Revoked : Verdict::Untrusted;
}

QColor verdict_colour(Verdict verdict) {
    // There is no default case, so a compiler can warn when a new enumerator is left out.
    // NotSigned breaks out to the grey below, which also covers a value outside the enum.
    switch (verdict) {
        case Verdict::Trusted:
            return QColor(0x1b, 0x7a, 0x43);
        case Verdict::Untrusted:
            return QColor(0xa3, 0x52, 0x00);
        case Verdict::Revoked:
        case Verdict::NotValid:
            return QColor(0xc0, 0x39, 0x2b);
        case Verdict::NotSigned:
            break;
    }
    return QColor(0x5f, 0x6b, 0x6d);
}

QString verdict_words(Verdict verdict) {
    switch (verdict) {
        case Verdict::Trusted:
            return QStringLiteral("תקין, מנפיק מאושר");
        case Verdict::Untrusted:
            return QStringLiteral("תקין, מנפיק לא מאושר");
        case Verdict::Revoked:
            return QStringLiteral("תקין, תעודה מבוטלת");
        case Verdict::NotValid:
            return QStringLiteral("לא תקין");
        case Verdict::NotSigned:
            break;
    }
    return QStringLiteral("לא חתום");
}

QPixmap verdict_pixmap(Verdict verdict, int size, qreal ratio) {
    // The pixmap is allocated in physical pixels, rounded up so that a fractional ratio cuts
    // nothing off: size 21 at ratio 1.25 is 26.25, so 27 pixels. Once the ratio is set, the
    // painter works in device-independent units, and the drawing below needs only size.
    QPixmap pixmap(qCeil(size * ratio), qCeil(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents; without this the corners around the mark could show
    // garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QColor colour = verdict_colour(verdict);
    QPen white(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    switch (verdict) {
        case Verdict::Trusted: {
            p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
            QPainterPath tick;
            tick.moveTo(s * 0.27, s * 0.52);
            tick.lineTo(s * 0.43, s * 0.68);
            tick.lineTo(s * 0.73, s * 0.34);
            p.strokePath(tick, white);
            break;
        }
        case Verdict::Untrusted:
        case Verdict::Revoked: {
            QPainterPath triangle;
            triangle.moveTo(s * 0.5, s * 0.05);
            triangle.lineTo(s * 0.97, s * 0.92);
            triangle.lineTo(s * 0.03, s * 0.92);
            triangle.closeSubpath();
            // An outline in the fill colour rounds the corners. Half its width, 0.03, lies outside
            // the path, so the right corner reaches 0.97 + 0.03 = 1.0, exactly the edge of the
            // pixmap.
            p.setPen(QPen(colour, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(triangle);
            p.strokePath([&] {
                QPainterPath bar;
                bar.moveTo(s * 0.5, s * 0.34);
                bar.lineTo(s * 0.5, s * 0.6);
                return bar;
            }(), white);
            // strokePath used its own pen and left the painter's alone, so the coloured outline
            // pen is still set and would ring the white dot.
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(s * 0.5, s * 0.77), s * 0.075, s * 0.075);
            break;
        }
        case Verdict::NotValid: {
            QPolygonF octagon;
            for (int i = 0; i < 8; ++i) {
                // Starting at 22.5 degrees puts the corners on either side of each axis, which
                // gives the octagon flat top, bottom and sides.
                const qreal a = (22.5 + 45.0 * i) * M_PI / 180.0;
                octagon << QPointF(s * 0.5 + s * 0.48 * std::cos(a), s * 0.5 + s * 0.48 * std::sin(a));
            }
            p.drawPolygon(octagon);
            QPainterPath cross;
            cross.moveTo(s * 0.33, s * 0.33);
            cross.lineTo(s * 0.67, s * 0.67);
            cross.moveTo(s * 0.67, s * 0.33);
            cross.lineTo(s * 0.33, s * 0.67);
            p.strokePath(cross, white);
            break;
        }
        case Verdict::NotSigned: {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour, s * 0.1));
            p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
            QPainterPath bar;
            bar.moveTo(s * 0.3, s * 0.5);
            bar.lineTo(s * 0.7, s * 0.5);
            p.strokePath(bar, QPen(colour, s * 0.12, Qt::SolidLine, Qt::RoundCap));
            break;
        }
    }
    return pixmap;
}

QIcon verdict_icon(Verdict verdict) {
    QIcon icon;
    // Ten pixmaps in all. The ratio 2 versions hold twice the pixels at the same logical size, so
    // 16 also comes as a 32-pixel image for high-density screens.
    for (int size : {16, 20, 24, 32, 48})
        for (qreal ratio : {1.0, 2.0}) icon.addPixmap(verdict_pixmap(verdict, size, ratio));
    return icon;
}

// Never returns an empty string: an unknown or empty code gets the general sentence at the end, so
// callers can append the result without testing it.
QString failure_text(const std::string& failure) {
    if (failure == kFailureContentChanged) return QStringLiteral("תוכן המסמך שונה לאחר החתימה");
    if (failure == kFailureSignatureMismatch)
        return QStringLiteral("החתימה אינה תואמת את התעודה שלה");
    if (failure == kFailureCertificateUnreadable)
        return QStringLiteral("לא ניתן לקרוא את תעודת החותם");
    if (failure == kFailureMalformed) return QStringLiteral("מבנה החתימה פגום");
    // "the signature uses an algorithm that is not supported"
    if (failure == kFailureUnsupportedAlgorithm)
        return QStringLiteral("החתימה משתמשת באלגוריתם שאינו נתמך");
    if (failure == kFailureWeakKey)
        return QStringLiteral("מפתח ה-RSA של החתימה קצר מכדי להיות בטוח");
    if (failure == kFailureSubjectMismatch)
        return QStringLiteral("שם החותם שבחתימה אינו שם התעודה");
    return QStringLiteral("החתימה אינה תקינה");
}

// Returns an empty string for a code it does not know, and fill_details then leaves the reason
// line out. Sentences about validity also name a moment, which is blank when the record has none.
QString trust_reason_text(const SignerEntry& e) {
    const std::string& r = e.trust_reason;
    const QString who = name(e.trust_reason_subject);
    const QString when = e.trust_reason_time ? shown_moment(*e.trust_reason_time) : QString();
    if (r == "chains_to") return QStringLiteral("שרשרת התעודות מגיעה אל %1, גורם מאושר").arg(who);
    if (r == "self_signed")
        return QStringLiteral("תעודה בחתימה עצמית (%1) שאינה של גורם מאושר").arg(who);
    if (r == "unknown_issuer") return QStringLiteral("המנפיק %1 אינו מוכר בהתקנה זו").arg(who);
    if (r == "chain_invalid") return QStringLiteral("שרשרת התעודות אינה תקינה: %1").arg(who);
    if (r == "key_usage") return QStringLiteral("שימוש המפתח של התעודה אינו מתיר חתימה");
    if (r == "extended_key_usage")
        return QStringLiteral("השימושים המורחבים של התעודה אינם מתירים חתימה על מסמכים");
    if (r == "short_key")
        return QStringLiteral("מפתח ה-RSA של %1 קצר מ-2048 סיביות").arg(who);
    // Both values go in with one arg call. Chained calls would treat a "%2" inside the
    // certificate's name as a placeholder.
    if (r == "expired") return QStringLiteral("תוקף התעודה %1 פג ב-%2").arg(who, when);
    if (r == "not_yet_valid") return QStringLiteral("התעודה %1 אינה בתוקף לפני %2").arg(who, when);
    if (r == "revoked") return QStringLiteral("התעודה %1 מופיעה ברשימת ביטול").arg(who);
    if (r == "check_failed") return QStringLiteral("לא ניתן היה לבדוק את שרשרת התעודות");
    return QString();
}

}  // namespace brenvald
