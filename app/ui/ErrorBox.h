#pragma once

// A failure the user must hear of (a file that would not import, a row that would not go):
// a warning box over the page, window-modal and not blocking, so the event loop runs on and
// the page stays live behind it. Main thread.

#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <QWidget>

// `text` says what failed, in the interface's words; `details` is the cause as the failing
// part described it. The box deletes itself when closed.
inline QMessageBox* showErrorBox(QWidget* parent, const QString& text, const QString& details) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillo"), text,
                                QMessageBox::Ok, parent);
    box->setInformativeText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->show();
    return box;
}

// The window of a start without history and dictionary. Not modal and without a parent: it
// stands on its own at start-up and dictation goes on behind it. Deletes itself when closed.
inline QMessageBox* showStorageOffBox(const QString& title, const QString& details) {
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillo"), title, QMessageBox::Ok);
    box->setInformativeText(details);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A message box is application-modal by default, which would lock the tray menu and the
    // windows behind it.
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}

// The line a page shows over its contents while history and dictionary are off.
inline QLabel* storageOffLine(const QString& text, QWidget* parent) {
    auto* line = new QLabel(text, parent);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(255, 204, 0, 40); border: 1px solid rgba(200, 150, 0, 160);"
        " border-radius: 6px; padding: 8px; }"));
    return line;
}
