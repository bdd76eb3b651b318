#!/usr/bin/python3
"""A real-size stand-in for whisper-small in the layout of the public ONNX exports, with
random weights, for the benchmarks (never committed: about 700 MB).

    /usr/bin/python3 tools/whisper_standin.py OUT_DIR

It has whisper-small's contract: 80 mel bands in, a model width of 768, 12 decoder layers of
12 heads of 64, the multilingual vocabulary of 51865, the encoder and merged-decoder inputs
and outputs of the exports, the weights in external data files beside the models, and the
tiny fixture's configuration and tokenizer files. The decoder is a real one (token and
position embeddings, per layer self-attention over the growing cache, cross-attention over
the encoder output, a feed-forward block, the logits projection); the encoder is cut down to
its convolution stem and one projection, so that a benchmark run stays short. What the
benchmarks measure against it is the loop's cost beside the model calls, which this keeps
at least as large as a full encoder would.
"""

import os
import shutil
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import whisper_export_fixtures as wx
import whisper_scripts as wf
from onnx_fixtures import IR_VERSION, OPSET

D = 768
LAYERS = 12
HEADS = 12
HEAD_DIM = 64
FFN = 3072
VOCAB = 51865
MELS = 80
FRAMES = 1500
MAX_POSITIONS = 448
ANSWER_TOKENS = 24

RNG = np.random.default_rng(17)


def weight(name, *shape, scale=None):
    scale = scale if scale is not None else 1.0 / np.sqrt(shape[0])
    array = (RNG.standard_normal(shape, dtype=np.float32) * scale).astype(np.float32)
    return numpy_helper.from_array(array, name)


def constant(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(model, path):
    model.ir_version = IR_VERSION
    onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True,
                    location=os.path.basename(path) + "_data", size_threshold=1024)


def encoder():
    init = [
        weight("conv1_w", D, MELS, 3, scale=1.0 / np.sqrt(MELS * 3)),
        weight("conv2_w", D, D, 3, scale=1.0 / np.sqrt(D * 3)),
        weight("positions", FRAMES, D, scale=0.02),
        weight("proj", D, D),
        constant("ln_scale", np.ones(D, np.float32)),
        constant("ln_bias", np.zeros(D, np.float32)),
    ]
    nodes = [
        helper.make_node("Conv", ["input_features", "conv1_w"], ["c1"], pads=[1, 1],
                         kernel_shape=[3]),
        helper.make_node("Relu", ["c1"], ["a1"]),
        helper.make_node("Conv", ["a1", "conv2_w"], ["c2"], pads=[1, 1], strides=[2],
                         kernel_shape=[3]),
        helper.make_node("Relu", ["c2"], ["a2"]),
        helper.make_node("Transpose", ["a2"], ["t"], perm=[0, 2, 1]),
        helper.make_node("Add", ["t", "positions"], ["p"]),
        helper.make_node("MatMul", ["p", "proj"], ["h"]),
        helper.make_node("LayerNormalization", ["h", "ln_scale", "ln_bias"],
                         ["last_hidden_state"], axis=-1),
    ]
    graph = helper.make_graph(
        nodes, "main_graph",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT,
                                       ["batch_size", MELS, 3000])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT,
                                       ["batch_size", "encoder_sequence_length / 2", D])],
        initializer=init)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def heads(nodes, source, target):
    # [B, S, D] -> [B, H, S, 64]
    nodes.append(helper.make_node("Reshape", [source, "split_heads"], [target + "_r"]))
    nodes.append(helper.make_node("Transpose", [target + "_r"], [target], perm=[0, 2, 1, 3]))


def attention(nodes, prefix, query, keys, values, output):
    nodes += [
        helper.make_node("Transpose", [keys], [prefix + "_kt"], perm=[0, 1, 3, 2]),
        helper.make_node("MatMul", [query, prefix + "_kt"], [prefix + "_s"]),
        helper.make_node("Mul", [prefix + "_s", "attention_scale"], [prefix + "_ss"]),
        helper.make_node("Softmax", [prefix + "_ss"], [prefix + "_p"], axis=-1),
        helper.make_node("MatMul", [prefix + "_p", values], [prefix + "_c"]),
        helper.make_node("Transpose", [prefix + "_c"], [prefix + "_ct"], perm=[0, 2, 1, 3]),
        helper.make_node("Reshape", [prefix + "_ct", "merge_heads"], [output]),
    ]


