#pragma once

// A failure the user must hear of (a file that would not import, a row that would not go):
// a warning box over the page, window-modal and not blocking, so the event loop runs on and
// the page stays live behind it. Main thread.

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
