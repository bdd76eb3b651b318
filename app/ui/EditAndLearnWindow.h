#pragma once

// The window "Правка распознавания": one dictation's text as recognised, after the
// dictionary, and as the user corrects it. Saving stores the corrected text as the record's
// final text and teaches the dictionary through the controller. One window serves every
// edit; opening another record replaces its content and drops an unsaved edit. Escape
// cancels; Return saves, and Ctrl+Return while the editor has the focus (where Return makes
// a new line). Main thread.

#include "core/AppController.h"
#include "history/TranscriptionRecord.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

class QPlainTextEdit;
class QPushButton;

// The window's content for one record.
class EditAndLearnView : public QWidget {
    Q_OBJECT

public:
    EditAndLearnView(const TranscriptionRecord& record, QWidget* parent = nullptr);

    const TranscriptionRecord& record() const { return record_; }
    QString editedText() const;
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* copyButton() const { return copy_; }

    // "3с · 412 мс": whole seconds (cut, not rounded) and the processing time.
    static QString caption(const TranscriptionRecord& record);

signals:
    void saveRequested();
    void cancelRequested();

private:
    TranscriptionRecord record_;
    QPlainTextEdit* editor_;
    QPushButton* save_;
    QPushButton* cancel_;
    QPushButton* copy_;
};

class EditAndLearnController : public QObject {
    Q_OBJECT

public:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 512;

    // `controller` outlives this object.
    explicit EditAndLearnController(AppController& controller, QObject* parent = nullptr);
    ~EditAndLearnController() override;

    // Shows the window for `record`, in front and active.
    void open(const TranscriptionRecord& record);

    // The window (null before the first open) and its current content.
    QDialog* window() const { return window_; }
    EditAndLearnView* view() const { return view_; }

private:
    void save();
    void close();

    AppController& controller_;
    QPointer<QDialog> window_;
    QPointer<EditAndLearnView> view_;
};
