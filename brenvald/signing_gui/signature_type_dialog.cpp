#include "signing_gui/signature_type_dialog.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace brenvald {
namespace {

const char* const kExplanationStyle = "color: #666666; margin-left: 20px;";

QLabel* explanation(const QString& text) {
    auto* label = new QLabel(text);
    label->setStyleSheet(kExplanationStyle);
    label->setAlignment(Qt::AlignLeft);
    return label;
}

}  // namespace

SignatureTypeDialog::SignatureTypeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("בחר סוג חתימה"));
    setMinimumWidth(450);

    auto* layout = new QVBoxLayout(this);

    auto* question = new QLabel(QStringLiteral("בחר כיצד ברצונך לחתום על הקובץ:"));
    question->setStyleSheet("font-size: 14pt; font-weight: bold;");
    question->setAlignment(Qt::AlignLeft);
    layout->addWidget(question);

    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    auto* choices = new QVBoxLayout(frame);
    button_group_ = new QButtonGroup(this);
    button_group_->setExclusive(true);

    parallel_button_ = new QRadioButton(QStringLiteral("חתימה במקביל לחתימה הקיימת"));
    parallel_button_->setToolTip(QStringLiteral("הוספת חתימה נוספת באותה רמה של החתימה הקיימת"));
    parallel_button_->setChecked(true);
    button_group_->addButton(parallel_button_, kParallelId);
    choices->addWidget(parallel_button_);
    choices->addWidget(
        explanation(QStringLiteral("חתימה במקביל לחתימה היא חתימה נוספת באותה רמה.")));

    choices->addSpacing(10);

    on_top_button_ = new QRadioButton(QStringLiteral("חתימה מעל לחתימה הקיימת"));
    on_top_button_->setToolTip(QStringLiteral("הוספת חתימה ברמה נוספת מעל החתימה הקיימת"));
    button_group_->addButton(on_top_button_, kOnTopId);
    choices->addWidget(on_top_button_);
    choices->addWidget(explanation(QStringLiteral("חתימה מעל חתימה היא חתימה ברמה נוספת.")));
    layout->addWidget(frame);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_button_ = new QPushButton(QStringLiteral("ביטול"));
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button_);
    sign_button_ = new QPushButton(QStringLiteral("חתום"));
    sign_button_->setDefault(true);
    sign_button_->setStyleSheet(
        "background-color: #0072C6; color: white; font-weight: bold; padding: 6px 12px;");
    connect(sign_button_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(sign_button_);
    layout->addLayout(buttons);
}

}  // namespace brenvald
