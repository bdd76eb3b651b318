"""The tiny Whisper model in the layout of the public ONNX exports (called by
make_fixture_models.py).

The repository root holds config.json, generation_config.json, preprocessor_config.json,
tokenizer.json and tokenizer_config.json; onnx/ holds encoder_model.onnx and
decoder_model_merged.onnx with the names, element types and axis names of the exporter's
files (two decoder layers, six heads of 64, a model width of 384, the multilingual
vocabulary of 51865). The special tokens sit at their real ids. The audio level picks a
script and the decoder walks it token by token (the scripts and the tokenizer come from
whisper_scripts.py). tests/fixtures/README.md describes it.
"""

import json
import os
import shutil

import numpy as np
from onnx import TensorProto, helper

import whisper_scripts as wf
import whisper_log_mel
from onnx_fixtures import const, make_model

MEL_BANDS = 80
D_MODEL = 384
LAYERS = 2
HEADS = 6
HEAD_DIM = 64
ENCODER_FRAMES = 1500
MAX_ANSWER = 224

# The suppress list of the published configuration; ids that the tiny vocabulary uses for
# the scripts' own text are left out, so that the scripts still read as written.
SUPPRESS = [1, 2, 7, 8, 9, 10, 14, 25, 26, 27, 28, 29, 31, 58, 59, 60, 61, 62, 63, 90, 91, 92,
            93, 359, 503, 522, 542, 873, 893, 902, 918, 922, 931, 1350, 1853, 1982, 2460,
            50254, 50258, 50358, 50359, 50360, 50361, 50362]


def level_constant():
    # Audio at a constant level a (a DC signal) puts its band-0 power at W * 10000 * a^2:
    # the periodic Hann window of 400 leaves |X[1]| = 100 a, and band 0 weighs bin 1 by W.
    # With a = k / 64 that is c * k^2, c = W * 10000 / 4096.
    bank = whisper_log_mel.mel_filters(MEL_BANDS)
    return float(bank[0, 1] * 10000.0 / 4096.0)


def encoder_model():
    # input_features [B, 80, 3000] -> last_hidden_state [B, 1500, 384]: every value is the
    # level k of the loudest frame of band 0, k = round(sqrt(10^(4 y - 4) / c)), clipped to
    # 0...63.
    nodes = [
        helper.make_node("Slice", ["input_features", "band_start", "band_end", "band_axis"],
                         ["band"]),
        helper.make_node("ReduceMax", ["band"], ["peak"], axes=[1, 2], keepdims=1),
        helper.make_node("Mul", ["peak", "four"], ["scaled"]),
        helper.make_node("Sub", ["scaled", "four"], ["exponent"]),
        helper.make_node("Pow", ["ten", "exponent"], ["energy"]),
        helper.make_node("Div", ["energy", "c"], ["squared"]),
        helper.make_node("Sqrt", ["squared"], ["level"]),
        helper.make_node("Round", ["level"], ["rounded"]),
        helper.make_node("Clip", ["rounded", "low", "high"], ["symbol"]),
        helper.make_node("Expand", ["symbol", "hidden_shape"], ["last_hidden_state"]),
    ]
    graph = helper.make_graph(
        nodes, "main_graph",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT,
                                       ["batch_size", "feature_size", "encoder_sequence_length"])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch_size", "encoder_sequence_length / 2", D_MODEL])],
        initializer=[
            const("band_start", np.array([0], np.int64)),
            const("band_end", np.array([1], np.int64)),
            const("band_axis", np.array([1], np.int64)),
            const("four", np.array(4.0, np.float32)),
            const("ten", np.array(10.0, np.float32)),
            const("c", np.array(level_constant(), np.float32)),
            const("low", np.array(0.0, np.float32)),
            const("high", np.array(63.0, np.float32)),
            const("hidden_shape", np.array([1, ENCODER_FRAMES, D_MODEL], np.int64)),
        ])
    return make_model(graph, "Audio level of band 0")


def kv_names(i):
    return {part: "past_key_values.%d.%s" % (i, part.replace("_", "."))
            for part in ("decoder_key", "decoder_value", "encoder_key", "encoder_value")}


