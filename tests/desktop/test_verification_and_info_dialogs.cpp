// The verification result dialog and the certificate, About and Help dialogs:
// titles, sizes, every text and colour, and the order in which a reader meets
// them. Dialogs are shown non-modally and closed by the test.

#include <QClipboard>
#include <QDateTime>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/info_dialogs.h"
#include "brenvald/signing_gui/certificate_viewer.h"
#include "brenvald/signing_gui/verdict.h"
#include "brenvald/signing_gui/verification_result_dialog.h"
#include "tests/support/gui_test_support.h"
#include "tests/support/test_pki.h"
#include "tests/support/verification_samples.h"

namespace brenvald::testing {
namespace {

// The expected colours are written out here as literals, not read from the dialog's headers, so a
// changed colour there fails these tests. Keep them as lower-case six-digit hex: some are compared
// as strings with QColor::name(), which gives that form.
const QString kRed = "#c0392b";
const QString kOrange = "#a35200";
const QString kGreen = "#1b7a43";

// One expected line of the signer tree. The texts stand for columns 0 to 4 in order, with `colour`
// the text colour of the status cell and `trust_colour` that of the trust cell. The level in
// column 5 is not held here; the test works it out from the result's own entry.
struct Row {
    QString index, signer, organization, status, colour, trust, trust_colour;
};

// A signer whose signature is not valid gets this trust text in grey, since no trust verdict is
// given for it. The same grey is the expected mark colour of a document with no signer entries.
const QString kNotChecked = "לא נבדק", kGrey = "#5f6b6d";
const QString kTrusted = "מנפיק מאושר";

// One verification result with everything the dialog should make of it. An empty string or empty
// `rows` is itself an expectation: the matching widget must not exist at all. The last two members
// have defaults, so a case without a trust warning can end at `details`.
struct ResultCase {
    const char* name;
    VerificationResult result;
    QString path;
    // The isolated file name, " - " and the status text. The test cuts the status text out after
    // the last " - ", so the status text must not contain that separator itself.
    QString title;
    // The colour of the verdict's mark, not of the title, whose style sheet sets no colour.
    QString colour;
    QString error;  // empty: no error row
    // In the order of `result.signature_info`: the test reads the level of row i from entry i, so
    // the two lists must line up.
    std::vector<Row> rows;
    QString details;             // empty: no technical details
    QString trust_warning = {};  // empty: no trust row under the title
    QString trust_warning_colour = {};
};

// The rule that closes each signer's block in the expected details, the last one included. It must
// match to the character, because the details are compared as one whole string.
QString dashes() {
    return QString(50, '-');
}

// A distinguished name or a file name as the dialog isolates them: the name
// one left-to-right unit, and each of its parts one inside it (the parts'
// no-break spaces are plain ones in the text the box gives back).
QString dn(const std::string& name) {
    // U+2066 opens a left-to-right isolate and U+2069 closes the innermost open one. Each part's
    // pair must therefore be closed before the outer pair is.
    const QChar lri(0x2066), pdi(0x2069);
    // For "CN=A, C=IL" the parts are "CN=A" and "C=IL". The first gets its comma back inside its
    // own isolate, and the space is put between the isolates by the join below. A name with no ",
    // " is one part and still gets both pairs.
    const QStringList parts = QString::fromStdString(name).split(QStringLiteral(", "));
    QStringList shown;
    for (int i = 0; i < parts.size(); ++i)
        shown << lri + parts[i] + (i + 1 < parts.size() ? QStringLiteral(",") : QString()) + pdi;
    return lri + shown.join(' ') + pdi;
}
// U+2068 is a first-strong isolate: the name takes its direction from its own first strong letter.
// That way a Hebrew and a Latin file name both read correctly and neither reorders the title
// around it, whereas `dn` forces left-to-right.
QString file_name(const QString& name) {
    return QChar(0x2068) + name + QChar(0x2069);
}
// A signature's heading in the details: its mark (an image), number and verdict.
QString heading(const QString& number, const QString& words) {
    // A text document stores an inline image as this one character, and toPlainText() keeps it, so
    // the expected text has to start with it. `number` may carry a level in brackets after the
    // digit, as in the on-top case.
    return QChar(QChar::ObjectReplacementCharacter) + QString(" חתימה ") + number + ": " + words;
}
// The verdict words that end a signer's heading. There is no separate wording for an expired
// certificate: the expired signer below is headed with `kUntrustedWords`, and only its trust line
// says that it expired.
const QString kTrustedWords = "תקין, מנפיק מאושר", kUntrustedWords = "תקין, מנפיק לא מאושר",
              kRevokedWords = "תקין, תעודה מבוטלת", kInvalidWords = "לא תקין";

// The table behind ResultDialogTest. Status and trust are separate answers: in ValidButUntrusted
// the title still says the signature is valid and the status cell is green, while the mark, the
// trust cell and the warning under the title are orange.
std::vector<ResultCase> result_cases() {
    // One Hebrew and one Latin subject, so that names of both directions pass through the same
    // isolating code and, in the two-signer cases, stand in one box together.
    const std::string subject_a = "CN=ישראל ישראלי, O=משרד לדוגמה, C=IL";
    const std::string subject_b = "CN=Dana Levi, OU=Finance, C=IL";
    // In the details a reason line needs the code and name given through with_reason. In
    // ValidTwoSigners the first signer has them and shows a reason and a numbered chain; the
    // second goes from its trust line straight to the dashes. In ExpiredAndRevoked both signers
    // carry an English explanation but no code, so no reason line is expected for either, only the
    // fixed note about signing time for the expired one.
    return {
        {"NotSigned",
         result(false, false, "הקובץ אינו חתום בפורמט תקין", {}),
         "/home/user/מסמכים/חוזה שכירות.pdf",
         file_name("חוזה שכירות.pdf") + " - הקובץ אינו חתום",
         kGrey,  // not signed has its own mark
         "הקובץ אינו חתום בפורמט תקין",
         {},
         {}},
        {"Invalid",
         result(true, false, "נמצאו חתימות לא תקינות במסמך",
                {with_failure(signer(1, "ישראל ישראלי", "משרד לדוגמה", false, subject_a),
                              kFailureContentChanged)}),
         "/tmp/הצעה.pdf.signed",
         file_name("הצעה.pdf.signed") + " - חתימה לא תקינה",
         kRed,
         "נמצאו חתימות לא תקינות במסמך",
         {{"1", "ישראל ישראלי", "משרד לדוגמה", "לא תקין: תוכן המסמך שונה לאחר החתימה", kRed,
           kNotChecked, kGrey}},
         heading("1", kInvalidWords) + "\nנושא: " + dn(subject_a) +
             "\nסיבה: תוכן המסמך שונה לאחר החתימה\n" + dashes()},
        {"ValidTwoSigners",
         result(true, true, std::nullopt,
                {with_reason(with_trust(signer(1, "ישראל ישראלי", "משרד לדוגמה", true, subject_a),
                                        "trusted", "chains to CN=Root CA", {subject_a, "CN=Root CA"}),
                             "chains_to", "CN=Root CA"),
                 with_trust(signer(2, "Dana Levi", "Finance", true, subject_b), "trusted")},
                "parallel"),
         "report.pdf.signed",
         file_name("report.pdf.signed") + " - חתימה תקינה",
         kGreen,
         {},
         {{"1", "ישראל ישראלי", "משרד לדוגמה", "תקין", kGreen, kTrusted, kGreen},
          {"2", "Dana Levi", "Finance", "תקין", kGreen, kTrusted, kGreen}},
         heading("1", kTrustedWords) + "\nנושא: " + dn(subject_a) +
             "\nמהימנות: מנפיק מאושר\nסיבה: שרשרת התעודות מגיעה אל " + dn("CN=Root CA") +
             ", גורם מאושר\nשרשרת התעודות:\n  1. " + dn(subject_a) + "\n  2. " + dn("CN=Root CA") +
             "\n" + dashes() + "\n" + heading("2", kTrustedWords) + "\nנושא: " + dn(subject_b) +
             "\nמהימנות: מנפיק מאושר\n" + dashes()},
        // Anyone can make a certificate in anyone's name.
        {"ValidButUntrusted",
         result(true, true, std::nullopt,
                {with_reason(with_trust(signer(1, "ישראל ישראלי", "משרד לדוגמה", true, subject_a),
                                        "untrusted", "self-signed certificate, not a trust anchor",
                                        {subject_a}),
                             "self_signed", subject_a)}),
         "forged.pdf.signed",
         file_name("forged.pdf.signed") + " - חתימה תקינה",
         kOrange,  // the mark follows the trust verdict, the title stays
         {},
         {{"1", "ישראל ישראלי", "משרד לדוגמה", "תקין", kGreen, "מנפיק לא מוכר", "#a35200"}},
         heading("1", kUntrustedWords) + "\nנושא: " + dn(subject_a) +
             "\nמהימנות: מנפיק לא מוכר\nסיבה: תעודה בחתימה עצמית (" + dn(subject_a) +
             ") שאינה של גורם מאושר\nשרשרת התעודות:\n  1. " + dn(subject_a) + "\n" + dashes(),
         "החתימה תקינה, אך תעודת החותם לא הונפקה על ידי גורם מאושר: לא ניתן לדעת מי חתם באמת.",
         kOrange},
        // The weakest verdict speaks for the document; each row keeps its own.
        {"ExpiredAndRevoked",
         result(true, true, std::nullopt,
                {with_trust(signer(1, "Dana Levi", "Finance", true, subject_b), "expired",
                            "expired on 2020-01-01 00:00:00 UTC: " + subject_b),
                 with_trust(signer(2, "ישראל ישראלי", "משרד לדוגמה", true, subject_a), "revoked",
                            subject_a + ", on the revocation list of CN=Root CA")},
                "parallel"),
         "old.pdf.signed",
         file_name("old.pdf.signed") + " - חתימה תקינה",
         kRed,
         {},
         {{"1", "Dana Levi", "Finance", "תקין", kGreen, "תוקף התעודה פג", "#8e44ad"},
          {"2", "ישראל ישראלי", "משרד לדוגמה", "תקין", kGreen, "תעודה מבוטלת", "#c0392b"}},
         heading("1", kUntrustedWords) + "\nנושא: " + dn(subject_b) +
             "\nמהימנות: תוקף התעודה פג\n"
             "הערה: במסמך אין זמן חתימה מוכח, ולכן לא ניתן להראות שהחתימה נעשתה בתקופת "
             "תוקף התעודה.\n" +
             dashes() + "\n" + heading("2", kRevokedWords) + "\nנושא: " + dn(subject_a) +
             "\nמהימנות: תעודה מבוטלת\n" + dashes(),
         "החתימה תקינה, אך תעודת החותם בוטלה על ידי מנפיקה.",
         kRed},
        {"OnTopWithInnerSigner",
         result(true, false, "נמצאו חתימות לא תקינות במסמך",
                {with_trust(signer(1, "Dana Levi", "Finance", true, subject_b, 2), "trusted"),
                 with_failure(signer(2, "ישראל ישראלי", "משרד לדוגמה", false, subject_a, 1, true),
                              kFailureSignatureMismatch)},
                "on_top"),
         "/a/b/אישור.pdf.signed.signed",
         file_name("אישור.pdf.signed.signed") + " - חתימה לא תקינה",
         kRed,
         "נמצאו חתימות לא תקינות במסמך",
         {{"1", "Dana Levi", "Finance", "תקין", kGreen, kTrusted, kGreen},
          {"2", "ישראל ישראלי", "משרד לדוגמה", "לא תקין: החתימה אינה תואמת את התעודה שלה", kRed,
           kNotChecked, kGrey}},
         heading("1 (עליונה)", kTrustedWords) + "\nנושא: " + dn(subject_b) +
             "\nמהימנות: מנפיק מאושר\n" + dashes() + "\n" + heading("2 (פנימית)", kInvalidWords) +
             "\nנושא: " + dn(subject_a) + "\nסיבה: החתימה אינה תואמת את התעודה שלה\n" + dashes()},
        // Signed but with no signer entries: nothing to list.
        {"SignedWithoutEntries",
         result(true, false, "לא ניתן לחלץ מידע על החותמים", {}),
         "x.signed",
         file_name("x.signed") + " - חתימה לא תקינה",
         kGrey,  // nothing that can be read as a signature: the mark of no signature
         "לא ניתן לחלץ מידע על החותמים",
         {},
         {}},
        // Entries without subjects: the table, but no technical details; an
        // empty error gives no error row.
        {"NoSubjectsEmptyError",
         result(true, true, "", {with_trust(signer(1, "לא ידוע", "לא ידוע", true, ""), "trusted")}),
         "y.signed",
         file_name("y.signed") + " - חתימה תקינה",
         kGreen,
         {},
         {{"1", "לא ידוע", "לא ידוע", "תקין", kGreen, kTrusted, kGreen}},
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name for the parameter.
// Without it a failure would show the raw bytes of the struct. It has to stay in the namespace of
// ResultCase to be found.
void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class ResultDialogTest : public ::testing::TestWithParam<ResultCase> {};

// The top edge of `w` in the dialog's coordinates.
int top_of(QWidget* w, QWidget* dialog) {
    // A widget's own y() is relative to its parent, so widgets at different depths could not be
    // compared by it. mapTo() brings them into one coordinate system; it requires `dialog` to be
    // an ancestor of `w`.
    return w->mapTo(dialog, QPoint(0, 0)).y();
}

// Checks one case from top to bottom. Each part that should exist is checked and then added to
// `order`; once all parts are known, their positions are compared in one pass, and the dialog is
// closed last.
TEST_P(ResultDialogTest, ShowsTheResult) {
    const ResultCase& c = GetParam();
    VerificationResultDialog dialog(c.result, c.path, nullptr);
    // show() returns at once, where exec() would block until someone closed the dialog. The events
    // are then processed so that the layout has run; before that, the positions compared at the
    // end would mean nothing.
    dialog.show();
    drain_events();

    EXPECT_EQ(dialog.windowTitle(), "תוצאות אימות חתימה");
    EXPECT_EQ(dialog.minimumSize(), QSize(600, 400));
    EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft);
    // Section -1 is the text after the last " - ", so "report.pdf.signed - X" gives X. Counting
    // from the end keeps this right even for a file name that contains the separator.
    EXPECT_EQ(VerificationResultDialog::status_text(c.result), c.title.section(" - ", -1));
    EXPECT_EQ(VerificationResultDialog::status_colour(c.result), c.colour);

    // The verdict's mark is drawn, in its colour, and named for a reader.
    ASSERT_NE(dialog.status_mark(), nullptr);
    // ReturnByValue selects the overload that returns a pixmap object and not a pointer, so
    // isNull() can be asked even when the label has no pixmap.
    EXPECT_FALSE(dialog.status_mark()->pixmap(Qt::ReturnByValue).isNull());
    // The accessible name is checked against verdict_words() for this verdict, so both sides come
    // from the program's code. The colour check that follows ties the same verdict to the literal
    // in the case.
    const Verdict verdict = verdict_of(c.result);
    EXPECT_EQ(dialog.status_mark()->accessibleName(), verdict_words(verdict));
    EXPECT_EQ(verdict_colour(verdict).name(), c.colour);
    EXPECT_EQ(dialog.title_label()->text(), c.title);
    EXPECT_EQ(dialog.title_label()->styleSheet(), "font-size: 12pt; font-weight: bold;");
    // Found by object name, as are the error mark, the details frame and its label further down.
    // Renaming one of these objects in the dialog breaks the lookup even if nothing changes on
    // screen.
    auto* line = dialog.findChild<QFrame*>("separator");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->frameShape(), QFrame::HLine);
    EXPECT_EQ(line->frameShadow(), QFrame::Sunken);

    // Top to bottom: title, line, error, signers or the empty notice, button.
    std::vector<QWidget*> order = {dialog.title_label(), line};
    // A null label means the row was never made, which is stricter than a hidden one. When there
    // is a warning it comes directly after the line and before the error.
    if (c.trust_warning.isEmpty()) {
        EXPECT_EQ(dialog.trust_label(), nullptr);
    } else {
        ASSERT_NE(dialog.trust_label(), nullptr);
        EXPECT_EQ(dialog.trust_label()->text(), c.trust_warning);
        EXPECT_EQ(dialog.trust_label()->styleSheet(),
                  "color: " + c.trust_warning_colour + "; font-weight: bold;");
        order.push_back(dialog.trust_label());
    }
    // An empty error counts as no error. The case with an error string of "" takes this branch
    // just like the cases that pass none, and neither the label nor its mark may exist.
    if (c.error.isEmpty()) {
        EXPECT_EQ(dialog.error_label(), nullptr);
        EXPECT_EQ(dialog.findChild<QLabel*>("error_mark"), nullptr);
    } else {
        ASSERT_NE(dialog.error_label(), nullptr);
        EXPECT_EQ(dialog.error_label()->text(), c.error);
        EXPECT_EQ(dialog.error_label()->styleSheet(), "color: #c0392b; font-weight: bold;");
        auto* mark = dialog.findChild<QLabel*>("error_mark");
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->text(), "⚠️");
        EXPECT_EQ(mark->styleSheet(), "color: #c0392b; font-size: 13.5pt;");
        order.push_back(dialog.error_label());
    }

    // The choice rests on the signer entries, not on whether the file is signed:
    // SignedWithoutEntries is a signed document and still gets the notice in place of the table.
    // Exactly one of the two may exist.
    if (c.rows.empty()) {
        EXPECT_EQ(dialog.signer_tree(), nullptr);
        EXPECT_EQ(dialog.signers_label(), nullptr);
        ASSERT_NE(dialog.no_signatures_label(), nullptr);
        EXPECT_EQ(dialog.no_signatures_label()->text(), "הקובץ אינו מכיל חתימות דיגיטליות תקפות");
        EXPECT_EQ(dialog.no_signatures_label()->styleSheet(),
                  "font-size: 10.5pt; color: #5f6b6d; margin: 20px;");
        EXPECT_EQ(dialog.no_signatures_label()->alignment(), Qt::AlignCenter);
        order.push_back(dialog.no_signatures_label());
    } else {
        EXPECT_EQ(dialog.no_signatures_label(), nullptr);
        ASSERT_NE(dialog.signers_label(), nullptr);
        // One signature is worded in the singular without a digit; from two on, the count is put
        // into the plural text, so two rows give a 2 in the brackets.
        EXPECT_EQ(dialog.signers_label()->text(),
                  c.rows.size() == 1 ? QString("פרטי החותמים (חתימה אחת):")
                                     : QString("פרטי החותמים (%1 חתימות):").arg(c.rows.size()));
        EXPECT_EQ(dialog.signers_label()->styleSheet(), "font-weight: bold; font-size: 10.5pt;");
        QTreeWidget* tree = dialog.signer_tree();
        ASSERT_NE(tree, nullptr);
        // An ASSERT, because the header and cell checks below address columns by number and say
        // nothing useful if the count is off.
        ASSERT_EQ(tree->columnCount(), 6);
        const QStringList headers = {"#", "חותם", "ארגון", "סטטוס", "מהימנות", "רמה"};
        for (int col = 0; col < 6; ++col) EXPECT_EQ(tree->headerItem()->text(col), headers[col]);
        EXPECT_TRUE(tree->alternatingRowColors());
        EXPECT_FALSE(tree->rootIsDecorated());
        // Column 1, the signer, is the one that takes the spare width. If the last section
        // stretched as well, the level column would share that space with it.
        EXPECT_FALSE(tree->header()->stretchLastSection());
        EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::ResizeToContents);
        EXPECT_EQ(tree->header()->sectionResizeMode(1), QHeaderView::Stretch);
        EXPECT_EQ(tree->header()->sectionResizeMode(2), QHeaderView::ResizeToContents);
        EXPECT_EQ(tree->header()->sectionResizeMode(3), QHeaderView::ResizeToContents);
        EXPECT_EQ(tree->header()->sectionResizeMode(4), QHeaderView::ResizeToContents);
        // This must stop the test on a mismatch: the loop runs over the tree's items and uses the
        // same index into `c.rows`, which would otherwise be read past its end.
        ASSERT_EQ(tree->topLevelItemCount(), static_cast<int>(c.rows.size()));
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            SCOPED_TRACE(i);
            QTreeWidgetItem* item = tree->topLevelItem(i);
            EXPECT_EQ(item->text(0), c.rows[i].index);
            EXPECT_EQ(item->text(1), c.rows[i].signer);
            EXPECT_EQ(item->text(2), c.rows[i].organization);
            EXPECT_EQ(item->text(3), c.rows[i].status);
            // Compared as QColor, so the spelling of the hex string does not matter here. A cell
            // whose colour was never set has a default black brush and fails this check.
            EXPECT_EQ(item->foreground(3).color(), QColor(c.rows[i].colour));
            EXPECT_EQ(item->text(4), c.rows[i].trust);
            EXPECT_EQ(item->foreground(4).color(), QColor(c.rows[i].trust_colour));
            // Each signer's level, as the console names them; none for one level.
            const SignerEntry& entry = c.result.signature_info[i];
            // The inner test comes first, and only then does level 2 mean the top signature. In
            // OnTopWithInnerSigner row 1 has level 2 and is shown as the top one, and row 2 is
            // marked inner. Parallel signers are neither, so their cell stays empty.
            EXPECT_EQ(item->text(5), entry.is_inner          ? QString("פנימית")
                                     : entry.level == 2 ? QString("עליונה")
                                                        : QString());
        }
        order.push_back(dialog.signers_label());
        order.push_back(tree);
    }

