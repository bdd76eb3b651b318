"""The tiny Whisper model folder of the tests (called by make_fixture_models.py).

The folder has the real set's four models with their real input and output names, a
byte-level BPE tokenizer with the special tokens at their usual ids, and behaviour simple
enough to predict: the level of the audio picks a "script", and the text decoder walks that
script token by token from a lookup table. tests/fixtures/README.md describes it.
"""

import json
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper

from onnx_fixtures import const, make_model


WINDOW_SAMPLES = 480000
MEL_BANDS = 80
MEL_FRAMES = 3000          # 160 samples each
ENCODER_DIM = 384          # the tiny size
ENCODER_FRAMES = 1500      # two mel frames each
VOCAB = 51865              # multilingual
KV_DIM = 8                 # small: the cache only carries the token written at each position
KV_LENGTH = 224
PREFILL_LENGTH = 3         # start of transcript, language, task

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


def mel_model():
    # audio [480000] -> melspectrogram_features float16 [1, 80, 1, 3000]: every band holds
    # the mean absolute sample of each 160-sample frame.
    nodes = [
        helper.make_node("Abs", ["audio"], ["magnitude"]),
        helper.make_node("Reshape", ["magnitude", "frames_shape"], ["frames"]),
        helper.make_node("ReduceMean", ["frames"], ["means"], axes=[1], keepdims=0),
        helper.make_node("Reshape", ["means", "row_shape"], ["row"]),
        helper.make_node("Expand", ["row", "out_shape"], ["bands"]),
        helper.make_node("Cast", ["bands"], ["melspectrogram_features"], to=TensorProto.FLOAT16),
    ]
    graph = helper.make_graph(
        nodes, "MelSpectrogram",
        [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [WINDOW_SAMPLES])],
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT16,
                                       [1, MEL_BANDS, 1, MEL_FRAMES])],
        initializer=[
            const("frames_shape", np.array([MEL_FRAMES, WINDOW_SAMPLES // MEL_FRAMES], np.int64)),
            const("row_shape", np.array([1, 1, 1, MEL_FRAMES], np.int64)),
            const("out_shape", np.array([1, MEL_BANDS, 1, MEL_FRAMES], np.int64)),
        ])
    return make_model(graph, "Mean absolute sample per 10 ms frame")


def encoder_model():
    # melspectrogram_features [1, 80, 1, 3000] -> encoder_output_embeds float16
    # [1, 384, 1, 1500]: every channel holds round(64 x the larger of two frames' levels).
    nodes = [
        helper.make_node("Slice", ["melspectrogram_features", "starts", "ends", "axes"], ["band"]),
        helper.make_node("Cast", ["band"], ["band_f"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["band_f", "pairs_shape"], ["pairs"]),
        helper.make_node("ReduceMax", ["pairs"], ["peaks"], axes=[1], keepdims=0),
        helper.make_node("Mul", ["peaks", "scale"], ["scaled"]),
        helper.make_node("Round", ["scaled"], ["rounded"]),
        helper.make_node("Clip", ["rounded", "low", "high"], ["symbols"]),
        helper.make_node("Reshape", ["symbols", "row_shape"], ["row"]),
        helper.make_node("Expand", ["row", "out_shape"], ["expanded"]),
        helper.make_node("Cast", ["expanded"], ["encoder_output_embeds"], to=TensorProto.FLOAT16),
    ]
    graph = helper.make_graph(
        nodes, "AudioEncoder",
        [helper.make_tensor_value_info("melspectrogram_features", TensorProto.FLOAT16,
                                       [1, MEL_BANDS, 1, MEL_FRAMES])],
        [helper.make_tensor_value_info("encoder_output_embeds", TensorProto.FLOAT16,
                                       [1, ENCODER_DIM, 1, ENCODER_FRAMES])],
        initializer=[
            const("starts", np.array([0], np.int64)),
            const("ends", np.array([1], np.int64)),
            const("axes", np.array([1], np.int64)),
            const("pairs_shape", np.array([ENCODER_FRAMES, 2], np.int64)),
            const("scale", np.array(64.0, np.float32)),
            const("low", np.array(0.0, np.float32)),
            const("high", np.array(31.0, np.float32)),
            const("row_shape", np.array([1, 1, 1, ENCODER_FRAMES], np.int64)),
            const("out_shape", np.array([1, ENCODER_DIM, 1, ENCODER_FRAMES], np.int64)),
        ])
    return make_model(graph, "Audio level per 20 ms frame")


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


def decoder_model(tokenizer):
    filler, sequence, language, repeat_end, russian, prompt_sensitive = decoder_tables(tokenizer)
    nodes = [
        # The script: the loudest frame of the window.
        helper.make_node("Cast", ["encoder_output_embeds"], ["embeds_f"], to=TensorProto.FLOAT),
        helper.make_node("ReduceMax", ["embeds_f"], ["level"], keepdims=0),
        helper.make_node("Cast", ["level"], ["script"], to=TensorProto.INT64),
        # The cache as the model may see it: positions before cache_length whose padding
        # mask is 0. Each position holds (token - start of transcript) of the token
        # written there.
        helper.make_node("Slice", ["key_cache", "row_starts", "row_ends", "row_axes"], ["cache_row"]),
        helper.make_node("Reshape", ["cache_row", "flat"], ["cache_flat"]),
        helper.make_node("Cast", ["cache_flat"], ["cache_values"], to=TensorProto.FLOAT),
        helper.make_node("Reshape", ["decoder_key_padding_mask", "flat"], ["mask_flat"]),
        helper.make_node("Cast", ["mask_flat"], ["mask_values"], to=TensorProto.FLOAT),
        helper.make_node("Equal", ["mask_values", "zero_f"], ["unmasked"]),
        helper.make_node("Less", ["positions", "cache_length"], ["written"]),
        helper.make_node("And", ["unmasked", "written"], ["visible"]),
        # English in the cache turns a Russian script into its English rendering.
        helper.make_node("Equal", ["cache_values", "english_value"], ["english_cells"]),
        helper.make_node("And", ["english_cells", "visible"], ["english_seen"]),
        helper.make_node("Cast", ["english_seen"], ["english_seen_i"], to=TensorProto.INT32),
        helper.make_node("ReduceMax", ["english_seen_i"], ["is_english_i"], keepdims=0),
        helper.make_node("Cast", ["is_english_i"], ["is_english"], to=TensorProto.BOOL),
        helper.make_node("Gather", ["russian", "script"], ["is_russian"], axis=0),
        helper.make_node("And", ["is_english", "is_russian"], ["rendered_english"]),
        helper.make_node("Cast", ["rendered_english"], ["shift_flag"], to=TensorProto.INT64),
        helper.make_node("Mul", ["shift_flag", "thirty_two"], ["shift"]),
        helper.make_node("Add", ["script", "shift"], ["row"]),
        # Where the answer starts: the position of "no timestamps" in the cache, or this
        # position when it is the input.
        helper.make_node("Equal", ["cache_values", "no_timestamps_value"], ["start_cells"]),
        helper.make_node("And", ["start_cells", "visible"], ["start_seen"]),
        helper.make_node("Cast", ["start_seen"], ["start_seen_i"], to=TensorProto.INT32),
        helper.make_node("ReduceMax", ["start_seen_i"], ["found_i"], keepdims=0),
        helper.make_node("ArgMax", ["start_seen_i"], ["start_position64"], axis=0, keepdims=0),
        helper.make_node("Cast", ["start_position64"], ["start_position"], to=TensorProto.INT32),
        helper.make_node("Reshape", ["cache_length", "scalar_shape"], ["length"]),
        helper.make_node("Reshape", ["input_ids", "scalar_shape"], ["input"]),
        helper.make_node("Equal", ["input", "no_timestamps"], ["at_start"]),
        helper.make_node("Where", ["at_start", "length", "start_position"], ["answer_start"]),
        helper.make_node("Sub", ["length", "answer_start"], ["index_raw"]),
        helper.make_node("Clip", ["index_raw", "zero_i", "last_index"], ["index"]),
        helper.make_node("Cast", ["found_i"], ["found"], to=TensorProto.BOOL),
        helper.make_node("Or", ["found", "at_start"], ["answering"]),
        helper.make_node("Mul", ["row", "row_length"], ["row_offset"]),
        helper.make_node("Cast", ["index"], ["index64"], to=TensorProto.INT64),
        helper.make_node("Add", ["row_offset", "index64"], ["cell"]),
        helper.make_node("Gather", ["sequence", "cell"], ["answer_token"], axis=0),
        # Before the answer: the language after start of transcript, filler otherwise.
        helper.make_node("Gather", ["language", "row"], ["language_token"], axis=0),
        helper.make_node("Gather", ["is_script", "row"], ["known"], axis=0),
        helper.make_node("Where", ["known", "filler", "end_token"], ["idle_token"]),
        helper.make_node("Equal", ["input", "sot"], ["at_sot"]),
        helper.make_node("Where", ["at_sot", "language_token", "idle_token"], ["prompt_token"]),
        helper.make_node("Where", ["answering", "answer_token", "prompt_token"], ["looked_up"]),
        # A prompt-sensitive script answers the end token when a previous-text prompt
        # pushed "no timestamps" past position 3.
        helper.make_node("Gather", ["prompt_sensitive", "row"], ["sensitive"], axis=0),
        helper.make_node("Greater", ["length", "three"], ["late"]),
        helper.make_node("And", ["at_start", "late"], ["late_start"]),
        helper.make_node("And", ["sensitive", "late_start"], ["silenced"]),
        helper.make_node("Where", ["silenced", "end_token", "looked_up"], ["next_token"]),
        # Logits: LOW everywhere, HIGH at the next token; while answering, the repetitive
        # script also raises the end token close behind.
        helper.make_node("Reshape", ["next_token", "one"], ["next_token_1"]),
        helper.make_node("Cast", ["next_token_1"], ["next_token_64"], to=TensorProto.INT64),
        helper.make_node("OneHot", ["next_token_64", "depth", "one_hot_values"], ["hot"], axis=-1),
        helper.make_node("Mul", ["hot", "spread"], ["raised"]),
        helper.make_node("Gather", ["repeat_end", "row"], ["end_value"], axis=0),
        helper.make_node("Where", ["answering", "end_value", "low"], ["end_value_now"]),
        helper.make_node("Sub", ["end_value_now", "low"], ["end_spread"]),
        helper.make_node("OneHot", ["end_token_1", "depth", "one_hot_values"], ["end_hot"], axis=-1),
        helper.make_node("Mul", ["end_hot", "end_spread"], ["end_raised"]),
        helper.make_node("Add", ["raised", "end_raised"], ["raised_all"]),
        helper.make_node("Add", ["raised_all", "low"], ["flat_logits"]),
        helper.make_node("Reshape", ["flat_logits", "logits_shape"], ["logits_f"]),
        helper.make_node("Cast", ["logits_f"], ["logits"], to=TensorProto.FLOAT16),
        # This position's cache entry: (token - start of transcript) in every channel.
        helper.make_node("Sub", ["input_ids", "sot_1"], ["relative"]),
        helper.make_node("Cast", ["relative"], ["relative_h"], to=TensorProto.FLOAT16),
        helper.make_node("Reshape", ["relative_h", "update_row"], ["update_row_v"]),
        helper.make_node("Expand", ["update_row_v", "update_shape"], ["key_cache_updates"]),
        helper.make_node("Neg", ["key_cache_updates"], ["value_cache_updates"]),
    ]
    is_script = np.array([n in SCRIPTS for n in range(64)], bool)
    graph = helper.make_graph(
        nodes, "TextDecoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("cache_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("key_cache", TensorProto.FLOAT16, [1, KV_DIM, 1, KV_LENGTH]),
         helper.make_tensor_value_info("value_cache", TensorProto.FLOAT16,
                                       [1, KV_DIM, 1, KV_LENGTH]),
         helper.make_tensor_value_info("kv_cache_update_mask", TensorProto.INT32, [1, KV_LENGTH]),
         helper.make_tensor_value_info("encoder_output_embeds", TensorProto.FLOAT16,
                                       [1, ENCODER_DIM, 1, ENCODER_FRAMES]),
         helper.make_tensor_value_info("decoder_key_padding_mask", TensorProto.FLOAT16,
                                       [1, KV_LENGTH])],
        [helper.make_tensor_value_info("logits", TensorProto.FLOAT16, [1, 1, VOCAB]),
         helper.make_tensor_value_info("key_cache_updates", TensorProto.FLOAT16, [1, KV_DIM, 1, 1]),
         helper.make_tensor_value_info("value_cache_updates", TensorProto.FLOAT16,
                                       [1, KV_DIM, 1, 1])],
        initializer=[
            const("row_starts", np.array([0], np.int64)),
            const("row_ends", np.array([1], np.int64)),
            const("row_axes", np.array([1], np.int64)),
            const("flat", np.array([KV_LENGTH], np.int64)),
            const("zero_f", np.array(0.0, np.float32)),
            const("positions", np.arange(KV_LENGTH, dtype=np.int32)),
            const("english_value", np.array(float(EN - SOT), np.float32)),
            const("no_timestamps_value", np.array(float(NO_TIMESTAMPS - SOT), np.float32)),
            const("russian", russian),
            const("is_script", is_script),
            const("prompt_sensitive", prompt_sensitive),
            const("thirty_two", np.array(32, np.int64)),
            const("scalar_shape", np.array([], np.int64)),
            const("no_timestamps", np.array(NO_TIMESTAMPS, np.int32)),
            const("zero_i", np.array(0, np.int32)),
            const("last_index", np.array(KV_LENGTH - 1, np.int32)),
            const("row_length", np.array(KV_LENGTH, np.int64)),
            const("sequence", sequence.reshape(-1)),
            const("language", language),
            const("filler", np.array(filler, np.int32)),
            const("end_token", np.array(END, np.int32)),
            const("end_token_1", np.array([END], np.int64)),
            const("one", np.array([1], np.int64)),
            const("sot", np.array(SOT, np.int32)),
            const("three", np.array(3, np.int32)),
            const("depth", np.array(VOCAB, np.int64)),
            const("one_hot_values", np.array([0.0, 1.0], np.float32)),
            const("spread", np.array(HIGH - LOW, np.float32)),
            const("low", np.array(LOW, np.float32)),
            const("repeat_end", repeat_end),
            const("logits_shape", np.array([1, 1, VOCAB], np.int64)),
            const("sot_1", np.array([SOT], np.int32)),
            const("update_row", np.array([1, 1, 1, 1], np.int64)),
            const("update_shape", np.array([1, KV_DIM, 1, 1], np.int64)),
        ])
    return make_model(graph, "Next token looked up from the script and the answer position")


def prefill_model():
    # task [1], language [1] -> key_cache_prefill [1, 8, 1, 3] holding what the decoder
    # would have written for start of transcript, the language and the task token, and
    # value_cache_prefill its negation.
    nodes = [
        helper.make_node("Sub", ["language", "sot"], ["lang_rel"]),
        helper.make_node("Sub", ["transcribe_rel", "task"], ["task_rel"]),
        helper.make_node("Concat", ["zero", "lang_rel", "task_rel"], ["row"], axis=0),
        helper.make_node("Cast", ["row"], ["row_h"], to=TensorProto.FLOAT16),
        helper.make_node("Reshape", ["row_h", "row_shape"], ["row_v"]),
        helper.make_node("Expand", ["row_v", "out_shape"], ["key_cache_prefill"]),
        helper.make_node("Neg", ["key_cache_prefill"], ["value_cache_prefill"]),
    ]
    graph = helper.make_graph(
        nodes, "TextDecoderContextPrefill",
        [helper.make_tensor_value_info("task", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("language", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("key_cache_prefill", TensorProto.FLOAT16,
                                       [1, KV_DIM, 1, PREFILL_LENGTH]),
         helper.make_tensor_value_info("value_cache_prefill", TensorProto.FLOAT16,
                                       [1, KV_DIM, 1, PREFILL_LENGTH])],
        initializer=[
            const("sot", np.array([SOT], np.int32)),
            const("transcribe_rel", np.array([TRANSCRIBE - SOT], np.int32)),
            const("zero", np.array([0], np.int32)),
            const("row_shape", np.array([1, 1, 1, PREFILL_LENGTH], np.int64)),
            const("out_shape", np.array([1, KV_DIM, 1, PREFILL_LENGTH], np.int64)),
        ])
    return make_model(graph, "Start-token cache for a task and a language")


def save(model, folder):
    os.makedirs(folder, exist_ok=True)
    save_file(model, os.path.join(folder, "model.onnx"))


def save_file(model, path):
    onnx.save_model(model, path)


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")


def write(fixtures):
    top = os.path.join(fixtures, "whisper")
    shutil.rmtree(top, ignore_errors=True)
    texts = [t for _, t in SCRIPTS.values() if t] + list(REPEAT) + [FILLER_TEXT, " " + PROMPT_TEXT]
    tokenizer = Tokenizer(texts)

    folder = os.path.join(top, "openai_whisper-tiny")
    save(mel_model(), os.path.join(folder, "MelSpectrogram.mlmodelc"))
    save(encoder_model(), os.path.join(folder, "AudioEncoder.mlmodelc"))
    save(decoder_model(tokenizer), os.path.join(folder, "TextDecoder.mlmodelc"))
    save(prefill_model(), os.path.join(folder, "TextDecoderContextPrefill.mlmodelc"))
    write_json(os.path.join(folder, "tokenizer.json"), tokenizer.json())
    write_json(os.path.join(folder, "tokenizer_config.json"),
               {"tokenizer_class": "WhisperTokenizer", "model_max_length": 1024,
                "bos_token": "<|endoftext|>", "eos_token": "<|endoftext|>",
                "unk_token": "<|endoftext|>"})
    write_json(os.path.join(folder, "config.json"),
               {"model_type": "whisper", "vocab_size": VOCAB, "d_model": ENCODER_DIM})

    # A second folder whose name also ends in "tiny": the hub's folder search must pass it
    # over. It holds no models, so loading it would fail.
    decoy = os.path.join(top, "distil-whisper_distil-tiny")
    os.makedirs(decoy, exist_ok=True)
    write_json(os.path.join(decoy, "config.json"), {"model_type": "whisper", "decoy": True})

    scripts = {str(n): {"language": lang,
                        "text": text if text else "".join(REPEAT) + " ...",
                        "tokens": script_tokens(tokenizer, n)}
               for n, (lang, text) in SCRIPTS.items()}
    write_json(os.path.join(top, "scripts.json"), scripts)
    return tokenizer
