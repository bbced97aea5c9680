#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace testsupport {

// The launcher's window as a screenshot of the real program shows it. The window is 1240 x 840
// and its layout never changes, so its places are fixed coordinates (measured on screenshots
// like docs/screenshot-*.png), read pixel by pixel.
inline const QSize WINDOW_SIZE(1240, 840);
// Navigation entries: one every 50 px; the right end of an entry shows whether it is selected.
constexpr int NAV_X = 170;
constexpr int NAV_SAMPLE_X = 290;
constexpr int nav_y(int index) { return 158 + 50 * index; }
inline const QColor NAV_SELECTED(59, 130, 246);
// Home cards: three a row, 270 px apart, rows 90 px apart; a point on the left of a card's
// coloured tile (clear of its emoji).
inline QPoint home_tile(int slot) { return {400 + 270 * (slot % 3), 458 + 90 * (slot / 3)}; }

bool near(QRgb pixel, const QColor &colour, int tolerance = 14);
// The image has the point, in the colour.
bool shows(const QImage &image, const QPoint &point, const QColor &colour, int tolerance = 14);
// The pixels of the area near the colour.
int count_near(const QImage &image, const QRect &area, const QColor &colour, int tolerance = 14);

}  // namespace testsupport