def decoder():
    init = [
        weight("embed", VOCAB, D, scale=0.02),
        weight("position_embed", MAX_POSITIONS, D, scale=0.02),
        constant("split_heads", np.array([1, -1, HEADS, HEAD_DIM], np.int64)),
        constant("merge_heads", np.array([1, -1, D], np.int64)),
        constant("attention_scale", np.array(1.0 / np.sqrt(HEAD_DIM), np.float32)),
        constant("ln_scale", np.ones(D, np.float32)),
        constant("ln_bias", np.zeros(D, np.float32)),
        constant("axis2", np.array([2], np.int64)),
        constant("zero1", np.array([0], np.int64)),
        constant("one1", np.array([1], np.int64)),
    ]
    nodes = [
        helper.make_node("Gather", ["embed", "input_ids"], ["tok"]),
        # Positions continue after the cached ones.
        helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["past_shape"]),
        helper.make_node("Gather", ["past_shape", "axis2"], ["past_len"]),
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "one1"], ["seq_len"]),
        helper.make_node("Add", ["past_len", "seq_len"], ["end_pos"]),
        helper.make_node("Slice", ["position_embed", "past_len", "end_pos", "zero1"], ["pos"]),
        helper.make_node("Add", ["tok", "pos"], ["x0"]),
    ]
    then_nodes, else_nodes, then_out, else_out = [], [], [], []
    inputs, outputs = wx.merged_decoder_features(D, LAYERS, HEADS, HEAD_DIM, VOCAB)
    x = "x0"
    for i in range(LAYERS):
        p = "l%d" % i
        past = wx.kv_names(i)
        present = wx.present_names(i)
        for name in ("q", "k", "v", "o", "cq", "ck", "cv", "co"):
            init.append(weight("%s_%s" % (p, name), D, D))
        init.append(weight(p + "_fc1", D, FFN))
        init.append(weight(p + "_fc2", FFN, D))
        nodes += [
            helper.make_node("LayerNormalization", [x, "ln_scale", "ln_bias"], [p + "_n1"],
                             axis=-1),
            helper.make_node("MatMul", [p + "_n1", p + "_q"], [p + "_q1"]),
            helper.make_node("MatMul", [p + "_n1", p + "_k"], [p + "_k1"]),
            helper.make_node("MatMul", [p + "_n1", p + "_v"], [p + "_v1"]),
        ]
        heads(nodes, p + "_q1", p + "_qh")
        heads(nodes, p + "_k1", p + "_kh")
        heads(nodes, p + "_v1", p + "_vh")
        nodes += [
            helper.make_node("Concat", [past["decoder_key"], p + "_kh"], [present["decoder_key"]],
                             axis=2),
            helper.make_node("Concat", [past["decoder_value"], p + "_vh"],
                             [present["decoder_value"]], axis=2),
        ]
        attention(nodes, p + "_self", p + "_qh", present["decoder_key"],
                  present["decoder_value"], p + "_sa")
        nodes += [
            helper.make_node("MatMul", [p + "_sa", p + "_o"], [p + "_so"]),
            helper.make_node("Add", [x, p + "_so"], [p + "_x1"]),
            helper.make_node("LayerNormalization", [p + "_x1", "ln_scale", "ln_bias"],
                             [p + "_n2"], axis=-1),
            helper.make_node("MatMul", [p + "_n2", p + "_cq"], [p + "_cq1"]),
        ]
        heads(nodes, p + "_cq1", p + "_cqh")
        # Cross-attention keys and values: made from the encoder output without a cache,
        # passed through with one.
        else_nodes += [
            helper.make_node("MatMul", ["encoder_hidden_states", p + "_ck"], [p + "_ck1"]),
            helper.make_node("MatMul", ["encoder_hidden_states", p + "_cv"], [p + "_cv1"]),
        ]
        heads(else_nodes, p + "_ck1", present["encoder_key"] + "_b0")
        heads(else_nodes, p + "_cv1", present["encoder_value"] + "_b0")
        then_nodes += [
            helper.make_node("Identity", [past["encoder_key"]], [present["encoder_key"] + "_b1"]),
            helper.make_node("Identity", [past["encoder_value"]],
                             [present["encoder_value"] + "_b1"]),
        ]
        for part in ("encoder_key", "encoder_value"):
            else_out.append(helper.make_tensor_value_info(present[part] + "_b0",
                                                          TensorProto.FLOAT, None))
            then_out.append(helper.make_tensor_value_info(present[part] + "_b1",
                                                          TensorProto.FLOAT, None))
        attention(nodes, p + "_cross", p + "_cqh", present["encoder_key"],
                  present["encoder_value"], p + "_ca")
        nodes += [
            helper.make_node("MatMul", [p + "_ca", p + "_co"], [p + "_co1"]),
            helper.make_node("Add", [p + "_x1", p + "_co1"], [p + "_x2"]),
            helper.make_node("LayerNormalization", [p + "_x2", "ln_scale", "ln_bias"],
                             [p + "_n3"], axis=-1),
            helper.make_node("MatMul", [p + "_n3", p + "_fc1"], [p + "_f1"]),
            helper.make_node("Relu", [p + "_f1"], [p + "_f1r"]),
            helper.make_node("MatMul", [p + "_f1r", p + "_fc2"], [p + "_f2"]),
            helper.make_node("Add", [p + "_x2", p + "_f2"], [p + "_x3"]),
        ]
        x = p + "_x3"
    cross_outputs = []
    for i in range(LAYERS):
        cross_outputs += [wx.present_names(i)["encoder_key"], wx.present_names(i)["encoder_value"]]
    nodes += [
        helper.make_node("LayerNormalization", [x, "ln_scale", "ln_bias"], ["final"], axis=-1),
        helper.make_node("Transpose", ["embed"], ["embed_t"], perm=[1, 0]),
        helper.make_node("MatMul", ["final", "embed_t"], ["raw_logits"]),
        # Random weights never choose the end; a bias that grows with the position makes an
        # answer of about ANSWER_TOKENS tokens, as a short utterance has.
        helper.make_node("Cast", ["past_len"], ["past_len_f"], to=TensorProto.FLOAT),
        helper.make_node("Sub", ["past_len_f", "answer_tokens"], ["end_bias"]),
        helper.make_node("Mul", ["end_one_hot", "end_bias"], ["end_logits"]),
        helper.make_node("Add", ["raw_logits", "end_logits"], ["logits"]),
    ]
    end = np.zeros(VOCAB, np.float32)
    end[wf.END] = 1.0
    init += [constant("end_one_hot", end),
             constant("answer_tokens", np.array([ANSWER_TOKENS + 4], np.float32))]
    # The If node must come before the cross-attention that reads its outputs.
    if_node = helper.make_node(
        "If", ["use_cache_branch"], cross_outputs,
        then_branch=helper.make_graph(then_nodes, "with_past", [], then_out),
        else_branch=helper.make_graph(else_nodes, "without_past", [], else_out))
    nodes.insert(0, if_node)
    graph = helper.make_graph(nodes, "main_graph", inputs, outputs, initializer=init)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "onnx"))
    fixture = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures",
                           "whisper-onnx")
    for name in ("generation_config.json", "preprocessor_config.json", "tokenizer.json",
                 "tokenizer_config.json"):
        shutil.copy(os.path.join(fixture, name), os.path.join(out, name))
    config = wx.config()
    config.update({"_name_or_path": "openai/whisper-small", "d_model": D,
                   "decoder_layers": LAYERS, "decoder_attention_heads": HEADS,
                   "encoder_attention_heads": HEADS, "encoder_layers": LAYERS,
                   "num_hidden_layers": LAYERS})
    wf.write_json(os.path.join(out, "config.json"), config)
    save(encoder(), os.path.join(out, "onnx", "encoder_model.onnx"))
    save(decoder(), os.path.join(out, "onnx", "decoder_model_merged.onnx"))


if __name__ == "__main__":
    main()