    // The frame is looked for too, so that a dialog without details does not show an empty box. A
    // table alone does not bring details: NoSubjectsEmptyError has a row but no subject, and
    // expects neither.
    if (c.details.isEmpty()) {
        EXPECT_EQ(dialog.details_box(), nullptr);
        EXPECT_EQ(dialog.findChild<QFrame*>("details_frame"), nullptr);
    } else {
        auto* frame = dialog.findChild<QFrame*>("details_frame");
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->frameStyle(), QFrame::StyledPanel | QFrame::Raised);
        // Searched within the frame, so this also shows that the label sits inside it. In this
        // block the name hides the heading() helper above.
        auto* heading = frame->findChild<QLabel*>("details_label");
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->text(), "פרטים טכניים:");
        EXPECT_EQ(heading->styleSheet(), "font-weight: bold;");
        ASSERT_NE(dialog.details_box(), nullptr);
        EXPECT_EQ(dialog.details_box()->parentWidget(), frame);
        EXPECT_TRUE(dialog.details_box()->isReadOnly());
        // The whole text in one comparison: the order of lines, the dashes, the isolate characters
        // and the absence of a trailing newline all count.
        EXPECT_EQ(dialog.details_box()->toPlainText(), c.details);
        // The frame stands for its contents in the order check, since the label and the box lie
        // inside it.
        order.push_back(frame);
    }

    ASSERT_NE(dialog.close_button(), nullptr);
    EXPECT_EQ(shown(dialog.close_button()->text()), "סגור");
    EXPECT_GE(dialog.close_button()->minimumWidth(), 120);
    order.push_back(dialog.close_button());
    // Comparing neighbours is enough, because "above" carries over: if 1 is above 2 and 2 above 3,
    // then 1 is above 3. The comparison is strict, so two widgets on the same line fail. A failure
    // names the pair by object name.
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(top_of(order[i - 1], &dialog), top_of(order[i], &dialog))
            << order[i - 1]->objectName().toStdString() << " before "
            << order[i]->objectName().toStdString();
    // The mark stands before the title, which in a right-to-left row is to
    // its right.
    EXPECT_GT(dialog.status_mark()->mapTo(&dialog, QPoint(0, 0)).x(),
              dialog.title_label()->mapTo(&dialog, QPoint(0, 0)).x());

    // click() runs the button's handler before it returns, so the state can be checked at once.
    // Accepted shows that the button accepts the dialog; merely closing the window would leave the
    // result Rejected.
    dialog.close_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The lambda makes the case name part of the test's name, as in
