/*
 * Builds three right-to-left dialogs on one pattern: a vertical layout holding a read-only rich
 * text box and, below it, a row with the close button. Two helpers make the shared parts; widgets
 * are created without a parent and pass to the dialog when they are added to its layout. The
 * certificate dialog also has a heading and a copy button, which it inserts into the close row
 * afterwards, so that row must still be the layout's last item at that point. The certificate
 * record is read only during construction, and the dialog keeps no reference to it.
 */
#include "brenvald/signing_gui/info_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>
#include <utility>

#include "brenvald/qt_style/font_size.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/version.h"

namespace brenvald {
namespace {

// A right-aligned row with the one "סגור" button, which closes `dialog`.
QPushButton* add_close_row(QDialog* dialog, QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    // The stretch comes first and takes the spare width, which holds the button at the row's end.
    row->addStretch();
    auto* button = new QPushButton(QStringLiteral("&סגור"));
    button->setObjectName(QStringLiteral("close_button"));
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(button);
    // The row goes in as the last item of the layout, and CertificateDialog relies on that
    // position to find it again.
    layout->addLayout(row);
    return button;
}

// Returns a box without a parent; the caller has to add it to a layout, which gives it an owner.
// `rtl_default` sets the base direction of the document's text, separately from the widget's own
// layout direction.
QTextEdit* rich_text_box(const QString& html, bool rtl_default) {
    auto* box = new QTextEdit;
    box->setObjectName(QStringLiteral("text_box"));
    box->setReadOnly(true);
    box->setLayoutDirection(Qt::RightToLeft);
    if (rtl_default) {
        // Without it, lines that start with Latin text would run left to right.
        QTextOption option = box->document()->defaultTextOption();
        // defaultTextOption returns a copy, so the change takes effect only once it is set back on
        // the document.
        option.setTextDirection(Qt::RightToLeft);
        box->document()->setDefaultTextOption(option);
    }
    box->setHtml(html);
    return box;
}

}  // namespace

// Static and free of widgets, so the text can be had without opening a dialog. The rows follow the
// order of the table, whatever the order in the record.
QString CertificateDialog::details_html(const CertificateInfo& cert_info) {
    static const std::pair<const char*, const char*> kRows[] = {
        {"subject", "נושא:"},
        {"issuer", "מנפיק:"},
        {"validFrom", "תקף מתאריך:"},
        {"validTo", "תקף עד תאריך:"},
        {"serialNumber", "מספר סידורי:"},
        {"thumbprint", "טביעת אצבע:"},
    };
    QString rows;
    for (const auto& [key, label] : kRows) {
        QString value = QString::fromStdString(cert_text(cert_info, key, "לא ידוע"));
        // Dates as an Israeli reads them, names and numbers as one unit each.
        const std::string k = key;
        // Only keys present in the record are formatted; for an absent one the Hebrew fallback
        // stays as it is. The comparisons use `k`, a std::string, because == on `key` would
        // compare pointers and not characters.
        if (cert_info.is_object() && cert_info.contains(key))
            value = k == "validFrom" || k == "validTo" ? shown_record_date(value)
                    : k == "subject" || k == "issuer"  ? shown_dn(value.toStdString())
                                                        : isolated_ltr(value);
        // The value is escaped because a certificate name may hold markup characters: "A & B"
        // becomes "A &amp; B". Both texts go through one arg call, which fills the places in a
        // single pass; with chained calls a "%2" inside a name would be taken for the label's
        // place.
        rows += QStringLiteral(
                    "<tr><td style=\"padding-top: 5px; padding-bottom: 5px; padding-right: 12px;\">%1</td>"
                    "<td style=\"font-weight: bold; padding-top: 5px; padding-bottom: 5px; "
                    "padding-left: 12px;\">%2"
                    "</td></tr>")
                    .arg(value.toHtmlEscaped(), QString::fromUtf8(label));
    }
    // The dialog's own heading above names the box; a second one inside it
    // said the same again.
    return QStringLiteral(
               "<div dir=\"rtl\" style=\"font-family: Arial; padding: 10px;\">"
               "<table width=\"100%\" style=\"border-collapse: collapse; text-align: right;\">"
               "%1</table></div>")
        .arg(rows);
}

CertificateDialog::CertificateDialog(const CertificateInfo& cert_info, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("פרטי תעודה"));
    resize(500, 400);
    setMinimumSize(400, 300);
    setLayoutDirection(Qt::RightToLeft);

    auto* layout = new QVBoxLayout(this);
    heading_label_ = new QLabel(QStringLiteral("פרטי תעודה דיגיטלית"));
    heading_label_->setObjectName(QStringLiteral("heading_label"));
    heading_label_->setStyleSheet(font_size_rule(16) + QStringLiteral(" font-weight: bold;"));
    layout->addWidget(heading_label_);

