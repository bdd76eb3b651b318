#include "ui/HomeBar.h"

#include "ui/StatusItem.h"

#include <QAction>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A button that stands for a menu action: its text, its enabled state, and a click that
// triggers it.
QPushButton* buttonFor(QAction* action, QWidget* parent) {
    auto* button = new QPushButton(action->text(), parent);
    button->setEnabled(action->isEnabled());
    QObject::connect(action, &QAction::changed, button,
                     [button, action] { button->setEnabled(action->isEnabled()); });
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

}  // namespace

HomeBar::HomeBar(const StatusItem& menu, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 10);
    row->setSpacing(10);

    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    auto* status = new QLabel(menu.statusLine()->text(), this);
    status->setObjectName(QStringLiteral("homeStatus"));
    QFont bold = status->font();
    bold.setBold(true);
    status->setFont(bold);
    QAction* statusLine = menu.statusLine();
    connect(statusLine, &QAction::changed, status,
            [status, statusLine] { status->setText(statusLine->text()); });
    words->addWidget(status);
    // With no tray icon, closing the window leaves nothing on screen: the user must know that
    // Quillo still listens for the key, and how to get the window back.
    auto* hint = new QLabel(
        QCoreApplication::translate("HomeBar",
                                    "Значка в трее на этом рабочем столе нет. Закрытое "
                                    "окно Quillo не мешает диктовке; снова открыть его — "
                                    "запустить Quillo из меню приложений."),
        this);
    hint->setWordWrap(true);
    hint->setForegroundRole(QPalette::PlaceholderText);
    words->addWidget(hint);
    row->addLayout(words, 1);

    row->addWidget(buttonFor(menu.openLastAction(), this));
    QPushButton* quit = buttonFor(menu.quitAction(), this);
    quit->setObjectName(QStringLiteral("homeQuit"));
    row->addWidget(quit);
}
