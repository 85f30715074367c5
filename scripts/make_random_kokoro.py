#!/usr/bin/env python3
"""Lays out a stand-in for hexgrad/Kokoro-82M in a Hugging Face hub cache.

For tests and benchmarks on machines that cannot reach the model hub: the
model is Kokoro's real architecture, built by kokoro's own code, with random
weights, so loading, phonemes, voices and audio shapes all behave as with the
published model while the speech itself is noise.

    python scripts/make_random_kokoro.py <HF_HOME> [--seed N]

then run with HF_HOME=<HF_HOME> HF_HUB_OFFLINE=1. Needs torch and kokoro 0.9.4.
The output is the same for the same seed, and a complete output is left alone.
"""

import argparse
import hashlib
import json
import math
import os
import sys
import tempfile
from pathlib import Path

REPO_DIR = "models--hexgrad--Kokoro-82M"
COMMIT = "0000000000000000000000000000000000ed0ce5"  # made up; only refs/main names it
MODEL_FILE = "kokoro-v1_0.pth"
PARTS = ("bert", "bert_encoder", "predictor", "text_encoder", "decoder")

# Every voice in the catalogue of src/tts/voices.cpp.
VOICES = """
af_alloy af_aoede af_bella af_heart af_jessica af_kore af_nicole af_nova af_river af_sarah
af_sky am_adam am_echo am_eric am_fenrir am_liam am_michael am_onyx am_puck am_santa
bf_alice bf_emma bf_isabella bf_lily bm_daniel bm_fable bm_george bm_lewis ef_dora em_alex
em_santa ff_siwis hf_alpha hf_beta hm_omega hm_psi if_sara im_nicola jf_alpha jf_gongitsune
jf_nezumi jf_tebukuro jm_kumo pf_dora pm_alex pm_santa zf_xiaobei zf_xiaoni zf_xiaoxiao
zf_xiaoyi zm_yunjian zm_yunxi zm_yunxia zm_yunyang
""".split()

# The published model's config.json. The vocab has to be the real one: KModel
# silently drops any phoneme it does not know.
CONFIG = {
    "istftnet": {
        "upsample_kernel_sizes": [20, 12],
        "upsample_rates": [10, 6],
        "gen_istft_hop_size": 5,
        "gen_istft_n_fft": 20,
        "resblock_dilation_sizes": [[1, 3, 5], [1, 3, 5], [1, 3, 5]],
        "resblock_kernel_sizes": [3, 7, 11],
        "upsample_initial_channel": 512,
    },
    "dim_in": 64,
    "dropout": 0.2,
    "hidden_dim": 512,
    "max_conv_dim": 512,
    "max_dur": 50,
    "multispeaker": True,
    "n_layer": 3,
    "n_mels": 80,
    "n_token": 178,
    "style_dim": 128,
    "text_encoder_kernel_size": 5,
    "plbert": {
        "hidden_size": 768,
        "num_attention_heads": 12,
        "intermediate_size": 2048,
        "max_position_embeddings": 512,
        "num_hidden_layers": 12,
        "dropout": 0.1,
    },
    "vocab": {
        ";": 1, ":": 2, ",": 3, ".": 4, "!": 5, "?": 6, "—": 9, "…": 10, '"': 11, "(": 12,
        ")": 13, "“": 14, "”": 15, " ": 16, "\u0303": 17, "ʣ": 18, "ʥ": 19, "ʦ": 20,
        "ʨ": 21, "ᵝ": 22, "\uab67": 23, "A": 24, "I": 25, "O": 31, "Q": 33, "S": 35,
        "T": 36, "W": 39, "Y": 41, "ᵊ": 42, "a": 43, "b": 44, "c": 45, "d": 46, "e": 47,
        "f": 48, "h": 50, "i": 51, "j": 52, "k": 53, "l": 54, "m": 55, "n": 56, "o": 57,
        "p": 58, "q": 59, "r": 60, "s": 61, "t": 62, "u": 63, "v": 64, "w": 65, "x": 66,
        "y": 67, "z": 68, "ɑ": 69, "ɐ": 70, "ɒ": 71, "æ": 72, "β": 75, "ɔ": 76, "ɕ": 77,
        "ç": 78, "ɖ": 80, "ð": 81, "ʤ": 82, "ə": 83, "ɚ": 85, "ɛ": 86, "ɜ": 87, "ɟ": 90,
        "ɡ": 92, "ɥ": 99, "ɨ": 101, "ɪ": 102, "ʝ": 103, "ɯ": 110, "ɰ": 111, "ŋ": 112,
        "ɳ": 113, "ɲ": 114, "ɴ": 115, "ø": 116, "ɸ": 118, "θ": 119, "œ": 120, "ɹ": 123,
        "ɾ": 125, "ɻ": 126, "ʁ": 128, "ɽ": 129, "ʂ": 130, "ʃ": 131, "ʈ": 132, "ʧ": 133,
        "ʊ": 135, "ʋ": 136, "ʌ": 138, "ɣ": 139, "ɤ": 140, "χ": 142, "ʎ": 143, "ʒ": 147,
        "ʔ": 148, "ˈ": 156, "ˌ": 157, "ː": 158, "ʰ": 162, "ʲ": 164, "↓": 169, "→": 171,
        "↗": 172, "↘": 173, "ᵻ": 177,
    },
}  # fmt: skip

