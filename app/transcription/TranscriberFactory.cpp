/*
 * Builds the transcriber for the chosen engine: Parakeet for parakeet, and the Whisper transcriber
 * on SonabelEngine for sonabel or any other value.
 */
#include "transcription/TranscriberFactory.h"

#include "transcription/ParakeetTranscriber.h"
#include "transcription/WhisperTranscriber.h"

std::unique_ptr<ISpeechTranscriber> makeTranscriber(STTEngine engine, AppSettings& settings) {
    switch (engine) {
        case STTEngine::parakeet:
            return std::make_unique<ParakeetTranscriber>(settings, makeTessaroParakeetEngine());
        case STTEngine::sonabel:
            break;
    }
    return std::make_unique<WhisperTranscriber>(settings, std::make_shared<SonabelEngine>());
}
