#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes BERT token classifiers as PyTorch checkpoints, for the recognizer's second back end.

Test mode (the default) writes a tiny BERT (hidden size 32, 2 layers, 4 heads, 512 positions) over
the vocabulary of tools/make_test_model.py into one folder:

  config.json, vocab.txt       the model's configuration (model_type "bert") and vocabulary
  pytorch_model.bin            the state dict, torch.save's zip layout
  legacy_pytorch_model.bin     the same, the legacy (non-zip) layout
  model.safetensors            the same weights, written by hand (8-byte length, JSON, raw data)
  model.onnx                   the same module exported to ONNX, for the ONNX back end
  reference.json               ids and the module's logits for them, computed here in Python
  hostile_pytorch_model.bin    a zip checkpoint whose pickle calls os.system; loading must refuse
  overreaching_pytorch_model.bin  a hand-made legacy checkpoint whose tensor reaches past its
                               storage; loading must refuse

The encoder's weights are random and small, so a token's final hidden state is mostly its own
embedding; the classifier is then fitted (least squares) so that every token takes the label that
make_test_model.py gives it, in any context. The tests can therefore predict the entities. Runs
give the same encoder weights (fixed seed); the fitted classifier differs in its last bits from
run to run (the least-squares solve rounds differently), so the fixtures are made once and
committed, and reference.json always belongs to the weights written beside it.

Bench mode writes a bert-base-sized model with random weights (hidden 768, 12 layers, vocabulary
21128) into OUTPUT/onnx, OUTPUT/bin and OUTPUT/safetensors, one back end or format each.

Needs Debian's python3-torch and python3-onnx; uses no model library.
Usage: /usr/bin/python3 tools/make_torch_test_model.py OUTPUT_DIR
       /usr/bin/python3 tools/make_torch_test_model.py --bench [OUTPUT_DIR]  (bench/data/bert-torch)
