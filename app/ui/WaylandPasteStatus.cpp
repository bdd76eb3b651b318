/*
 * Builds the status lines that say how Quillo presses Ctrl+V and which clipboard it uses, and puts
 * them into the settings page's system section and onboarding's paste step. waylandKeysLine and
 * waylandClipboardLine read the current InsertionBackends and turn them into a level and a text.
 * The add functions place rows or labels built from those lines. followKeyConsent rebuilds a line
 * whenever the RemoteDesktop portal's consent changes, or a late portal appears or goes. Every
 * lambda holds `backends` by reference, so it must outlive the widgets it updates.
 */
#include "ui/WaylandPasteStatus.h"

#include "platform/linux/PortalClipboard.h"
#include "platform/linux/PortalKeyPoster.h"
#include "ui/OnboardingWindow.h"
#include "ui/SettingsPage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// Handles three cases: a portal known at start is followed directly; with neither a portal nor a
// late poster nothing is connected and `update` is never called; a late poster has its current
// portal followed, and the link moves each time that portal changes.
void followKeyConsent(const InsertionBackends& backends, QObject* context,
                      const std::function<void()>& update) {
    if (backends.portalKeys) {
        QObject::connect(backends.portalKeys, &PortalKeyPoster::consentChanged, context, update);
        return;
    }
    if (!backends.latePortalKeys) {
        return;
    }
    // The portal found later is a new object each time: its consent is followed from when it
    // appears, and a portal dropped since is let go.
    auto watched = std::make_shared<QMetaObject::Connection>();
    auto follow = [&backends, context, update, watched] {
        // Drops the link to the previous portal first; on the first call the connection is empty
        // and nothing is disconnected.
        QObject::disconnect(*watched);
        if (PortalKeyPoster* portal = backends.latePortalKeys->portal()) {
            *watched = QObject::connect(portal, &PortalKeyPoster::consentChanged, context, update);
        }
        // Runs even when the portal went away, so the line falls back to the non-portal cases.
        update();
    };
    QObject::connect(backends.latePortalKeys, &LatePortalKeyPoster::portalChanged, context, follow);
    // Called once now, so a portal that already exists is followed and the line is refreshed
    // straight away.
    follow();
}

// Checks in order: a current portal decides by its consent alone, whatever key poster is named;
// otherwise uinput or wtype is ok, xdotool is a warning because it reaches only XWayland windows,
// and anything else is missing.
StatusLine waylandKeysLine(const InsertionBackends& backends) {
    if (const PortalKeyPoster* portal = backends.currentPortalKeys()) {
        switch (portal->consent()) {
            case PortalKeyPoster::Consent::granted:
                return {StatusLevel::ok, portal->consentText()};
            case PortalKeyPoster::Consent::pending:
                return {StatusLevel::warning, portal->consentText()};
            case PortalKeyPoster::Consent::refused:
                return {StatusLevel::missing, portal->consentText()};
        }
    }
    if (backends.keyPosterName == "uinput") {
        return {StatusLevel::ok,
                QCoreApplication::translate("WaylandPasteStatus",
                                            "виртуальная клавиатура Quillo (/dev/uinput)")};
    }
    if (backends.keyPosterName == "wtype") {
        return {StatusLevel::ok,
                QCoreApplication::translate("WaylandPasteStatus",
                                            "виртуальная клавиатура композитора (wtype)")};
    }
    if (backends.keyTool == InsertionBackends::KeyTool::xdotool) {
        return {
            StatusLevel::warning,
            QCoreApplication::translate(
                "WaylandPasteStatus",
                "Ctrl+V доходит только до окон X11 (XWayland); в остальные текст вписывается через "
                "службу доступности")};
    }
    return {StatusLevel::missing,
            QCoreApplication::translate(
                "WaylandPasteStatus",
                "нечем нажать Ctrl+V: нет портала удалённого рабочего стола и нет wtype; текст "
                "вписывается через службу доступности или остаётся в буфере обмена")};
}

