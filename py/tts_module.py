"""Speech module imported by the Ostrel core's embedded interpreter.

The native side calls initialize_pipeline() once and then, with all
arguments positional:
- generate_speech(text, voice, speed), which returns a bytes object holding
  a complete WAV file;
- stream_speech(text, voice, speed), a generator of bytes objects, one per
  result of the pipeline: little-endian float32 mono samples at 24000 Hz;
- phonemize(text, voice), the pair (spoken text, phonemes) of the voice's
  language's G2P, for a preview of what will be spoken.

The voice is a name ("af_bella") or a weighted blend ("af_bella(2)+af_sky(1)",
a weight of 1 when none is given); a blend speaks with the voices' style
vectors mixed by weight, in the language of its first voice, whose pipeline
loads every voice of the blend. Each language (the first letter of a voice's
name) has its own pipeline, built on first use and sharing the one model.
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
# Named on every model and pipeline: without it kokoro warns on each one built.
_REPO_ID = 'hexgrad/Kokoro-82M'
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
        _model = KModel(repo_id=_REPO_ID).to(_device()).eval()
        _pipelines['a'] = KPipeline(lang_code='a', repo_id=_REPO_ID, model=_model)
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
            pipeline = KPipeline(lang_code=lang_code, repo_id=_REPO_ID, model=_model)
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
    # A voice file is the same whichever pipeline reads it, so the speaking
    # pipeline loads them all: no other language's G2P is built for a blend.
    # The mix uses only * + / so that it works on tensors and arrays alike.
    for name, _ in parts:
        _language(name)
    pipeline = _pipeline(_language(parts[0][0]))
    # Normalised before mixing: weights near the float32 limit, each allowed,
    # would overflow the voices' float32 tensors as products or as a sum.
    total = sum(weight for _, weight in parts)
    mixed = None
    for name, weight in parts:
        pack = pipeline.load_voice(name) * (weight / total)
        mixed = pack if mixed is None else mixed + pack
    return pipeline, mixed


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


def phonemize(text, voice="af_heart"):
    """(text after the G2P's own normalisation, phonemes) in the voice's language.

    None of the G2Ps Kokoro uses hands back its normalised text (misaki reads
    numbers and dates while it looks words up), so the text comes back as given.
    """
    parts = _blend_parts(voice)
    pipeline = _pipeline(_language(voice if parts is None else parts[0][0]))
    phonemes, _ = pipeline.g2p(text)
    return text, phonemes or ''


# Model and voice files: taken from the local Hugging Face cache (HF_HOME, set
# by the core inside Ostrel's data directory) without asking the network when
# they are there, and downloaded with progress reports when they are not.
_progress_callback = None


def set_progress_callback(callback):
    """The core's callback(name, bytes_done, bytes_total, bytes_per_second); 0 means unknown."""
    global _progress_callback
    _progress_callback = callback
    return True


def _report(name, done, total, started):
    import time
    callback = _progress_callback
    if callback is None:
        return
    elapsed = time.monotonic() - started
    try:
        callback(name, int(done), int(total), done / elapsed if elapsed > 0.1 else 0.0)
    except Exception:
        pass  # a missed report is no reason to fail a download


def _download_with_progress(download, hub, repo_id, filename, **kwargs):
    import os
    import threading
    import time
    started = time.monotonic()
    total = 0
    try:
        total = hub.get_hf_file_metadata(hub.hf_hub_url(repo_id, filename)).size or 0
    except Exception:
        pass
    cache = getattr(hub.constants, "HF_HUB_CACHE", None) or hub.constants.HUGGINGFACE_HUB_CACHE
    blobs = os.path.join(cache, "models--" + repo_id.replace("/", "--"), "blobs")
    finished = threading.Event()

    def watch():
        # The hub writes into "<blob>.incomplete" until the file is complete.
        while not finished.wait(0.25):
            try:
                done = sum(entry.stat().st_size for entry in os.scandir(blobs)
                           if entry.name.endswith(".incomplete"))
            except OSError:
                continue
            _report(filename, done, total, started)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        path = download(repo_id=repo_id, filename=filename, **kwargs)
    finally:
        finished.set()
        watcher.join()
    size = os.path.getsize(path)
    _report(filename, size, size, started)
    return path


def _local_first_downloads():
    import sys
    try:
        import huggingface_hub as hub
    except ImportError:
        return
    download = hub.hf_hub_download

    def local_first(repo_id, filename, **kwargs):
        cached = hub.try_to_load_from_cache(repo_id, filename)
        if isinstance(cached, str):
            return cached
        return _download_with_progress(download, hub, repo_id, filename, **kwargs)

    # kokoro fetches its config, weights and voices through these names.
    for name in ("kokoro.model", "kokoro.pipeline"):
        module = sys.modules.get(name)
        if module is not None and hasattr(module, "hf_hub_download"):
            module.hf_hub_download = local_first


_local_first_downloads()
