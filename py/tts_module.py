"""Speech module imported by the Ostrel core's embedded interpreter.

The native side calls initialize_pipeline() once and then
generate_speech(text, voice, speed) with all three arguments positional;
it expects a bytes object holding a complete WAV file.
"""
import torch  # noqa: F401  (loaded before kokoro on purpose)
from kokoro import KPipeline
import numpy as np
import soundfile as sf
import io

_pipeline = None


def initialize_pipeline():
    global _pipeline
    if _pipeline is None:
        print("Initializing Kokoro pipeline...")
        _pipeline = KPipeline(lang_code='a')
        print("Pipeline initialized!")
    return True


def generate_speech(text, voice="af_heart", speed=1.0):
    if _pipeline is None:
        initialize_pipeline()

    # One result per run of line breaks; the third element is the audio.
    generator = _pipeline(text, voice=voice, speed=speed, split_pattern=r'\n+')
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
