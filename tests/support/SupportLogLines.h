#pragma once

// The debug-log lines whose wording people rely on. Support asks users for the log and reads
// or greps these; a change of wording here breaks their notes and scripts, so the tests check
// these lines exactly and every other log line may be reworded freely. Each constant is the
// start of the message (after the time stamp), which the tests complete with the values.

namespace testenv::supportlines {

// ---- Start-up and dictation (DebugLog, "App:") ----

// The start-up decisions (key access, microphone, onboarding); the first line support reads.
inline constexpr const char* kBootstrap = "App: bootstrap ";
// Sample count and signal level of each recording: tells "the microphone was silent" apart
// from "the engine heard nothing".
inline constexpr const char* kReleaseSignal = "App: handleRelease, samples=";
// What the engine heard, cut to 80 characters: the one line showing a recognition's text.
inline constexpr const char* kTranscribeFinished = "App: transcribe finished, rawLen=";
// A login autostart entry that could not be written (the settings switch stays off).
inline constexpr const char* kAutostartUnchanged = "App: autostart entry unchanged: ";

// ---- Hold key ----

// Which physical key is watched and through which key source; read for "the key does nothing".
inline constexpr const char* kHotkeyWatching = "Hotkey: watching ";
// No global key source at all: the key works only while a Quillo window has the focus.
inline constexpr const char* kHotkeyNoGlobalSource = "Hotkey: no global key source here";
// Global keys seen only while an X11 window has the focus (XWayland).
inline constexpr const char* kHotkeyDegraded = "Hotkey: global monitor DEGRADED";

// ---- Paste and learning ----

// The path every paste takes in this session, chosen at start: which key poster and which
// clipboard. The first thing support reads in a report of "nothing was pasted" on Wayland.
inline constexpr const char* kPasteSession = "Paste: session ";
// The clipboard a paste goes through (on Wayland: the portal, data-control, XWayland or Qt's),
// at start and whenever it changes; read for "the paste brought my old clipboard".
inline constexpr const char* kClipboardPath = "Clipboard: using ";
// The first line of each paste: the text's length and the application in front. Support
// finds each paste of a report by it.
inline constexpr const char* kPasteStart = "Paste: length=";
// The key tool (xdotool, wtype) could not be started, with the reason: "is it installed?".
inline constexpr const char* kPasteKeyToolLaunchFailed = "Paste tier2b launch failed: ";
// No tier landed the text; it was left on the clipboard. What a "nothing was pasted" report
// is searched for.
inline constexpr const char* kPasteAllTiersFailed = "Paste: all tiers failed.";
// The edit watch began on the pasted field, with the text as pasted: where learning starts,
// read for "Quillo never learns my corrections".
inline constexpr const char* kWatcherStarted = "Watcher: started polling pid=";
// Corrections learned from an edit, counted without their words; the learning line that also
// reaches the system log.
inline constexpr const char* kWatcherLearned = "Watcher: learned ";

// ---- Storage failures ----

// A dictation the history database refused (the dictation itself went on).
inline constexpr const char* kHistoryRecordNotStored = "History: record not stored: ";
// A corrected final text the history database refused.
inline constexpr const char* kHistoryFinalTextNotStored = "History: final text of record ";
// A learned correction the dictionary database refused.
inline constexpr const char* kDictionaryConfirmationNotStored = "Dictionary: confirmation ";
// A rejected correction the dictionary database refused.
inline constexpr const char* kDictionaryRejectionNotStored = "Dictionary: rejection ";
// The dictionary page's import, export and delete failures, with the reason the user also saw.
inline constexpr const char* kDictionaryImportFailed = "Dictionary: import failed: ";
inline constexpr const char* kDictionaryExportFailed = "Dictionary: export failed: ";
inline constexpr const char* kDictionaryDeleteFailed = "Dictionary: delete failed: ";

// ---- Recognition ----

// The Parakeet model could not be loaded (the error the user sees, with its cause).
inline constexpr const char* kParakeetLoadFailed = "Parakeet: load FAILED — ";
// A Parakeet recognition that failed and gave no text.
inline constexpr const char* kParakeetTranscribeFailed = "Parakeet: transcribe FAILED — ";
// Processing time of each Parakeet recognition; also the line that reaches the system log.
inline constexpr const char* kParakeetDone = "Parakeet: done in ";
// The Whisper model is loaded and dictation can start: read for "the key does nothing at first".
inline constexpr const char* kWhisperReady = "Transcriber: state=ready";
// The Whisper model could not be fetched with progress and the engine's own download is tried.
inline constexpr const char* kWhisperDownloadFailed =
    "Transcriber: download-with-progress failed (";
// Sentences the blocklist removed: the answer to "part of what I said is missing".
inline constexpr const char* kBlocklistDroppedSentence = "Blocklist: dropped sentence \"";
inline constexpr const char* kBlocklistDroppedSubstring = "Blocklist: dropped (substring) \"";

// ---- Engine log (EngineLogCapture: messages without their category) ----

// The machine and system a model download ran on, first line of every download.
inline constexpr const char* kHostEnvironment = "Host environment: ";
// A cached model set that would not open; the set is then fetched again.
inline constexpr const char* kFirstLoadFailed = "First load failed: ";
// Which execution provider and compute units a model runs on (CPU or an accelerator);
// category "Model".
inline constexpr const char* kModelLoaded = "Loaded ";
// A vocabulary missing from a model folder.
inline constexpr const char* kVocabularyNotFound = "Vocabulary file not found at ";
// A Whisper model whose vocabulary size names no known variant (it is run as "base").
inline constexpr const char* kUnrecognizedVocabularySize = "Unrecognized vocabulary size: ";
// Audio asked for from past its end (the feature extractor gives nothing).
inline constexpr const char* kStartOutsideBuffer = "startIndex is outside the buffer size";
// The proxies taken from the environment (credentials removed): "are my downloads proxied?".
inline constexpr const char* kConfiguredHttpProxy = "Configured HTTP proxy: ";
inline constexpr const char* kConfiguredHttpsProxy = "Configured HTTPS proxy: ";
// A proxy variable that cannot be used, so downloads go without it.
inline constexpr const char* kInvalidHttpProxy = "Invalid HTTP proxy URL: ";

}  // namespace testenv::supportlines
