/*
 * Builds the dialog that explains one verification result, and supplies the short trust texts that
 * the document list shows in its rows. A static table maps each trust code to its words, colours,
 * warning and weakness; look_of reads it, and weakest_trust uses it to pick the one code that
 * speaks for a whole document. The constructor does all the work once, from top to bottom: title
 * and mark, trust warning, error, then either the signer list with certificates and technical
 * details or a note that there are no signatures. Afterwards only the certificate button changes,
 * following the current row.
 */
#include "brenvald/signing_gui/verification_result_dialog.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QTextOption>
#include <QUrl>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <algorithm>

#include "brenvald/qt_style/font_size.h"
#include "brenvald/signing_gui/certificate_viewer.h"
#include "brenvald/signing_gui/message_boxes.h"
#include "brenvald/signing_gui/display_text.h"
#include "brenvald/signing_gui/verdict.h"

namespace brenvald {
namespace {

// These repeat the red, amber and green of verdict_colour, so text and marks match; change them
// together.
const char* const kRed = "#c0392b";
const char* const kOrange = "#a35200";
const char* const kGreen = "#1b7a43";

// One row per verdict: its words in a signer's row, the colour of those words,
// what a document row adds to "חתום", the warning under the dialog's title,
// and how weak it is (the weakest decides for a document).
struct TrustLook {
    const char* trust;
    const char* words;
    const char* colour;
    // Empty for a trusted signer, since there is nothing to add to the row.
    const char* row_words;
    const char* warning;
    // 0 means nothing to warn about; weakest_trust reports only codes above 0.
    int weakness;
};

// look_of falls back to this table by position, so the "not_checked" row has to stay at index 2.
// The ranking uses the weakness field, not the order of the rows.
const TrustLook kTrustLooks[] = {
    {"trusted", "מנפיק מאושר", "#1b7a43", "", "", 0},
    {"expired", "תוקף התעודה פג", "#8e44ad", "תוקף התעודה פג",
     "החתימה תקינה, אך תוקף תעודת החותם פג. במסמך אין זמן חתימה מוכח, ולכן לא ניתן להראות "
     "שהחתימה נעשתה בתקופת תוקף התעודה.",
     1},
    {"not_checked", "לא נבדק", "#5f6b6d", "מהימנות לא נבדקה",
     "החתימה תקינה, אך לא נבדק אם תעודת החותם הונפקה על ידי גורם מאושר.", 2},
    {"untrusted", "מנפיק לא מוכר", "#a35200", "מנפיק לא מוכר",
     "החתימה תקינה, אך תעודת החותם לא הונפקה על ידי גורם מאושר: לא ניתן לדעת מי חתם באמת.", 3},
    {"revoked", "תעודה מבוטלת", "#c0392b", "תעודה מבוטלת",
     "החתימה תקינה, אך תעודת החותם בוטלה על ידי מנפיקה.", 4},
};

// Returns a reference into the static table, so callers may keep a pointer to the row.
const TrustLook& look_of(const std::string& trust) {
    for (const TrustLook& l : kTrustLooks)
        if (trust == l.trust) return l;
    return kTrustLooks[2];  // a verdict we do not know is one not checked
}

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// The technical details: for each signature its mark and heading, the
// subject, the verdict and its reason in Hebrew, and the chain. Names are
// isolated, so a Hebrew name inside a Latin distinguished name keeps its place.
void fill_details(QTextEdit* box, const std::vector<SignerEntry>& entries) {
    QTextDocument* doc = box->document();
    // Lines that start with a number or a name still read right to left.
    QTextOption option = doc->defaultTextOption();
    // Set on the document, so it applies to every block inserted below.
    option.setTextDirection(Qt::RightToLeft);
    doc->setDefaultTextOption(option);
    // One line of text high, so the mark sits in the heading without making that line much taller.
    const int mark = QFontMetrics(box->font()).height();
    QTextCursor cursor(doc);
    bool first = true;
    auto line = [&](const QString& t) {
        // A new document already has one empty block, and the first line goes into it; inserting a
        // block there as well would leave a blank line at the top.
        if (!first) cursor.insertBlock();
        first = false;
        cursor.insertText(t);
    };
    for (const SignerEntry& entry : entries) {
        const Verdict verdict = verdict_of(entry);
        const QString level = VerificationResultDialog::level_text(entry);
        const QString heading = level.isEmpty()
                                    ? QStringLiteral("חתימה %1:").arg(entry.index)
                                    : QStringLiteral("חתימה %1 (%2):").arg(entry.index).arg(level);
        if (!first) cursor.insertBlock();
        first = false;
        // The name depends on the verdict alone, so signatures with the same verdict share one
        // resource: two that are not valid both use "verdict:3", and adding it again just replaces
        // it with an identical picture.
        const QString image = QStringLiteral("verdict:%1").arg(static_cast<int>(verdict));
        doc->addResource(QTextDocument::ImageResource, QUrl(image),
                         verdict_pixmap(verdict, mark, box->devicePixelRatioF()).toImage());
        QTextImageFormat picture;
        picture.setName(image);
        // Width and height are given in logical units, because the image was drawn at the screen's
        // pixel ratio; at ratio 2 its pixel size would be twice the height of the line.
        picture.setWidth(mark);
        picture.setHeight(mark);
        cursor.insertImage(picture);
        cursor.insertText(QStringLiteral(" ") + heading + QStringLiteral(" ") + verdict_words(verdict));
        line(QStringLiteral("נושא: %1").arg(shown_dn(entry.subject)));
        // A signature that is not valid gets its failure as the reason and no trust line. A valid
        // one gets its trust, and a reason only when trust_reason_text knows the code.
        if (!entry.valid) {
            line(QStringLiteral("סיבה: %1").arg(failure_text(entry.failure)));
        } else {
            line(QStringLiteral("מהימנות: %1").arg(VerificationResultDialog::trust_text(entry)));
            const QString reason = trust_reason_text(entry);
            if (!reason.isEmpty()) line(QStringLiteral("סיבה: %1").arg(reason));
        }
        if (!entry.chain.empty()) {
            line(QStringLiteral("שרשרת התעודות:"));
            for (std::size_t i = 0; i < entry.chain.size(); ++i)
                line(QStringLiteral("  %1. %2").arg(i + 1).arg(shown_dn(entry.chain[i])));
        }
        if (entry.trust == "expired")
            line(QStringLiteral("הערה: במסמך אין זמן חתימה מוכח, ולכן לא ניתן להראות "
                                "שהחתימה נעשתה בתקופת תוקף התעודה."));
        line(QString(50, QLatin1Char('-')));
    }
}

// The label has no parent yet: it belongs to the caller until a layout installed on a widget takes
// it in.
QLabel* named_label(const QString& content, const char* name, const QString& style) {
    auto* label = new QLabel(content);
    label->setObjectName(QLatin1String(name));
    label->setStyleSheet(style);
    return label;
}

}  // namespace

QString VerificationResultDialog::status_text(const VerificationResult& verification_result) {
    // is_signed comes first, so an unsigned file is never described as having a bad signature.
    // Trust plays no part in this text: a valid signature from a revoked signer still reads as
    // valid, and the mark and the warning carry the rest.
    if (!verification_result.is_signed) return QStringLiteral("הקובץ אינו חתום");
    if (!verification_result.valid) return QStringLiteral("חתימה לא תקינה");
    return QStringLiteral("חתימה תקינה");
}

QString VerificationResultDialog::status_colour(const VerificationResult& verification_result) {
    // Taken from the verdict, so it matches the mark beside the title; name() writes it as
    // "#rrggbb", for instance "#1b7a43" for Trusted.
    return verdict_colour(verdict_of(verification_result)).name();
}

QString VerificationResultDialog::level_text(const SignerEntry& entry) {
    // An inner signature is labelled as such whatever its level. An empty result means a plain
    // signature, and fill_details then drops the brackets from the heading.
    if (entry.is_inner) return QStringLiteral("פנימית");
    if (entry.level == 2) return QStringLiteral("עליונה");
    return QString();
}

QString VerificationResultDialog::trust_text(const SignerEntry& entry) {
    return QString::fromUtf8(look_of(entry.trust).words);
}

QString VerificationResultDialog::trust_colour(const SignerEntry& entry) {
    return QLatin1String(look_of(entry.trust).colour);
}

// Finds the highest weakness among the valid signatures and returns that row's code, or an empty
// string when none is above 0 or none is valid. Codes "trusted", "expired" and "revoked" weigh 0,
// 1 and 4, so the answer is "revoked". On a tie the first one stays. An unknown code comes back as
// "not_checked", because the code is read from the table and not from the entry.
std::string VerificationResultDialog::weakest_trust(const VerificationResult& verification_result) {
    const TrustLook* weakest = nullptr;
    for (const SignerEntry& e : verification_result.signature_info) {
        if (!e.valid) continue;
        const TrustLook& l = look_of(e.trust);
        if (!weakest || l.weakness > weakest->weakness) weakest = &l;
    }
    return weakest && weakest->weakness > 0 ? weakest->trust : std::string();
}

// An empty result means there is nothing to add, which is how update_document_verification_status
// decides whether to change a row's text and colour.
QString VerificationResultDialog::row_trust_text(const VerificationResult& verification_result) {
    const std::string weakest = weakest_trust(verification_result);
    return weakest.empty() ? QString() : QString::fromUtf8(look_of(weakest).row_words);
}

QString VerificationResultDialog::row_trust_colour(const VerificationResult& verification_result) {
    const std::string weakest = weakest_trust(verification_result);
    if (weakest.empty()) return QString();
    // Only two colours for a whole document, unlike trust_colour, which gives a signer the colour
    // of its own table row: an expired signer is purple in the list, but the document's warning is
    // orange.
    return QLatin1String(weakest == "revoked" ? kRed : kOrange);
}

// The trust warning and the error line are made only when there is something to say, and the
// signer list and the "no signatures" label exclude each other. Widgets added to the layouts
// become children of the dialog and are deleted with it.
VerificationResultDialog::VerificationResultDialog(const VerificationResult& verification_result,
                                                   const QString& file_path, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("תוצאות אימות חתימה"));
    setMinimumSize(600, 400);
    setLayoutDirection(Qt::RightToLeft);

