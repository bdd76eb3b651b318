/*
 * Draws the application's symbols as vector shapes on a 24 × 24 grid and names a desktop theme
 * icon for each. symbolPixmap uses the theme's icon when preferTheme is set and the theme has that
 * name; otherwise it paints into a transparent pixmap at twice the size, scaled from the grid to
 * the requested size. drawSymbol first sets a 2-unit round-capped pen in the given colour with no
 * brush, and each case draws its shape with that pen, switching pen or brush only where its shape
 * needs it.
 */
#include "ui/Symbols.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace {

// Every symbol is drawn on a 24 × 24 grid, scaled to the requested size.
void drawMicrophone(QPainter& p, const QColor& color, bool filled) {
    QPainterPath body;
    // A 7 × 12 body centred on x = 12 (8.5 + 3.5); a corner radius of half the width makes both
    // ends fully round.
    body.addRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
    // The fill comes before the stroke so the outline stays on top.
    if (filled) {
        p.fillPath(body, color);
    }
    p.drawPath(body);
    // Angles are in sixteenths of a degree: starting at 180° and sweeping 180° counterclockwise
    // draws the lower half, a cradle whose bottom sits at y = 18.5, where the stem starts.
    p.drawArc(QRectF(5, 6.5, 14, 12), 180 * 16, 180 * 16);
    p.drawLine(QPointF(12, 18.5), QPointF(12, 21.5));
    p.drawLine(QPointF(8.5, 21.5), QPointF(15.5, 21.5));
}

void drawWaveform(QPainter& p) {
    // Five bars 4 apart at x = 4, 8, 12, 16, 20, each centred on y = 12; the middle one, 16 high,
    // spans 4 to 20. Only the pen already set is used.
    const double heights[] = {5, 11, 16, 11, 5};
    for (int i = 0; i < 5; ++i) {
        const double x = 4 + i * 4;
        p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
}

void drawSymbol(QPainter& p, Symbol symbol, const QColor& color) {
    // Width 2 is in grid units; the scale in symbolPixmap turns it into size / 12 logical pixels,
    // about 2.7 at size 32.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
        case Symbol::mic:
            drawMicrophone(p, color, false);
            return;
        case Symbol::micFill:
            drawMicrophone(p, color, true);
            return;
        case Symbol::micSlash:
            drawMicrophone(p, color, false);
            p.drawLine(QPointF(3, 3), QPointF(21, 21));
            return;
        case Symbol::micBadgePlus:
            drawMicrophone(p, color, false);
            // The plus badge has a fixed colour regardless of `color`, centred at (19.5, 16) with
            // arms of 4, so its right end reaches 23.5, almost the grid's edge.
            p.setPen(QPen(QColor(40, 130, 230), 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(19.5, 12), QPointF(19.5, 20));
            p.drawLine(QPointF(15.5, 16), QPointF(23.5, 16));
            return;
        case Symbol::waveform:
            drawWaveform(p);
            return;
        case Symbol::checkmarkCircleFill: {
            // The disc is filled without an outline, then a white tick is stroked over it.
            p.setBrush(color);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
            p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
            return;
        }
        case Symbol::exclamationmarkTriangleFill: {
            QPainterPath triangle;
            triangle.moveTo(12, 2.5);
            triangle.lineTo(22.5, 20.5);
            triangle.lineTo(1.5, 20.5);
            triangle.closeSubpath();
            // Filling and then stroking with the 2-unit pen rounds the corners; the mark on top is
            // always black.
            p.fillPath(triangle, color);
            p.strokePath(triangle, pen);
            p.setPen(QPen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12, 8.5), QPointF(12, 14));
            // With a round-capped pen, a point draws a dot as wide as the pen.
            p.drawPoint(QPointF(12, 17.5));
            return;
        }
        case Symbol::arrowDownCircle:
            p.drawEllipse(QRectF(2, 2, 20, 20));
            p.drawLine(QPointF(12, 6.5), QPointF(12, 17));
            p.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(12, 17), QPointF(16.5, 12.5)}));
            return;
        case Symbol::textCursor:
            p.drawLine(QPointF(12, 4), QPointF(12, 20));
            p.drawLine(QPointF(8, 3), QPointF(16, 3));
            p.drawLine(QPointF(8, 21), QPointF(16, 21));
            return;
        case Symbol::docOnClipboard:
            p.drawRoundedRect(QRectF(4.5, 4, 15, 18), 2, 2);
            p.drawRoundedRect(QRectF(8.5, 2, 7, 4), 1, 1);
            p.drawLine(QPointF(8, 11), QPointF(16, 11));
            p.drawLine(QPointF(8, 15), QPointF(14, 15));
            return;
        case Symbol::ellipsisCircle:
            p.drawEllipse(QRectF(2, 2, 20, 20));
            // A thicker round-capped pen makes the three points into visible round dots.
            p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap));
            for (double x : {7.5, 12.0, 16.5}) {
                p.drawPoint(QPointF(x, 12));
            }
            return;
        case Symbol::pencil:
        case Symbol::pencilAndScribble: {
            QPainterPath pencil;
            pencil.moveTo(4, 20);
            pencil.lineTo(5, 15.5);
            pencil.lineTo(16, 4.5);
            pencil.lineTo(19.5, 8);
            pencil.lineTo(8.5, 19);
            pencil.closeSubpath();
            p.drawPath(pencil);
            // Both pencil symbols share the outline; only pencilAndScribble adds the curve under
            // it.
            if (symbol == Symbol::pencilAndScribble) {
                QPainterPath scribble;
                scribble.moveTo(12, 21);
                scribble.cubicTo(14, 18, 16, 23, 18, 20);
                scribble.cubicTo(19, 19, 20.5, 21, 22, 20);
                p.drawPath(scribble);
            }
            return;
        }
        case Symbol::quoteOpening:
            p.setBrush(color);
            p.setPen(Qt::NoPen);
            // Two marks offset 9 apart, each a filled disc with a filled tail curving up and to
            // the right.
            for (double x : {4.0, 13.0}) {
                p.drawEllipse(QRectF(x, 11, 7, 7));
                QPainterPath tail;
                tail.moveTo(x + 0.5, 14);
                tail.quadTo(x + 1, 6, x + 7, 5);
                tail.lineTo(x + 7, 7.5);
                tail.quadTo(x + 3.5, 8.5, x + 3.5, 14);
                tail.closeSubpath();
                p.drawPath(tail);
            }
            return;
        case Symbol::arrowRight:
            p.drawLine(QPointF(3, 12), QPointF(20, 12));
            p.drawPolyline(QPolygonF({QPointF(14, 6), QPointF(20, 12), QPointF(14, 18)}));
            return;
        case Symbol::xmark:
            // The cross uses a heavier pen than the default 2.
            p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(5, 5), QPointF(19, 19));
            p.drawLine(QPointF(19, 5), QPointF(5, 19));
            return;
    }
}

}  // namespace

