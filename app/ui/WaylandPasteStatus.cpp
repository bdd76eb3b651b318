#include "ui/WaylandPasteStatus.h"

#include "platform/linux/PortalKeyPoster.h"
#include "ui/OnboardingWindow.h"
#include "ui/SettingsPage.h"

#include <QLabel>
#include <QVBoxLayout>

StatusLine waylandKeysLine(const InsertionBackends& backends) {
    if (const PortalKeyPoster* portal = backends.portalKeys) {
        switch (portal->consent()) {
            case PortalKeyPoster::Consent::granted:
                return {StatusLevel::ok, portal->consentText()};
            case PortalKeyPoster::Consent::pending:
                return {StatusLevel::warning, portal->consentText()};
            case PortalKeyPoster::Consent::refused:
                return {StatusLevel::missing, portal->consentText()};
        }
    }
    if (backends.keyPosterName == "wtype") {
        return {StatusLevel::ok, QStringLiteral("виртуальная клавиатура композитора (wtype)")};
    }
    if (backends.keyTool == InsertionBackends::KeyTool::xdotool) {
        return {
            StatusLevel::warning,
            QStringLiteral(
                "Ctrl+V доходит только до окон X11 (XWayland); в остальные текст вписывается через "
                "службу доступности")};
    }
    return {StatusLevel::missing,
            QStringLiteral(
                "нечем нажать Ctrl+V: нет портала удалённого рабочего стола и нет wtype; текст "
                "вписывается через службу доступности или остаётся в буфере обмена")};
}

StatusLine waylandClipboardLine(const InsertionBackends& backends) {
    if (backends.clipboardPath.rfind("data-control", 0) == 0) {
        return {StatusLevel::ok, QStringLiteral("wl-copy и wl-paste (data-control)")};
    }
    return {StatusLevel::warning,
            QStringLiteral(
                "пакет wl-clipboard не установлен: буфер обмена Quillo доступен другим программам, "
                "только пока окно Quillo активно")};
}

void addWaylandPasteRows(SettingsPage& page, const InsertionBackends& backends,
                         const SessionType& session) {
    if (!session.wayland()) {
        return;
    }
    StatusRow* keys = page.addSystemRow(
        QStringLiteral("Вставка на Wayland"),
        QStringLiteral("Как Quillo нажимает Ctrl+V в других программах. В GNOME и KDE — через "
                       "портал удалённого "
                       "рабочего стола: рабочий стол один раз спрашивает разрешение."));
    keys->setLine(waylandKeysLine(backends));
    if (backends.portalKeys) {
        QObject::connect(backends.portalKeys, &PortalKeyPoster::consentChanged, keys,
                         [keys, &backends] { keys->setLine(waylandKeysLine(backends)); });
    }
    StatusRow* clipboard =
        page.addSystemRow(QStringLiteral("Буфер обмена"),
                          QStringLiteral("Через что Quillo кладёт текст в буфер обмена."));
    clipboard->setLine(waylandClipboardLine(backends));
}

void addWaylandPasteNote(OnboardingWindow& window, const InsertionBackends& backends,
                         const SessionType& session) {
    if (!session.wayland()) {
        return;
    }
    auto* note = new QLabel(waylandKeysLine(backends).text);
    note->setObjectName(QStringLiteral("waylandPasteNote"));
    note->setWordWrap(true);
    window.pasteStep()->content()->addWidget(note);
    if (backends.portalKeys) {
        QObject::connect(backends.portalKeys, &PortalKeyPoster::consentChanged, note,
                         [note, &backends] { note->setText(waylandKeysLine(backends).text); });
    }
}
