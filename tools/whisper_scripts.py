"""The scripts and the tokenizer of the tiny Whisper model of the tests (used by
whisper_export_fixtures.py, called by make_fixture_models.py).

A byte-level BPE tokenizer with the special tokens at their usual ids, and the "scripts" the
model says: the level of the audio picks a script, and the text decoder walks it token by
token from the lookup tables made here. tests/fixtures/README.md describes them.
"""

import json
import os

import numpy as np
import onnx


VOCAB = 51865              # multilingual
KV_LENGTH = 224            # the longest answer the lookup tables hold

END = 50257
SOT = 50258
EN = 50259
RU = 50263
TRANSLATE = 50358
TRANSCRIBE = 50359
START_OF_PREV = 50361
NO_TIMESTAMPS = 50363
TIME_BEGIN = 50364

LANGUAGES = [
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su",
]

# Script number -> (language, text). The audio level k/64 (mean absolute sample) selects
# script k; scripts 32 + k are what the decoder says for a Russian script k when the
# language in its cache is English. Levels 0 and 1 are silence.
SCRIPTS = {
    2: ("ru", " Привет, мир."),
    3: ("en", " Hello world."),
    4: ("ru", " Да."),
    5: ("ru", None),  # repetitive: " раз два раз два ..." (see REPEAT)
    6: ("ru", " Без подсказки."),  # empty when a previous-text prompt is in the cache
    7: ("ru", " Как дела?"),
    8: ("ru", " Первый кусок."),
    9: ("ru", " Второй кусок."),
    10: ("ru", " Третий кусок."),
    11: ("ru", " Четвёртый кусок."),
    34: ("en", " Hello, world."),
    36: ("en", " Yes."),
    38: ("en", " Without a prompt."),
    39: ("en", " How are you?"),
    40: ("en", " First piece."),
    41: ("en", " Second piece."),
    42: ("en", " Third piece."),
    43: ("en", " Fourth piece."),
}
REPEAT = (" раз", " два")
PROMPT_SENSITIVE = {6}
# The decoder's logits: HIGH for the script's next token, LOW for every other token. In
# the repetitive script the end token follows closely (REPEAT_END), so that greedy decoding
# repeats to the length limit while sampling at a temperature above 0 soon ends.
HIGH = 5.0
LOW = -10.0
REPEAT_END = 4.9
FILLER_TEXT = ","

PROMPT_TEXT = ("Привет, друзья! Как ваши дела? Всё хорошо — спасибо. "
               "Получаем точную транскрипцию с пунктуацией.")


def bytes_to_unicode():
    # The byte-level alphabet: printable bytes stand for themselves, the others are moved
    # to code points from 256 up.
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


BYTE_CHARS = bytes_to_unicode()


def pre_tokenize(text):
    # The GPT-2 split, enough for the training words: an optional space, then a run of
    # letters, of digits or of other characters; spaces alone otherwise.
    pieces = []
    i = 0
    n = len(text)

    def kind(c):
        if c.isalpha():
            return "L"
        if c.isdigit():
            return "N"
        if c.isspace():
            return "S"
        return "P"
    while i < n:
        start = i
        if text[i] == " " and i + 1 < n and kind(text[i + 1]) != "S":
            i += 1
        k = kind(text[i])
        while i < n and kind(text[i]) == k:
            i += 1
        pieces.append(text[start:i])
    return pieces


def to_byte_chars(piece):
    return "".join(BYTE_CHARS[b] for b in piece.encode("utf-8"))


