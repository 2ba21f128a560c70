#!/usr/bin/python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Writes a bert-base-sized token classifier with random weights, for the recognizer's benchmarks.

The model has the shape of a Chinese BERT (hidden size 768, 12 layers, 12 heads, intermediate
size 3072, vocabulary 21128, 512 positions) with a CLUENER token-classification head, and is
exported to ONNX with the inputs input_ids, attention_mask and token_type_ids. Its labels are
meaningless; only its cost is real. The output folder also gets a vocab.txt of 21128 entries
(CJK ideographs, letters, digits and "##" pieces) and a config.json with id2label.

Needs Debian's python3-torch; run by hand, never by the tests:
  /usr/bin/python3 tools/make_bert_benchmark_model.py [OUTPUT_DIR]   (default bench/data/bert-base)
"""

import json
import math
import os
import sys

import torch
from torch import nn

HIDDEN = 768
LAYERS = 12
HEADS = 12
INTERMEDIATE = 3072
VOCAB = 21128
POSITIONS = 512
CATEGORIES = ["address", "book", "company", "game", "government", "movie", "name",
              "organization", "position", "scene"]
LABELS = ["O"] + [f"{p}-{c}" for c in CATEGORIES for p in ("B", "I")]


class Embeddings(nn.Module):
    def __init__(self):
        super().__init__()
        self.word = nn.Embedding(VOCAB, HIDDEN)
        self.position = nn.Embedding(POSITIONS, HIDDEN)
        self.token_type = nn.Embedding(2, HIDDEN)
        self.norm = nn.LayerNorm(HIDDEN, eps=1e-12)

    def forward(self, input_ids, token_type_ids):
        positions = torch.arange(input_ids.shape[1], device=input_ids.device).unsqueeze(0)
        x = self.word(input_ids) + self.position(positions) + self.token_type(token_type_ids)
        return self.norm(x)


class SelfAttention(nn.Module):
    def __init__(self):
        super().__init__()
        self.query = nn.Linear(HIDDEN, HIDDEN)
        self.key = nn.Linear(HIDDEN, HIDDEN)
        self.value = nn.Linear(HIDDEN, HIDDEN)
        self.output = nn.Linear(HIDDEN, HIDDEN)
        self.norm = nn.LayerNorm(HIDDEN, eps=1e-12)

    def heads(self, x):
        batch, length, _ = x.shape
        return x.view(batch, length, HEADS, HIDDEN // HEADS).transpose(1, 2)

    def forward(self, x, mask_bias):
        q, k, v = self.heads(self.query(x)), self.heads(self.key(x)), self.heads(self.value(x))
        scores = q @ k.transpose(-1, -2) / math.sqrt(HIDDEN // HEADS) + mask_bias
        context = (scores.softmax(dim=-1) @ v).transpose(1, 2).reshape(x.shape)
        return self.norm(x + self.output(context))


class Layer(nn.Module):
    def __init__(self):
        super().__init__()
        self.attention = SelfAttention()
        self.intermediate = nn.Linear(HIDDEN, INTERMEDIATE)
        self.output = nn.Linear(INTERMEDIATE, HIDDEN)
        self.norm = nn.LayerNorm(HIDDEN, eps=1e-12)

    def forward(self, x, mask_bias):
        x = self.attention(x, mask_bias)
        return self.norm(x + self.output(nn.functional.gelu(self.intermediate(x))))


class BertTokenClassifier(nn.Module):
    def __init__(self):
        super().__init__()
        self.embeddings = Embeddings()
        self.layers = nn.ModuleList(Layer() for _ in range(LAYERS))
        self.classifier = nn.Linear(HIDDEN, len(LABELS))

    def forward(self, input_ids, attention_mask, token_type_ids):
        x = self.embeddings(input_ids, token_type_ids)
        mask_bias = (1.0 - attention_mask[:, None, None, :].to(x.dtype)) * -10000.0
        for layer in self.layers:
            x = layer(x, mask_bias)
        return self.classifier(x)


def vocabulary():
    tokens = ["[PAD]"] + [f"[unused{i}]" for i in range(1, 100)] + ["[UNK]", "[CLS]", "[SEP]",
                                                                    "[MASK]"]
    tokens += [chr(c) for c in range(0x21, 0x7F)]
    tokens += ["##" + chr(c) for c in range(ord("a"), ord("z") + 1)]
    tokens += ["##" + chr(c) for c in range(ord("0"), ord("9") + 1)]
    tokens += ["，", "。", "、", "：", "；", "（", "）", "《", "》", "“", "”"]
    c = 0x4E00
    while len(tokens) < VOCAB:
        tokens.append(chr(c))
        c += 1
    return tokens


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench", "data", "bert-base")
    os.makedirs(out, exist_ok=True)
    torch.manual_seed(20240601)
    model = BertTokenClassifier().eval()
    example = torch.ones((1, 16), dtype=torch.int64)
    with torch.no_grad():
        torch.onnx.export(
            model, (example, example, torch.zeros_like(example)), os.path.join(out, "model.onnx"),
            input_names=["input_ids", "attention_mask", "token_type_ids"],
            output_names=["logits"],
            dynamic_axes={name: {0: "batch", 1: "sequence"}
                          for name in ["input_ids", "attention_mask", "token_type_ids", "logits"]},
            opset_version=14)
    with open(os.path.join(out, "vocab.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(vocabulary()) + "\n")
    with open(os.path.join(out, "config.json"), "w", encoding="utf-8", newline="\n") as f:
        json.dump({"model_type": "bert", "id2label": {str(i): l for i, l in enumerate(LABELS)}},
                  f, ensure_ascii=False, indent=2)
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
