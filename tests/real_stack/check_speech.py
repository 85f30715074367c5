"""Checks a running ostrel-server that speaks with the real speech stack.

    check_speech.py BASE_URL (all | japanese-broken)

"all": every language letter through /generate and /v1/audio/speech, a blend
across languages, and a streamed answer whose audio arrives in pieces.
"japanese-broken": Japanese's dictionary is hidden from this server; its
voices fail with a message that names the language, while English still speaks.

The model has random weights, so the audio is noise of the right shape: the
checks are on lengths, formats and errors, never on what it sounds like.
Prints one line per check and "N passed, N failed" at the end.
"""
import io
import json
import sys
import time
import urllib.error
import urllib.request
import wave

SAMPLE_RATE = 24000
# A voice of every language letter and a sentence in that language.
LANGUAGES = [
    ("af_heart", "The quick brown fox jumps over the lazy dog."),
    ("bf_emma", "The weather in London is rather grey today."),
    ("ef_dora", "El perro come pan en la cocina."),
    ("ff_siwis", "Le chat dort sur le canapé du salon."),
    ("hf_alpha", "मेरा नाम राम है और मैं दिल्ली में रहता हूँ।"),
    ("if_sara", "Il gatto dorme sul divano del salotto."),
    ("jf_alpha", "今日はとても良い天気ですね。"),
    ("pf_dora", "O gato dorme no sofá da sala."),
    ("zf_xiaobei", "今天天气很好，我们去公园散步吧。"),
]

results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(f"{'ok' if condition else 'FAILED'}: {name}" + (f" ({detail})" if detail else ""),
          flush=True)


def post(base, path, body, timeout=300):
    request = urllib.request.Request(base + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def wav_seconds(data):
    """The length of a 16-bit mono WAV at 24 kHz by the bytes it holds: a
    streamed one gives no sizes in its header."""
    try:
        with wave.open(io.BytesIO(data)) as clip:
            if (clip.getframerate(), clip.getnchannels(), clip.getsampwidth()) != (SAMPLE_RATE, 1, 2):
                return -1.0
    except (wave.Error, EOFError):
        return -1.0
    start = data.find(b"data")
    return (len(data) - start - 8) / 2 / SAMPLE_RATE if start >= 0 else -1.0


def plausible(seconds, text):
    # Speech runs at very roughly 5 to 25 characters a second.
    return len(text) / 25 <= seconds <= max(len(text) / 3, 6)


def speak_every_language(base):
    for voice, text in LANGUAGES:
        status, _, body = post(base, "/generate", {"text": text, "voice": voice, "speed": 1.0})
        seconds = wav_seconds(body) if status == 200 else -1
        check(f"/generate {voice}", status == 200 and plausible(seconds, text),
              f"status {status}, {seconds:.2f} s" if status == 200 else body[:300])
        status, headers, body = post(base, "/v1/audio/speech", {
            "model": "kokoro", "input": text, "voice": voice, "response_format": "wav"})
        seconds = wav_seconds(body) if status == 200 else -1
        check(f"/v1/audio/speech {voice}", status == 200 and plausible(seconds, text),
              f"status {status}, {seconds:.2f} s" if status == 200 else body[:300])


def speak_a_blend(base):
    text = "Two voices, one sentence."
    status, _, body = post(base, "/v1/audio/speech", {
        "model": "kokoro", "input": text, "voice": "af_bella(2)+ff_siwis+jf_alpha",
        "response_format": "wav"})
    seconds = wav_seconds(body) if status == 200 else -1
    check("a blend across three languages", status == 200 and plausible(seconds, text),
          f"status {status}, {seconds:.2f} s" if status == 200 else body[:300])


def stream(base):
    text = " ".join(f"This is sentence number {n} of a streamed answer." for n in range(1, 7))
    request = urllib.request.Request(
        base + "/v1/audio/speech",
        data=json.dumps({"model": "kokoro", "input": text, "voice": "am_michael",
                         "response_format": "pcm"}).encode(),
        headers={"Content-Type": "application/json"})
    pieces = []
    started = time.monotonic()
    first = None
    with urllib.request.urlopen(request, timeout=600) as answer:
        chunked = answer.headers.get("Transfer-Encoding", "").lower() == "chunked"
        while True:
            piece = answer.read1(1 << 16)
            if not piece:
                break
            if first is None:
                first = time.monotonic() - started
            pieces.append(piece)
    total = time.monotonic() - started
    audio = b"".join(pieces)
    seconds = len(audio) / 2 / SAMPLE_RATE
    check("streamed PCM is chunked and of plausible length",
          chunked and len(audio) % 2 == 0 and plausible(seconds, text),
          f"{len(pieces)} pieces, {seconds:.2f} s of audio")
    # The first audio comes while later segments are still being made.
    check("streamed audio starts before the answer ends", first is not None and first < total,
          f"first after {first:.2f} s of {total:.2f} s" if first is not None else "no audio")


def japanese_broken(base):
    status, _, body = post(base, "/generate", {"text": "こんにちは。", "voice": "jf_alpha"})
    message = body.decode("utf-8", "replace")
    check("a Japanese voice fails and names its language",
          status >= 500 and "Japanese voices are unavailable" in message,
          f"status {status}: {message[:300]}")
    text = "English still speaks."
    status, _, body = post(base, "/generate", {"text": text, "voice": "af_heart"})
    seconds = wav_seconds(body) if status == 200 else -1
    check("English speaks beside it", status == 200 and plausible(seconds, text),
          f"status {status}, {seconds:.2f} s" if status == 200 else body[:300])


def main():
    base, mode = sys.argv[1], sys.argv[2]
    if mode == "all":
        speak_every_language(base)
        speak_a_blend(base)
        stream(base)
    else:
        japanese_broken(base)
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