def train_bpe(texts):
    words = {}
    for text in texts:
        for piece in pre_tokenize(text):
            word = tuple(to_byte_chars(piece))
            words[word] = words.get(word, 0) + 1
    merges = []
    while True:
        pairs = {}
        for word, count in words.items():
            for a, b in zip(word, word[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + count
        if not pairs:
            break
        best = min(pairs, key=lambda p: (-pairs[p], p))
        merges.append(best)
        merged = {}
        for word, count in words.items():
            out = []
            i = 0
            while i < len(word):
                if i + 1 < len(word) and (word[i], word[i + 1]) == best:
                    out.append(word[i] + word[i + 1])
                    i += 2
                else:
                    out.append(word[i])
                    i += 1
            merged[tuple(out)] = merged.get(tuple(out), 0) + count
        words = merged
    return merges


class Tokenizer:
    def __init__(self, texts):
        self.merges = train_bpe(texts)
        self.vocab = {}
        for b in range(256):
            self.vocab[BYTE_CHARS[b]] = b
        for a, b in self.merges:
            if a + b not in self.vocab:
                self.vocab[a + b] = len(self.vocab)
        self.ranks = {m: i for i, m in enumerate(self.merges)}
        self.added = [(END, "<|endoftext|>"), (SOT, "<|startoftranscript|>")]
        self.added += [(EN + i, "<|%s|>" % code) for i, code in enumerate(LANGUAGES)]
        self.added += [(TRANSLATE, "<|translate|>"), (TRANSCRIBE, "<|transcribe|>"),
                       (50360, "<|startoflm|>"), (START_OF_PREV, "<|startofprev|>"),
                       (50362, "<|nocaptions|>"), (NO_TIMESTAMPS, "<|notimestamps|>")]
        # A few timestamps only: the application never asks for them.
        self.added += [(TIME_BEGIN + i, "<|%.2f|>" % (i * 0.02)) for i in range(3)]

    def encode(self, text):
        ids = []
        for piece in pre_tokenize(text):
            word = list(to_byte_chars(piece))
            while len(word) > 1:
                pairs = [(self.ranks.get((a, b), 1 << 30), i)
                         for i, (a, b) in enumerate(zip(word, word[1:]))]
                rank, i = min(pairs)
                if rank == 1 << 30:
                    break
                word[i:i + 2] = [word[i] + word[i + 1]]
            ids += [self.vocab[w] for w in word]
        return ids

    def json(self):
        return {
            "version": "1.0",
            "truncation": None,
            "padding": None,
            "added_tokens": [
                {"id": i, "content": c, "single_word": False, "lstrip": False, "rstrip": False,
                 "normalized": False, "special": True} for i, c in self.added],
            "normalizer": None,
            "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False,
                              "trim_offsets": True, "use_regex": True},
            "post_processor": {
                "type": "TemplateProcessing",
                "single": [{"SpecialToken": {"id": "<|startoftranscript|>", "type_id": 0}},
                           {"SpecialToken": {"id": "<|notimestamps|>", "type_id": 0}},
                           {"Sequence": {"id": "A", "type_id": 0}},
                           {"SpecialToken": {"id": "<|endoftext|>", "type_id": 0}}],
                "pair": [{"Sequence": {"id": "A", "type_id": 0}},
                         {"Sequence": {"id": "B", "type_id": 1}}],
                "special_tokens": {
                    "<|startoftranscript|>": {"id": "<|startoftranscript|>", "ids": [SOT],
                                              "tokens": ["<|startoftranscript|>"]},
                    "<|notimestamps|>": {"id": "<|notimestamps|>", "ids": [NO_TIMESTAMPS],
                                         "tokens": ["<|notimestamps|>"]},
                    "<|endoftext|>": {"id": "<|endoftext|>", "ids": [END],
                                      "tokens": ["<|endoftext|>"]},
                },
            },
            "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True,
                        "use_regex": True},
            "model": {"type": "BPE", "dropout": None, "unk_token": None,
                      "continuing_subword_prefix": "", "end_of_word_suffix": "",
                      "fuse_unk": False, "byte_fallback": False,
                      "vocab": self.vocab, "merges": [a + " " + b for a, b in self.merges]},
        }


def script_tokens(tokenizer, number):
    language, text = SCRIPTS[number]
    if text is None:
        return [tokenizer.encode(REPEAT[0])[0], tokenizer.encode(REPEAT[1])[0]]
    return tokenizer.encode(text)


def decoder_tables(tokenizer):
    filler = tokenizer.encode(FILLER_TEXT)[0]
    sequence = np.full((64, KV_LENGTH), END, np.int32)
    language = np.full(64, END, np.int32)
    repeat_end = np.full(64, LOW, np.float32)
    russian = np.zeros(64, bool)
    for number, (lang, text) in SCRIPTS.items():
        tokens = script_tokens(tokenizer, number)
        russian[number] = lang == "ru"
        language[number] = RU if lang == "ru" else EN
        if text is None:
            sequence[number, :] = [tokens[i % 2] for i in range(KV_LENGTH)]
            repeat_end[number] = REPEAT_END
        else:
            sequence[number, :len(tokens)] = tokens
    prompt_sensitive = np.array([n in PROMPT_SENSITIVE or n - 32 in PROMPT_SENSITIVE
                                 for n in range(64)], bool)
    return filler, sequence, language, repeat_end, russian, prompt_sensitive


def save_file(model, path):
    onnx.save_model(model, path)


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")


def write(fixtures):
    """Writes whisper-scripts.json and returns the tokenizer the models are made with."""
    texts = [t for _, t in SCRIPTS.values() if t] + list(REPEAT) + [FILLER_TEXT, " " + PROMPT_TEXT]
    tokenizer = Tokenizer(texts)
    scripts = {str(n): {"language": lang,
                        "text": text if text else "".join(REPEAT) + " ...",
                        "tokens": script_tokens(tokenizer, n)}
               for n, (lang, text) in SCRIPTS.items()}
    write_json(os.path.join(fixtures, "whisper-scripts.json"), scripts)
    return tokenizer
