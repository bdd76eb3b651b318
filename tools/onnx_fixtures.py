"""What every fixture generator shares: one opset and IR version, and the model wrapper."""

import numpy as np
import onnx
from onnx import helper, numpy_helper

# Old enough for the ONNX Runtime the application ships with, and for Debian's python3-onnx.
OPSET = 17
IR_VERSION = 8


def make_model(graph, doc):
    model = helper.make_model(graph, producer_name="quillo-fixtures", producer_version="1",
                              opset_imports=[helper.make_opsetid("", OPSET)], doc_string=doc)
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    return model


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)
