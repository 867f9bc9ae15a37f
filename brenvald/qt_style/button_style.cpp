/*
 * Lays out push buttons itself where a base style would separate icon and text, and widens them to
 * a minimum. drawControl handles only labels with both icon and text and leaves the rest to the
 * base style; sizeFromContents supplies the room that drawing needs. apply_button_style installs
 * the style for the whole application.
 */
#include "brenvald/qt_style/button_style.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWindow>
#include <algorithm>

namespace brenvald {

ButtonStyle::ButtonStyle(const QString& base_key) : QProxyStyle(base_key) {}

void ButtonStyle::drawControl(ControlElement element, const QStyleOption* option,
                              QPainter* painter, const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButtonLabel || !button || button->icon.isNull() ||
        button->text.isEmpty()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The icon and the text as one group in the middle, the icon first in the
    // reading direction. The common style aligns the text "right" of its
    // rectangle, which the painter mirrors in a right-to-left window.
    QRect area = button->rect;
    // Moving the area shifts icon and text together, since both rectangles are computed from it.
    if (button->state & (State_On | State_Sunken))
        area.translate(proxy()->pixelMetric(PM_ButtonShiftHorizontal, option, widget),
                       proxy()->pixelMetric(PM_ButtonShiftVertical, option, widget));
    const QSize icon_size = button->iconSize;
    // Measured with the mnemonic flag, so the ampersand of "&Open" takes no width.
    const int text_width = button->fontMetrics.size(Qt::TextShowMnemonic, button->text).width();
    const int group = icon_size.width() + kIconSpacing + text_width;
    // In an area 100 wide at x 0, a 16 icon, 4 of spacing and a 40 text make a group of 60
    // starting at 20. A group wider than the area starts at its left edge.
    const int start = area.x() + std::max(0, (area.width() - group) / 2);
    const int icon_top = area.y() + (area.height() - icon_size.height()) / 2;
    QRect icon_rect, text_rect;
    if (button->direction == Qt::RightToLeft) {
        text_rect = QRect(start, area.y(), text_width, area.height());
        // QRect::right() is the last column inside, hence the 1: a text from 20 to 59 puts the
        // icon at 64.
        icon_rect = QRect(text_rect.right() + 1 + kIconSpacing, icon_top, icon_size.width(),
                          icon_size.height());
    } else {
        icon_rect = QRect(start, icon_top, icon_size.width(), icon_size.height());
        text_rect = QRect(icon_rect.right() + 1 + kIconSpacing, area.y(), text_width, area.height());
    }

    const QIcon::Mode mode = !(button->state & State_Enabled) ? QIcon::Disabled
                             : (button->state & State_HasFocus) ? QIcon::Active
                                                                : QIcon::Normal;
    const QIcon::State state = (button->state & State_On) ? QIcon::On : QIcon::Off;
    QWindow* window = widget ? widget->window()->windowHandle() : nullptr;
    const QPixmap pixmap = button->icon.pixmap(window, icon_size, mode, state);
    proxy()->drawItemPixmap(painter, icon_rect, Qt::AlignCenter, pixmap);

    int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::AlignAbsolute;
    // Hides only the underline; the ampersand is still not drawn.
    if (!proxy()->styleHint(SH_UnderlineShortcut, button, widget)) flags |= Qt::TextHideMnemonic;
    proxy()->drawItemText(painter, text_rect, flags, button->palette,
                          button->state & State_Enabled, button->text, QPalette::ButtonText);
}

QSize ButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                    const QSize& size, const QWidget* widget) const {
    QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_PushButton) {
        // `size` is the label (the text, and the icon with its spacing): the
        // button is at least that with the padding and the frame on each side.
        const int frame = proxy()->pixelMetric(PM_DefaultFrameWidth, option, widget);
        // A label 40 wide with a frame of 2 gives at least 40 + 2 * (12 + 2) = 68; a wider result
        // of the base style stands.
        out.setWidth(std::max(out.width(), size.width() + 2 * (kSidePadding + frame)));
    }
    return out;
}

void apply_button_style(const QString& base_key) {
    QStyle* current = QApplication::style();
    // Stops a repeated call without a key from putting the style over itself; a named key always
    // installs a new one.
    if (base_key.isEmpty() && qobject_cast<ButtonStyle*>(current)) return;
    const QString key = base_key.isEmpty() ? current->objectName() : base_key;
    QApplication::setStyle(new ButtonStyle(key));
}

}  // namespace brenvald
