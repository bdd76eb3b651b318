#!/usr/bin/python3
"""Writes the tiny model sets that the tests load, into tests/fixtures/.

    /usr/bin/python3 tools/make_fixture_models.py

Needs Debian's python3-onnx and python3-numpy. The output is byte-for-byte the same on
every run, so the committed files change only when this script does. What the models do,
and how to predict their answers, is written in tests/fixtures/README.md.
"""

import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

from onnx_fixtures import const, make_model

import parakeet_fixtures
import whisper_export_fixtures
import whisper_scripts

FRAME_SAMPLES = 1280      # one encoder frame: 80 ms at 16 kHz
HIDDEN = 1024             # encoder hidden size
PREDICTOR = 640           # prediction-network width
LAYERS = 2                # decoder layers
SYMBOLS = 64              # a frame whose samples all equal k/64 carries symbol k

def preprocessor():
    # audio_signal [1, N] -> mel [1, 1, T] (the mean of each 1280-sample frame, the last
    # frame padded with zeros), mel_length [1] = ceil(audio_length / 1280).
    nodes = [
        helper.make_node("Shape", ["audio_signal"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["n"], axis=0),
        helper.make_node("Add", ["n", "frame_minus_one"], ["n_up"]),
        helper.make_node("Div", ["n_up", "frame"], ["t"]),
        helper.make_node("Mul", ["t", "frame"], ["padded"]),
        helper.make_node("Sub", ["padded", "n"], ["extra"]),
        helper.make_node("Concat", ["no_padding", "extra"], ["pads"], axis=0),
        helper.make_node("Pad", ["audio_signal", "pads"], ["audio_padded"], mode="constant"),
        helper.make_node("Concat", ["one", "t", "frame"], ["frames_shape"], axis=0),
        helper.make_node("Reshape", ["audio_padded", "frames_shape"], ["frames"]),
        helper.make_node("ReduceMean", ["frames"], ["means"], axes=[2], keepdims=1),
        helper.make_node("Transpose", ["means"], ["mel"], perm=[0, 2, 1]),
        helper.make_node("Add", ["audio_length", "frame_minus_one_i32"], ["len_up"]),
        helper.make_node("Div", ["len_up", "frame_i32"], ["mel_length"]),
    ]
    graph = helper.make_graph(
        nodes, "Preprocessor",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, "samples"]),
         helper.make_tensor_value_info("audio_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("mel", TensorProto.FLOAT, [1, 1, "frames"]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        initializer=[
            const("one", np.array([1], np.int64)),
            const("frame", np.array([FRAME_SAMPLES], np.int64)),
            const("frame_minus_one", np.array([FRAME_SAMPLES - 1], np.int64)),
            const("no_padding", np.array([0, 0, 0], np.int64)),
            const("frame_i32", np.array([FRAME_SAMPLES], np.int32)),
            const("frame_minus_one_i32", np.array([FRAME_SAMPLES - 1], np.int32)),
        ])
    return make_model(graph, "Frame means of 16 kHz audio")


def encoder():
    # mel [1, 1, T] -> encoder [1, 1024, T]: one-hot of the frame's symbol
    # round(mean * 64) clipped to [0, 63]; encoder_length [1] = mel_length.
    nodes = [
        helper.make_node("Mul", ["mel", "symbols"], ["scaled"]),
        helper.make_node("Round", ["scaled"], ["rounded"]),
        helper.make_node("Clip", ["rounded", "low", "high"], ["symbol"]),
        helper.make_node("Equal", ["channels", "symbol"], ["hot"]),
        helper.make_node("Cast", ["hot"], ["encoder"], to=TensorProto.FLOAT),
        helper.make_node("Identity", ["mel_length"], ["encoder_length"]),
    ]
    graph = helper.make_graph(
        nodes, "Encoder",
        [helper.make_tensor_value_info("mel", TensorProto.FLOAT, [1, 1, "frames"]),
         helper.make_tensor_value_info("mel_length", TensorProto.INT32, [1])],
        [helper.make_tensor_value_info("encoder", TensorProto.FLOAT, [1, HIDDEN, "frames"]),
         helper.make_tensor_value_info("encoder_length", TensorProto.INT32, [1])],
        initializer=[
            const("symbols", np.array(float(SYMBOLS), np.float32)),
            const("low", np.array(0.0, np.float32)),
            const("high", np.array(float(SYMBOLS - 1), np.float32)),
            const("channels", np.arange(HIDDEN, dtype=np.float32).reshape(1, HIDDEN, 1)),
        ])
    return make_model(graph, "One-hot symbol of each frame")