const char* themeIconName(Symbol symbol) {
    switch (symbol) {
        case Symbol::mic:
        case Symbol::micFill:
            // mic, micFill and micBadgePlus share one theme name, so a theme icon shows neither
            // the fill nor the badge.
            return "audio-input-microphone";
        case Symbol::micSlash:
            return "microphone-sensitivity-muted";
        case Symbol::micBadgePlus:
            return "audio-input-microphone";
        case Symbol::waveform:
            return "audio-x-generic";
        case Symbol::checkmarkCircleFill:
            return "emblem-ok";
        case Symbol::exclamationmarkTriangleFill:
            return "dialog-warning";
        case Symbol::arrowDownCircle:
            return "folder-download";
        case Symbol::textCursor:
            return "insert-text";
        case Symbol::docOnClipboard:
            return "edit-paste";
        case Symbol::ellipsisCircle:
            return "content-loading";
        case Symbol::pencil:
        case Symbol::pencilAndScribble:
            return "document-edit";
        case Symbol::quoteOpening:
            return "format-text-blockquote";
        case Symbol::arrowRight:
            return "go-next";
        case Symbol::xmark:
            return "window-close";
    }
    return "";
}

QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, bool preferTheme) {
    if (preferTheme) {
        const QString name = QString::fromLatin1(themeIconName(symbol));
        // Only a name the theme has is used; otherwise the symbol is drawn below.
        if (QIcon::hasThemeIcon(name)) {
            return QIcon::fromTheme(name).pixmap(size, size);
        }
    }
    // Drawn at twice the size, so that it stays sharp on a scaled screen.
    constexpr qreal ratio = 2.0;
    // At size 32 this is 64 × 64 device pixels; with the ratio set it still measures 32 × 32
    // logical pixels.
    QPixmap pixmap(static_cast<int>(size * ratio), static_cast<int>(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared to transparent before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale maps the grid onto the logical size: 32 / 24 ≈ 1.33, so grid point 24 lands at 32
    // logical, 64 device pixels.
    p.scale(size / 24.0, size / 24.0);
    drawSymbol(p, symbol, color);
    return pixmap;
}