// The portal clipboard path gives ok with no suffix; each other path may get a note appended.
StatusLine waylandClipboardLine(const InsertionBackends& backends) {
    const std::string path = backends.currentClipboardPath();
    if (path == PortalClipboard::kPath) {
        return {StatusLevel::ok, QCoreApplication::translate(
                                     "WaylandPasteStatus",
                                     "портал буфера обмена (сеанс удалённого рабочего стола)")};
    }
    // Until the desktop answers, the portal's clipboard is still to come.
    const PortalKeyPoster* portal = backends.currentPortalKeys();
    // The note appears only while the portal clipboard exists and the key portal's consent is
    // still pending. For example, data-control with consent pending gives an ok line naming
    // wl-copy and wl-paste plus the waiting note; once consent is granted or refused, the note is
    // gone.
    const bool portalPending = backends.portalClipboard && portal &&
                               portal->consent() == PortalKeyPoster::Consent::pending;
    const QString later = portalPending
                              ? QCoreApplication::translate(
                                    "WaylandPasteStatus", "; портал буфера обмена ждёт разрешения")
                              : QString();
    if (path == kDataControlClipboard) {
        return {StatusLevel::ok, QCoreApplication::translate("WaylandPasteStatus",
                                                             "wl-copy и wl-paste (data-control)") +
                                     later};
    }
    if (path == kXWaylandClipboard) {
        return {StatusLevel::ok,
                QCoreApplication::translate(
                    "WaylandPasteStatus",
                    "буфер обмена X11 через XWayland (его видят и программы Wayland)") +
                    later};
    }
    // Any other path, the empty one included, is a warning; it keeps the note too.
    return {StatusLevel::warning,
            QCoreApplication::translate(
                "WaylandPasteStatus",
                "нет ни wl-clipboard, ни XWayland: буфер обмена Quillo доступен другим "
                "программам, только пока окно Quillo активно") +
                later};
}

void addWaylandPasteRows(SettingsPage& page, const InsertionBackends& backends,
                         const SessionType& session) {
    // Under X11 the row is added once and never follows consent; there is no portal path to watch
    // here.
    if (!session.wayland()) {
        // Under X11 only the user's own choice of the virtual keyboard needs a row: XTest is
        // what the built-in row already names.
        if (backends.keyPosterName == "uinput") {
            page.addSystemRow(
                    QCoreApplication::translate("WaylandPasteStatus", "Путь вставки"),
                    QCoreApplication::translate("WaylandPasteStatus",
                                                "Чем Quillo нажимает Ctrl+V в этом сеансе."))
                ->setLine(waylandKeysLine(backends));
        }
        return;
    }
    // The built-in row lists the X11 key tools, which reach only XWayland windows here: the
    // Wayland row takes its place.
    if (StatusRow* x11Row = page.systemRow("pastePath")) {
        x11Row->hide();
    }
    StatusRow* keys = page.addSystemRow(
        QCoreApplication::translate("WaylandPasteStatus", "Вставка на Wayland"),
        QCoreApplication::translate(
            "WaylandPasteStatus",
            "Как Quillo нажимает Ctrl+V в других программах. В GNOME и KDE — через "
            "портал удалённого "
            "рабочего стола: рабочий стол один раз спрашивает разрешение. Где "
            "портала нет или где это выбрано в настройках — виртуальной "
            "клавиатурой Quillo (/dev/uinput)."));
    keys->setLine(waylandKeysLine(backends));
    // The row is the connection context, so the updates stop when the row is destroyed.
    followKeyConsent(backends, keys,
                     [keys, &backends] { keys->setLine(waylandKeysLine(backends)); });
    StatusRow* clipboard = page.addSystemRow(
        QCoreApplication::translate("WaylandPasteStatus", "Буфер обмена"),
        QCoreApplication::translate("WaylandPasteStatus",
                                    "Через что Quillo кладёт текст в буфер обмена."));
    clipboard->setLine(waylandClipboardLine(backends));
    // Without a portal clipboard the clipboard row is filled once and stays as it is. With one, it
    // is rebuilt on a path change and on consent changes, because the pending note depends on
    // consent.
    if (backends.portalClipboard) {
        auto update = [clipboard, &backends] {
            clipboard->setLine(waylandClipboardLine(backends));
        };
        QObject::connect(backends.portalClipboard, &PortalClipboard::pathChanged, clipboard,
                         update);
        followKeyConsent(backends, clipboard, update);
    }
}

void addWaylandPasteNote(OnboardingWindow& window, const InsertionBackends& backends,
                         const SessionType& session) {
    if (!session.wayland()) {
        return;
    }
    // Shows only the key line's text; its level is dropped.
    auto* note = new QLabel(waylandKeysLine(backends).text);
    note->setObjectName(QStringLiteral("waylandPasteNote"));
    note->setWordWrap(true);
    window.pasteStep()->content()->addWidget(note);
    // Esc is heard only where Quillo hears every key; on Wayland the user needs another way.
    auto* cancel = new QLabel(QCoreApplication::translate(
        "WaylandPasteStatus",
        "Отмена диктовки: Esc на Wayland слышен, только если открыт доступ к /dev/input. "
        "Иначе — сочетание «Отменить диктовку Quillo», если рабочий стол его предложил, или "
        "своя клавиша для команды «quillo cancel» в настройках рабочего стола."));
    cancel->setObjectName(QStringLiteral("waylandCancelNote"));
    cancel->setWordWrap(true);
    window.pasteStep()->content()->addWidget(cancel);
    // Keeps the note's text in step with consent, like the settings row.
    followKeyConsent(backends, note,
                     [note, &backends] { note->setText(waylandKeysLine(backends).text); });
}
