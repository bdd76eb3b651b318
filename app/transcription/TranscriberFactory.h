#pragma once

// The application's transcriber of each recognition engine, on the real engine and its
// default model folder. Main thread.

#include "core/AppSettings.h"
#include "core/DictationServices.h"

#include <memory>

std::unique_ptr<ISpeechTranscriber> makeTranscriber(STTEngine engine, AppSettings& settings);
