#pragma once

// The small symbols of the tray, the panels and the edit window. Each has a freedesktop
// icon name, used when the desktop's icon theme has it; otherwise it is drawn here, because
// a bare session has no icon theme. Drawn symbols take the colour they are given. Main
// thread (painting).

#include <QColor>
#include <QPixmap>

enum class Symbol {
    mic,
    micFill,
    micSlash,
    micBadgePlus,
    waveform,
    checkmarkCircleFill,
    exclamationmarkTriangleFill,
    arrowDownCircle,
    textCursor,
    docOnClipboard,
    ellipsisCircle,
    pencil,
    pencilAndScribble,
    quoteOpening,
    arrowRight,
    xmark,
};

// The freedesktop icon name of a symbol.
const char* themeIconName(Symbol symbol);

// A square pixmap of `size` device-independent pixels: the theme's icon when
// `preferTheme` and the theme has one, else the drawn symbol in `color`. Tinted symbols
// (a status colour that carries meaning) pass `preferTheme` false.
QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, bool preferTheme = false);
