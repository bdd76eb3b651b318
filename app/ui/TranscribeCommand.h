#pragma once

// `quillo transcribe FILE`: recognises a WAV file with the selected engine, runs it through
// the same finalize chain as a dictation (dictionary, text steps, history, counters) and
// prints the final text on standard output. Needs no display. Any failure is one line on
// standard error and a non-zero status: 2 for a wrong command line, 1 for anything else.

int runTranscribeCommand(int argc, char** argv);