def decoder():
    # h_out = h_in + 1; c_out = 0.5 * c_in + targets; decoder [1, 640, 1] = c_out of the
    # last layer. target_length is declared but not read.
    nodes = [
        helper.make_node("Add", ["h_in", "one_f"], ["h_out"]),
        helper.make_node("Cast", ["targets"], ["target_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["c_in", "half"], ["c_half"]),
        helper.make_node("Add", ["c_half", "target_f"], ["c_out"]),
        helper.make_node("Gather", ["c_out", "last_layer"], ["c_last"], axis=0),
        helper.make_node("Reshape", ["c_last", "decoder_shape"], ["decoder"]),
    ]
    graph = helper.make_graph(
        nodes, "Decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("h_in", TensorProto.FLOAT, [LAYERS, 1, PREDICTOR]),
         helper.make_tensor_value_info("c_in", TensorProto.FLOAT, [LAYERS, 1, PREDICTOR])],
        [helper.make_tensor_value_info("decoder", TensorProto.FLOAT, [1, PREDICTOR, 1]),
         helper.make_tensor_value_info("h_out", TensorProto.FLOAT, [LAYERS, 1, PREDICTOR]),
         helper.make_tensor_value_info("c_out", TensorProto.FLOAT, [LAYERS, 1, PREDICTOR])],
        initializer=[
            const("one_f", np.array(1.0, np.float32)),
            const("half", np.array(0.5, np.float32)),
            const("last_layer", np.array(LAYERS - 1, np.int64)),
            const("decoder_shape", np.array([1, PREDICTOR, 1], np.int64)),
        ])
    return make_model(graph, "A counter and a decaying token sum as LSTM state")


def joint():
    # symbol = argmax of encoder_step channels 0..63; token_id, duration and token_prob
    # come from the symbol table. decoder_step is declared but not read.
    rows = parakeet_fixtures.symbol_table()
    nodes = [
        helper.make_node("Slice", ["encoder_step", "starts", "ends", "axes"], ["symbols"]),
        helper.make_node("ArgMax", ["symbols"], ["symbol"], axis=1, keepdims=1),
        helper.make_node("Gather", ["token_table", "symbol"], ["token_id"], axis=0),
        helper.make_node("Gather", ["duration_table", "symbol"], ["duration"], axis=0),
        helper.make_node("Gather", ["prob_table", "symbol"], ["token_prob"], axis=0),
    ]
    graph = helper.make_graph(
        nodes, "JointDecision",
        [helper.make_tensor_value_info("encoder_step", TensorProto.FLOAT, [1, HIDDEN, 1]),
         helper.make_tensor_value_info("decoder_step", TensorProto.FLOAT, [1, PREDICTOR, 1])],
        [helper.make_tensor_value_info("token_id", TensorProto.INT32, [1, 1, 1]),
         helper.make_tensor_value_info("token_prob", TensorProto.FLOAT, [1, 1, 1]),
         helper.make_tensor_value_info("duration", TensorProto.INT32, [1, 1, 1])],
        initializer=[
            const("starts", np.array([0], np.int64)),
            const("ends", np.array([SYMBOLS], np.int64)),
            const("axes", np.array([1], np.int64)),
            const("token_table", np.array([r[0] for r in rows], np.int32)),
            const("duration_table", np.array([r[1] for r in rows], np.int32)),
            const("prob_table", np.array([r[2] for r in rows], np.float32)),
        ])
    return make_model(graph, "Token and duration looked up from the frame's symbol")


def type_mix():
    # half_out = 2 * half_in (float16, any length); double_out = double_in + 0.5.
    nodes = [
        helper.make_node("Add", ["half_in", "half_in"], ["half_out"]),
        helper.make_node("Add", ["double_in", "half_double"], ["double_out"]),
    ]
    graph = helper.make_graph(
        nodes, "TypeMix",
        [helper.make_tensor_value_info("half_in", TensorProto.FLOAT16, [1, "n"]),
         helper.make_tensor_value_info("double_in", TensorProto.DOUBLE, [2])],
        [helper.make_tensor_value_info("half_out", TensorProto.FLOAT16, [1, "n"]),
         helper.make_tensor_value_info("double_out", TensorProto.DOUBLE, [2])],
        initializer=[const("half_double", np.array(0.5, np.float64))])
    return make_model(graph, "Element types other than float32")


def save(model, folder, name, external_data=False):
    path = os.path.join(folder, name + ".onnx")
    if external_data:
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True,
                        location=name + ".onnx.data", size_threshold=128)
    else:
        onnx.save_model(model, path)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    fixtures = os.path.join(top, "tests", "fixtures")

    parakeet_fixtures.write(fixtures)

    # The runtime's own tests run on small models of the split layout: output backings,
    # state carried in place, padded arrays, element types.
    runtime = os.path.join(fixtures, "runtime")
    shutil.rmtree(runtime, ignore_errors=True)
    os.makedirs(runtime)
    save(preprocessor(), runtime, "Preprocessor")
    save(encoder(), runtime, "Encoder")
    save(decoder(), runtime, "Decoder")
    # The joint keeps its tables beside it, as large real models keep their weights (the
    # small constants that shape inference reads stay inside).
    save(joint(), runtime, "JointDecision", external_data=True)
    save(type_mix(), runtime, "TypeMix")

    tokenizer = whisper_scripts.write(fixtures)
    whisper_export_fixtures.write(fixtures, tokenizer)
    return 0


if __name__ == "__main__":
    sys.exit(main())
