#include "signing_gui/document_list_delegate.h"

#include "signing_gui/display_text.h"

namespace brenvald {

QString DocumentListDelegate::shown_text(int column, const QString& text) {
    if (text.isEmpty()) return text;
    switch (column) {
        case 0:
            return isolated_by_first_letter(text);
        case 1:
            return isolated_ltr(text);
        default:
            return isolate_latin_runs(text);
    }
}

void DocumentListDelegate::initStyleOption(QStyleOptionViewItem* option,
                                           const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text = shown_text(index.column(), option->text);
}

}  // namespace brenvald
