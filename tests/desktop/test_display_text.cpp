// Latin runs inside the interface's Hebrew texts, kept as written by
// directional isolates; and where the interface applies them.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QTreeWidget>
#include <memory>
#include <set>

#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/document_list_delegate.h"
#include "brenvald/signing_gui/failure_reasons.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "tests/support/gui_test_support.h"

using namespace brenvald;
using namespace brenvald::testing;

namespace {

// LRI ... PDI around `s`.
QString ltr(const char* s) {
    return isolated_ltr(QString::fromUtf8(s));
}
QString u(const char* s) {
    return QString::fromUtf8(s);
}

// Every code has a reason of its own; none falls to the general text.
// (Cancelled is the last code.)
TEST(FailureReasons, EveryCodeHasItsOwnReason) {
    // The general text goes into the set first, so a code that falls back to it is refused by
    // insert just as a repeated reason is.
    const QString general = failure_reason(ErrorCode::General);
    std::set<QString> seen{general};
    // Cancelled is the upper bound, so a code added after it is not walked until the bound moves
    // too.
    for (int c = 1; c <= static_cast<int>(ErrorCode::Cancelled); ++c) {
        const auto code = static_cast<ErrorCode>(c);
        EXPECT_TRUE(seen.insert(failure_reason(code)).second) << error_code_name(code);
    }
    // Being distinct does not show that a text belongs to its code, so one pair is fixed here.
    EXPECT_EQ(failure_reason(ErrorCode::DocumentMalformed), u("המסמך פגום ולא ניתן לקרוא אותו"));
}

// A run takes in the dot or bracket before it and the spaces between its words, and digits only
// when Latin letters go with them. A sentence's closing stop stays outside, and a run ends with
// its line.
TEST(DisplayText, LatinRunsBecomeLeftToRightUnits) {
    struct Case {
        const char* name;
        QString in, out;
    } cases[] = {
        {"a suffix after a Hebrew prefix", u("מסתיימים ב-.signed אך"),
         u("מסתיימים ב-") + ltr(".signed") + u(" אך")},
        {"a pattern in brackets", u("שנחתמו (*.signed) בשתי"),
         u("שנחתמו ") + ltr("(*.signed)") + u(" בשתי")},
        {"a size with its unit", u("2.9 KB"), ltr("2.9 KB")},
        {"a path after a colon", u("הקובץ לא נמצא: /tmp/a b/x.pdf"),
         u("הקובץ לא נמצא: ") + ltr("/tmp/a b/x.pdf")},
        {"an English message, the sentence's stop outside",
         u("שגיאה בבחירת תעודה: Certificate chooser was cancelled."),
         u("שגיאה בבחירת תעודה: ") + ltr("Certificate chooser was cancelled") + u(".")},
        {"line by line", u("קבצים:\n\na.pdf.signed\nb.signed\n\nסוף"),
         u("קבצים:\n\n") + ltr("a.pdf.signed") + u("\n") + ltr("b.signed") + u("\n\nסוף")},
        {"numbers alone stay", u("כל 2 המסמכים נחתמו בהצלחה."), u("כל 2 המסמכים נחתמו בהצלחה.")},
        {"Hebrew alone", u("אנא בחר מסמך לחתימה."), u("אנא בחר מסמך לחתימה.")},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(isolate_latin_runs(c.in), c.out) << c.name;
}

// A distinguished name splits into its parts only where the next "TYPE="
// begins; shown, its parts keep no break inside and give the text back
// unchanged once the marks are gone.
TEST(DisplayText, DistinguishedNamesInTheirParts) {
    // Each part keeps the separator that ends it, and the space after a comma opens the next part,
    // so the parts joined give the name back. The comma in "Tel Aviv, Jaffa" does not split
    // because no type follows it; a plus sign before a type does split.
    struct Case {
        const char* dn;
        QStringList parts;
    } cases[] = {
        {"CN=ישראל ישראלי, O=משרד לדוגמה, C=IL",
         {u("CN=ישראל ישראלי,"), u(" O=משרד לדוגמה,"), u(" C=IL")}},
        {"CN=\"Levi, Dana\", O=A\\, B, 2.5.4.97=NTRIL-123",
         {u("CN=\"Levi, Dana\","), u(" O=A\\, B,"), u(" 2.5.4.97=NTRIL-123")}},
        {"O=Tel Aviv, Jaffa, C=IL", {u("O=Tel Aviv, Jaffa,"), u(" C=IL")}},
        {"CN=x+SERIALNUMBER=1", {u("CN=x+"), u("SERIALNUMBER=1")}},
        {"", {QString()}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dn_parts(u(c.dn)), c.parts) << c.dn;
        // The way back must undo the no-break spaces and word joiners as well as the isolates, or
        // names with a space inside would differ.
        EXPECT_EQ(without_isolates(shown_dn(c.dn)), u(c.dn)) << c.dn;
    }
    // Inside a part the space becomes U+00A0 and the hyphen gets a U+2060 after it, so neither
    // allows a line break. The plain space between the two isolates remains the one place to
    // break.
    EXPECT_EQ(shown_dn("CN=a b-c, O=d"),
              ltr("\u2066CN=a\u00A0b-\u2060c,\u2069 \u2066O=d\u2069"));
}

// Column 0 takes its direction from the name's first strong letter, so Hebrew and Latin names both
// read properly. Column 1 is forced left to right, and column 2 is passed through unchanged.
TEST(DisplayText, TheListShowsNamesAndSizesAsUnits) {
    const QChar fsi = kFirstStrongIsolate, pdi = kPopDirectionalIsolate;
    EXPECT_EQ(DocumentListDelegate::shown_text(0, "1.pdf"), fsi + QString("1.pdf") + pdi);
    EXPECT_EQ(DocumentListDelegate::shown_text(0, u("דוח.pdf")), fsi + u("דוח.pdf") + pdi);
    EXPECT_EQ(DocumentListDelegate::shown_text(1, "2.9 KB"), ltr("2.9 KB"));
    EXPECT_EQ(DocumentListDelegate::shown_text(2, u("חתום (2 חתימות)")), u("חתום (2 חתימות)"));
}

TEST(DisplayText, AMessageBoxShowsItsTextWithIsolates) {
    const QString text = u("הקבצים הבאים מסתיימים ב-.signed אך אינם קבצים חתומים תקינים:");
    std::unique_ptr<QMessageBox> box(make_message_box(nullptr, MessageKind::Warning, "t", text,
                                                      QMessageBox::Ok, QMessageBox::NoButton));
    EXPECT_EQ(box->text(), isolate_latin_runs(text));
    // If isolate_latin_runs returned its input, the check above would pass without a single mark;
    // this one proves that the text was changed.
    EXPECT_NE(box->text(), text);
}

}  // namespace