# A phoneme lasts sum(sigmoid(duration_proj)) / speed frames of 25 ms, rounded.
# Random weights give about 25 frames; a fixed 3.2 (80 ms) instead keeps the
# audio short and its length predictable, and stays off .5 at common speeds.
FRAMES_PER_PHONEME = 3.2
# The vocoder's last conv gives log magnitudes; random weights peak a little
# above 1, so halve them to leave headroom below clipping.
LOG_GAIN = math.log(0.5)


def write_atomically(path, write):
    path.parent.mkdir(parents=True, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    os.close(fd)
    try:
        write(Path(tmp))
        os.chmod(tmp, 0o644)  # mkstemp makes it private
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def random_weights(seed, config_path, empty_path):
    import torch
    from kokoro import KModel

    torch.manual_seed(seed)
    # Loading an empty state dict leaves every layer as torch initialised it.
    torch.save({}, empty_path)
    model = KModel(repo_id="hexgrad/Kokoro-82M", config=str(config_path), model=str(empty_path))
    proj = model.predictor.duration_proj.linear_layer
    outputs = proj.out_features
    with torch.no_grad():
        proj.weight.zero_()
        proj.bias.fill_(math.log(FRAMES_PER_PHONEME / (outputs - FRAMES_PER_PHONEME)))
        gen = model.decoder.generator
        gen.conv_post.bias[: gen.post_n_fft // 2 + 1] += LOG_GAIN
    return {name: getattr(model, name).state_dict() for name in PARTS}


def random_voice(seed, name):
    import torch

    digest = hashlib.sha256(f"{seed}:{name}".encode()).digest()
    gen = torch.Generator().manual_seed(int.from_bytes(digest[:8], "little"))
    # Real packs hold one style per text length, all close to each other, with
    # values of about this spread.
    base = torch.randn(1, 1, 256, generator=gen) * 0.15
    return base + torch.randn(510, 1, 256, generator=gen) * 0.02


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("hf_home", type=Path)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    repo = args.hf_home / "hub" / REPO_DIR
    snapshot = repo / "snapshots" / COMMIT
    config_path = snapshot / "config.json"
    files = [repo / "refs" / "main", config_path, snapshot / MODEL_FILE]
    files += [snapshot / "voices" / f"{name}.pt" for name in VOICES]
    # Written last, and names the seed, so a run cut short or made with
    # another seed is redone.
    stamp = repo / ".random-weights"
    if stamp.exists() and stamp.read_text() == f"seed {args.seed}\n":
        if all(path.exists() for path in files):
            return

    import torch

    stamp.unlink(missing_ok=True)
    config = json.dumps(CONFIG, ensure_ascii=False, indent=2) + "\n"
    write_atomically(config_path, lambda p: p.write_text(config, encoding="utf-8"))
    with tempfile.TemporaryDirectory() as tmp:
        weights = random_weights(args.seed, config_path, Path(tmp) / "empty.pth")
    write_atomically(snapshot / MODEL_FILE, lambda p: torch.save(weights, p))
    for name in VOICES:
        pack = random_voice(args.seed, name)
        write_atomically(snapshot / "voices" / f"{name}.pt", lambda p: torch.save(pack, p))
    write_atomically(repo / "refs" / "main", lambda p: p.write_text(COMMIT))
    write_atomically(stamp, lambda p: p.write_text(f"seed {args.seed}\n"))


if __name__ == "__main__":
    sys.exit(main())
