#!/usr/bin/env python3
"""Makes the speech environment's locks for Linux x86_64, CPython 3.11.

    python3 scripts/lock_speech_packages.py

Resolves py/lock/requirements.in with uv, as PyPI stood at RESOLVED_AS_OF, so
that the same inputs give the same locks on any day, and writes:

- py/lock/linux-cuda.txt: PyTorch's default build from PyPI with its CUDA
  libraries, for machines with the NVIDIA driver;
- py/lock/linux-cpu.txt: the same packages with PyTorch's CPU build, taken by
  address from PyTorch's own index (py/lock/torch-cpu.txt), and without the
  CUDA libraries.

Both pin every package with its sha256, take wheels only (except the pure-Python
source packages in SOURCE_ONLY, which build without a compiler) and end with
the files from outside PyPI (py/lock/outside-pypi.txt).
"""
import os
import re
import subprocess
import sys
import tempfile
import venv
from pathlib import Path

UV = "uv==0.9.5"
RESOLVED_AS_OF = "2026-12-01T00:00:00Z"
# PyPI has these only as source; each is plain Python and builds without a compiler.
SOURCE_ONLY = ["docopt", "jieba", "unidic-lite"]
# Only PyTorch's CUDA build needs these; its CPU build comes without them.
CUDA_ONLY = re.compile(r"^(torch|triton|nvidia-[a-z0-9-]+)$")
# What the CPU build of torch 2.7.0 requires (its wheel's metadata). Its index is
# out of reach of the resolver, so the lock must carry these by other paths.
TORCH_CPU_NEEDS = {"filelock", "fsspec", "jinja2", "networkx", "sympy", "typing-extensions"}

LOCK_DIR = Path(__file__).resolve().parent.parent / "py" / "lock"


def uv_binary(tools: Path) -> Path:
    venv.create(tools, with_pip=True)
    subprocess.run([tools / "bin" / "python", "-m", "pip", "install", "-q", UV], check=True)
    return tools / "bin" / "uv"


def resolve(uv: Path) -> str:
    command = [uv, "pip", "compile", LOCK_DIR / "requirements.in", "--generate-hashes",
               "--python-version", "3.11", "--python-platform", "x86_64-manylinux_2_28",
               "--exclude-newer", RESOLVED_AS_OF, "--only-binary", ":all:", "--no-header",
               "--quiet"]
    for name in SOURCE_ONLY:
        command += ["--no-binary", name]
    # uv names the input by the path it was given; keep the locks free of this machine's paths.
    result = subprocess.run(command, check=True, capture_output=True, text=True,
                            cwd=LOCK_DIR, env={**os.environ, "UV_NO_CACHE": "1"})
    return result.stdout.replace(str(LOCK_DIR / "requirements.in"), "requirements.in")


def blocks(text: str) -> list[tuple[str, str]]:
    """(package name, its lines) for each pinned package of uv's output."""
    found = []
    for line in text.splitlines(keepends=True):
        if not line.strip() or line.startswith("--"):
            continue
        if line[0].isalnum():
            found.append((re.split(r"[=<>\[ ]", line, maxsplit=1)[0].lower(), line))
        elif found:
            name, lines = found[-1]
            found[-1] = (name, lines + line)
    return found


def header(variant: str) -> str:
    lines = [f"# The speech environment on Linux x86_64, CPython 3.11: {variant}.",
             "# Made by scripts/lock_speech_packages.py from requirements.in; do not edit.",
             "# --only-binary :all: comes first: pip's later :all: would clear --no-binary.",
             "--only-binary :all:"]
    lines += [f"--no-binary {name}" for name in SOURCE_ONLY]
    lines.append("--require-hashes")
    return "\n".join(lines) + "\n"


def outside(name: str) -> str:
    return "".join(line for line in (LOCK_DIR / name).read_text().splitlines(keepends=True)
                   if line.strip() and not line.startswith("#"))


def main() -> int:
    with tempfile.TemporaryDirectory() as tools:
        resolved = blocks(resolve(uv_binary(Path(tools))))
    if not any(name == "torch" for name, _ in resolved):
        sys.exit("lock: the resolution has no torch")
    # "===" pins the exact text, so an installed "2.7.0+cpu" (which "==2.7.0"
    # accepts) is replaced by the CUDA build once the driver appears.
    everything = "".join(re.sub(r"^torch==", "torch===", lines) if name == "torch" else lines
                         for name, lines in resolved)
    without_cuda = "".join(lines for name, lines in resolved if not CUDA_ONLY.match(name))
    missing = TORCH_CPU_NEEDS - {name for name, _ in resolved if not CUDA_ONLY.match(name)}
    if missing:
        sys.exit(f"lock: the CPU lock lacks what torch's CPU build needs: {sorted(missing)}")
    (LOCK_DIR / "linux-cuda.txt").write_text(
        header("PyTorch's default build with CUDA, from PyPI") + everything +
        outside("outside-pypi.txt"))
    (LOCK_DIR / "linux-cpu.txt").write_text(
        header("PyTorch's CPU build") + without_cuda + outside("torch-cpu.txt") +
        outside("outside-pypi.txt"))
    print(f"lock: {len(resolved)} packages; wrote linux-cuda.txt and linux-cpu.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
