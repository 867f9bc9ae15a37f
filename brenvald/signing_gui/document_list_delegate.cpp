#include "brenvald/signing_gui/document_list_delegate.h"

#include "brenvald/signing_gui/display_text.h"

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
    // A long file name keeps its start and its suffix; a long status its start.
    option->textElideMode = index.column() == 0 ? Qt::ElideMiddle : Qt::ElideRight;
    // "Right" means the right edge, where the header's title stands: the view
    // would mirror a plain AlignRight to the left in a right-to-left list.
    if (option->displayAlignment & Qt::AlignRight)
        option->displayAlignment |= Qt::AlignAbsolute;
}

}  // namespace brenvald
