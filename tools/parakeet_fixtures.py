"""The tiny Parakeet set in the layout of the public ONNX export, and a few broken variants
of its decoder-joint model for the loader's checks. Called by make_fixture_models.py.

The file names, input and output names, element types and shapes are those of the export
users download; what the models compute is simple enough to predict by hand (see
tests/fixtures/README.md).
"""

import json
import math
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper

from onnx_fixtures import const, make_model

HOP = 160                 # one feature frame: 10 ms at 16 kHz
SUBSAMPLING = 8           # feature frames per encoder frame
FRAME_SAMPLES = HOP * SUBSAMPLING
FEATURES = 128
HIDDEN = 1024             # encoder width
PREDICTOR = 640           # prediction-network width
LAYERS = 2
BLANK = 8192
TOKENS = BLANK + 1        # the vocabulary, blank last
DURATIONS = 5             # duration logits for 0..4 frames
LOGITS = TOKENS + DURATIONS
SYMBOLS = 64              # a frame whose samples all equal k/64 carries symbol k
DURATION_LOGIT = 8.0
CONTROL_TOKEN = 5         # "<|endoftext|>": a control token that never reaches the text

PIECES = {
    1: "▁привет", 2: "▁мир", 3: "▁hello", 4: "▁world", 5: ",", 6: ".", 7: "?", 8: "!",
    9: "▁как", 10: "▁дела", 11: "▁раз", 12: "▁два", 13: "▁три", 14: "▁1", 15: "2", 16: "3",
    17: "▁это", 18: "▁тест", 19: "ы", 20: "▁the", 21: "▁quick", 22: "▁fox", 23: "▁new",
    24: "▁line", 25: "▁да", 26: "▁нет", 27: "▁хорошо", 28: "▁ok",
}
SPECIAL_PIECES = {7883: ".", 7952: "?", 7948: "!", 142: "▁zero", 143: "▁two", 144: "▁four"}


def symbol_table():
    """symbol -> (token id, duration index, probability of the token)."""
    rows = [(BLANK, 1, 0.99)]  # symbol 0: silence, blank, advance one frame
    for symbol in range(1, SYMBOLS):
        token = 100 + symbol if symbol in PIECES else 1000 + symbol
        rows.append((token, 1, 0.5 + symbol / 256.0))
    rows[6] = (7883, 1, 0.95)    # "." as the sentence end id
    rows[7] = (7952, 1, 0.95)    # "?"
    rows[8] = (7948, 1, 0.95)    # "!"
    rows[39] = (CONTROL_TOKEN, 1, 0.5 + 39 / 256.0)
    rows[40] = (BLANK, 4, 0.9)   # blank that skips four frames
    rows[41] = (BLANK, 0, 0.9)   # blank with duration index 0 (advances one frame)
    rows[42] = (142, 0, 0.8)     # token with duration index 0
    rows[43] = (143, 2, 0.8)     # token that advances two frames
    rows[44] = (144, 4, 0.8)     # token that advances four frames
    rows[45] = (BLANK, 2, 0.9)   # blank that skips two frames
    return rows


def token_logit(probability):
    # The chosen token's logit v against 8192 logits of 0: softmax gives e^v / (e^v + 8192).
    return math.log(probability * (TOKENS - 1) / (1.0 - probability))


def vocabulary():
    pieces = ["▁w%d" % i for i in range(TOKENS)]
    pieces[0] = "<unk>"
    pieces[CONTROL_TOKEN] = "<|endoftext|>"
    for symbol, piece in PIECES.items():
        pieces[100 + symbol] = piece
    for token, piece in SPECIAL_PIECES.items():
        pieces[token] = piece
    pieces[BLANK] = "<blk>"
    return pieces


