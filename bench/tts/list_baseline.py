"""Baseline for the audio library listing: the same listing in plain Python
with os.scandir and json.load. Prints the best of five runs in seconds."""
import json
import os
import sys
import time


def list_clips(directory):
    clips = []
    with os.scandir(directory) as entries:
        for entry in entries:
            name = entry.name
            dot = name.rfind(".")
            if dot <= 0 or name[dot + 1:] != "wav":
                continue
            try:
                info = entry.stat()
                size, created = info.st_size, int(info.st_mtime * 1000)
            except OSError:
                size, created = 0, 0
            metadata = None
            try:
                with open(os.path.join(directory, name[:dot] + ".json"), encoding="utf-8") as f:
                    metadata = json.load(f)
            except (OSError, ValueError):
                pass
            clips.append({"file_path": entry.path, "file_name": name, "created_at": created,
                          "file_size": size, "metadata": metadata})
    clips.sort(key=lambda clip: clip["created_at"], reverse=True)
    return clips


def main():
    directory = sys.argv[1]
    best = None
    for _ in range(5):
        start = time.perf_counter()
        clips = list_clips(directory)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"{best:.6f} {len(clips)}")


main()
