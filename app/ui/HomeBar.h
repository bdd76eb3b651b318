#pragma once

// The row at the foot of the main window on a desktop without a tray (stock GNOME): the tray
// menu's status line, "Открыть последнюю запись…" and "Выход", and a word on how to come back
// to the window once it is closed. It drives the menu's own actions, so the two always offer
// the same. Main thread.

#include <QWidget>

class StatusItem;

class HomeBar : public QWidget {
    Q_OBJECT

public:
    // `menu` outlives the bar.
    HomeBar(const StatusItem& menu, QWidget* parent = nullptr);
};
