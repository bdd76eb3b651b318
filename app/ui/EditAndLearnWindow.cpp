/*
 * Builds the window where one dictation's text is corrected, and passes the result to the app
 * controller. The controller creates a single parentless dialog on first open. For each record it
 * puts a new EditAndLearnView into that dialog and deletes the old view later. The view shows the
 * raw and dictionary-applied texts read-only and seeds the editor with the final text, or with the
 * applied text when none is stored. The view's save and cancel signals reach the controller, which
 * commits the edit when the record has an id and always ends by hiding the window.
 */
#include "ui/EditAndLearnWindow.h"

#include "ui/Symbols.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A titled group with `text` in a scrolling area at most `maxHeight` high.
QGroupBox* textGroup(const QString& title, const std::string& text, int maxHeight,
                     QWidget* parent) {
    auto* group = new QGroupBox(title, parent);
    auto* layout = new QVBoxLayout(group);
    auto* label = new QLabel(QString::fromStdString(text));
    label->setFont(pixelFont(12));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(group);
    scroll->setWidget(label);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(maxHeight);
    // The minimum is two lines of the label's font, capped at maxHeight so it never exceeds the
    // maximum: with maxHeight 60 and a line spacing of 15 it is 30.
    scroll->setMinimumHeight(std::min(maxHeight, label->fontMetrics().lineSpacing() * 2));
    layout->addWidget(scroll);
    return group;
}

}  // namespace

QString EditAndLearnView::caption(const TranscriptionRecord& record) {
    // Negative durations clamp to zero and fractions are floored, so 3.9 s with processingMs 412
    // gives "3с · 412 мс", and -1.2 s gives "0с".
    const auto seconds = static_cast<long long>(std::floor(std::max(0.0, record.durationSeconds)));
    return QCoreApplication::translate("EditAndLearnWindow", "%1с · %2 мс")
        .arg(seconds)
        .arg(static_cast<long long>(record.processingMs));
}

EditAndLearnView::EditAndLearnView(const TranscriptionRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* symbol = new QLabel(this);
    symbol->setPixmap(
        symbolPixmap(Symbol::pencilAndScribble, palette().color(QPalette::Highlight), 18));
    header->addWidget(symbol);
    auto* title = new QLabel(QCoreApplication::translate(
                                 "EditAndLearnWindow", "Поправь ошибки — словарь запомнит правки"),
                             this);
    title->setFont(pixelFont(13, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch();
    auto* timing = new QLabel(caption(record_), this);
    timing->setFont(pixelFont(11));
    timing->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(timing);
    column->addLayout(header);

    column->addWidget(
        textGroup(QCoreApplication::translate("EditAndLearnWindow", "Исходное распознавание"),
                  record_.rawText, 80, this));
    column->addWidget(
        textGroup(QCoreApplication::translate("EditAndLearnWindow", "После применения словаря"),
                  record_.appliedText, 60, this));

    auto* finalLabel =
        new QLabel(QCoreApplication::translate("EditAndLearnWindow", "Финальный текст"), this);
    finalLabel->setFont(pixelFont(12));
    finalLabel->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(finalLabel);
    editor_ = new QPlainTextEdit(this);
    editor_->setFont(pixelFont(14));
    editor_->setMinimumHeight(120);
    // An empty final text means none was saved yet, so editing starts from the dictionary's
    // output.
    editor_->setPlainText(QString::fromStdString(record_.finalText.empty() ? record_.appliedText
                                                                           : record_.finalText));
    // Stretch factor 1 gives the editor all spare height; the text groups stay within their capped
    // heights.
    column->addWidget(editor_, 1);

    auto* buttons = new QHBoxLayout;
    // Where the paste reached neither the field nor the clipboard, this is the way to the text:
    // the window has the focus, so the clipboard takes it now.
    copy_ = new QPushButton(QCoreApplication::translate("EditAndLearnWindow", "Копировать текст"),
                            this);
    // Not auto-default, so focusing this button does not make Return press it; Return stays on
    // save_.
    copy_->setAutoDefault(false);
    connect(copy_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(editor_->toPlainText()); });
    buttons->addWidget(copy_);
    buttons->addStretch();
    cancel_ = new QPushButton(QCoreApplication::translate("EditAndLearnWindow", "Отмена"), this);
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(
        QCoreApplication::translate("EditAndLearnWindow", "Сохранить и обучить"), this);
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, &EditAndLearnView::saveRequested);
    connect(cancel_, &QPushButton::clicked, this, &EditAndLearnView::cancelRequested);
    // Return makes a new line in the editor, so there Ctrl+Return saves.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Active only while the focus is in this view or its children, so the shortcut belongs to
        // the current view alone.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &EditAndLearnView::saveRequested);
    }
    setMinimumSize(560, 380);
}

QString EditAndLearnView::editedText() const {
    return editor_->toPlainText();
}

EditAndLearnController::EditAndLearnController(AppController& controller, QObject* parent)
    : QObject(parent), controller_(controller) {}

EditAndLearnController::~EditAndLearnController() {
    // The dialog has no parent, so nothing else deletes it; QPointer yields null if it is already
    // gone, and deleting null does nothing. The view goes with it as its child.
    delete window_.data();
}

void EditAndLearnController::open(const TranscriptionRecord& record) {
    if (!window_) {
        // A dialog gives Escape (reject) and Return (the default button) their meaning.
        window_ = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
        window_->setWindowTitle(
            QCoreApplication::translate("EditAndLearnWindow", "Правка распознавания"));
        window_->setSizeGripEnabled(true);
        auto* layout = new QVBoxLayout(window_);
        layout->setContentsMargins(0, 0, 0, 0);
        window_->resize(kWidth, kHeight);
        // Escape and the close button reject the dialog; close() only hides it, so the same dialog
        // is reused by the next open.
        connect(window_, &QDialog::rejected, this, [this] { close(); });
    }
    if (view_) {
        // Hidden at once so it leaves the window now; deleteLater defers the deletion to the event
        // loop instead of destroying it inside this call.
        view_->hide();
        view_->deleteLater();
    }
    view_ = new EditAndLearnView(record, window_);
    window_->layout()->addWidget(view_);
    connect(view_, &EditAndLearnView::saveRequested, this, &EditAndLearnController::save);
    connect(view_, &EditAndLearnView::cancelRequested, this, &EditAndLearnController::close);
    // Focus goes to the editor, so Ctrl+Return saves straight away and typing starts in the final
    // text.
    view_->editor()->setFocus();

    window_->show();
    window_->raise();
    window_->activateWindow();
}

void EditAndLearnController::save() {
    if (!view_) {
        return;
    }
    const TranscriptionRecord& record = view_->record();
    // A record without an id is not committed, but the window still closes below.
    if (record.id) {
        // The controller's substitutions belong to the latest dictation; for an older record
        // they would confirm or reject entries that record never had.
        const std::optional<TranscriptionRecord>& latest = controller_.lastResult();
        // Both ids must match, and an empty lastResult counts as not latest, so an empty
        // substitution list is passed.
        const bool isLatest = latest && latest->id == record.id;
        controller_.commitEdit(
            *record.id, record.rawText, record.appliedText, view_->editedText().toStdString(),
            isLatest ? controller_.lastSubstitutions() : std::vector<AppliedSubstitution>{});
    }
    // Reached after a commit or a skipped one alike; the view stays in place until the next open
    // replaces it.
    close();
}

void EditAndLearnController::close() {
    if (window_) {
        window_->hide();
    }
}
