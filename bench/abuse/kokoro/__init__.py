"""Fast stand-in for kokoro's KModel and KPipeline (abuse benchmark only): a short tone per
segment, at once, so that the server's own limits are what the soak measures."""
import re

import numpy as np

SAMPLE_RATE = 24000
_VOICE = re.compile(r"^[ab][fm]_[a-z]+$")
_TONE = (0.1 * np.sin(np.arange(SAMPLE_RATE // 5) * 2 * np.pi * 440 / SAMPLE_RATE)).astype(np.float32)


class KModel:
    def __init__(self, repo_id=None, **_ignored):
        self.repo_id = repo_id

    def to(self, _device):
        return self

    def eval(self):
        return self


class KPipeline:
    def __init__(self, lang_code="a", model=True, **_ignored):
        self.lang_code = lang_code
        self.model = model

    def load_voice(self, voice):
        return np.full(256, float(sum(map(ord, voice))), dtype=np.float32)

    def __call__(self, text, voice=None, speed=1, split_pattern=r"\n+"):
        if isinstance(voice, str) and not _VOICE.match(voice):
            raise ValueError(f"Unknown voice: {voice!r}")
        segments = re.split(split_pattern, text.strip()) if split_pattern else [text]
        for segment in segments:
            if segment.strip():
                yield segment, segment, _TONE
