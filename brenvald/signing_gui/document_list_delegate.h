#pragma once
// How the document list draws its cells in the right-to-left window: a file
// name as one unit in the direction of its first letter, a size ("2.9 KB") as
// one left-to-right unit. The items keep their texts as they are.

#include <QStyledItemDelegate>

namespace brenvald {

class DocumentListDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // What column `column` shows for the cell text `text`.
    static QString shown_text(int column, const QString& text);

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace brenvald
