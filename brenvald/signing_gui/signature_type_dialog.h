#pragma once
// The question asked for each document that is already signed: a further
// signature beside the existing ones, or one over them.

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace brenvald {

class SignatureTypeDialog : public QDialog {
    Q_OBJECT

  public:
    // Ids of the two choices in `button_group`.
    static constexpr int kParallelId = 1;
    static constexpr int kOnTopId = 2;

    explicit SignatureTypeDialog(QWidget* parent = nullptr);
    // Names the document asked about; with `remaining` further signed
    // documents in the run, offers to answer for them as well.
    SignatureTypeDialog(const QString& document_name, int remaining, QWidget* parent = nullptr);

    QButtonGroup* button_group() const { return button_group_; }
    QRadioButton* parallel_button() const { return parallel_button_; }
    QRadioButton* on_top_button() const { return on_top_button_; }
    QPushButton* sign_button() const { return sign_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    // Null unless further signed documents remain.
    QCheckBox* apply_to_all_box() const { return apply_to_all_; }
    QLabel* document_label() const { return document_label_; }

  private:
    QButtonGroup* button_group_;
    QRadioButton* parallel_button_;
    QRadioButton* on_top_button_;
    QPushButton* sign_button_;
    QPushButton* cancel_button_;
    QCheckBox* apply_to_all_ = nullptr;
    QLabel* document_label_ = nullptr;
};

}  // namespace brenvald
