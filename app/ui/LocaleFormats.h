#pragma once

// Date and time patterns of the user's locale that Qt does not name. Pure.

#include <QLocale>
#include <QRegularExpression>
#include <QString>

// The medium date style, which Qt lacks: the long one with the month abbreviated and no
// weekday ("d MMMM yyyy 'г.'" → "d MMM yyyy 'г.'", "dddd, MMMM d, yyyy" → "MMM d, yyyy").
inline QString mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("dddd[,]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The short time without seconds, which some locales keep in it ("HH:mm:ss" in C).
inline QString minutesTimeFormat(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    return format;
}
