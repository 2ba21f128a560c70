#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes the small token-classification models that the recognizer's tests run.

Each model labels a token by its id alone (a Gather from a fixed score table), so a test can
predict every label. Two model directories are written under the output directory:

  lookup/   model.onnx with the inputs input_ids, attention_mask and token_type_ids
  failing/  the same table, inputs input_ids and attention_mask only; its run fails when a chunk
            holds the token "fail" or is exactly FAILING_LENGTH ids long

  double/   input_ids only; double-precision scores, where the tie of the lookup table is broken by
            a margin too small for single precision (the token reads as B-name)
  half/     input_ids only; the lookup table in half precision
  unbatched/ input_ids only; scores of shape [sequence, labels], without the batch axis
  dense/    the lookup table computed through weight matrices, as a BERT's layers are: an
            embedding, two hidden MatMuls that undo each other and a classification MatMul, for
            tools/quantize_model to quantize
  windowed/ input_ids only; the lookup table, except that a token's label depends on where it
            stands in the chunk, so that overlapping windows disagree about one name: 张 reads
            "O" at chunk positions below WINDOWED_ZHANG_FROM, 三 reads "O" from
            WINDOWED_SAN_UNTIL on

All come with vocab.txt and config.json (id2label in the CLUENER scheme, plus a few labels that
exercise the decoder's odd cases). The output is deterministic.

Usage: /usr/bin/python3 tools/make_test_model.py OUTPUT_DIR
"""

import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

FAILING_LENGTH = 472  # the chunk at 128 of a 600-id text
WINDOWED_ZHANG_FROM = 256
WINDOWED_SAN_UNTIL = 384

LABELS = [
    "O",
    "B-address", "I-address", "B-book", "I-book", "B-company", "I-company",
    "B-game", "I-game", "B-government", "I-government", "B-movie", "I-movie",
    "B-name", "I-name", "B-organization", "I-organization", "B-position", "I-position",
    "B-scene", "I-scene",
    # Labels outside the scheme, for the decoder: wrong case, no hyphen, unknown prefix.
    "B-NAME", "name", "PER", "X-name",
]
UNMAPPED_LABEL = len(LABELS)  # a score column that config.json does not name
NUM_LABELS = len(LABELS) + 1

# (token, label id or None for "O"); the line number in vocab.txt is the token id.
VOCAB = [
    ("[PAD]", "O"), ("[UNK]", "O"), ("[CLS]", "O"), ("[SEP]", "O"), ("[MASK]", "O"),
    ("的", "O"),
    ("张", "B-name"), ("三", "I-name"), ("李", "B-name"),
    ("青", "B-company"), ("禾", "I-company"),
    ("法", "B-government"), ("院", "I-government"),
    ("会", "B-organization"),
    ("北", "B-address"), ("京", "I-address"),
    ("甲", "B-NAME"), ("乙", "name"), ("丙", "PER"), ("丁", "X-name"),
    ("戊", UNMAPPED_LABEL),
    ("己", "tie"),  # equal top scores for "O" and "B-name": the lower id ("O") wins
    ("li", "B-name"), ("ming", "I-name"),
    ("fail", "O"),
    ("，", "O"), ("。", "O"), ("a", "O"),
]


def score_table():
    table = np.zeros((len(VOCAB), NUM_LABELS), dtype=np.float32)
    for token_id, (_, label) in enumerate(VOCAB):
        if label == "tie":
            table[token_id, LABELS.index("O")] = 5.0
            table[token_id, LABELS.index("B-name")] = 5.0
        elif isinstance(label, int):
            table[token_id, label] = 5.0
        else:
            table[token_id, LABELS.index(label)] = 5.0
    return table


def int_input(name):
    return helper.make_tensor_value_info(name, TensorProto.INT64, ["batch", "sequence"])


def lookup_graph():
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["scores"], axis=0),
        # The other two inputs take part (as a no-op) so that the runtime keeps them declared.
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
        helper.make_node("Mul", ["scores", "mask_3d"], ["masked"]),
        helper.make_node("Cast", ["token_type_ids"], ["types_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["types_f", "zero"], ["types_zero"]),
        helper.make_node("Unsqueeze", ["types_zero", "last_axis"], ["types_3d"]),
        helper.make_node("Add", ["masked", "types_3d"], ["logits"]),
    ]
    inits = [
        numpy_helper.from_array(score_table(), "table"),
        numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis"),
        numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"),
    ]
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]
    return nodes, inits, inputs


def failing_graph():
    fail_id = [t for t, _ in VOCAB].index("fail")
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["scores"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
        helper.make_node("Mul", ["scores", "mask_3d"], ["masked"]),
        # trigger = (id == fail) + (length == FAILING_LENGTH); a non-zero trigger indexes far
        # outside a one-element table, which makes the Gather (and so the run) fail.
        helper.make_node("Equal", ["input_ids", "fail_id"], ["is_fail"]),
        helper.make_node("Cast", ["is_fail"], ["fail_i"], to=TensorProto.INT64),
        helper.make_node("Shape", ["input_ids"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["length"], axis=0),
        helper.make_node("Equal", ["length", "failing_length"], ["is_len"]),
        helper.make_node("Cast", ["is_len"], ["len_i"], to=TensorProto.INT64),
        helper.make_node("Add", ["fail_i", "len_i"], ["trigger"]),
        helper.make_node("Mul", ["trigger", "far"], ["index"]),
        helper.make_node("Gather", ["guard", "index"], ["guard_values"], axis=0),
        helper.make_node("Unsqueeze", ["guard_values", "last_axis"], ["guard_3d"]),
        helper.make_node("Add", ["masked", "guard_3d"], ["logits"]),
    ]
    inits = [
        numpy_helper.from_array(score_table(), "table"),
        numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis"),
        numpy_helper.from_array(np.array(fail_id, dtype=np.int64), "fail_id"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "one"),
        numpy_helper.from_array(np.array(FAILING_LENGTH, dtype=np.int64), "failing_length"),
        numpy_helper.from_array(np.array(1000, dtype=np.int64), "far"),
        numpy_helper.from_array(np.zeros((1,), dtype=np.float32), "guard"),
    ]
    inputs = [int_input("input_ids"), int_input("attention_mask")]
    return nodes, inits, inputs


def double_graph():
    table = score_table().astype(np.float64)
    tie_id = [label for _, label in VOCAB].index("tie")
    table[tie_id, LABELS.index("B-name")] += 1e-9  # lost when rounded to single precision
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["logits"], axis=0)]
    inits = [numpy_helper.from_array(table, "table")]
    return nodes, inits, [int_input("input_ids")], TensorProto.DOUBLE, ["batch", "sequence"]


def half_graph():
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["logits"], axis=0)]
    inits = [numpy_helper.from_array(score_table().astype(np.float16), "table")]
    return nodes, inits, [int_input("input_ids")], TensorProto.FLOAT16, ["batch", "sequence"]


def unbatched_graph():
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["scores"], axis=0),
        helper.make_node("Squeeze", ["scores", "first_axis"], ["logits"]),
    ]
    inits = [
        numpy_helper.from_array(score_table(), "table"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "first_axis"),
    ]
    return nodes, inits, [int_input("input_ids")], TensorProto.FLOAT, ["sequence"]


DENSE_HIDDEN = 48


def dense_graph():
    # Each token's embedding is its own unit vector; the two hidden matrices are an orthogonal
    # matrix and its transpose, so the classifier sees the unit vector again and gives the token's
    # row of the score table. Rounding the hidden weights to int8 moves a score by far less than
    # the gap of 5 between a token's label and the rest, except for the tie of 己.
    rng = np.random.default_rng(20240601)
    embedding = np.zeros((len(VOCAB), DENSE_HIDDEN), dtype=np.float32)
    embedding[np.arange(len(VOCAB)), np.arange(len(VOCAB))] = 1.0
    rotation, _ = np.linalg.qr(rng.standard_normal((DENSE_HIDDEN, DENSE_HIDDEN)))
    classifier = np.zeros((DENSE_HIDDEN, NUM_LABELS), dtype=np.float32)
    classifier[:len(VOCAB)] = score_table()
    nodes = [
        helper.make_node("Gather", ["embedding", "input_ids"], ["embedded"], axis=0),
        helper.make_node("MatMul", ["embedded", "rotation"], ["rotated"]),
        helper.make_node("MatMul", ["rotated", "rotation_back"], ["restored"]),
        helper.make_node("MatMul", ["restored", "classifier"], ["scores"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_f", "last_axis"], ["mask_3d"]),
        helper.make_node("Mul", ["scores", "mask_3d"], ["logits"]),
    ]
    inits = [
        numpy_helper.from_array(embedding, "embedding"),
        numpy_helper.from_array(rotation.astype(np.float32), "rotation"),
        numpy_helper.from_array(rotation.T.astype(np.float32), "rotation_back"),
        numpy_helper.from_array(classifier, "classifier"),
        numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis"),
    ]
    return nodes, inits, [int_input("input_ids"), int_input("attention_mask")]


def windowed_graph():
    tokens = [t for t, _ in VOCAB]
    outside = np.zeros((NUM_LABELS,), dtype=np.float32)
    outside[LABELS.index("O")] = 10.0  # beats the 5 of the token's own label
    nodes = [
        helper.make_node("Gather", ["table", "input_ids"], ["scores"], axis=0),
        helper.make_node("Shape", ["input_ids"], ["shape"]),
        helper.make_node("Gather", ["shape", "one"], ["length"], axis=0),
        helper.make_node("Range", ["zero", "length", "one"], ["positions"]),
        helper.make_node("Less", ["positions", "zhang_from"], ["early"]),
        helper.make_node("Less", ["positions", "san_until"], ["before_late"]),
        helper.make_node("Not", ["before_late"], ["late"]),
        helper.make_node("Equal", ["input_ids", "zhang_id"], ["is_zhang"]),
        helper.make_node("Equal", ["input_ids", "san_id"], ["is_san"]),
        helper.make_node("And", ["is_zhang", "early"], ["zhang_outside"]),
        helper.make_node("And", ["is_san", "late"], ["san_outside"]),
        helper.make_node("Or", ["zhang_outside", "san_outside"], ["flip"]),
        helper.make_node("Cast", ["flip"], ["flip_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["flip_f", "last_axis"], ["flip_3d"]),
        helper.make_node("Mul", ["flip_3d", "outside"], ["boost"]),
        helper.make_node("Add", ["scores", "boost"], ["logits"]),
    ]
    inits = [
        numpy_helper.from_array(score_table(), "table"),
        numpy_helper.from_array(np.array(0, dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array(1, dtype=np.int64), "one"),
        numpy_helper.from_array(np.array(WINDOWED_ZHANG_FROM, dtype=np.int64), "zhang_from"),
        numpy_helper.from_array(np.array(WINDOWED_SAN_UNTIL, dtype=np.int64), "san_until"),
        numpy_helper.from_array(np.array(tokens.index("张"), dtype=np.int64), "zhang_id"),
        numpy_helper.from_array(np.array(tokens.index("三"), dtype=np.int64), "san_id"),
        numpy_helper.from_array(np.array([-1], dtype=np.int64), "last_axis"),
        numpy_helper.from_array(outside, "outside"),
    ]
    return nodes, inits, [int_input("input_ids")]


def write_model(directory, graph_parts, name):
    nodes, inits, inputs, *output_form = graph_parts
    element_type, axes = output_form or (TensorProto.FLOAT, ["batch", "sequence"])
    output = helper.make_tensor_value_info("logits", element_type, axes + [NUM_LABELS])
    graph = helper.make_graph(nodes, name, inputs, [output], initializer=inits)
    model = helper.make_model(
        graph, producer_name="velmora-test-model", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "model.onnx"), "wb") as f:
        f.write(model.SerializeToString())
    with open(os.path.join(directory, "vocab.txt"), "w", encoding="utf-8", newline="\n") as f:
        for token, _ in VOCAB:
            f.write(token + "\n")
    config = {
        "architectures": ["BertForTokenClassification"],
        "model_type": "bert",
        "id2label": {str(i): label for i, label in enumerate(LABELS)},
        "label2id": {label: i for i, label in enumerate(LABELS)},
    }
    with open(os.path.join(directory, "config.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump(config, f, ensure_ascii=False, indent=2)
        f.write("\n")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    write_model(os.path.join(out, "lookup"), lookup_graph(), "lookup_token_classifier")
    write_model(os.path.join(out, "failing"), failing_graph(), "failing_token_classifier")
    write_model(os.path.join(out, "double"), double_graph(), "double_token_classifier")
    write_model(os.path.join(out, "half"), half_graph(), "half_token_classifier")
    write_model(os.path.join(out, "unbatched"), unbatched_graph(), "unbatched_token_classifier")
    write_model(os.path.join(out, "dense"), dense_graph(), "dense_token_classifier")
    write_model(os.path.join(out, "windowed"), windowed_graph(), "windowed_token_classifier")


if __name__ == "__main__":
    main()
