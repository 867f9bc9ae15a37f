/*
 * Builds the modal question shown for a document that is already signed: two radio buttons in an
 * exclusive group, each with an explanation beneath, and a cancel and a sign button that reject or
 * accept the dialog. It stores no result of its own. The signing flow runs it, then reads the
 * group's checked id and the optional check box. Both constructors end in the same body, which
 * creates the document label and the check box only when its arguments call for them.
 */
#include "brenvald/signing_gui/signature_type_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "brenvald/qt_style/font_size.h"
#include "brenvald/signing_gui/display_text.h"

namespace brenvald {
namespace {

// Indented on the reading side's start: the right, under the radio button's text.
const char* const kExplanationStyle = "color: #595959; margin-right: 24px;";

// The label is created without a parent; the layout it is added to gives it one, so callers must
// add it to a layout.
QLabel* explanation(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(kExplanationStyle);
    // Qt mirrors AlignLeft in a right-to-left layout, so there the text sits on the right.
    label->setAlignment(Qt::AlignLeft);
    // A narrow screen, a large scale or a large font: two lines, not a cut one.
    label->setWordWrap(true);
    return label;
}

}  // namespace

// An empty name and a count of 0 leave both optional widgets out, so their accessors return null.
SignatureTypeDialog::SignatureTypeDialog(QWidget* parent)
    : SignatureTypeDialog(QString(), 0, parent) {}

SignatureTypeDialog::SignatureTypeDialog(const QString& document_name, int remaining,
                                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("בחר סוג חתימה"));
    setMinimumWidth(450);

    auto* layout = new QVBoxLayout(this);

    auto* question = new QLabel(QStringLiteral("בחר כיצד ברצונך לחתום על הקובץ:"));
    question->setStyleSheet(font_size_rule(14) + " font-weight: bold;");
    question->setAlignment(Qt::AlignLeft);
    layout->addWidget(question);
    if (!document_name.isEmpty()) {
        document_label_ = new QLabel(isolated_by_first_letter(document_name));
        document_label_->setStyleSheet("font-weight: bold;");
        document_label_->setAlignment(Qt::AlignLeft);
        document_label_->setAccessibleName(QStringLiteral("המסמך"));
        layout->addWidget(document_label_);
    }

    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* choices = new QVBoxLayout(frame);
    button_group_ = new QButtonGroup(this);
    button_group_->setExclusive(true);

    // Alt and the marked letter for each control, none twice.
    parallel_button_ = new QRadioButton(QStringLiteral("חתימה במ&קביל לחתימה הקיימת"));
    parallel_button_->setToolTip(QStringLiteral("הוספת חתימה נוספת באותה רמה של החתימה הקיימת"));
    // With one choice checked from the start in an exclusive group, checkedId() is a real choice
    // on accept, not -1.
    parallel_button_->setChecked(true);
    button_group_->addButton(parallel_button_, kParallelId);
    choices->addWidget(parallel_button_);
    choices->addWidget(
        explanation(QStringLiteral("חתימה נוספת לצד החתימות הקיימות, על אותו תוכן. "
                                   "מתאימה לכמה אנשים שחותמים על אותו מסמך.")));

    choices->addSpacing(10);

    on_top_button_ = new QRadioButton(QStringLiteral("חתימה מ&על לחתימה הקיימת"));
    on_top_button_->setToolTip(QStringLiteral("הוספת חתימה ברמה נוספת מעל החתימה הקיימת"));
    button_group_->addButton(on_top_button_, kOnTopId);
    choices->addWidget(on_top_button_);
    choices->addWidget(explanation(QStringLiteral("חתימה שמאשרת את המסמך החתום כולו, "
                                                  "כולל החתימות שכבר בו (למשל אישור מנהל).")));
    layout->addWidget(frame);
    // The caller excludes the current document from the count: with three signed documents the
    // questions get 2, 1 and 0, and the last has no check box.
    if (remaining > 0) {
        apply_to_all_ = new QCheckBox(QStringLiteral("&החל על כל המסמכים החתומים הנותרים בריצה זו (%1)")
                                          .arg(remaining));
        layout->addWidget(apply_to_all_);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_button_ = new QPushButton(QStringLiteral("&ביטול"));
    // The caller reads the check box after a rejection too, so cancelling with it ticked skips the
    // remaining signed documents as well.
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button_);
    sign_button_ = new QPushButton(QStringLiteral("&חתום"));
    sign_button_->setDefault(true);
    // With a border of its own: a native style (Windows') paints no
    // background-color on a button without one, and the white caption vanishes.
    sign_button_->setStyleSheet(
        "QPushButton { background-color: #0072C6; color: white; font-weight: bold;"
        " border: 1px solid #005a9e; border-radius: 3px; padding: 6px 12px; }"
        " QPushButton:hover { background-color: #005ea3; }"
        " QPushButton:pressed { background-color: #004f8a; }"
        " QPushButton:focus { border: 2px solid #003f6e; }");
    connect(sign_button_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(sign_button_);
    layout->addLayout(buttons);
}

}  // namespace brenvald
