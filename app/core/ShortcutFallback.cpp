#include "core/ShortcutFallback.h"

#include <QCoreApplication>

ShortcutFallback ShortcutFallback::assess(GlobalKeyAccess access, bool waylandSession) {
    // Under X11 alone a degraded source cannot happen; with no source at all the key cannot
    // work anywhere, and the shortcut is the one way left.
    return {.needed = access == GlobalKeyAccess::unavailable ||
                      (waylandSession && access != GlobalKeyAccess::full)};
}

std::string ShortcutFallback::advice() const {
    if (!needed) {
        return {};
    }
    return QCoreApplication::translate(
               "ShortcutFallback",
               "На этом рабочем столе Quillo не слышит клавишу записи в других программах. "
               "Назначьте в настройках рабочего стола сочетание клавиш, которое запускает "
               "команду «quillo toggle»: первое нажатие начинает запись, второе — распознаёт и "
               "вставляет текст.")
        .toStdString();
}

std::string ShortcutFallback::logLine() const {
    if (!needed) {
        return {};
    }
    return "Hotkey: no global key source reaches other applications in this session; bind a "
           "desktop shortcut to `quillo toggle` to dictate";
}
