"""Speech module imported by the Ostrel core's embedded interpreter.

The native side calls initialize_pipeline() once and then, with all
arguments positional:
- generate_speech(text, voice, speed), which returns a bytes object holding
  a complete WAV file;
- stream_speech(text, voice, speed), a generator of bytes objects, one per
  result of the pipeline: little-endian float32 mono samples at 24000 Hz.

The voice is a name ("af_bella") or a weighted blend ("af_bella(2)+af_sky(1)",
a weight of 1 when none is given); a blend speaks with the voices' style
vectors mixed by weight, in the language of its first voice. Each language
(the first letter of a voice's name) has its own pipeline, built on first use
and sharing the one model.
"""
import torch  # noqa: F401  (loaded before kokoro on purpose)
from kokoro import KModel, KPipeline
import numpy as np
import soundfile as sf
import io
import re

_LANGUAGES = {
    'a': 'American English', 'b': 'British English', 'e': 'Spanish',
    'f': 'French', 'h': 'Hindi', 'i': 'Italian', 'j': 'Japanese',
    'p': 'Brazilian Portuguese', 'z': 'Mandarin Chinese',
}
_VOICE = re.compile(r'^([a-z])[a-z]_[a-z]+$')
_BLEND_PART = re.compile(r'^([a-z][a-z]_[a-z]+)(?:\(([^()]*)\))?$')

_model = None
_pipelines = {}


def _device():
    cuda = getattr(torch, 'cuda', None)
    try:
        return 'cuda' if cuda is not None and cuda.is_available() else 'cpu'
    except Exception:
        return 'cpu'


def initialize_pipeline():
    global _model
    if _model is None:
        print("Initializing Kokoro pipeline...")
        _model = KModel().to(_device()).eval()
        _pipelines['a'] = KPipeline(lang_code='a', model=_model)
        print("Pipeline initialized!")
    return True


def _pipeline(lang_code):
    """The pipeline of one language, built on first use."""
    pipeline = _pipelines.get(lang_code)
    if pipeline is None:
        if _model is None:
            initialize_pipeline()
            return _pipeline(lang_code)
        try:
            pipeline = KPipeline(lang_code=lang_code, model=_model)
        except Exception as error:
            raise RuntimeError(
                f"{_LANGUAGES[lang_code]} voices are unavailable: "
                f"{type(error).__name__}: {error}") from None
        _pipelines[lang_code] = pipeline
    return pipeline


def _language(name):
    match = _VOICE.match(name)
    if match is None or match.group(1) not in _LANGUAGES:
        raise ValueError(f"Unknown voice: {name!r}")
    return match.group(1)


def _blend_parts(voice):
    """[(name, weight)] of a blend; None for a plain voice name."""
    if '+' not in voice and '(' not in voice:
        return None
    parts = []
    for part in voice.split('+'):
        match = _BLEND_PART.match(part.strip())
        if match is None:
            raise ValueError(f"Unknown voice: {voice!r}")
        try:
            weight = float(match.group(2)) if match.group(2) else 1.0
        except ValueError:
            weight = float('nan')
        if not 0 < weight < float('inf'):
            raise ValueError(f"Invalid weight in voice: {voice!r}")
        parts.append((match.group(1), weight))
    return parts


def _voice(voice):
    """The pipeline to speak with and the voice argument it is given."""
    parts = _blend_parts(voice)
    if parts is None:
        return _pipeline(_language(voice)), voice
    # Each pack loads through its own language's pipeline; the mix uses only
    # * + / so that it works on tensors and arrays alike.
    mixed = None
    total = 0.0
    for name, weight in parts:
        pack = _pipeline(_language(name)).load_voice(name) * weight
        mixed = pack if mixed is None else mixed + pack
        total += weight
    return _pipeline(_language(parts[0][0])), mixed / total


def _samples(audio):
    """A tensor or array of samples as a float32 numpy array."""
    for step in ('detach', 'cpu', 'numpy'):
        if hasattr(audio, step):
            audio = getattr(audio, step)()
    return np.asarray(audio, dtype=np.float32).reshape(-1)


def _results(text, voice, speed):
    pipeline, voice_argument = _voice(voice)
    # One result per run of line breaks (and per piece the model can take).
    for _, _, audio in pipeline(text, voice=voice_argument, speed=speed, split_pattern=r'\n+'):
        if audio is not None:
            yield _samples(audio)


def generate_speech(text, voice="af_heart", speed=1.0):
    audio_parts = list(_results(text, voice, speed))

    if not audio_parts:
        raise ValueError("No audio was generated")

    samples = np.concatenate(audio_parts)
    buffer = io.BytesIO()
    sf.write(buffer, samples, 24000, format='WAV')
    buffer.seek(0)
    return buffer.read()


def stream_speech(text, voice="af_heart", speed=1.0):
    for samples in _results(text, voice, speed):
        yield samples.astype('<f4', copy=False).tobytes()
