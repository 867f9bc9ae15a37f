/*
 * Asks what to do when a signed output already exists, and works out an alternative name for it.
 * Each button stores its choice and accepts the dialog, so the stored choice is an answer only
 * when the dialog was accepted. free_output_name stands apart from the widget: it numbers
 * candidates until the caller's test reports one as not taken.
 */
#include "brenvald/signing_gui/output_exists_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brenvald/common/file_output.h"
#include "brenvald/signing_core/signed_format.h"
#include "brenvald/signing_gui/display_text.h"

namespace brenvald {

OutputExistsDialog::OutputExistsDialog(const QString& output, const QString& free_name,
                                       int remaining, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("הקובץ החתום כבר קיים"));
    setMinimumWidth(450);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("הקובץ %1 כבר קיים.\nמה לעשות במסמך זה?")
                                .arg(isolated_by_first_letter(output)));
    text->setWordWrap(true);
    // Qt mirrors AlignLeft in a right-to-left layout, where the text then sits at the right edge.
    text->setAlignment(Qt::AlignLeft);
    layout->addWidget(text);
    // With no further files the checkbox is not created, which is why apply_to_all() tests the
    // pointer first.
    if (remaining > 0) {
        apply_to_all_ = new QCheckBox(
            QStringLiteral("&אותה תשובה לכל הקבצים הקיימים בריצה זו (%1)").arg(remaining));
        layout->addWidget(apply_to_all_);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    keep_ = new QPushButton(QStringLiteral("&השאר את הקיים ודלג"));
    keep_->setToolTip(QStringLiteral("המסמך לא ייחתם בריצה זו"));
    replace_ = new QPushButton(QStringLiteral("ה&חלף"));
    free_name_ = new QPushButton(QStringLiteral("&שמור בשם חדש"));
    // A name the file system would refuse is not offered: the card would be
    // spent on a document that cannot be written.
    if (output_name_fits(free_name.toStdString())) {
        free_name_->setToolTip(
            isolated_by_first_letter(QString::fromStdString(file_name_of(free_name.toStdString()))));
        // Either button made the default, this one or "keep" below, leaves the existing file
        // untouched; "replace" is not made the default.
        free_name_->setDefault(true);
    } else {
        free_name_->setEnabled(false);
        free_name_->setToolTip(QStringLiteral("השם החדש ארוך מדי למערכת הקבצים"));
        keep_->setDefault(true);
    }
    for (auto [button, choice] : {std::pair{keep_, Choice::Keep}, std::pair{replace_, Choice::Replace},
                                  std::pair{free_name_, Choice::FreeName}}) {
        buttons->addWidget(button);
        // The init capture copies the choice into the lambda, since C++17 does not let a
        // structured binding be captured by name.
        connect(button, &QPushButton::clicked, this, [this, choice = choice] {
            choice_ = choice;
            accept();
        });
    }
    layout->addLayout(buttons);
}

bool OutputExistsDialog::apply_to_all() const {
    return apply_to_all_ && apply_to_all_->isChecked();
}

std::string free_output_name(const std::string& output,
                             const std::function<bool(const std::string&)>& taken) {
    std::string stem = output;
    // 7 is the length of ".signed". "a.pdf.signed" gives the stem "a.pdf", then "a.pdf
    // (2).signed", and "a.pdf (3).signed" if that is taken. A number already in the name is kept:
    // "a (2).signed" leads to "a (2) (2).signed".
    if (ends_with_signed(stem)) stem.resize(stem.size() - 7);
    // There is no upper limit, so the loop ends only once `taken` returns false.
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ").signed";
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace brenvald
