/*
 * Chooses and installs the interface language. A setting and the desktop language resolve to "ru"
 * or "en"; the default locale is set for that language, then a built-in translation is loaded and
 * installed. One translator and the installed language name live in function-local statics, so
 * each install first removes the previous translator.
 */
#include "core/InterfaceLanguage.h"

#include "Common/DebugLog.h"
#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTranslator>

#include <memory>

namespace {

// The translator in use, kept alive for as long as the application uses it.
std::unique_ptr<QTranslator>& currentTranslator() {
    // The unique_ptr owns the translator, while Qt only keeps a pointer to it; the static keeps it
    // alive until program exit.
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

QString& installedLanguage() {
    static QString language = QStringLiteral("ru");
    return language;
}

}  // namespace

QString resolvedInterfaceLanguage(std::string_view setting, QLocale::Language desktop) {
    if (setting == "ru") {
        return QStringLiteral("ru");
    }
    if (setting == "en") {
        return QStringLiteral("en");
    }
    // Any other value, including "system", follows the desktop. Example: "de" on a Russian desktop
    // gives "ru", and on a German desktop gives "en".
    return desktop == QLocale::Russian ? QStringLiteral("ru") : QStringLiteral("en");
}

QLocale interfaceLocale(const QString& language, const QLocale& desktop) {
    if (language == QLatin1String("ru")) {
        return QLocale(QLocale::Russian, QLocale::Russia);
    }
    // An English desktop keeps its own country's formats; for example, a British English desktop
    // stays en_GB.
    if (desktop.language() == QLocale::English) {
        return desktop;
    }
    return QLocale(QLocale::English, QLocale::UnitedStates);
}

bool installInterfaceLanguage(const QString& language) {
    auto& installed = currentTranslator();
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    // Reset before loading, so a failed install leaves "ru", which matches the source texts then
    // shown. The default locale is set before loading, so it changes even when the translation
    // fails.
    installedLanguage() = QStringLiteral("ru");
    QLocale::setDefault(interfaceLocale(language, QLocale::system()));
    auto translator = std::make_unique<QTranslator>();
    // The resource name comes from the language, e.g. "en" gives :/i18n/quillo_en.qm. "ru" loads a
    // file too, for its plural forms.
    if (!translator->load(QStringLiteral(":/i18n/quillo_%1.qm").arg(language))) {
        DebugLog::log("App: the built-in translation \"" + language.toStdString() +
                      "\" could not be loaded; the interface stays Russian");
        return false;
    }
    if (!QCoreApplication::installTranslator(translator.get())) {
        return false;
    }
    // Ownership is kept only after Qt accepted the translator; on any earlier return the
    // unique_ptr deletes it.
    installed = std::move(translator);
    installedLanguage() = language;
    return true;
}

QString currentInterfaceLanguage() {
    return installedLanguage();
}

QString installInterfaceLanguageFromSettings() {
    // Reads the native user-scope settings under fixed organization and application names, where a
    // missing key counts as "system". The returned language does not say whether installing it
    // succeeded.
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillo"),
                          QStringLiteral("Quillo"));
    const std::string setting =
        store.value(QStringLiteral("interfaceLanguage"), QStringLiteral("system"))
            .toString()
            .toStdString();
    const QString language = resolvedInterfaceLanguage(setting, QLocale::system().language());
    installInterfaceLanguage(language);
    return language;
}
