"""Times speech with the real stack, from a client of ostrel-server or in a plain script.

    speech_timing.py server BASE_URL RUNS   (any Python)
    speech_timing.py plain RUNS             (the environment's Python, HF_HOME set)

Both print two medians in seconds, one per line: "paragraph S" (the whole
5-sentence paragraph as one WAV, or through KPipeline) and "first S" (the first
audio of the 20-sentence text streamed, or the first sentence alone through
KPipeline: the bare first segment). One untimed round comes first.
"""
import json
import statistics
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
    with urllib.request.urlopen(post(base, "/generate", {"text": PARAGRAPH, "voice": VOICE}),
                                timeout=600) as answer:
        answer.read()


def server_first(base):
    request = post(base, "/v1/audio/speech", {"model": "kokoro", "input": TWENTY, "voice": VOICE,
                                               "response_format": "pcm"})
    started = time.perf_counter()
    with urllib.request.urlopen(request, timeout=600) as answer:
        answer.read1(1)
        first = time.perf_counter() - started
        answer.read()  # the rest, so the next round starts on an idle server
    return first


def timed(action):
    started = time.perf_counter()
    action()
    return time.perf_counter() - started


def medians(runs, paragraph, first):
    paragraph(), first()  # warm-up
    return (statistics.median(timed(paragraph) for _ in range(runs)),
            statistics.median(first() for _ in range(runs)))


def main():
    if sys.argv[1] == "server":
        base, runs = sys.argv[2], int(sys.argv[3])
        paragraph, first = medians(runs, lambda: server_paragraph(base),
                                   lambda: server_first(base))
    else:
        runs = int(sys.argv[2])
        import numpy as np
        from kokoro import KModel, KPipeline
        model = KModel(repo_id="hexgrad/Kokoro-82M").eval()
        pipeline = KPipeline(lang_code="a", repo_id="hexgrad/Kokoro-82M", model=model)

        def whole():
            np.concatenate([audio.numpy() for _, _, audio in pipeline(PARAGRAPH, voice=VOICE)])

        def bare_first():
            started = time.perf_counter()
            next(iter(pipeline(SENTENCES[0], voice=VOICE)))
            return time.perf_counter() - started

        paragraph, first = medians(runs, whole, bare_first)
    print(f"paragraph {paragraph:.4f}")
    print(f"first {first:.4f}")


if __name__ == "__main__":
    main()
