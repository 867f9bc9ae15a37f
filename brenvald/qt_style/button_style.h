#pragma once
// Push buttons as a right-to-left program needs them, over whatever style the
// desktop gives (Fusion, Windows, ...). Two faults of the styles' own buttons
// show in Hebrew: with an icon (a GNOME or KDE desktop puts one on "OK",
// "Cancel", "Open"), the text is pushed against the far border instead of
// standing beside its icon, and a button is only a few pixels wider than its
// text, so that a larger desktop font or a thicker frame cuts it.

#include <QProxyStyle>
#include <QString>

namespace brenvald {

class ButtonStyle : public QProxyStyle {
    Q_OBJECT

  public:
    // Room kept between a label and each side of its button.
    static constexpr int kSidePadding = 12;
    // Between a button's icon and its text, as QPushButton counts it.
    static constexpr int kIconSpacing = 4;

    // Over the named style (a QStyleFactory key); empty: the platform's default.
    explicit ButtonStyle(const QString& base_key = QString());

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
};

// Puts ButtonStyle over the named style, or over the application's current
// one when `base_key` is empty; the current one when it is a ButtonStyle
// already.
void apply_button_style(const QString& base_key = QString());

}  // namespace brenvald
