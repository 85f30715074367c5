"""Times speech with the real stack: ostrel-server against kokoro in a plain script.

    speech_timing.py BASE_URL RUNS PYTHON   (PYTHON: the environment's, HF_HOME set)

Starts this file again under PYTHON as the plain side ("plain" as its only
argument): it builds KModel and KPipeline once, then times what it is asked on
its standard input. The two sides take turns, round after round, so that a
machine whose speed drifts slows both alike. Prints two pairs of medians in
seconds: "paragraph OSTREL PLAIN" (a 5-sentence paragraph as one WAV from
/generate, or through KPipeline) and "first OSTREL PLAIN" (the first audio of a
20-sentence text streamed from /v1/audio/speech, or the first sentence alone
through KPipeline: the bare first segment). One untimed round comes first.
"""
import json
import statistics
import subprocess
import sys
import time
import urllib.request

VOICE = "af_heart"
PARAGRAPH = (
    "The lighthouse stood at the end of a long stone pier. Every evening the keeper climbed "
    "its narrow stairs to light the lamp. Ships far out at sea watched for its steady beam. "
    "On stormy nights the waves broke high against the rocks below. By morning the sea was "
    "calm again, and the gulls returned to the harbour.")
SENTENCES = [f"This is sentence number {n}, read aloud from a longer text." for n in range(1, 21)]
TWENTY = " ".join(SENTENCES)


def post(base, path, body):
    return urllib.request.Request(base + path, data=json.dumps(body).encode(),
                                  headers={"Content-Type": "application/json"})


def server_paragraph(base):
    started = time.perf_counter()
    with urllib.request.urlopen(post(base, "/generate", {"text": PARAGRAPH, "voice": VOICE}),
                                timeout=600) as answer:
        answer.read()
    return time.perf_counter() - started


def server_first(base):
    request = post(base, "/v1/audio/speech", {"model": "kokoro", "input": TWENTY, "voice": VOICE,
                                               "response_format": "pcm"})
    started = time.perf_counter()
    with urllib.request.urlopen(request, timeout=600) as answer:
        answer.read1(1)
        first = time.perf_counter() - started
        answer.read()  # the rest, so the next round starts on an idle server
    return first


def plain_side():
    import numpy as np
    from kokoro import KModel, KPipeline
    model = KModel(repo_id="hexgrad/Kokoro-82M").eval()
    pipeline = KPipeline(lang_code="a", repo_id="hexgrad/Kokoro-82M", model=model)
    for line in sys.stdin:
        started = time.perf_counter()
        if line.strip() == "paragraph":
            np.concatenate([audio.numpy() for _, _, audio in pipeline(PARAGRAPH, voice=VOICE)])
        else:
            next(iter(pipeline(SENTENCES[0], voice=VOICE)))
        print(time.perf_counter() - started, flush=True)


def main():
    if sys.argv[1:] == ["plain"]:
        plain_side()
        return
    base, runs, python = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    plain = subprocess.Popen([python, __file__, "plain"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)

    def ask_plain(what):
        plain.stdin.write(what + "\n")
        plain.stdin.flush()
        return float(plain.stdout.readline())

    ostrel_side = {"paragraph": lambda: server_paragraph(base), "first": lambda: server_first(base)}
    for what in ("paragraph", "first"):
        ostrel_side[what](), ask_plain(what)  # warm-up
        ostrel, by_plain = [], []
        for _ in range(runs):
            ostrel.append(ostrel_side[what]())
            by_plain.append(ask_plain(what))
        print(f"{what} {statistics.median(ostrel):.4f} {statistics.median(by_plain):.4f}", flush=True)
    plain.stdin.close()
    plain.wait()


if __name__ == "__main__":
    main()
