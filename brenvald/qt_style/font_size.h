#pragma once
// Text sizes that follow the user's own font size. The program's texts are
// Arial at 10 points, its titles and headings larger or smaller in
// proportion; a user who has made the desktop's text larger (the system
// font's size in Windows' or KDE's settings) gets the program's texts larger
// by as much, titles included.

#include <QFont>
#include <QString>
#include <optional>

namespace brenvald {

// The size of the program's ordinary text at the desktop's standard size.
inline constexpr qreal kBaseFontPoints = 10;
// The system font's size on a desktop left as it came: Windows' message font
// (Segoe UI 9) and Qt's own default on X11 and Wayland.
inline constexpr qreal kStandardDesktopPoints = 9;

// The application font for a desktop whose system font is `desktop_font`:
// Arial at 10 points, larger in proportion when the desktop's font is larger
// than the standard size, never smaller. Without a desktop (`desktop_font`
// empty: the offscreen platform) Arial at 10 points.
QFont application_font(const std::optional<QFont>& desktop_font);
// The system font of the platform the application runs on, when it has a
// desktop that chose one.
std::optional<QFont> desktop_font();

// Points for a text that is `points` beside ordinary text of 10 points, at
// the application's present font size ("18" gives 18 at 10 points, 27 at 15).
qreal scaled_points(qreal points);
// The style-sheet rule for that size: "font-size: 18pt;".
QString font_size_rule(qreal points);
// A length in pixels that is `pixels` beside ordinary text of 10 points.
int scaled_pixels(int pixels);

}  // namespace brenvald