def present_names(i):
    return {part: "present.%d.%s" % (i, part.replace("_", "."))
            for part in ("decoder_key", "decoder_value", "encoder_key", "encoder_value")}


def branch(with_past):
    # Both branches give, per layer, the self-attention keys and values (past ones and this
    # call's) and the cross-attention ones. Without the past these come from the encoder
    # output; with it they are passed through, so a later step fed the wrong ones says
    # something else.
    nodes = []
    outputs = []
    for i in range(LAYERS):
        past = kv_names(i)
        present = present_names(i)
        if with_past:
            nodes += [
                helper.make_node("Concat", [past["decoder_key"], "new_key"],
                                 [present["decoder_key"] + "_b1"], axis=2),
                helper.make_node("Concat", [past["decoder_value"], "new_value"],
                                 [present["decoder_value"] + "_b1"], axis=2),
                helper.make_node("Identity", [past["encoder_key"]],
                                 [present["encoder_key"] + "_b1"]),
                helper.make_node("Identity", [past["encoder_value"]],
                                 [present["encoder_value"] + "_b1"]),
            ]
            suffix = "_b1"
        else:
            nodes += [
                helper.make_node("Identity", ["new_key"], [present["decoder_key"] + "_b0"]),
                helper.make_node("Identity", ["new_value"], [present["decoder_value"] + "_b0"]),
                helper.make_node("Identity", ["cross_key"], [present["encoder_key"] + "_b0"]),
                helper.make_node("Identity", ["cross_value"], [present["encoder_value"] + "_b0"]),
            ]
            suffix = "_b0"
        for part in ("decoder_key", "decoder_value", "encoder_key", "encoder_value"):
            outputs.append(helper.make_tensor_value_info(present[part] + suffix,
                                                         TensorProto.FLOAT, None))
    return helper.make_graph(nodes, "with_past" if with_past else "without_past", [], outputs)


def merged_decoder_features(width, layers, heads, head_dim, vocabulary):
    """The inputs and outputs of an exported merged decoder, with the exporter's axis names."""
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64,
                                      ["batch_size", "decoder_sequence_length"]),
        helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT,
                                      ["batch_size", "encoder_sequence_length / 2", width]),
    ]
    outputs = [helper.make_tensor_value_info(
        "logits", TensorProto.FLOAT, ["batch_size", "decoder_sequence_length", vocabulary])]
    for i in range(layers):
        past = kv_names(i)
        present = present_names(i)
        for part, length in (("decoder_key", "past_decoder_sequence_length"),
                             ("decoder_value", "past_decoder_sequence_length"),
                             ("encoder_key", "encoder_sequence_length_out"),
                             ("encoder_value", "encoder_sequence_length_out")):
            inputs.append(helper.make_tensor_value_info(
                past[part], TensorProto.FLOAT, ["batch_size", heads, length, head_dim]))
            present_length = ("past_decoder_sequence_length + 1" if part.startswith("decoder")
                              else "encoder_sequence_length_out")
            outputs.append(helper.make_tensor_value_info(
                present[part], TensorProto.FLOAT, ["batch_size", heads, present_length, head_dim]))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    return inputs, outputs


