#include "brenvald/signing_gui/display_text.h"

#include <QDateTime>
#include <QLocale>

namespace brenvald {
namespace {

bool is_rtl_letter(QChar ch) {
    const QChar::Direction d = ch.direction();
    return d == QChar::DirR || d == QChar::DirAL;
}

}  // namespace

QString signature_type_title(SignatureType type) {
    switch (type) {
        case SignatureType::Regular:
            return QStringLiteral("חתימה חדשה");
        case SignatureType::Parallel:
            return QStringLiteral("חתימה במקביל");
        case SignatureType::OnTop:
            return QStringLiteral("חתימה מעל");
    }
    return QString();
}

QString isolated_ltr(const QString& text) {
    return kLeftToRightIsolate + text + kPopDirectionalIsolate;
}

QString isolated_by_first_letter(const QString& text) {
    return kFirstStrongIsolate + text + kPopDirectionalIsolate;
}

QString isolate_latin_runs(const QString& text) {
    auto is_number_piece = [](QChar ch) { return ch.isDigit() || ch == '.' || ch == ','; };
    QString out;
    out.reserve(text.size() + 8);
    const int n = text.size();
    int i = 0;
    while (i < n) {
        if (is_rtl_letter(text[i]) || text[i] == '\n') {
            out += text[i++];
            continue;
        }
        // A stretch up to the next Hebrew letter or line end.
        int end = i;
        while (end < n && !is_rtl_letter(text[end]) && text[end] != '\n') ++end;
        int p = i;
        while (p < end && text[p].direction() != QChar::DirL) ++p;
        if (p == end) {
            out += text.midRef(i, end - i);
            i = end;
            continue;
        }
        int q = end - 1;
        while (text[q].direction() != QChar::DirL) --q;
        // The words the Latin letters stand in, with what is attached to them
        // ("(*.signed)", "x.pdf."), and a number just before ("2.9 KB").
        int first = p;
        while (first > i && !text[first - 1].isSpace()) --first;
        int gap = first;
        while (gap > i && text[gap - 1].isSpace()) --gap;
        if (gap < first && gap > i) {
            int word = gap;
            while (word > i && !text[word - 1].isSpace()) --word;
            bool number = true;
            for (int k = word; k < gap && number; ++k) number = is_number_piece(text[k]);
            if (number) first = word;
        }
        // "ב-.signed": the hyphen belongs to the Hebrew word before it.
        if (first == i && i > 0 && is_rtl_letter(text[i - 1]))
            while (first < p && text[first] == '-') ++first;
        int last = q + 1;
        while (last < end && !text[last].isSpace()) ++last;
        // The full stop of a Hebrew sentence that ends in a Latin word stays
        // the sentence's.
        if (last == end && (end == n || text[end] == '\n'))
            while (last > q + 1 && QStringLiteral(".!?:;,").contains(text[last - 1])) --last;

        out += text.midRef(i, first - i);
        out += isolated_ltr(text.mid(first, last - first));
        out += text.midRef(last, end - last);
        i = end;
    }
    return out;
}

QString shown_name(const QString& name) {
    return isolated_by_first_letter(name);
}

QString shown_name(const std::string& name) {
    return shown_name(QString::fromStdString(name));
}

namespace {

// Where a distinguished name's next part begins: after a comma outside
// quotes, at an attribute type and "=" ("O=", "2.5.4.97=").
bool starts_a_part(const QString& dn, int at) {
    int i = at;
    while (i < dn.size() && (dn[i].isLetterOrNumber() || dn[i] == '.') && dn[i].unicode() < 0x80) ++i;
    return i > at && i < dn.size() && dn[i] == '=';
}

}  // namespace

QStringList dn_parts(const QString& dn) {
    QStringList parts;
    int start = 0;
    bool quoted = false;
    for (int i = 0; i < dn.size(); ++i) {
        const QChar c = dn[i];
        if (c == '\\') {
            ++i;  // an escaped character belongs to its value
        } else if (c == '"') {
            quoted = !quoted;
        } else if ((c == ',' || c == ';' || c == '+') && !quoted) {
            int next = i + 1;
            while (next < dn.size() && dn[next] == ' ') ++next;
            if (!starts_a_part(dn, next)) continue;
            parts << dn.mid(start, i + 1 - start);  // with its comma
            start = i + 1;
        }
    }
    parts << dn.mid(start);
    return parts;
}

QString shown_dn(const std::string& dn) {
    // Each part ("CN=ישראל ישראלי,") one left-to-right unit that the line
    // never breaks inside, so a narrow panel wraps only between parts and a
    // wrapped name never scatters one part's Latin and Hebrew pieces over two
    // lines: its spaces are no-break spaces (copied text has plain ones
    // again) and a word joiner follows each hyphen and slash (Qt breaks
    // between a space and a joiner, not after a hyphen before one). The
    // spaces between parts stay breakable.
    QString out;
    for (const QString& part : dn_parts(QString::fromStdString(dn))) {
        int lead = 0;
        while (lead < part.size() && part[lead] == ' ') ++lead;
        QString body;
        const QString text = part.mid(lead);
        for (int i = 0; i < text.size(); ++i) {
            body += text[i] == ' ' ? QChar(QChar::Nbsp) : text[i];
            if ((text[i] == '-' || text[i] == '/') && i + 1 < text.size()) body += kWordJoiner;
        }
        out += part.left(lead) + isolated_ltr(body);
    }
    return isolated_ltr(out);
}

QString without_isolates(QString text) {
    text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
    for (QChar c : {QChar(0x2066), QChar(0x2067), kFirstStrongIsolate, kPopDirectionalIsolate, kWordJoiner})
        text.remove(c);
    return text;
}

namespace {
const char* const kShownDateFormat = "dd/MM/yyyy HH:mm:ss";
}

QString shown_record_date(const QString& text) {
    const QLocale c = QLocale::c();
    QDateTime t = c.toDateTime(text.trimmed(), QStringLiteral("M/d/yyyy h:mm:ss AP"));
    if (!t.isValid()) t = c.toDateTime(text.trimmed(), QStringLiteral("M/d/yyyy H:mm:ss"));
    if (!t.isValid()) return text;
    return isolated_ltr(t.toString(QLatin1String(kShownDateFormat)));
}

QString shown_moment(long long seconds_since_1970) {
    return isolated_ltr(QDateTime::fromSecsSinceEpoch(seconds_since_1970)
                            .toLocalTime()
                            .toString(QLatin1String(kShownDateFormat)));
}

}  // namespace brenvald