"""

import collections
import json
import math
import os
import pickle
import struct
import sys

import torch
from torch import nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_test_model  # noqa: E402  (the lookup models' vocabulary and labels)


class Config:
    def __init__(self, vocab, labels, hidden, layers, heads, intermediate, positions=512):
        self.vocab, self.labels = vocab, labels
        self.hidden, self.layers, self.heads = hidden, layers, heads
        self.intermediate, self.positions = intermediate, positions
        self.eps = 1e-12

    def as_json(self):
        return {
            "architectures": ["BertForTokenClassification"],
            "model_type": "bert",
            "hidden_size": self.hidden,
            "num_hidden_layers": self.layers,
            "num_attention_heads": self.heads,
            "intermediate_size": self.intermediate,
            "hidden_act": "gelu",
            "max_position_embeddings": self.positions,
            "type_vocab_size": 2,
            "layer_norm_eps": self.eps,
            "vocab_size": self.vocab,
            "id2label": {str(i): label for i, label in enumerate(self.labels)},
            "label2id": {label: i for i, label in enumerate(self.labels)},
        }


# The attribute names give the state dict the weight names that published checkpoints use.
class Embeddings(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.word_embeddings = nn.Embedding(c.vocab, c.hidden)
        self.position_embeddings = nn.Embedding(c.positions, c.hidden)
        self.token_type_embeddings = nn.Embedding(2, c.hidden)
        self.LayerNorm = nn.LayerNorm(c.hidden, eps=c.eps)

    def forward(self, input_ids, token_type_ids):
        positions = torch.arange(input_ids.shape[1]).unsqueeze(0)
        x = (self.word_embeddings(input_ids) + self.position_embeddings(positions) +
             self.token_type_embeddings(token_type_ids))
        return self.LayerNorm(x)


class SelfAttention(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.heads = c.heads
        self.query = nn.Linear(c.hidden, c.hidden)
        self.key = nn.Linear(c.hidden, c.hidden)
        self.value = nn.Linear(c.hidden, c.hidden)

    def split(self, x):
        b, n, h = x.shape
        return x.view(b, n, self.heads, h // self.heads).transpose(1, 2)

    def forward(self, x, mask_bias):
        q, k, v = self.split(self.query(x)), self.split(self.key(x)), self.split(self.value(x))
        scores = q @ k.transpose(-1, -2) / math.sqrt(q.shape[-1]) + mask_bias
        return (scores.softmax(dim=-1) @ v).transpose(1, 2).reshape(x.shape)


class DenseNorm(nn.Module):
    def __init__(self, c, inputs):
        super().__init__()
        self.dense = nn.Linear(inputs, c.hidden)
        self.LayerNorm = nn.LayerNorm(c.hidden, eps=c.eps)

    def forward(self, x, residual):
        return self.LayerNorm(residual + self.dense(x))


class Attention(nn.Module):
    def __init__(self, c):
        super().__init__()
        setattr(self, "self", SelfAttention(c))
        self.output = DenseNorm(c, c.hidden)

    def forward(self, x, mask_bias):
        return self.output(getattr(self, "self")(x, mask_bias), x)


class Intermediate(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.dense = nn.Linear(c.hidden, c.intermediate)

    def forward(self, x):
        return nn.functional.gelu(self.dense(x))  # the erf form


class Layer(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.attention = Attention(c)
        self.intermediate = Intermediate(c)
        self.output = DenseNorm(c, c.intermediate)

    def forward(self, x, mask_bias):
        x = self.attention(x, mask_bias)
        return self.output(self.intermediate(x), x)


class Encoder(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.layer = nn.ModuleList(Layer(c) for _ in range(c.layers))


class Bert(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.embeddings = Embeddings(c)
        self.encoder = Encoder(c)

    def forward(self, input_ids, attention_mask, token_type_ids):
        x = self.embeddings(input_ids, token_type_ids)
        mask_bias = (1.0 - attention_mask[:, None, None, :].to(x.dtype)) * -10000.0
        for layer in self.encoder.layer:
            x = layer(x, mask_bias)
        return x


class BertTokenClassifier(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.bert = Bert(c)
        self.classifier = nn.Linear(c.hidden, len(c.labels))

    def forward(self, input_ids, attention_mask, token_type_ids):
        return self.classifier(self.bert(input_ids, attention_mask, token_type_ids))


def run(model, ids):
    ids = torch.tensor([ids], dtype=torch.int64)
    return model(ids, torch.ones_like(ids), torch.zeros_like(ids))[0]


SAFETENSORS_DTYPES = {torch.float32: "F32", torch.float16: "F16", torch.float64: "F64",
                      torch.int64: "I64"}


def write_safetensors(path, state):
    header, blobs, offset = {}, [], 0
    for name, tensor in state.items():
        data = tensor.contiguous().numpy().tobytes()
        header[name] = {"dtype": SAFETENSORS_DTYPES[tensor.dtype], "shape": list(tensor.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    header["__metadata__"] = {"format": "pt"}
    text = json.dumps(header, separators=(",", ":")).encode("utf-8")
    text += b" " * (-len(text) % 8)  # the data starts 8-byte aligned
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def export_onnx(model, path):
    example = torch.ones((1, 16), dtype=torch.int64)
    names = ["input_ids", "attention_mask", "token_type_ids"]
    with torch.no_grad():
        torch.onnx.export(
            model, (example, example, torch.zeros_like(example)), path,
            input_names=names, output_names=["logits"],
            dynamic_axes={n: {0: "batch", 1: "sequence"} for n in names + ["logits"]},
            opset_version=14)


RIDGE = 1e-3  # per row; keeps every classifier weight small (see fit_classifier)


def fit_classifier(model, c, targets):
    """Sets the classifier so that each token's label is its target, whatever its context."""
    generator = torch.Generator().manual_seed(7)
    states, wanted = [], []
    with torch.no_grad():
        for _ in range(24):
            ids = torch.randint(0, c.vocab, (1, c.positions), generator=generator)
            hidden = model.bert(ids, torch.ones_like(ids), torch.zeros_like(ids))[0]
            states.append(hidden)
            wanted.append(targets[ids[0]])
        x = torch.cat(states).double()
        x = torch.cat([x, torch.ones(x.shape[0], 1, dtype=x.dtype)], dim=1)
        y = torch.cat(wanted).double()
        # Ridge regression, not plain least squares: after LayerNorm every hidden state sums to
        # about zero, so the columns are nearly dependent and the plain solution has weights in
        # the thousands. Those turn the last-bit differences of float32 kernels (AVX2 against
        # AVX-512, thread counts, BLAS builds) into logit differences of 0.01; small weights keep
        # the reference logits reproducible on any CPU.
        ridge = RIDGE * x.shape[0] * torch.eye(x.shape[1], dtype=x.dtype)
        ridge[-1, -1] = 0.0  # the bias is not shrunk
        solution = torch.linalg.solve(x.T @ x + ridge, x.T @ y).float()
        model.classifier.weight.copy_(solution[:-1].T)
        model.classifier.bias.copy_(solution[-1])


def check_labels(model, c, targets):
    generator = torch.Generator().manual_seed(11)
    with torch.no_grad():
        for _ in range(8):
            ids = torch.randint(0, c.vocab, (c.positions,), generator=generator).tolist()
            logits = run(model, ids)
            top2 = logits.topk(2, dim=-1).values
            margin = (top2[:, 0] - top2[:, 1]).min().item()
            if (logits.argmax(-1) != targets[ids].argmax(-1)).any() or margin < 1.0:
                sys.exit(f"the fitted classifier is not reliable (smallest margin {margin:.3f})")


def write_vocab(path, tokens):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(tokens) + "\n")


def write_config(path, c):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(c.as_json(), f, ensure_ascii=False, indent=2)
        f.write("\n")


class Hostile:
    """Unpickling this runs a shell command: a checkpoint must never be read by running it."""

    def __reduce__(self):
        return (os.system, ("echo this checkpoint ran code",))


class _Storage:
    """Stands for a storage in a hand-made checkpoint; pickled by its persistent id."""