    auto* layout = new QVBoxLayout(this);

    auto* title_row = new QHBoxLayout;
    // Each verdict its own shape as well as its colour, sized with the title.
    status_mark_ = new QLabel;
    status_mark_->setObjectName(QStringLiteral("status_mark"));
    const Verdict verdict = verdict_of(verification_result);
    // The file name and the status go in with one arg call, so a "%2" in a file name stays as it
    // is.
    title_label_ = named_label(QStringLiteral("%1 - %2").arg(
                                   shown_name(QFileInfo(file_path).fileName()),
                                   status_text(verification_result)),
                               "title_label", font_size_rule(12) + " font-weight: bold;");
    // One and a half text heights in whole pixels: a height of 21 gives 63 / 2 = 31.
    const int mark_size = QFontMetrics(title_label_->font()).height() * 3 / 2;
    status_mark_->setPixmap(verdict_pixmap(verdict, mark_size, devicePixelRatioF()));
    status_mark_->setAccessibleName(verdict_words(verdict));
    status_mark_->setToolTip(verdict_words(verdict));
    title_row->addWidget(status_mark_, 0, Qt::AlignVCenter);
    title_row->addWidget(title_label_, 0, Qt::AlignVCenter);

    // Takes up the rest of the row, so the mark and title stay together at its start, the
    // right-hand side in this layout.
    title_row->addStretch();
    layout->addLayout(title_row);
    // The title stays at the top; spare height goes to the end, not above it.
    layout->setAlignment(Qt::AlignTop);

    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("separator"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    const std::string weakest = weakest_trust(verification_result);
    // weakest_trust ignores signatures that are not valid, so it can return a code even for a
    // document that failed. The warnings open by saying that the signature is valid, hence the
    // test on the whole result.
    if (verification_result.is_signed && verification_result.valid && !weakest.empty()) {
        const TrustLook& look = look_of(weakest);
        trust_label_ = new QLabel(QString::fromUtf8(look.warning));
        trust_label_->setObjectName(QStringLiteral("trust_label"));
        trust_label_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;")
                                        .arg(row_trust_colour(verification_result)));
        trust_label_->setWordWrap(true);
        layout->addWidget(trust_label_);
    }

