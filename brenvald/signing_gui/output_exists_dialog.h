#pragma once
// Asked before a run when a document's output is there already (a second
// further signature writes the same name as the first): keep the existing
// file and leave the document out, replace it, or write beside it.

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QCheckBox;
class QPushButton;

namespace brenvald {

class OutputExistsDialog : public QDialog {
    Q_OBJECT

  public:
    enum class Choice { Keep, Replace, FreeName };

    // `free_name`: the path that "beside it" would write (not offered when
    // its name is too long for its folder); `remaining`: how
    // many further outputs of the run exist, for "the same for all".
    OutputExistsDialog(const QString& output, const QString& free_name, int remaining,
                       QWidget* parent = nullptr);

    // Keep unless a button chose otherwise (Escape and the close button keep).
    Choice choice() const { return choice_; }
    bool apply_to_all() const;

    QPushButton* keep_button() const { return keep_; }
    QPushButton* replace_button() const { return replace_; }
    QPushButton* free_name_button() const { return free_name_; }
    QCheckBox* apply_to_all_box() const { return apply_to_all_; }

  private:
    Choice choice_ = Choice::Keep;
    QPushButton* keep_;
    QPushButton* replace_;
    QPushButton* free_name_;
    QCheckBox* apply_to_all_ = nullptr;
};

// The first "NAME (n).signed" beside `output` (n from 2) for which `taken`
// is false.
std::string free_output_name(const std::string& output, const std::function<bool(const std::string&)>& taken);

}  // namespace brenvald