def decoder_model(tokenizer):
    filler, sequence, language, repeat_end, russian, prompt_sensitive = wf.decoder_tables(tokenizer)
    sequence = sequence[:, :MAX_ANSWER]
    is_script = np.array([n in wf.SCRIPTS for n in range(64)], bool)
    present_outputs = []
    for i in range(LAYERS):
        present_outputs += [present_names(i)[p] for p in
                            ("decoder_key", "decoder_value", "encoder_key", "encoder_value")]
    nodes = [
        # This call's self-attention entries: (token - start of transcript) everywhere.
        helper.make_node("Sub", ["input_ids", "sot64"], ["relative64"]),
        helper.make_node("Cast", ["relative64"], ["relative"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["relative", "axes_1_3"], ["relative_4d"]),
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Slice", ["ids_shape", "zero_1", "one_1"], ["batch"]),
        helper.make_node("Slice", ["ids_shape", "one_1", "two_1"], ["sequence_length"]),
        helper.make_node("Concat", ["batch", "heads_1", "sequence_length", "head_dim_1"],
                         ["new_shape"], axis=0),
        helper.make_node("Expand", ["relative_4d", "new_shape"], ["new_key"]),
        helper.make_node("Neg", ["new_key"], ["new_value"]),
        # Cross-attention entries: the encoder's first 64 channels, one head repeated.
        helper.make_node("Slice", ["encoder_hidden_states", "zero_1", "head_dim_1", "two_1"],
                         ["cross_slice"]),
        helper.make_node("Unsqueeze", ["cross_slice", "one_1"], ["cross_4d"]),
        helper.make_node("Shape", ["cross_4d"], ["cross_shape_raw"]),
        helper.make_node("Mul", ["cross_shape_raw", "head_scale"], ["cross_shape"]),
        helper.make_node("Expand", ["cross_4d", "cross_shape"], ["cross_key"]),
        helper.make_node("Neg", ["cross_key"], ["cross_value"]),
        helper.make_node("If", ["use_cache_branch"], present_outputs,
                         then_branch=branch(True), else_branch=branch(False)),
        # What the model reads back: the script from the cross-attention keys, the tokens so
        # far (this call's included) from the self-attention keys of layer 0.
        helper.make_node("ReduceMax", ["present.0.encoder.key"], ["level_f"], keepdims=0),
        helper.make_node("Cast", ["level_f"], ["script"], to=TensorProto.INT64),
        helper.make_node("Slice", ["present.0.decoder.key", "zero_2", "one_2", "axes_1_3b"],
                         ["token_column"]),
        helper.make_node("Reshape", ["token_column", "flat"], ["tokens"]),
        helper.make_node("Shape", ["tokens"], ["length_1"]),
        helper.make_node("Reshape", ["length_1", "scalar_shape"], ["length"]),
        helper.make_node("Sub", ["length", "one64"], ["position"]),
        helper.make_node("Gather", ["tokens", "position"], ["current_f"], axis=0),
        helper.make_node("Cast", ["current_f"], ["current_rel"], to=TensorProto.INT64),
        helper.make_node("Add", ["current_rel", "sot_scalar"], ["current"]),
        # English anywhere before turns a Russian script into its English rendering.
        helper.make_node("Equal", ["tokens", "english_value"], ["english_cells"]),
        helper.make_node("Cast", ["english_cells"], ["english_cells_i"], to=TensorProto.INT32),
        helper.make_node("ReduceMax", ["english_cells_i"], ["is_english_i"], keepdims=0),
        helper.make_node("Cast", ["is_english_i"], ["is_english"], to=TensorProto.BOOL),
        helper.make_node("Gather", ["russian", "script"], ["is_russian"], axis=0),
        helper.make_node("And", ["is_english", "is_russian"], ["rendered_english"]),
        helper.make_node("Cast", ["rendered_english"], ["shift_flag"], to=TensorProto.INT64),
        helper.make_node("Mul", ["shift_flag", "thirty_two"], ["shift"]),
        helper.make_node("Add", ["script", "shift"], ["row"]),
        # The answer starts at "no timestamps"; its index is the distance from there.
        helper.make_node("Equal", ["tokens", "no_timestamps_value"], ["start_cells"]),
        helper.make_node("Cast", ["start_cells"], ["start_cells_i"], to=TensorProto.INT32),
        helper.make_node("ReduceMax", ["start_cells_i"], ["found_i"], keepdims=0),
        helper.make_node("Cast", ["found_i"], ["answering"], to=TensorProto.BOOL),
        helper.make_node("ArgMax", ["start_cells_i"], ["start_position"], axis=0, keepdims=0),
        helper.make_node("Sub", ["position", "start_position"], ["index_raw"]),
        helper.make_node("Clip", ["index_raw", "zero64", "last_index"], ["index"]),
        helper.make_node("Mul", ["row", "row_length"], ["row_offset"]),
        helper.make_node("Add", ["row_offset", "index"], ["cell"]),
        helper.make_node("Gather", ["sequence", "cell"], ["answer_token"], axis=0),
        helper.make_node("Gather", ["language", "row"], ["language_token"], axis=0),
        helper.make_node("Gather", ["is_script", "row"], ["known"], axis=0),
        helper.make_node("Where", ["known", "filler", "end_token"], ["idle_token"]),
        helper.make_node("Equal", ["current", "sot_scalar"], ["at_sot"]),
        helper.make_node("Where", ["at_sot", "language_token", "idle_token"], ["prompt_token"]),
        helper.make_node("Where", ["answering", "answer_token", "prompt_token"], ["looked_up"]),
        # A prompt-sensitive script answers the end token at once when a previous-text
        # prompt pushed "no timestamps" past position 3.
        helper.make_node("Equal", ["current", "no_timestamps"], ["at_start"]),
        helper.make_node("Greater", ["position", "three"], ["late"]),
        helper.make_node("And", ["at_start", "late"], ["late_start"]),
        helper.make_node("Gather", ["prompt_sensitive", "row"], ["sensitive"], axis=0),
        helper.make_node("And", ["sensitive", "late_start"], ["silenced"]),
        helper.make_node("Where", ["silenced", "end_token", "looked_up"], ["next_token"]),
        # Logits: LOW everywhere, HIGH at the next token; the repetitive script raises the
        # end token close behind while answering. The same row for every input position.
        helper.make_node("Reshape", ["next_token", "one_1"], ["next_token_1"]),
        helper.make_node("OneHot", ["next_token_1", "depth", "one_hot_values"], ["hot"], axis=-1),
        helper.make_node("Mul", ["hot", "spread"], ["raised"]),
        helper.make_node("Gather", ["repeat_end", "row"], ["end_value"], axis=0),
        helper.make_node("Where", ["answering", "end_value", "low"], ["end_value_now"]),
        helper.make_node("Sub", ["end_value_now", "low"], ["end_spread"]),
        helper.make_node("OneHot", ["end_token_1", "depth", "one_hot_values"], ["end_hot"],
                         axis=-1),
        helper.make_node("Mul", ["end_hot", "end_spread"], ["end_raised"]),
        helper.make_node("Add", ["raised", "end_raised"], ["raised_all"]),
        helper.make_node("Add", ["raised_all", "low"], ["row_logits"]),
        helper.make_node("Concat", ["batch", "sequence_length", "depth_1"], ["logits_shape"],
                         axis=0),
        helper.make_node("Expand", ["row_logits", "logits_shape"], ["logits"]),
    ]
    inputs, outputs = merged_decoder_features(D_MODEL, LAYERS, HEADS, HEAD_DIM, wf.VOCAB)
    graph = helper.make_graph(
        nodes, "main_graph", inputs, outputs,
        initializer=[
            const("sot64", np.array(wf.SOT, np.int64)),
            const("sot_scalar", np.array(wf.SOT, np.int64)),
            const("axes_1_3", np.array([1, 3], np.int64)),
            const("axes_1_3b", np.array([1, 3], np.int64)),
            const("zero_1", np.array([0], np.int64)),
            const("one_1", np.array([1], np.int64)),
            const("two_1", np.array([2], np.int64)),
            const("zero_2", np.array([0, 0], np.int64)),
            const("one_2", np.array([1, 1], np.int64)),
            const("heads_1", np.array([HEADS], np.int64)),
            const("head_dim_1", np.array([HEAD_DIM], np.int64)),
            const("head_scale", np.array([1, HEADS, 1, 1], np.int64)),
            const("flat", np.array([-1], np.int64)),
            const("scalar_shape", np.array([], np.int64)),
            const("one64", np.array(1, np.int64)),
            const("zero64", np.array(0, np.int64)),
            const("english_value", np.array(float(wf.EN - wf.SOT), np.float32)),
            const("no_timestamps_value", np.array(float(wf.NO_TIMESTAMPS - wf.SOT), np.float32)),
            const("no_timestamps", np.array(wf.NO_TIMESTAMPS, np.int64)),
            const("russian", russian),
            const("is_script", is_script),
            const("prompt_sensitive", prompt_sensitive),
            const("thirty_two", np.array(32, np.int64)),
            const("three", np.array(3, np.int64)),
            const("last_index", np.array(MAX_ANSWER - 1, np.int64)),
            const("row_length", np.array(MAX_ANSWER, np.int64)),
            const("sequence", sequence.reshape(-1).astype(np.int64)),
            const("language", language.astype(np.int64)),
            const("filler", np.array(filler, np.int64)),
            const("end_token", np.array(wf.END, np.int64)),
            const("end_token_1", np.array([wf.END], np.int64)),
            const("depth", np.array(wf.VOCAB, np.int64)),
            const("depth_1", np.array([wf.VOCAB], np.int64)),
            const("one_hot_values", np.array([0.0, 1.0], np.float32)),
            const("spread", np.array(wf.HIGH - wf.LOW, np.float32)),
            const("low", np.array(wf.LOW, np.float32)),
            const("repeat_end", repeat_end),
        ])
    return make_model(graph, "Next token looked up from the script and the answer position")


def suppress_list(tokenizer):
    used = {tokenizer.encode(wf.FILLER_TEXT)[0]}
    used.update(tokenizer.encode(" " + wf.PROMPT_TEXT))
    for number in wf.SCRIPTS:
        used.update(wf.script_tokens(tokenizer, number))
    return [token for token in SUPPRESS if token not in used]


def generation_config(tokenizer):
    lang_to_id = {"<|%s|>" % code: wf.EN + i for i, code in enumerate(wf.LANGUAGES)}
    return {
        "alignment_heads": [[1, 0], [1, 2]],
        "begin_suppress_tokens": [220, wf.END],
        "bos_token_id": wf.END,
        "decoder_start_token_id": wf.SOT,
        "eos_token_id": wf.END,
        "forced_decoder_ids": [[1, None], [2, wf.TRANSCRIBE]],
        "is_multilingual": True,
        "lang_to_id": lang_to_id,
        "max_initial_timestamp_index": 50,
        "max_length": 448,
        "no_timestamps_token_id": wf.NO_TIMESTAMPS,
        "pad_token_id": wf.END,
        "prev_sot_token_id": wf.START_OF_PREV,
        "return_timestamps": False,
        "suppress_tokens": suppress_list(tokenizer),
        "task_to_id": {"transcribe": wf.TRANSCRIBE, "translate": wf.TRANSLATE},
    }


def config():
    return {
        "_name_or_path": "openai/whisper-tiny",
        "architectures": ["WhisperForConditionalGeneration"],
        "model_type": "whisper",
        "d_model": D_MODEL,
        "decoder_attention_heads": HEADS,
        "decoder_layers": LAYERS,
        "decoder_start_token_id": wf.SOT,
        "encoder_attention_heads": HEADS,
        "encoder_layers": LAYERS,
        "eos_token_id": wf.END,
        "is_encoder_decoder": True,
        "max_source_positions": ENCODER_FRAMES,
        "max_target_positions": 448,
        "num_hidden_layers": LAYERS,
        "num_mel_bins": MEL_BANDS,
        "pad_token_id": wf.END,
        "vocab_size": wf.VOCAB,
    }


def preprocessor_config():
    return {
        "chunk_length": 30,
        "feature_extractor_type": "WhisperFeatureExtractor",
        "feature_size": MEL_BANDS,
        "hop_length": 160,
        "n_fft": 400,
        "n_samples": 480000,
        "nb_max_frames": 3000,
        "padding_side": "right",
        "padding_value": 0.0,
        "processor_class": "WhisperProcessor",
        "return_attention_mask": False,
        "sampling_rate": 16000,
    }


def write(fixtures, tokenizer):
    top = os.path.join(fixtures, "whisper-onnx")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(os.path.join(top, "onnx"))
    wf.save_file(encoder_model(), os.path.join(top, "onnx", "encoder_model.onnx"))
    wf.save_file(decoder_model(tokenizer), os.path.join(top, "onnx", "decoder_model_merged.onnx"))
    wf.write_json(os.path.join(top, "config.json"), config())
    wf.write_json(os.path.join(top, "generation_config.json"), generation_config(tokenizer))
    wf.write_json(os.path.join(top, "preprocessor_config.json"), preprocessor_config())
    wf.write_json(os.path.join(top, "tokenizer.json"), tokenizer.json())
    wf.write_json(os.path.join(top, "tokenizer_config.json"),
                  {"tokenizer_class": "WhisperTokenizer", "model_max_length": 1024,
                   "bos_token": "<|endoftext|>", "eos_token": "<|endoftext|>",
                   "unk_token": "<|endoftext|>"})
