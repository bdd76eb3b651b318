#pragma once

// The language the windows, panels and messages speak. The Russian texts in the code are the
// source; an English translation (and the Russian plural forms) are built into the program.
// The setting "interfaceLanguage" is "system" (Russian on a Russian desktop, English on any
// other), "ru" or "en". The choice is applied once, before the first window is made: changing
// the setting takes effect at the next start.

#include <QLocale>
#include <QString>

#include <string_view>

// "ru" or "en" for a setting value and the desktop's language; an unknown value counts as
// "system".
QString resolvedInterfaceLanguage(std::string_view setting, QLocale::Language desktop);

// The locale for numbers and dates in that language: Russian for Russian; for English the
// desktop's own locale when it is an English one, else US English.
QLocale interfaceLocale(const QString& language, const QLocale& desktop);

// Installs the translation for `language` into the running QCoreApplication and makes its
// locale the default. Returns false when the built-in translation could not be loaded (the
// texts then stay Russian). Installing again replaces the previous one.
bool installInterfaceLanguage(const QString& language);

// The language the texts are in now: the one installed, else "ru" (the source texts).
QString currentInterfaceLanguage();

// Reads "interfaceLanguage" from the user's settings file and installs the result; for the
// commands and the app at start. Returns the language installed.
QString installInterfaceLanguageFromSettings();