def preprocessor():
    # waveforms [B, N] -> features [B, 128, T]: T = 8 ceil(N / 1280) frames of 160 samples
    # (the audio padded with zeros), each the mean of its samples in every band;
    # features_lens = ceil(waveforms_lens / 160).
    nodes = [
        helper.make_node("Shape", ["waveforms"], ["shape"]),
        helper.make_node("Gather", ["shape", "zero"], ["b"], axis=0),
        helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
        helper.make_node("Add", ["n", "frame_minus_one"], ["n_up"]),
        helper.make_node("Div", ["n_up", "frame"], ["frames"]),
        helper.make_node("Mul", ["frames", "frame"], ["padded"]),
        helper.make_node("Sub", ["padded", "n"], ["extra"]),
        helper.make_node("Concat", ["no_padding", "extra"], ["pads"], axis=0),
        helper.make_node("Pad", ["waveforms", "pads"], ["audio"], mode="constant"),
        helper.make_node("Mul", ["frames", "subsampling"], ["t"]),
        helper.make_node("Concat", ["b", "t", "hop"], ["blocks_shape"], axis=0),
        helper.make_node("Reshape", ["audio", "blocks_shape"], ["blocks"]),
        helper.make_node("ReduceMean", ["blocks"], ["means"], axes=[2], keepdims=0),
        helper.make_node("Unsqueeze", ["means", "one"], ["band"]),
        helper.make_node("Expand", ["band", "bands"], ["features"]),
        helper.make_node("Add", ["waveforms_lens", "hop_minus_one"], ["lens_up"]),
        helper.make_node("Div", ["lens_up", "hop"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes, "nemo128",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"])],
        initializer=[
            const("zero", np.array([0], np.int64)),
            const("one", np.array([1], np.int64)),
            const("frame", np.array([FRAME_SAMPLES], np.int64)),
            const("frame_minus_one", np.array([FRAME_SAMPLES - 1], np.int64)),
            const("subsampling", np.array([SUBSAMPLING], np.int64)),
            const("hop", np.array([HOP], np.int64)),
            const("hop_minus_one", np.array([HOP - 1], np.int64)),
            const("no_padding", np.array([0, 0, 0], np.int64)),
            const("bands", np.array([1, FEATURES, 1], np.int64)),
        ])
    return make_model(graph, "Means of 10 ms frames of 16 kHz audio, in every band")


def encoder():
    # audio_signal [B, 128, T] -> outputs [B, 1024, T'] with T' = ceil(T / 8): band 0 averaged
    # over groups of 8 frames, the symbol round(64 mean) clipped to 0..63, one-hot over the
    # channels; encoded_lengths = ceil(length / 8).
    nodes = [
        helper.make_node("Slice", ["audio_signal", "zero", "one", "one"], ["band"]),
        helper.make_node("Shape", ["band"], ["shape"]),
        helper.make_node("Gather", ["shape", "zero"], ["b"], axis=0),
        helper.make_node("Gather", ["shape", "two"], ["t"], axis=0),
        helper.make_node("Add", ["t", "sub_minus_one"], ["t_up"]),
        helper.make_node("Div", ["t_up", "subsampling"], ["frames"]),
        helper.make_node("Mul", ["frames", "subsampling"], ["padded"]),
        helper.make_node("Sub", ["padded", "t"], ["extra"]),
        helper.make_node("Concat", ["no_padding", "extra"], ["pads"], axis=0),
        helper.make_node("Pad", ["band", "pads"], ["band_padded"], mode="constant"),
        helper.make_node("Concat", ["b", "frames", "subsampling"], ["groups_shape"], axis=0),
        helper.make_node("Reshape", ["band_padded", "groups_shape"], ["groups"]),
        helper.make_node("ReduceMean", ["groups"], ["means"], axes=[2], keepdims=0),
        helper.make_node("Mul", ["means", "levels"], ["scaled"]),
        helper.make_node("Round", ["scaled"], ["rounded"]),
        helper.make_node("Clip", ["rounded", "low", "high"], ["symbol"]),
        helper.make_node("Unsqueeze", ["symbol", "one"], ["symbol_row"]),
        helper.make_node("Equal", ["channels", "symbol_row"], ["hot"]),
        helper.make_node("Cast", ["hot"], ["outputs"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["length", "sub_minus_one"], ["length_up"]),
        helper.make_node("Div", ["length_up", "subsampling"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", HIDDEN, "T_out"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])],
        initializer=[
            const("zero", np.array([0], np.int64)),
            const("one", np.array([1], np.int64)),
            const("two", np.array([2], np.int64)),
            const("subsampling", np.array([SUBSAMPLING], np.int64)),
            const("sub_minus_one", np.array([SUBSAMPLING - 1], np.int64)),
            const("no_padding", np.array([0, 0, 0, 0, 0], np.int64)),
            const("levels", np.array(float(SYMBOLS), np.float32)),
            const("low", np.array(0.0, np.float32)),
            const("high", np.array(float(SYMBOLS - 1), np.float32)),
            const("channels", np.arange(HIDDEN, dtype=np.float32).reshape(1, HIDDEN, 1)),
        ])
    return make_model(graph, "One-hot symbol of each 80 ms frame")


def decoder_joint(names=None, targets_type=TensorProto.INT32, with_target_length=True,
                  logits=LOGITS, logits_dim=LOGITS):
    """One decoding step: the frame's symbol (argmax of encoder_outputs channels 0..63) picks
    a token, its logit and a duration from the symbol table. The state is a call counter and
    a decaying sum of the targets: output_states_1 = input_states_1 + 1, output_states_2 =
    input_states_2 / 2 + targets. `names` renames features; the other arguments break the
    model in the ways the loader must notice."""
    n = {name: name for name in ("encoder_outputs", "targets", "target_length",
                                 "input_states_1", "input_states_2", "outputs",
                                 "prednet_lengths", "output_states_1", "output_states_2")}
    n.update(names or {})
    rows = symbol_table()
    nodes = [
        helper.make_node("Slice", [n["encoder_outputs"], "zero", "symbols", "one"], ["head"]),
        helper.make_node("ArgMax", ["head"], ["symbol"], axis=1, keepdims=0),
        helper.make_node("Gather", ["token_table", "symbol"], ["token"], axis=0),
        helper.make_node("Gather", ["value_table", "symbol"], ["value"], axis=0),
        helper.make_node("Gather", ["duration_table", "symbol"], ["duration"], axis=0),
        helper.make_node("OneHot", ["token", "token_depth", "off_on"], ["token_hot"], axis=-1),
        helper.make_node("Unsqueeze", ["value", "minus_one"], ["value_column"]),
        helper.make_node("Mul", ["token_hot", "value_column"], ["token_logits"]),
        helper.make_node("OneHot", ["duration", "duration_depth", "off_duration"],
                         ["duration_logits"], axis=-1),
        helper.make_node("Concat", ["token_logits", "duration_logits"], ["row"], axis=-1),
    ]
    if logits != LOGITS:
        # The count depends on an input, so that no shape inference can tell it before a run.
        nodes.append(helper.make_node("Cast", [n["target_length"]], ["length_64"],
                                      to=TensorProto.INT64))
        nodes.append(helper.make_node("Sub", ["logit_count", "length_64"], ["row_end"]))
        nodes.append(helper.make_node("Slice", ["row", "zero", "row_end", "minus_one"],
                                      ["row_cut"]))
        nodes.append(helper.make_node("Unsqueeze", ["row_cut", "one"], [n["outputs"]]))
    else:
        nodes.append(helper.make_node("Unsqueeze", ["row", "one"], [n["outputs"]]))
    nodes += [
        helper.make_node("Add", [n["input_states_1"], "one_f"], [n["output_states_1"]]),
        helper.make_node("Cast", [n["targets"]], ["targets_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", [n["input_states_2"], "half"], ["decayed"]),
        helper.make_node("Add", ["decayed", "targets_f"], [n["output_states_2"]]),
    ]
    inputs = [
        helper.make_tensor_value_info(n["encoder_outputs"], TensorProto.FLOAT, ["B", HIDDEN, 1]),
        helper.make_tensor_value_info(n["targets"], targets_type, ["B", 1]),
    ]
    if with_target_length:
        inputs.append(helper.make_tensor_value_info(n["target_length"], TensorProto.INT32, ["B"]))
        nodes.append(helper.make_node("Identity", [n["target_length"]], [n["prednet_lengths"]]))
    else:
        nodes.append(helper.make_node("Constant", [], [n["prednet_lengths"]],
                                      value=helper.make_tensor("ones", TensorProto.INT32, [1],
                                                               [1])))
    inputs += [
        helper.make_tensor_value_info(n["input_states_1"], TensorProto.FLOAT,
                                      [LAYERS, "B", PREDICTOR]),
        helper.make_tensor_value_info(n["input_states_2"], TensorProto.FLOAT,
                                      [LAYERS, "B", PREDICTOR]),
    ]
    outputs = [
        helper.make_tensor_value_info(n["outputs"], TensorProto.FLOAT, ["B", 1, 1, logits_dim]),
        helper.make_tensor_value_info(n["prednet_lengths"], TensorProto.INT32, ["B"]),
        helper.make_tensor_value_info(n["output_states_1"], TensorProto.FLOAT,
                                      [LAYERS, "B", PREDICTOR]),
        helper.make_tensor_value_info(n["output_states_2"], TensorProto.FLOAT,
                                      [LAYERS, "B", PREDICTOR]),
    ]
    graph = helper.make_graph(
        nodes, "decoder_joint", inputs, outputs,
        initializer=[
            const("zero", np.array([0], np.int64)),
            const("one", np.array([1], np.int64)),
            const("minus_one", np.array([-1], np.int64)),
            const("symbols", np.array([SYMBOLS], np.int64)),
            const("logit_count", np.array([logits + 1], np.int64)),
            const("token_table", np.array([r[0] for r in rows], np.int64)),
            const("value_table", np.array([token_logit(r[2]) for r in rows], np.float32)),
            const("duration_table", np.array([r[1] for r in rows], np.int64)),
            const("token_depth", np.array(TOKENS, np.int64)),
            const("duration_depth", np.array(DURATIONS, np.int64)),
            const("off_on", np.array([0.0, 1.0], np.float32)),
            const("off_duration", np.array([0.0, DURATION_LOGIT], np.float32)),
            const("one_f", np.array(1.0, np.float32)),
            const("half", np.array(0.5, np.float32)),
        ])
    return make_model(graph, "Token, probability and duration looked up from the frame's symbol")


def write(fixtures):
    folder = os.path.join(fixtures, "parakeet-tdt-0.6b-v3")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    onnx.save_model(preprocessor(), os.path.join(folder, "nemo128.onnx"))
    onnx.save_model(encoder(), os.path.join(folder, "encoder-model.int8.onnx"))
    onnx.save_model(decoder_joint(), os.path.join(folder, "decoder_joint-model.int8.onnx"))
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8", newline="\n") as f:
        for token, piece in enumerate(vocabulary()):
            f.write("%s %d\n" % (piece, token))
    with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"model_type": "nemo-conformer-tdt", "features_size": FEATURES,
                   "subsampling_factor": SUBSAMPLING}, f)
        f.write("\n")

    variants = os.path.join(fixtures, "parakeet-variants")
    shutil.rmtree(variants, ignore_errors=True)
    os.makedirs(variants)
    broken = {
        # Other names for the same features: found by element type and shape instead.
        "decoder_joint-renamed.onnx": decoder_joint(names={
            "targets": "labels", "input_states_1": "h", "input_states_2": "c",
            "outputs": "logits"}),
        "decoder_joint-no-target-length.onnx": decoder_joint(with_target_length=False),
        "decoder_joint-int64-targets.onnx": decoder_joint(targets_type=TensorProto.INT64),
        # Declares no size for its logits and gives one too few (as many as target_length says
        # less): loads, cannot decode.
        "decoder_joint-short-logits.onnx": decoder_joint(logits=LOGITS - 1, logits_dim="K"),
    }
    for name, model in broken.items():
        onnx.save_model(model, os.path.join(variants, name))