// Results/ResultDialogTest.ShowsTheResult/NotSigned. GoogleTest demands that such names be unique
// and hold only letters, digits and underscores, so a new case must follow that.
INSTANTIATE_TEST_SUITE_P(Results, ResultDialogTest, ::testing::ValuesIn(result_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialog keeps nothing of the record it was made with.
TEST(ResultDialog, ShowsTheRecordAsItWasWhenMade) {
    VerificationResult r =
        result(true, true, std::nullopt, {signer(1, "א", "ב", true, "CN=א")}, "single");
    VerificationResultDialog dialog(r, "f.signed", nullptr);
    // Changed only after the dialog was made. A dialog that kept a reference and read it later
    // would lose its row or take the title of an unsigned file. The dialog is never shown here, so
    // its contents must be filled in by the constructor.
    r.signature_info.clear();
    r.is_signed = false;
    ASSERT_NE(dialog.signer_tree(), nullptr);
    EXPECT_EQ(dialog.signer_tree()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.title_label()->text(), file_name("f.signed") + " - חתימה תקינה");
}

// Documents signed under a small authority, verified by the engine: each
// verdict reaches the signer's row, the details and the document row's words.
class TrustInTheDialog : public SigningEnvironment {};

TEST_F(TrustInTheDialog, EachVerdictFromRealDocuments) {
    const TestPki& pki = test_pki();
    // The trust folder is written and both variables are set before the first document is
    // verified, so that each verdict in the loop comes from this folder.
    pki.write_trust_folder(dir_.path() / "trust");
    env_.emplace_back("BRENVALD_TRUST_STORE", (dir_.path() / "trust").string());
    env_.emplace_back("BRENVALD_SYSTEM_CA_DIR", "none");
    // `cert` is a reference into the shared test authority, not a copy; the loop depends on that
    // when it compares addresses. An empty `row_words` means the document's row says nothing about
    // trust and the dialog has no warning label.
    struct Case {
        const char* name;
        const StoreCertificate& cert;
        // `detail_line` is only the start of the expected reason where the rest varies: the
        // expired line stops just before the date, and the revoked one before what follows the
        // mention of the revocation list.
        QString words, colour, row_words, detail_line;
    } cases[] = {
        {"trusted", pki.signer, "מנפיק מאושר", kGreen, "",
         "סיבה: שרשרת התעודות מגיעה אל " + dn("CN=Brenvald Test Root, O=Brenvald Test CA, C=IL") +
             ", גורם מאושר"},
        {"prime-minister", pki.prime_minister, "מנפיק לא מוכר", "#a35200", "מנפיק לא מוכר",
         "סיבה: תעודה בחתימה עצמית (" + dn("CN=Prime Minister") + ") שאינה של גורם מאושר"},
        {"expired", pki.expired, "תוקף התעודה פג", "#8e44ad", "תוקף התעודה פג",
         "סיבה: תוקף התעודה " + dn("CN=Expired Signer, O=Example Org, C=IL") + " פג ב-"},
        {"revoked", pki.revoked, "תעודה מבוטלת", "#c0392b", "תעודה מבוטלת",
         "סיבה: התעודה " + dn("CN=Revoked Signer, O=Example Org, C=IL") + " מופיעה ברשימת ביטול"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = file(std::string(c.name) + ".pdf");
        // The expired certificate is recognised by its address, which works because the case
        // refers to the same object. It is the only one signed through sign_with_xmlsec; the other
        // three go through sign_with.
        const std::string doc = &c.cert == &pki.expired
                                    ? sign_with_xmlsec(c.cert, store_.string(), in)
                                    : sign_with(c.cert, c.name, store_.string(), in);
        const VerificationResult r = verify_signed_document(doc);
        // True for all four, the expired and revoked certificates included: validity speaks of the
        // signature over the content, trust of the certificate. A failure here returns from the
        // test, so the remaining cases are not tried.
        ASSERT_TRUE(r.valid);
        VerificationResultDialog dialog(r, QString::fromStdString(doc), nullptr);
        ASSERT_NE(dialog.signer_tree(), nullptr);
        QTreeWidgetItem* item = dialog.signer_tree()->topLevelItem(0);
        // The status reads the same in all four cases, while the trust column next to it is what
        // differs.
        EXPECT_EQ(item->text(VerificationResultDialog::kStatusColumn), "תקין");
        EXPECT_EQ(item->text(VerificationResultDialog::kTrustColumn), c.words);
        EXPECT_EQ(item->foreground(VerificationResultDialog::kTrustColumn).color(),
                  QColor(c.colour));
        EXPECT_TRUE(dialog.details_box()->toPlainText().contains(c.detail_line))
            << dialog.details_box()->toPlainText().toStdString();
        EXPECT_TRUE(dialog.details_box()->toPlainText().contains("שרשרת התעודות:"));
        // The text for the document's row and the warning label must agree: for the trusted case
        // the text is empty and there is no label, for the other three both are present.
        EXPECT_EQ(VerificationResultDialog::row_trust_text(r), c.row_words);
        EXPECT_EQ(dialog.trust_label() != nullptr, !c.row_words.isEmpty());

        // The signer's certificate, from the row's button.
        RecordingBoxes boxes;
        // Read from the certificate itself and not from the verification result, so the viewer is
        // measured against an independent source.
        const CertificateInfo record = certificate_record(c.cert);
        // Queued before the button is clicked, because these checks run on the viewer while that
        // click is being handled. The lambda captures by reference, so `record` and `boxes` must
        // live until the click has returned, as they do within one turn of the loop.
        boxes.dialog_answers.push_back([&](QDialog& d) {
            // The cast gives null if some other dialog was opened. ASSERT inside a lambda leaves
            // only the lambda, not the test, so the checks after the click still run.
            auto* viewer = dynamic_cast<SignerCertificateDialog*>(&d);
            ASSERT_NE(viewer, nullptr);
            EXPECT_EQ(viewer->thumbprint_field()->text().toStdString(),
                      cert_text(record, "thumbprint"));
            EXPECT_EQ(viewer->subject_field()->text().toStdString(), cert_text(record, "subject"));
            EXPECT_EQ(viewer->issuer_field()->text().toStdString(), cert_text(record, "issuer"));
            EXPECT_EQ(viewer->serial_field()->text().toStdString(),
                      cert_text(record, "serialNumber"));
            // Only the form is checked: parsing yields a valid date only if the text fits
            // day/month/year with a time. Whether it is the right moment is not compared.
            EXPECT_TRUE(QDateTime::fromString(viewer->valid_to_field()->text(),
                                              "dd/MM/yyyy HH:mm:ss")
                            .isValid())
                << viewer->valid_to_field()->text().toStdString();
            EXPECT_TRUE(viewer->chain_box()->toPlainText().startsWith(
                "1. " + QString::fromStdString(cert_text(record, "subject"))));
            EXPECT_TRUE(viewer->thumbprint_field()->isReadOnly());
            // The clipboard belongs to the whole application, so it is read straight after the
            // click and compared with the full thumbprint from the certificate.
            viewer->copy_button()->click();
            EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
                      cert_text(record, "thumbprint"));
            viewer->close_button()->click();
        });
        ASSERT_NE(dialog.certificate_button(), nullptr);
        EXPECT_TRUE(dialog.certificate_button()->isEnabled());
        dialog.certificate_button()->click();
        // Comparing the whole list also shows that the click opened exactly one dialog. `boxes` is
        // new in each turn, so titles do not pile up between cases.
        EXPECT_EQ(boxes.dialog_titles, std::vector<QString>{"תעודת החותם"});
        // No English reason reaches the reader.
        EXPECT_FALSE(dialog.details_box()->toPlainText().contains(
            QString::fromStdString(r.signature_info[0].trust_detail)));
    }
}

// A Hebrew authority and its Hebrew signer, as Israeli cards carry them: the
// reason names the authority in Hebrew; one changed payload character makes
// the document not valid, with its own mark and the reason in Hebrew.
TEST_F(TrustInTheDialog, AHebrewAuthorityAndATamperedDocument) {
    TestCertOptions o;
    o.ca = true;
    // The attributes are listed here in the order they are put into the certificate; the expected
    // names further down read the other way round. O then CN becomes "CN=..., O=Office", and the
    // signer's C, O, CN becomes CN, O, C.
    o.subject = {{"O", "Office"}, {"CN", "משרד הבדיקות CA"}};
    const StoreCertificate authority = make_test_certificate(o);
    TestCertOptions l;
    l.subject = {{"C", "IL"}, {"O", "משרד הבדיקות"}, {"CN", "ישראל ישראלי"}};
    // A pointer to the local authority, which must therefore be made first and still exist when
    // the signer's certificate is issued.
    l.issued_by = &authority;
    const StoreCertificate signer_cert = make_test_certificate(l);
    // An authority counts as approved here through a PEM file in the `anchors` folder under the
    // trust store. The folders are created first so that the file has somewhere to go.
    fs::create_directories(dir_.path() / "trust" / "anchors");
    spit(dir_.path() / "trust" / "anchors" / "office.pem", certificate_pem(authority));
    env_.emplace_back("BRENVALD_TRUST_STORE", (dir_.path() / "trust").string());
    env_.emplace_back("BRENVALD_SYSTEM_CA_DIR", "none");

    // The authority is also put in the certificate store that sign_with is given. That is separate
    // from the trust folder, which the verdict is drawn from.
    write_to_root_store(authority, store_.string(), "office");
    const std::string doc = sign_with(signer_cert, "hebrew", store_.string(), file("חוזה.pdf"));
    const VerificationResult good = verify_signed_document(doc);
    ASSERT_TRUE(good.valid);
    VerificationResultDialog trusted(good, QString::fromStdString(doc), nullptr);
    EXPECT_EQ(verdict_of(good), Verdict::Trusted);
    EXPECT_EQ(trusted.signer_tree()->topLevelItem(0)->text(VerificationResultDialog::kSignerColumn),
              "ישראל ישראלי");
    const QString details = trusted.details_box()->toPlainText();
    // dn() adds the isolates, so this also checks that a Hebrew authority name is wrapped like any
    // other.
    EXPECT_TRUE(details.contains("סיבה: שרשרת התעודות מגיעה אל " +
                                 dn("CN=משרד הבדיקות CA, O=Office") + ", גורם מאושר"))
        << details.toStdString();
    EXPECT_TRUE(details.contains("נושא: " + dn("CN=ישראל ישראלי, O=משרד הבדיקות, C=IL")))
        << details.toStdString();

    // The tampering is done on the text of the signed file, and the result is written under
    // another name, so the good document stays as it was.
    std::string text = slurp(doc);
    const std::size_t data = text.find("JVBERi0x");
    // Without this stop a failed search would go on silently: npos plus 7 wraps round to 6, and a
    // character near the start of the file would be changed instead of the payload.
    ASSERT_NE(data, std::string::npos);
    // Offset 7 is the last of the eight characters found, so 'x' becomes 'y'. The length and the
    // markup stay the same; only the signed content differs, which is the reason the dialog is
    // then expected to give.
    text[data + 7] = 'y';
    const std::string tampered = file("חוזה-שונה.pdf.signed", text);
    const VerificationResult bad = verify_signed_document(tampered);
    ASSERT_FALSE(bad.valid);
    EXPECT_EQ(verdict_of(bad), Verdict::NotValid);
    VerificationResultDialog invalid(bad, QString::fromStdString(tampered), nullptr);
    EXPECT_EQ(invalid.status_mark()->accessibleName(), "לא תקין");
    // The status cell joins the verdict and its reason with a colon, while the details give the
    // reason on a line of its own.
    EXPECT_EQ(invalid.signer_tree()->topLevelItem(0)->text(VerificationResultDialog::kStatusColumn),
              "לא תקין: תוכן המסמך שונה לאחר החתימה");
    EXPECT_TRUE(invalid.details_box()->toPlainText().contains("סיבה: תוכן המסמך שונה לאחר החתימה"));
    // Its mark differs from the untrusted one in shape, not only in colour.
    const QImage cross = verdict_pixmap(Verdict::NotValid, 32).toImage();
    const QImage warning = verdict_pixmap(Verdict::Untrusted, 32).toImage();
    const QImage tick = verdict_pixmap(Verdict::Trusted, 32).toImage();
    // Reduces an image to its outline: a pixel counts as drawn when its alpha is above 128, so 129
    // gives 1 and 128 gives 0. Colour is dropped, and two marks of the same shape in different
    // colours would come out equal.
    auto shape = [](const QImage& image) {
        // A QImage made from a size starts with undefined contents, so the loops must write every
        // pixel, the zeros as well, or the comparisons would depend on leftover memory.
        QImage mask(image.size(), QImage::Format_Mono);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                mask.setPixel(x, y, qAlpha(image.pixel(x, y)) > 128 ? 1 : 0);
        return mask;
    };
    // All three pairs are needed: that the cross differs from each of the others says nothing
    // about the warning and the tick.
    EXPECT_NE(shape(cross), shape(warning));
    EXPECT_NE(shape(cross), shape(tick));
    EXPECT_NE(shape(warning), shape(tick));
}

// --- Information dialogs -------------------------------------------------

struct InfoCase {
    const char* name;
    // A factory and not a dialog, since the cases are built when the tests are registered and a
    // widget cannot be made before the application object. The caller owns what it returns.
    std::function<QDialog*()> make;
    QString title;
    // Expected both right after construction and once the dialog is on screen.
    QSize size;
    QSize minimum;
};

std::vector<InfoCase> info_cases() {
    return {
        {"Certificate", [] { return new CertificateDialog(CertificateInfo::object(), nullptr); },
         "פרטי תעודה", QSize(500, 400), QSize(400, 300)},
        {"About", [] { return new AboutDialog(nullptr); }, "אודות כלי חתימה דיגיטלית",
         QSize(400, 300), QSize(400, 300)},
        {"Help", [] { return new HelpDialog(nullptr); }, "נושאי עזרה", QSize(500, 400),
         QSize(400, 300)},
    };
}

void PrintTo(const InfoCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoDialogTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoDialogTest, TitleSizeDirectionAndClose) {
    // The dialogs are made without a parent, so nothing else would delete them; the pointer does
    // so even when an ASSERT leaves early.
    std::unique_ptr<QDialog> dialog(GetParam().make());
    EXPECT_EQ(dialog->windowTitle(), GetParam().title);
    EXPECT_EQ(dialog->size(), GetParam().size);
    EXPECT_EQ(dialog->minimumSize(), GetParam().minimum);
    EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
    // Only the base type is known here, so the parts are found by object name. All three dialogs
    // have to name their box "text_box" and their button "close_button".
    auto* box = dialog->findChild<QTextEdit*>("text_box");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);

    dialog->show();
    drain_events();
    // Checked again because a first show can still change the size, for instance when the layout
    // needs more room than was set.
    EXPECT_EQ(dialog->size(), GetParam().size);
    auto* close = dialog->findChild<QPushButton*>("close_button");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(shown(close->text()), "סגור");
    EXPECT_GT(top_of(close, dialog.get()), top_of(box, dialog.get()));
    close->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, InfoDialogTest, ::testing::ValuesIn(info_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The blocks of a document, skipping empty ones, with their text.
std::vector<QTextBlock> blocks(const QTextDocument* doc) {
    // The walk covers every block of the document, table cells included. Empty blocks are dropped
    // because a document always has a block before and after a table, and these would upset checks
    // by position.
    std::vector<QTextBlock> out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (!b.text().isEmpty()) out.push_back(b);
    return out;
}

// A cursor placed in a block knows the table around it, or none. The first block inside a table
// therefore yields it; a document without one gives null, which callers must check.
QTextTable* first_table(const QTextDocument* doc) {
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextCursor cursor(b);
        if (QTextTable* table = cursor.currentTable()) return table;
    }
    return nullptr;
}

// Moves over one character and reads its format, so the first character stands for the whole cell.
// An empty cell has no such character, and the move would leave the cell.
bool cell_is_bold(QTextTable* table, int row, int col) {
    QTextCursor cursor = table->cellAt(row, col).firstCursorPosition();
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    return cursor.charFormat().fontWeight() >= QFont::Bold;
}

// `values` follows the rows of the dialog's table, so its order must match `labels` in the test.
// Index 5, the thumbprint, also decides whether the copy button should work.
struct CertificateCase {
    const char* name;
    CertificateInfo info;
    std::vector<QString> values;  // subject, issuer, validFrom, validTo, serialNumber, thumbprint
};

std::vector<CertificateCase> certificate_cases() {
    const QString unknown = "לא ידוע";
    // The complete record the next two are copied from. Each copy changes only its own fields, so
    // `full` can still be used unchanged as a case.
    CertificateInfo full = {{"success", true},
                            {"subject", "CN=ישראל ישראלי, O=משרד לדוגמה, C=IL"},
                            {"issuer", "CN=Example Issuing CA, O=Example CA, C=IL"},
                            {"thumbprint", "AB12"},
                            {"serialNumber", "0A1B2C"},
                            {"validFrom", "01/01/2026 00:00:00"},
                            {"validTo", "31/12/2027 23:59:59"}};
    CertificateInfo no_serial = full;
    no_serial.erase("serialNumber");
    CertificateInfo not_text = full;
    // A key that is present but holds a number or null is treated like a missing one: 20271231
    // must not appear as a date, nor null as text. The cases below add an empty record and one
    // that is not an object at all; both must give six unknown values and no exception.
    not_text["validTo"] = 20271231;
    not_text["issuer"] = nullptr;
    return {
        {"Full",
         full,
         {"CN=ישראל ישראלי, O=משרד לדוגמה, C=IL", "CN=Example Issuing CA, O=Example CA, C=IL",
          "01/01/2026 00:00:00", "31/12/2027 23:59:59", "0A1B2C", "AB12"}},
        {"WithoutSerialNumber",
         no_serial,
         {"CN=ישראל ישראלי, O=משרד לדוגמה, C=IL", "CN=Example Issuing CA, O=Example CA, C=IL",
          "01/01/2026 00:00:00", "31/12/2027 23:59:59", unknown, "AB12"}},
        {"ValuesThatAreNotText",
         not_text,
         {"CN=ישראל ישראלי, O=משרד לדוגמה, C=IL", unknown, "01/01/2026 00:00:00", unknown,
          "0A1B2C", "AB12"}},
        {"Empty", CertificateInfo::object(), {unknown, unknown, unknown, unknown, unknown, unknown}},
        {"NotAnObject", CertificateInfo(), {unknown, unknown, unknown, unknown, unknown, unknown}},
        // Markup in a value is shown as written, not interpreted.
        {"MarkupInValue",
         {{"subject", "CN=<b>A&B</b>"}},
         {"CN=<b>A&B</b>", unknown, unknown, unknown, unknown, unknown}},
    };
}

void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificateDialogTest : public ::testing::TestWithParam<CertificateCase> {};

// Checks the fixed parts first, then the copy button, then each table row against the case. No
// show() is needed, because the document is filled when the dialog is made.
TEST_P(CertificateDialogTest, ShowsEveryFieldOrUnknown) {
    CertificateDialog dialog(GetParam().info, nullptr);
    ASSERT_NE(dialog.heading_label(), nullptr);
    EXPECT_EQ(dialog.heading_label()->text(), "פרטי תעודה דיגיטלית");
    EXPECT_EQ(dialog.heading_label()->styleSheet(), "font-size: 16pt; font-weight: bold;");
    EXPECT_TRUE(dialog.details_box()->isReadOnly());

    const QTextDocument* doc = dialog.details_box()->document();
    const auto all = blocks(doc);
    ASSERT_FALSE(all.empty());
    // One heading: the dialog's; the box does not repeat it.
    for (const QTextBlock& b : all) EXPECT_EQ(b.blockFormat().headingLevel(), 0) << b.text().toStdString();

    QTextTable* table = first_table(doc);
    ASSERT_NE(table, nullptr);
    // The size is settled before any cell is addressed, since cellAt() outside the table gives an
    // invalid cell.
    ASSERT_EQ(table->rows(), 6);
    ASSERT_EQ(table->columns(), 2);
    EXPECT_EQ(table->format().width(), QTextLength(QTextLength::PercentageLength, 100));
    const QStringList labels = {"נושא:",         "מנפיק:",      "תקף מתאריך:",
                                "תקף עד תאריך:", "מספר סידורי:", "טביעת אצבע:"};
    // The thumbprint, as `--cert` takes it, goes to the clipboard whole.
    const bool has_thumbprint = GetParam().values[5] != "לא ידוע";
    // An unknown thumbprint must not be copied as if it were one, so the button is then disabled.
    // It is clicked only when enabled: a disabled button ignores click(), and the clipboard would
    // still hold whatever an earlier test left there.
    EXPECT_EQ(dialog.copy_thumbprint_button()->isEnabled(), has_thumbprint);
    if (has_thumbprint) {
        dialog.copy_thumbprint_button()->click();
        EXPECT_EQ(QApplication::clipboard()->text(), GetParam().values[5]);
    }
    for (int row = 0; row < 6; ++row) {
        SCOPED_TRACE(row);
        // Selects from the first to the last position of the cell and returns the text between.
        // selectedText() marks a paragraph break with U+2029, so a value spread over several
        // paragraphs would not match.
        auto cell_text = [&](int col) {
            QTextCursor c = table->cellAt(row, col).firstCursorPosition();
            c.setPosition(table->cellAt(row, col).lastCursorPosition().position(),
                          QTextCursor::KeepAnchor);
            return c.selectedText();
        };
        // Each value one unit (its text as given; dates in this record are
        // already day/month/year).
        EXPECT_EQ(without_isolates(cell_text(0)), GetParam().values[row]);
        // Labels are compared raw, without removing isolates, so they must carry none; the values
        // in column 0 have theirs taken off first.
        EXPECT_EQ(cell_text(1), labels[row]);
        EXPECT_TRUE(cell_is_bold(table, row, 1));
        EXPECT_FALSE(cell_is_bold(table, row, 0));
        // Padding belongs to the cell format, so the general character format has to be converted
        // before it can be read.
        EXPECT_EQ(table->cellAt(row, 1).format().toTableCellFormat().topPadding(), 5);
        EXPECT_EQ(table->cellAt(row, 1).format().toTableCellFormat().bottomPadding(), 5);
        // A gap between a label and its value.
        EXPECT_EQ(table->cellAt(row, 1).format().toTableCellFormat().leftPadding(), 12);
        // The value's right padding faces the label's left padding, so the two together put 24
        // between the texts.
        EXPECT_EQ(table->cellAt(row, 0).format().toTableCellFormat().rightPadding(), 12);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, CertificateDialogTest, ::testing::ValuesIn(certificate_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AboutDialog, NamesTheProgramAndItsVersion) {
    AboutDialog dialog(nullptr);
    QTextEdit* box = dialog.text_box();
    EXPECT_EQ(box->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(box->document()->defaultTextOption().textDirection(), Qt::RightToLeft);
    const auto all = blocks(box->document());
    // An ASSERT, because the three blocks are addressed by index below. The count also shows that
    // the box holds nothing besides the heading, the version and the description.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].text(), "כלי חתימה דיגיטלית");
    EXPECT_EQ(all[0].blockFormat().headingLevel(), 2);
    // The version is a literal, so raising the program's version means changing this line too.
    EXPECT_EQ(all[1].text(), "גרסה 1.0.0");
    EXPECT_EQ(all[2].text(), "כלי לחתימת מסמכי PDF עם תעודות מכרטיס חכם באמצעות XMLDSig.");
    EXPECT_EQ(all[1].blockFormat().headingLevel(), 0);
    EXPECT_EQ(all[2].blockFormat().headingLevel(), 0);
    // Tested as a flag, since an alignment value may also carry vertical bits and need not equal
    // AlignHCenter.
    for (const QTextBlock& b : all)
        EXPECT_TRUE(b.blockFormat().alignment() & Qt::AlignHCenter) << b.text().toStdString();
}

TEST(HelpDialog, HeadingsSectionsAndListsInOrder) {
    HelpDialog dialog(nullptr);
    QTextEdit* box = dialog.text_box();
    EXPECT_EQ(box->document()->defaultTextOption().textDirection(), Qt::RightToLeft);
    const auto all = blocks(box->document());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().text(), "כלי חתימה דיגיטלית - עזרה");
    EXPECT_EQ(all.front().blockFormat().headingLevel(), 3);
    EXPECT_EQ(all.back().text(), "לקבלת עזרה נוספת, אנא צור קשר עם התמיכה.");
    EXPECT_EQ(all.back().blockFormat().headingLevel(), 0);
    // The closing line must stand outside the last list, not read as one more tip.
    EXPECT_EQ(all.back().textList(), nullptr);

    // Each fourth-level section with the lists that follow it.
    struct Section {
        // `lists` holds a style and an item count for each list, in the order they appear under
        // the heading.
        QString heading;
        std::vector<std::pair<QTextListFormat::Style, int>> lists;
    };
    // Signing is a sequence of steps and is numbered; the other sections are plain bullets. Adding
    // or removing an item in the help text means changing the count here.
    const std::vector<Section> expected = {
        {"חתימה על מסמך:", {{QTextListFormat::ListDecimal, 3}}},
        {"חתימות מרובות:", {{QTextListFormat::ListDisc, 2}}},
        {"אפשרויות:", {{QTextListFormat::ListDisc, 2}}},
        {"טיפים:", {{QTextListFormat::ListDisc, 3}}},
    };
    std::vector<Section> found;
    // Each item of a list is a block of its own, and all of them point to the same list object.
    // Remembering the last one makes a list count once: of three items the first records the list
    // with its count of 3 and the next two are skipped.
    QTextList* last_list = nullptr;
    for (const QTextBlock& b : all) {
        if (b.blockFormat().headingLevel() == 4) {
            found.push_back({b.text(), {}});
        } else if (QTextList* list = b.textList(); list && list != last_list && !found.empty()) {
            // Goes to the section opened last. A list that came before any section heading is
            // passed over by the condition above, as there would be no section to add it to.
            found.back().lists.push_back({list->format().style(), list->count()});
            last_list = list;
        }
    }
    // The sizes must agree before the loop, which uses one index for both vectors.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].heading.toStdString());
        EXPECT_EQ(found[i].heading, expected[i].heading);
        EXPECT_EQ(found[i].lists, expected[i].lists);
    }

    const QString text = box->toPlainText();
    // The controls and file endings the help names. Only their presence is checked, so the
    // sentences around them can be reworded freely, but a button renamed in the text fails here.
    for (const char* part : {"'עיון'", "'חתום מסמכים'", "'.signed'", "*.signed", "\"חתום\"",
                             "\"תעודה\"", "מצב ניפוי שגיאות", "הצג לוג"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;

    // The two kinds of further signature are named in bold.
    for (const char* name : {"חתימה במקביל לחתימה הקיימת", "חתימה מעל לחתימה הקיימת"}) {
        SCOPED_TRACE(name);
        // find() searches within single blocks, so a name split over two paragraphs is not found
        // and gives a null cursor. On a match the cursor selects it and stands at its end, so the
        // weight read below is that of the last matched character.
        QTextCursor found_at = box->document()->find(QString::fromUtf8(name));
        ASSERT_FALSE(found_at.isNull());
        EXPECT_GE(found_at.charFormat().fontWeight(), QFont::Bold);
        EXPECT_NE(found_at.block().textList(), nullptr);
    }
}

}  // namespace
}  // namespace brenvald::testing
