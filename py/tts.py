"""Stand-alone speech script: python tts.py <text> <voice> <speed>

Writes the WAV bytes of the spoken text to standard output.
"""
import torch  # noqa: F401  (loaded before kokoro on purpose)
from kokoro import KPipeline
import numpy as np
import soundfile as sf
import io
import sys

# 'a' selects American English.
pipeline = KPipeline(lang_code='a')


def generate_speech(text, voice="af_heart", speed=1.0):
    # One result per run of line breaks; the third element is the audio.
    generator = pipeline(text, voice=voice, speed=speed, split_pattern=r'\n+')
    audio_parts = []
    for _, _, audio in generator:
        audio_parts.append(audio)

    if not audio_parts:
        raise ValueError("No audio was generated")

    samples = np.concatenate(audio_parts)
    buffer = io.BytesIO()
    sf.write(buffer, samples, 24000, format='WAV')
    buffer.seek(0)
    return buffer.read()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print("Usage: python tts.py <text> <voice> <speed>")
        sys.exit(1)

    text = sys.argv[1]
    voice = sys.argv[2]
    speed = float(sys.argv[3])

    try:
        wav_bytes = generate_speech(text, voice, speed)
        sys.stdout.buffer.write(wav_bytes)
        sys.stdout.buffer.flush()
    except Exception as e:
        print(f"Error: {e}", file=sys.stderr)
        sys.exit(1)