    // Shown independently of the signature state: an unsigned or unreadable file can have this
    // line above the "no signatures" label.
    if (verification_result.error && !verification_result.error->empty()) {
        auto* error_row = new QHBoxLayout;
        error_row->addWidget(named_label(QStringLiteral("⚠️"), "error_mark",
                                         "color: #c0392b; " + font_size_rule(13.5)));
        error_label_ = named_label(text(*verification_result.error), "error_label",
                                   "color: #c0392b; font-weight: bold;");
        error_row->addWidget(error_label_);
        error_row->addStretch();
        layout->addLayout(error_row);
        layout->addSpacing(10);
    }

    const auto& entries = verification_result.signature_info;
    if (verification_result.is_signed && !entries.empty()) {
        signers_label_ = named_label(
            entries.size() == 1
                ? QStringLiteral("פרטי החותמים (חתימה אחת):")
                : QStringLiteral("פרטי החותמים (%1 חתימות):").arg(static_cast<int>(entries.size())),
            "signers_label", "font-weight: bold; " + font_size_rule(10.5));
        layout->addWidget(signers_label_);

        // The rows are added in the order of entries and sorting stays off. The certificate lookup
        // below relies on row n being entries[n].
        signer_tree_ = new QTreeWidget;
        signer_tree_->setObjectName(QStringLiteral("signer_tree"));
        signer_tree_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("חותם"),
                                       QStringLiteral("ארגון"), QStringLiteral("סטטוס"),
                                       QStringLiteral("מהימנות"), QStringLiteral("רמה")});
        signer_tree_->setAlternatingRowColors(true);
        signer_tree_->setRootIsDecorated(false);
        QHeaderView* header = signer_tree_->header();
        // A tree's header stretches its last section by default, which would give spare width to
        // the level column and not to the signer's name.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(kIndexColumn, QHeaderView::ResizeToContents);
        // The signer's name is what a reader looks for: it takes the spare room.
        header->setSectionResizeMode(kSignerColumn, QHeaderView::Stretch);
        header->setSectionResizeMode(kOrganizationColumn, QHeaderView::ResizeToContents);
        // Cutting in the middle keeps the start and the end of a long text readable.
        signer_tree_->setTextElideMode(Qt::ElideMiddle);
        header->setSectionResizeMode(kStatusColumn, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(kTrustColumn, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(kLevelColumn, QHeaderView::ResizeToContents);
        for (const SignerEntry& entry : entries) {
            // Constructing the item with the tree as parent appends it as a row and gives the tree
            // ownership.
            auto* item = new QTreeWidgetItem(signer_tree_);
            item->setText(kIndexColumn, QString::number(entry.index));
            item->setText(kSignerColumn, text(entry.signer));
            item->setToolTip(kSignerColumn, text(entry.subject));
            item->setText(kOrganizationColumn, text(entry.organization));
            item->setText(kStatusColumn,
                          entry.valid ? QStringLiteral("תקין")
                                      : QStringLiteral("לא תקין: %1").arg(failure_text(entry.failure)));
            // The mark judges the signer on validity and trust together, while the colour of the
            // words follows validity alone. A valid signature with a revoked certificate therefore
            // has green words beside a red triangle.
            item->setIcon(kStatusColumn, verdict_icon(verdict_of(entry)));
            item->setToolTip(kStatusColumn, item->text(kStatusColumn));
            item->setForeground(kStatusColumn,
                                QBrush(QColor(QLatin1String(entry.valid ? kGreen : kRed))));
            item->setText(kTrustColumn, trust_text(entry));
            item->setForeground(kTrustColumn, QBrush(QColor(trust_colour(entry))));
            item->setText(kLevelColumn, level_text(entry));
        }
        layout->addWidget(signer_tree_);
        // Each signer's certificate, from its row: the button or a double click.
        auto* certificate_row = new QHBoxLayout;
        certificate_button_ = new QPushButton(QStringLiteral("הצג &תעודה..."));
        certificate_button_->setObjectName(QStringLiteral("certificate_button"));
        certificate_button_->setToolTip(QStringLiteral("תעודת החותם שנבחר ברשימה"));
        certificate_row->addWidget(certificate_button_);
        certificate_row->addStretch();
        layout->addLayout(certificate_row);
        // Captures entries by value, because verification_result need not outlive the constructor
        // while the connected slots do. The pointer it returns refers to that captured copy and is
        // good only as long as the lambda holding it. No item, or a row out of range, gives a null
        // pointer.
        auto entry_of = [this, entries](QTreeWidgetItem* item) -> const SignerEntry* {
            const int row = item ? signer_tree_->indexOfTopLevelItem(item) : -1;
            if (row < 0 || row >= static_cast<int>(entries.size())) return nullptr;
            return &entries[static_cast<std::size_t>(row)];
        };
        auto refresh = [this, entry_of] {
            const SignerEntry* e = entry_of(signer_tree_->currentItem());
            // Without a certificate in the entry the button is greyed out, not hidden.
            certificate_button_->setEnabled(e && e->certificate);
        };
        connect(signer_tree_, &QTreeWidget::currentItemChanged, this, refresh);
        signer_tree_->setCurrentItem(signer_tree_->topLevelItem(0));
        // Called directly as well, so the button's state is right even if setting the first row
        // signals no change.
        refresh();
        auto open = [this, entry_of](QTreeWidgetItem* item) {
            const SignerEntry* e = entry_of(item);
            // Checked again although the button is disabled in this case: a double click on the
            // row comes here without going through the button.
            if (!e || !e->certificate) return;
            SignerCertificateDialog dialog(*e, this);
            message_boxes().exec_dialog(dialog);
        };
        connect(certificate_button_, &QPushButton::clicked, this,
                [this, open] { open(signer_tree_->currentItem()); });
        connect(signer_tree_, &QTreeWidget::itemDoubleClicked, this,
                [open](QTreeWidgetItem* item, int) { open(item); });

        // One named subject is enough to show the details box, which then lists all the
        // signatures, including those without a subject.
        const bool any_subject =
            std::any_of(entries.begin(), entries.end(),
                        [](const SignerEntry& e) { return !e.subject.empty(); });
        if (any_subject) {
            auto* frame = new QFrame;
            frame->setObjectName(QStringLiteral("details_frame"));
            frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
            auto* frame_layout = new QVBoxLayout(frame);
            frame_layout->addWidget(named_label(QStringLiteral("פרטים טכניים:"), "details_label",
                                                "font-weight: bold;"));
            details_box_ = new QTextEdit;
            details_box_->setObjectName(QStringLiteral("details_box"));
            // Blocks editing by the user only; fill_details still writes through a cursor on the
            // document.
            details_box_->setReadOnly(true);
            fill_details(details_box_, entries);
            frame_layout->addWidget(details_box_);
            layout->addWidget(frame);
        }
    } else {
        // Reached when the file is unsigned and also when the record lists no signatures.
        no_signatures_label_ =
            named_label(QStringLiteral("הקובץ אינו מכיל חתימות דיגיטליות תקפות"),
                        "no_signatures_label",
                        font_size_rule(10.5) + " color: #5f6b6d; margin: 20px;");
        no_signatures_label_->setAlignment(Qt::AlignCenter);
        layout->addWidget(no_signatures_label_);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_button_ = new QPushButton(QStringLiteral("&סגור"));
    close_button_->setObjectName(QStringLiteral("close_button"));
    close_button_->setMinimumWidth(120);
    // Closing by the button ends the dialog with the accepted result; nothing in the dialog is
    // edited, so there is nothing to save or undo.
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
}

}  // namespace brenvald
