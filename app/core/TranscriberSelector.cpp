/*
 * Keeps one connection per engine and decides at each state change whether it came from the
 * selected transcriber, so switching the sttEngine setting needs no reconnecting; changes to any
 * other setting key are ignored.
 */
#include "core/TranscriberSelector.h"

TranscriberSelector::TranscriberSelector(AppSettings& settings, ISpeechTranscriber& whisper,
                                         ISpeechTranscriber& parakeet, QObject* parent)
    : QObject(parent), settings_(settings), whisper_(whisper), parakeet_(parakeet) {
    for (STTEngine e : allSTTEngines()) {
        ISpeechTranscriber* t = &transcriber(e);
        connect(t, &ISpeechTranscriber::stateChanged, this, [this, t](const ModelState& s) {
            if (&selected() == t) {
                emit stateChanged(s);
            }
        });
    }
    connect(&settings_, &AppSettings::changed, this, [this](const QString& key) {
        if (key == QLatin1String(AppSettings::kSttEngineKey)) {
            emit selectionChanged();
        }
    });
}

ISpeechTranscriber& TranscriberSelector::transcriber(STTEngine engine) const {
    switch (engine) {
        case STTEngine::parakeet:
            return parakeet_;
        case STTEngine::sonabel:
            // sonabel shares whisper_'s transcriber, and any value the switch does not name falls
            // back to it too.
            break;
    }
    return whisper_;
}
