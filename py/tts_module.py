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
