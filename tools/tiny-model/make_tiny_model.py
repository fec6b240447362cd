#!/usr/bin/env python3
"""Writes a tiny llama-architecture GGUF model for the tests and the benchmark: a few layers of
random weights (fixed seed, so every build makes the same file) over a real tokenizer vocabulary
taken from a vocabulary-only GGUF file. It speaks nonsense, but loading, tokenising, decoding and
sampling run through the library for real, in milliseconds.

    make_tiny_model.py --gguf-py DIR --vocab FILE --out FILE [--answer random|eos]

Every token's embedding carries one constant dimension that only the end-of-generation token's
output row reads, so random answers end after a dozen tokens or so (tests stay quick even on a
busy machine); --answer eos makes a model whose every next token is the end-of-generation token
(its layers add nothing, so that dimension reaches the output whole)."""
import argparse
import os
import sys

N_EMBD = 64
N_HEAD = 4
N_HEAD_KV = 2
N_LAYER = 2
N_FF = 128
CONTEXT = 2048
SEED = 1234


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--gguf-py", required=True, help="folder holding the gguf Python package")
    p.add_argument("--vocab", required=True, help="a vocabulary-only GGUF file of a llama tokenizer")
    p.add_argument("--out", required=True)
    p.add_argument("--answer", choices=("random", "eos"), default="random")
    p.add_argument("--eos-weight", type=float, default=0.8,
                   help="how strongly random answers lean to their end (0.8: a dozen tokens or so)")
    args = p.parse_args()

    sys.path.insert(0, args.gguf_py)
    import numpy as np
    import gguf

    vocab = gguf.GGUFReader(args.vocab)
    tokenizer = {k: f for k, f in vocab.fields.items() if k.startswith("tokenizer.")}
    n_vocab = len(tokenizer["tokenizer.ggml.tokens"].contents())
    eos = int(tokenizer["tokenizer.ggml.eos_token_id"].contents())

    tmp = args.out + ".part"
    w = gguf.GGUFWriter(tmp, "llama")
    w.add_name("vexalon-tiny-test")
    w.add_context_length(CONTEXT)
    w.add_embedding_length(N_EMBD)
    w.add_block_count(N_LAYER)
    w.add_feed_forward_length(N_FF)
    w.add_head_count(N_HEAD)
    w.add_head_count_kv(N_HEAD_KV)
    w.add_rope_dimension_count(N_EMBD // N_HEAD)
    w.add_layer_norm_rms_eps(1e-5)
    w.add_vocab_size(n_vocab)
    w.add_file_type(gguf.LlamaFileType.ALL_F32)
    for key, field in tokenizer.items():
        main_type = field.types[0]
        sub_type = field.types[-1] if main_type == gguf.GGUFValueType.ARRAY else None
        w.add_key_value(key, field.contents(), main_type, sub_type)

    rng = np.random.default_rng(SEED)

    def weights(*shape, scale=0.05):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    n_embd_kv = N_EMBD // N_HEAD * N_HEAD_KV
    quiet = args.answer == "eos"  # layers that add nothing, so the embedding reaches the output
    token_embd = weights(n_vocab, N_EMBD, scale=0.5)
    output = weights(n_vocab, N_EMBD, scale=0.5)
    token_embd[:, 0] = 8.0
    output[:, 0] = 0.0
    output[eos, 0] = 50.0 if quiet else args.eos_weight
    w.add_tensor("token_embd.weight", token_embd)
    w.add_tensor("output_norm.weight", np.ones(N_EMBD, dtype=np.float32))
    w.add_tensor("output.weight", output)
    for i in range(N_LAYER):
        b = f"blk.{i}."
        w.add_tensor(b + "attn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        w.add_tensor(b + "attn_q.weight", weights(N_EMBD, N_EMBD))
        w.add_tensor(b + "attn_k.weight", weights(n_embd_kv, N_EMBD))
        w.add_tensor(b + "attn_v.weight", weights(n_embd_kv, N_EMBD))
        w.add_tensor(b + "attn_output.weight", weights(N_EMBD, N_EMBD, scale=0.0 if quiet else 0.05))
        w.add_tensor(b + "ffn_norm.weight", np.ones(N_EMBD, dtype=np.float32))
        w.add_tensor(b + "ffn_gate.weight", weights(N_FF, N_EMBD))
        w.add_tensor(b + "ffn_up.weight", weights(N_FF, N_EMBD))
        w.add_tensor(b + "ffn_down.weight", weights(N_EMBD, N_FF, scale=0.0 if quiet else 0.05))

    w.write_header_to_file()
    w.write_kv_data_to_file()
    w.write_tensors_to_file()
    w.close()
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