class _Overreaching:
    """A tensor view of 1,000 elements over a storage of 4."""

    def __init__(self, storage):
        self.storage = storage

    def __reduce__(self):
        return (torch._utils._rebuild_tensor_v2,
                (self.storage, 0, (1000,), (1,), False, collections.OrderedDict()))


def write_overreaching_checkpoint(path):
    """A legacy checkpoint whose one tensor claims more elements than its storage holds, which
    torch.save cannot write; the loader must refuse it rather than read past the storage."""
    storage = _Storage()
    with open(path, "wb") as f:
        for header in (0x1950a86a20f9469cfc6c, 1001,
                       {"protocol_version": 1001, "little_endian": True,
                        "type_sizes": {"short": 2, "int": 4, "long": 4}}):
            pickle.dump(header, f, protocol=2)
        pickler = pickle.Pickler(f, protocol=2)
        pickler.persistent_id = lambda obj: (
            ("storage", torch.FloatStorage, "0", "cpu", 4, None) if obj is storage else None)
        pickler.dump(collections.OrderedDict([("classifier.weight", _Overreaching(storage))]))
        pickle.dump(["0"], f, protocol=2)
        f.write(struct.pack("<q", 4))
        f.write(struct.pack("<4f", 1, 2, 3, 4))


def write_test_model(out):
    tokens = [token for token, _ in make_test_model.VOCAB]
    labels = make_test_model.LABELS
    c = Config(len(tokens), labels, hidden=32, layers=2, heads=4, intermediate=64)
    torch.manual_seed(20241221)
    model = BertTokenClassifier(c).eval()
    with torch.no_grad():
        for name, p in model.named_parameters():
            if "LayerNorm" in name:
                continue
            scale = 1.0 if name.endswith("word_embeddings.weight") else 0.02
            p.normal_(0.0, scale)
    # The token labels of the lookup models, without their tie: a fitted model cannot tie exactly.
    table = torch.tensor(make_test_model.score_table()[:, :len(labels)])
    tie = [label for _, label in make_test_model.VOCAB].index("tie")
    table[tie] = 0.0
    table[tie, labels.index("O")] = 5.0
    unmapped = [label for _, label in make_test_model.VOCAB].index(make_test_model.UNMAPPED_LABEL)
    table[unmapped, labels.index("O")] = 5.0  # this model has no column beyond the label map
    fit_classifier(model, c, table)
    check_labels(model, c, table)

    os.makedirs(out, exist_ok=True)
    write_vocab(os.path.join(out, "vocab.txt"), tokens)
    write_config(os.path.join(out, "config.json"), c)
    state = model.state_dict()
    torch.save(state, os.path.join(out, "pytorch_model.bin"))
    torch.save(state, os.path.join(out, "legacy_pytorch_model.bin"),
               _use_new_zipfile_serialization=False)
    write_safetensors(os.path.join(out, "model.safetensors"), state)
    export_onnx(model, os.path.join(out, "model.onnx"))
    torch.save({"weight": torch.zeros(2), "payload": Hostile()},
               os.path.join(out, "hostile_pytorch_model.bin"))
    write_overreaching_checkpoint(os.path.join(out, "overreaching_pytorch_model.bin"))

    ids = [tokens.index("[CLS]")] + [i % len(tokens) for i in range(5, 45)] + [
        tokens.index("[SEP]")]
    with torch.no_grad():
        logits = run(model, ids)
    with open(os.path.join(out, "reference.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump({"ids": ids, "logits": [[round(v, 7) for v in row] for row in logits.tolist()]},
                  f)
        f.write("\n")


def write_bench_model(out):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import make_bert_benchmark_model as base  # noqa: E402
    tokens = base.vocabulary()
    c = Config(len(tokens), base.LABELS, hidden=768, layers=12, heads=12, intermediate=3072)
    torch.manual_seed(20240601)
    model = BertTokenClassifier(c).eval()
    with torch.no_grad():
        for name, p in model.named_parameters():
            if "LayerNorm" not in name:
                p.normal_(0.0, 0.02)
    state = model.state_dict()
    for sub in ("onnx", "bin", "safetensors"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
        write_vocab(os.path.join(out, sub, "vocab.txt"), tokens)
        write_config(os.path.join(out, sub, "config.json"), c)
    export_onnx(model, os.path.join(out, "onnx", "model.onnx"))
    torch.save(state, os.path.join(out, "bin", "pytorch_model.bin"))
    write_safetensors(os.path.join(out, "safetensors", "model.safetensors"), state)
    # The directory qualifies by pytorch_model.bin; the loader then prefers model.safetensors.
    marker = os.path.join(out, "safetensors", "pytorch_model.bin")
    if not os.path.lexists(marker):
        os.symlink(os.path.join("..", "bin", "pytorch_model.bin"), marker)
    print(f"wrote {out}")


def main():
    args = sys.argv[1:]
    if args[:1] == ["--bench"]:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        write_bench_model(args[1] if len(args) > 1 else os.path.join(root, "bench", "data",
                                                                      "bert-torch"))
    elif len(args) == 1:
        write_test_model(args[0])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
