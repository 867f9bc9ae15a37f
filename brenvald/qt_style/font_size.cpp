#include "brenvald/qt_style/font_size.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QtMath>

namespace brenvald {

QFont application_font(const std::optional<QFont>& desktop_font) {
    qreal points = kBaseFontPoints;
    if (desktop_font && desktop_font->pointSizeF() > kStandardDesktopPoints)
        points = kBaseFontPoints * desktop_font->pointSizeF() / kStandardDesktopPoints;
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    return font;
}

std::optional<QFont> desktop_font() {
    // The offscreen and minimal platforms have no desktop: their font is
    // Qt's fallback, not anyone's choice.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return std::nullopt;
    const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (font.pointSizeF() <= 0) return std::nullopt;  // given in pixels only
    return font;
}

namespace {
qreal present_scale() {
    const qreal points = QGuiApplication::font().pointSizeF();
    return points > 0 ? points / kBaseFontPoints : 1.0;
}
}  // namespace

qreal scaled_points(qreal points) {
    // Two decimals are enough for a size and keep the rule's text short.
    return qRound(points * present_scale() * 100) / 100.0;
}

QString font_size_rule(qreal points) {
    return QStringLiteral("font-size: %1pt;").arg(scaled_points(points));
}

int scaled_pixels(int pixels) {
    return qRound(pixels * present_scale());
}

}  // namespace brenvald
