#pragma once

// How a paste reaches other applications in a Wayland session, as the settings page's system
// section and onboarding's paste step show it: the way keys are pressed (the RemoteDesktop
// portal with the user's consent, the compositor's virtual keyboard, Quillo's own virtual
// keyboard, or X11 windows only) and the clipboard in use. Under X11 the built-in "Вставка
// клавишами" row says it all, unless the user chose Quillo's own virtual keyboard: then one
// row names it. Main thread.

#include "platform/linux/InsertionBackends.h"
#include "platform/linux/SessionType.h"
#include "ui/SystemStatus.h"

#include <QObject>

#include <functional>

class OnboardingWindow;
class SettingsPage;

StatusLine waylandKeysLine(const InsertionBackends& backends);
// Calls `update` (in `context`) whenever the consent of the RemoteDesktop portal that keys go
// through changes, also for a portal found after start, and when such a portal comes or goes.
void followKeyConsent(const InsertionBackends& backends, QObject* context,
                      const std::function<void()>& update);
StatusLine waylandClipboardLine(const InsertionBackends& backends);

// Two rows in "Системные разрешения" (one under X11 with the virtual keyboard, none under X11
// otherwise); the key row follows the portal's consent as it changes.
void addWaylandPasteRows(SettingsPage& page, const InsertionBackends& backends,
                         const SessionType& session);
// A note under onboarding's paste step with the key row's text, following the consent too.
void addWaylandPasteNote(OnboardingWindow& window, const InsertionBackends& backends,
                         const SessionType& session);
