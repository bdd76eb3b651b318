#pragma once

// Which recognition engine a dictation uses: the one the setting "sttEngine" names now.
// Holds one transcriber per engine (owned by the caller, outliving the selector) and is the
// one place that maps the setting to a transcriber. Main thread.

#include "core/AppSettings.h"
#include "core/DictationServices.h"

#include <QObject>

class TranscriberSelector : public QObject {
    Q_OBJECT

public:
    TranscriberSelector(AppSettings& settings, ISpeechTranscriber& whisper,
                        ISpeechTranscriber& parakeet, QObject* parent = nullptr);

    STTEngine engine() const { return settings_.sttEngine(); }
    // The transcriber of the engine selected at the moment of the call.
    ISpeechTranscriber& selected() const { return transcriber(engine()); }
    ISpeechTranscriber& transcriber(STTEngine engine) const;
    // The selected engine's model state.
    ModelState state() const { return selected().state(); }

signals:
    // The selected engine's model state changed (the other engine's changes are not told).
    void stateChanged(const ModelState& state);
    // The setting now names another engine.
    void selectionChanged();

private:
    AppSettings& settings_;
    ISpeechTranscriber& whisper_;
    ISpeechTranscriber& parakeet_;
};