    details_box_ = rich_text_box(details_html(cert_info), false);
    layout->addWidget(details_box_);
    // Must come directly before the copy button's insertion below, with nothing added to `layout`
    // in between.
    close_button_ = add_close_row(this, layout);
    // The thumbprint as `--cert` and the Windows certificate dialog take it.
    const QString thumbprint = QString::fromStdString(cert_text(cert_info, "thumbprint"));
    // Its Alt letter is ט, apart from the ס of the close button in the same dialog.
    copy_thumbprint_button_ = new QPushButton(QStringLiteral("העתק &טביעת אצבע"));
    copy_thumbprint_button_->setObjectName(QStringLiteral("copy_thumbprint_button"));
    // Without a thumbprint the button is disabled, so a click cannot replace the clipboard's
    // content with an empty text.
    copy_thumbprint_button_->setEnabled(!thumbprint.isEmpty());
    // The lambda holds its own copy of the thumbprint, since `cert_info` may be gone by the time
    // of the click. It copies the text as read from the record, not the form shown in the table.
    connect(copy_thumbprint_button_, &QPushButton::clicked, this,
            [thumbprint] { QApplication::clipboard()->setText(thumbprint); });
    // Takes the close row back as the layout's last item. The cast holds because add_close_row
    // makes a QHBoxLayout; were a widget last, layout() would return null. Index 0 is ahead of the
    // stretch, so the two buttons stand at opposite ends of the row.
    static_cast<QHBoxLayout*>(layout->itemAt(layout->count() - 1)->layout())
        ->insertWidget(0, copy_thumbprint_button_);
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("אודות כלי חתימה דיגיטלית"));
    resize(400, 300);
    setMinimumSize(400, 300);
    setLayoutDirection(Qt::RightToLeft);

    auto* layout = new QVBoxLayout(this);
    // The version is put in when the dialog is built. The right-to-left default is asked for here,
    // as the text mixes Hebrew with Latin words.
    text_box_ = rich_text_box(
        QStringLiteral("<div dir=\"rtl\" align=\"center\">"
                       "<h2>כלי חתימה דיגיטלית</h2>"
                       "<p>גרסה %1</p>"
                       "<p>כלי לחתימת מסמכי PDF עם תעודות מכרטיס חכם באמצעות XMLDSig.</p>"
                       "</div>")
            .arg(QLatin1String(kProgramVersion)),
        true);
    // Without a frame the text reads as part of the dialog, not as a field.
    text_box_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(text_box_);
    close_button_ = add_close_row(this, layout);
}

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("נושאי עזרה"));
    resize(500, 400);
    setMinimumSize(400, 300);
    setLayoutDirection(Qt::RightToLeft);

    auto* layout = new QVBoxLayout(this);
    text_box_ = rich_text_box(
        QStringLiteral(
            "<div dir=\"rtl\">"
            "<h3>כלי חתימה דיגיטלית - עזרה</h3>"
            "<h4>חתימה על מסמך:</h4>"
            "<ol>"
            "<li>בחר מסמך PDF באמצעות הכפתור 'עיון'</li>"
            "<li>לחץ על 'חתום מסמכים' כדי לבחור תעודה מהכרטיס החכם ולחתום על המסמכים</li>"
            "<li>המסמך החתום יישמר עם הסיומת \u2066'.signed'\u2069</li>"
            "</ol>"
            "<h4>חתימות מרובות:</h4>"
            "<p>ניתן לחתום על קבצים שכבר נחתמו \u2066(*.signed)\u2069 בשתי דרכים:</p>"
            "<ul>"
            "<li><b>חתימה במקביל לחתימה הקיימת</b> - חתימה נוספת באותה רמה של החתימה "
            "הקיימת, למספר אנשים החותמים על אותו מסמך</li>"
            "<li><b>חתימה מעל לחתימה הקיימת</b> - חתימה ברמה נוספת מעל החתימה הקיימת, "
            "להיררכיה של חתימות כמו אישור מנהל</li>"
            "</ul>"
            "<p>בעת חתימה על מסמך שכבר נחתם ייפתח חלון שבו תתבקש לבחור את סוג החתימה.</p>"
            "<h4>אפשרויות:</h4>"
            "<ul>"
            "<li>מצב ניפוי שגיאות - מספק רישום מפורט לצורך פתרון בעיות</li>"
            "<li>הצג לוג - מציג חלונית עם מידע מפורט על הפעולות</li>"
            "</ul>"
            "<h4>טיפים:</h4>"
            "<ul>"
            "<li>ניתן להוסיף מספר מסמכים בבת אחת</li>"
            "<li>מסמכים שכבר נחתמו (סטטוס \"חתום\") לא ייחתמו שוב באופן אוטומטי</li>"
            "<li>ניתן לבחור תעודה לפני החתימה דרך התפריט \"תעודה\" ← \"בחר תעודה...\"</li>"
            "</ul>"
            "<p>לקבלת עזרה נוספת, אנא צור קשר עם התמיכה.</p>"
            "</div>"),
        true);
    layout->addWidget(text_box_);
    close_button_ = add_close_row(this, layout);
}

}  // namespace brenvald
