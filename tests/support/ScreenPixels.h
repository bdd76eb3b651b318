#pragma once

// Reading screenshots in desktop tests: how many pixels of a box look a certain way. Panels
// are found by their look (the overlay's red dot, a toast's dark card), as a person finds them.

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdlib>
#include <functional>
#include <string>

namespace testenv {

// Pixels of `image` inside `box` for which `test` holds.
inline int countPixels(const QImage& image, const QRect& box,
                       const std::function<bool(QColor)>& test) {
    int count = 0;
    const QRect inside = box.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// The recording overlay's dot.
inline bool red(QColor c) {
    return c.red() > 200 && c.green() < 110 && c.blue() < 110;
}

// A toast's card.
inline bool dark(QColor c) {
    return c.red() < 70 && c.green() < 70 && c.blue() < 70;
}

inline bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels inside `box` that look different in `after` than in `before` (a panel that came
// over a background as dark as its card is found this way).
inline int countChanged(const QImage& before, const QImage& after, const QRect& box) {
    if (before.size() != after.size()) {
        return box.width() * box.height();
    }
    int count = 0;
    const QRect inside = box.intersected(after.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            count += near(before.pixelColor(x, y), after.pixelColor(x, y)) ? 0 : 1;
        }
    }
    return count;
}

inline std::string describe(QColor c) {
    return "rgb(" + std::to_string(c.red()) + ", " + std::to_string(c.green()) + ", " +
           std::to_string(c.blue()) + ")";
}

}  // namespace testenv
