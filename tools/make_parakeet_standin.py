#!/usr/bin/python3
"""Writes a real-size stand-in for the Parakeet v3 export into a folder, for the benchmark.

    /usr/bin/python3 tools/make_parakeet_standin.py FOLDER

The files have the names, inputs and outputs of the public export and about its cost; the
weights are random, so the recognised text means nothing. Never committed: the benchmark
writes it into the build tree when it is missing (about 700 MB, some seconds).

- nemo128.onnx: 10 ms frames of 20 ms (a windowed DFT by matrix product), power, 128 bands,
  log: features [B, 128, N / 160 + 1].
- encoder-model.int8.onnx: 8 feature frames stacked into one of 1024, then 24 blocks of two
  feed-forward layers 1024 -> 4096 -> 1024, self-attention over all frames (8 heads) and a
  gated pointwise block, each matrix product in 8 bits (DynamicQuantizeLinear + MatMulInteger,
  as dynamically quantised exports run): about 0.58 G parameters.
- decoder_joint-model.int8.onnx: an embedding of 8193 tokens, a 2-layer LSTM of 640 and the
  joint 1024 + 640 -> 640 -> 8198, every matrix product in 8 bits (about 13 M parameters).
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from onnx_fixtures import make_model  # noqa: E402

HOP = 160
WINDOW = 2 * HOP
BINS = WINDOW // 2 + 1
FEATURES = 128
SUBSAMPLING = 8
HIDDEN = 1024
FF = 4096
HEADS = 8
LAYERS = 24
PREDICTOR = 640
TOKENS = 8193
DURATIONS = 5
LOGITS = TOKENS + DURATIONS

# The decoder-joint's mix: the blank wins where the folded projection of the frame exceeds
# -BLANK_THRESHOLD (a sine, so about 0.5 + asin(-BLANK_THRESHOLD) / pi of the frames say a
# token); the durations [0, 1, 2, 3, 4] lean by these biases.
FOLD = 100.0
BLANK_THRESHOLD = -0.5
DURATION_BIAS = [-1.0, 1.5, 1.0, 0.5, 0.0]

# Written into the folder last; the benchmark writes the stand-in again when this differs
# from the version it expects (ParakeetBench.cpp, kStandInVersion).
VERSION = "3"

rng = np.random.default_rng(20250101)


class Graph:
    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, stem):
        self.count += 1
        return "%s_%d" % (stem, self.count)

    def const(self, array, stem="c"):
        name = self.name(stem)
        self.initializers.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def op(self, kind, inputs, outputs=1, **attributes):
        names = [self.name(kind.lower()) for _ in range(outputs)]
        self.nodes.append(helper.make_node(kind, inputs, names, **attributes))
        return names if outputs > 1 else names[0]

    def int8_matmul(self, x, fan_in, fan_out):
        # Weights of unit-scale int8 with a scale that keeps the output's spread near the
        # input's.
        weights = rng.integers(-127, 128, size=(fan_in, fan_out), dtype=np.int8)
        scale = np.float32(1.0 / (73.0 * np.sqrt(fan_in)))
        q, x_scale, x_zero = self.op("DynamicQuantizeLinear", [x], outputs=3)
        product = self.op("MatMulInteger",
                          [q, self.const(weights, "w"), x_zero, self.const(np.int8(0), "wz")])
        real = self.op("Cast", [product], to=TensorProto.FLOAT)
        return self.op("Mul", [real, self.op("Mul", [x_scale, self.const(scale, "s")])])

    def layer_norm(self, x, width):
        return self.op("LayerNormalization",
                       [x, self.const(np.ones(width, np.float32), "g"),
                        self.const(np.zeros(width, np.float32), "b")], axis=-1)


def preprocessor():
    g = Graph()
    shape = g.op("Shape", ["waveforms"])
    n = g.op("Gather", [shape, g.const(np.array([1], np.int64))], axis=0)
    blocks = g.op("Add", [g.op("Div", [n, g.const(np.array([HOP], np.int64))]),
                          g.const(np.array([2], np.int64))])
    extra = g.op("Sub", [g.op("Mul", [blocks, g.const(np.array([HOP], np.int64))]), n])
    pads = g.op("Concat", [g.const(np.array([0, 0, 0], np.int64)), extra], axis=0)
    audio = g.op("Pad", ["waveforms", pads], mode="constant")
    rows = g.op("Reshape", [audio, g.const(np.array([0, -1, HOP], np.int64))])
    first = g.op("Slice", [rows, g.const(np.array([0], np.int64)),
                           g.const(np.array([-1], np.int64)), g.const(np.array([1], np.int64))])
    second = g.op("Slice", [rows, g.const(np.array([1], np.int64)),
                            g.const(np.array([2 ** 62], np.int64)),
                            g.const(np.array([1], np.int64))])
    frames = g.op("Concat", [first, second], axis=2)
    t = np.arange(WINDOW)
    k = np.arange(BINS)
    window = np.hanning(WINDOW)[:, None]
    dft = np.concatenate([np.cos(2 * np.pi * np.outer(t, k) / WINDOW) * window,
                          -np.sin(2 * np.pi * np.outer(t, k) / WINDOW) * window], axis=1)
    spectrum = g.op("MatMul", [frames, g.const(dft.astype(np.float32), "dft")])
    real = g.op("Slice", [spectrum, g.const(np.array([0], np.int64)),
                          g.const(np.array([BINS], np.int64)), g.const(np.array([2], np.int64))])
    imaginary = g.op("Slice", [spectrum, g.const(np.array([BINS], np.int64)),
                               g.const(np.array([2 * BINS], np.int64)),
                               g.const(np.array([2], np.int64))])
    power = g.op("Add", [g.op("Mul", [real, real]), g.op("Mul", [imaginary, imaginary])])
    mel = rng.random((BINS, FEATURES)).astype(np.float32) / BINS
    bands = g.op("MatMul", [power, g.const(mel, "mel")])
    logs = g.op("Log", [g.op("Add", [bands, g.const(np.float32(1e-6))])])
    g.nodes.append(helper.make_node("Transpose", [logs], ["features"], perm=[0, 2, 1]))
    g.nodes.append(helper.make_node(
        "Add", [g.op("Div", ["waveforms_lens", g.const(np.array(HOP, np.int64))]),
                g.const(np.array(1, np.int64))], ["features_lens"]))
    graph = helper.make_graph(
        g.nodes, "nemo128",
        [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
         helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"])],
        initializer=g.initializers)
    return make_model(graph, "Stand-in log-mel features")


def encoder():
    g = Graph()
    frames = g.op("Transpose", ["audio_signal"], perm=[0, 2, 1])
    shape = g.op("Shape", [frames])
    t = g.op("Gather", [shape, g.const(np.array([1], np.int64))], axis=0)
    groups = g.op("Div", [g.op("Add", [t, g.const(np.array([SUBSAMPLING - 1], np.int64))]),
                          g.const(np.array([SUBSAMPLING], np.int64))])
    extra = g.op("Sub", [g.op("Mul", [groups, g.const(np.array([SUBSAMPLING], np.int64))]), t])
    pads = g.op("Concat", [g.const(np.array([0, 0, 0, 0], np.int64)), extra,
                           g.const(np.array([0], np.int64))], axis=0)
    padded = g.op("Pad", [frames, pads], mode="constant")
    x = g.op("Reshape", [padded, g.const(np.array([0, -1, SUBSAMPLING * FEATURES], np.int64))])
    x = g.layer_norm(x, HIDDEN)
    head = HIDDEN // HEADS
    split_heads = g.const(np.array([0, -1, HEADS, head], np.int64))
    merge_heads = g.const(np.array([0, -1, HIDDEN], np.int64))
    for _ in range(LAYERS):
        # Feed-forward, self-attention, gated pointwise block, feed-forward.
        inner = g.op("Relu", [g.int8_matmul(g.layer_norm(x, HIDDEN), HIDDEN, FF)])
        x = g.op("Add", [x, g.op("Mul", [g.int8_matmul(inner, FF, HIDDEN),
                                         g.const(np.float32(0.5))])])
        normed = g.layer_norm(x, HIDDEN)
        q, k, v = (g.op("Transpose", [g.op("Reshape", [g.int8_matmul(normed, HIDDEN, HIDDEN),
                                                       split_heads])], perm=[0, 2, 1, 3])
                   for _ in range(3))
        scores = g.op("Mul", [g.op("MatMul", [q, g.op("Transpose", [k], perm=[0, 1, 3, 2])]),
                              g.const(np.float32(1.0 / np.sqrt(head)))])
        attended = g.op("MatMul", [g.op("Softmax", [scores], axis=-1), v])
        merged = g.op("Reshape", [g.op("Transpose", [attended], perm=[0, 2, 1, 3]), merge_heads])
        x = g.op("Add", [x, g.int8_matmul(merged, HIDDEN, HIDDEN)])
        gates = g.int8_matmul(g.layer_norm(x, HIDDEN), HIDDEN, 2 * HIDDEN)
        value, gate = g.op("Split", [gates, g.const(np.array([HIDDEN, HIDDEN], np.int64))],
                           outputs=2, axis=-1)
        gated = g.op("Mul", [value, g.op("Sigmoid", [gate])])
        x = g.op("Add", [x, g.int8_matmul(gated, HIDDEN, HIDDEN)])
        inner = g.op("Relu", [g.int8_matmul(g.layer_norm(x, HIDDEN), HIDDEN, FF)])
        x = g.op("Add", [x, g.op("Mul", [g.int8_matmul(inner, FF, HIDDEN),
                                         g.const(np.float32(0.5))])])
        x = g.layer_norm(x, HIDDEN)
    g.nodes.append(helper.make_node("Transpose", [x], ["outputs"], perm=[0, 2, 1]))
    g.nodes.append(helper.make_node(
        "Div", [g.op("Add", ["length", g.const(np.array(SUBSAMPLING - 1, np.int64))]),
                g.const(np.array(SUBSAMPLING, np.int64))], ["encoded_lengths"]))
    graph = helper.make_graph(
        g.nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", FEATURES, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", HIDDEN, "T_out"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])],
        initializer=g.initializers)
    return make_model(graph, "Stand-in encoder of the real size")


def decoder_joint():
    g = Graph()
    embedding = (rng.standard_normal((TOKENS, PREDICTOR)) * 0.1).astype(np.float32)
    x = g.op("Gather", [g.const(embedding, "embedding"), "targets"], axis=0)  # [B, 1, 640]
    hiddens, cells = [], []
    for layer in range(2):
        def state(name):
            # [2, B, 640] -> this layer's [B, 1, 640]
            row = g.op("Slice", [name, g.const(np.array([layer], np.int64)),
                                 g.const(np.array([layer + 1], np.int64)),
                                 g.const(np.array([0], np.int64))])
            return g.op("Transpose", [row], perm=[1, 0, 2])
        h, c = state("input_states_1"), state("input_states_2")
        # An LSTM cell whose two matrix products run in 8 bits, as in the 8-bit export.
        gates = g.op("Add", [g.int8_matmul(x, PREDICTOR, 4 * PREDICTOR),
                             g.int8_matmul(h, PREDICTOR, 4 * PREDICTOR)])
        i, f, candidate, o = g.op("Split", [gates, g.const(np.array([PREDICTOR] * 4, np.int64))],
                                  outputs=4, axis=-1)
        c = g.op("Add", [g.op("Mul", [g.op("Sigmoid", [f]), c]),
                         g.op("Mul", [g.op("Sigmoid", [i]), g.op("Tanh", [candidate])])])
        x = g.op("Mul", [g.op("Sigmoid", [o]), g.op("Tanh", [c])])
        hiddens.append(g.op("Transpose", [x], perm=[1, 0, 2]))
        cells.append(g.op("Transpose", [c], perm=[1, 0, 2]))
    g.nodes.append(helper.make_node("Concat", hiddens, ["output_states_1"], axis=0))
    g.nodes.append(helper.make_node("Concat", cells, ["output_states_2"], axis=0))
    predicted = x                                                           # [B, 1, 640]
    encoded = g.op("Transpose", ["encoder_outputs"], perm=[0, 2, 1])        # [B, 1, 1024]
    hidden = g.op("Relu", [g.op("Add", [g.int8_matmul(encoded, HIDDEN, PREDICTOR),
                                        g.int8_matmul(predicted, PREDICTOR, PREDICTOR)])])
    logits = g.int8_matmul(hidden, PREDICTOR, LOGITS)
    # Speech says a token on about a third of its frames, and a transducer's durations skip
    # frames. A fixed random projection of the encoder frame, folded through a sine of a
    # steep slope (so that neighbouring frames land far apart on it), decides blank or token
    # by the blank's margin and leans the duration towards one of its bins: blanks, tokens
    # and durations mix as in recognised speech. It costs next to nothing beside the matrix
    # products above.
    projection = (rng.standard_normal((HIDDEN, 1 + DURATIONS)) / np.sqrt(HIDDEN)).astype(np.float32)
    lean = g.op("Sin", [g.op("Mul", [g.op("MatMul", [encoded, g.const(projection, "lean")]),
                                     g.const(np.float32(FOLD))])])          # [B, 1, 6]
    blank_margin = g.op("Mul", [g.op("Add", [g.op("Slice", [lean, g.const(np.array([0], np.int64)),
                                                            g.const(np.array([1], np.int64)),
                                                            g.const(np.array([2], np.int64))]),
                                             g.const(np.float32(BLANK_THRESHOLD))]),
                                g.const(np.float32(12.0))])
    duration_lean = g.op("Add", [g.op("Mul", [g.op("Slice", [lean, g.const(np.array([1], np.int64)),
                                                             g.const(np.array([1 + DURATIONS],
                                                                              np.int64)),
                                                             g.const(np.array([2], np.int64))]),
                                              g.const(np.float32(3.0))]),
                                 g.const(np.array(DURATION_BIAS, np.float32), "durbias")])
    def part(begin, end):
        return g.op("Slice", [logits, g.const(np.array([begin], np.int64)),
                              g.const(np.array([end], np.int64)),
                              g.const(np.array([2], np.int64))])
    shifted = g.op("Concat", [part(0, TOKENS - 1),
                              g.op("Add", [part(TOKENS - 1, TOKENS), blank_margin]),
                              g.op("Add", [part(TOKENS, LOGITS), duration_lean])], axis=2)
    g.nodes.append(helper.make_node("Unsqueeze", [shifted, g.const(np.array([1], np.int64))],
                                    ["outputs"]))
    g.nodes.append(helper.make_node("Identity", ["target_length"], ["prednet_lengths"]))
    state_shape = [2, "B", PREDICTOR]
    graph = helper.make_graph(
        g.nodes, "decoder_joint",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["B", HIDDEN, 1]),
         helper.make_tensor_value_info("targets", TensorProto.INT32, ["B", 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, state_shape),
         helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, state_shape)],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", 1, 1, LOGITS]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["B"]),
         helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, state_shape),
         helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, state_shape)],
        initializer=g.initializers)
    return make_model(graph, "Stand-in decoder-joint of the real size")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    # Written under a temporary name and moved into place, so that an interrupted run never
    # leaves a file that looks whole.
    for name, build in (("nemo128.onnx", preprocessor), ("decoder_joint-model.int8.onnx",
                                                         decoder_joint),
                        ("encoder-model.int8.onnx", encoder)):
        path = os.path.join(folder, name)
        onnx.save_model(build(), path + ".part")
        os.replace(path + ".part", path)
    with open(os.path.join(folder, "vocab.txt"), "w", encoding="utf-8") as f:
        for token in range(TOKENS - 1):
            f.write("\u2581t%d %d\n" % (token, token))
        f.write("<blk> %d\n" % (TOKENS - 1))
    with open(os.path.join(folder, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"model_type": "nemo-conformer-tdt", "features_size": FEATURES,
                   "subsampling_factor": SUBSAMPLING}, f)
    with open(os.path.join(folder, "stand-in-version"), "w", encoding="utf-8") as f:
        f.write(VERSION)
    return 0


if __name__ == "__main__":
    sys.exit(main())
