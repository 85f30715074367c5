"""The pronunciation dictionary on the real speech stack, through the headless
host's commands on the real-stack data directory:

    check_pronunciations.py HEADLESS_BIN DATA_DIR

- a "say" entry and a "phonemes" entry change the phonemes misaki's English
  G2P produces for a text (the preview runs the real G2P), and the G2P still
  reads numbers itself;
- a "phonemes" entry is left out for a language whose G2P takes none;
- an entry spoken by itself and a generation with the dictionary give audio.

Leaves the data directory's dictionary as it found it (none).
Prints one line per check and "N passed, N failed" at the end.
"""
import json
import os
import subprocess
import sys
import tempfile

results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok: " if condition else "FAILED: ") + name + ("" if condition else f" ({detail})"))


class Host:
    def __init__(self, binary, data_dir):
        self.home = tempfile.mkdtemp(prefix="ostrel-pron-")
        os.symlink(data_dir, os.path.join(self.home, "com.ostrel.tts"))
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONHOME", "PYTHONPATH", "VIRTUAL_ENV")}
        env.update(XDG_DATA_HOME=self.home, OSTREL_DEV_TREE="1", HF_HUB_OFFLINE="1")
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=env, text=True)
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd,
                                             "args": args or {}}) + "\n")
        self.process.stdin.flush()
        for line in self.process.stdout:
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{cmd}: {answer['error']}")
                return answer["ok"]
        raise RuntimeError(f"{cmd}: the host ended")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=120)


def main():
    binary, data_dir = sys.argv[1:3]
    host = Host(binary, os.path.abspath(data_dir))
    try:
        host.call("initialize_tts")
        text = "Ostrel and Kokoro read 3,497 words."
        host.call("set_pronunciations", {"entries": []})
        plain = host.call("preview_pronunciation", {"text": text, "voice": "af_heart"})
        alone = host.call("preview_pronunciation", {"text": "Oss trel", "voice": "af_heart"})
        host.call("set_pronunciations", {"entries": [
            {"match": "Ostrel", "say": "Oss trel"},
            {"match": "Kokoro", "phonemes": "kˈOkəɹO", "caseSensitive": True}]})
        got = host.call("get_pronunciations")
        check("the English G2Ps are the ones that take phonemes",
              got["phonemeLanguages"] == ["a", "b"], got)
        applied = host.call("preview_pronunciation", {"text": text, "voice": "af_heart"})
        print(f"   without: {plain['phonemes']}\n   with:    {applied['phonemes']}")
        check("the dictionary's text", applied["dictionaryText"] ==
              "Oss trel and [Kokoro](/kˈOkəɹO/) read 3,497 words.", applied)
        check("the phonemes entry reaches misaki as given", "kˈOkəɹO" in applied["phonemes"]
              and "kˈOkəɹO" not in plain["phonemes"], applied["phonemes"])
        said = alone["phonemes"].split()[:2]
        check("the say entry is read as its own text",
              applied["phonemes"].split()[:2] == said and plain["phonemes"].split()[:2] != said,
              (said, applied["phonemes"]))
        check("misaki still reads the number itself", "θˈWzᵊnd" in applied["phonemes"],
              applied["phonemes"])
        spanish = host.call("preview_pronunciation",
                            {"text": "Kokoro canta.", "voice": "ef_dora"})
        check("no inline phonemes for a language that takes none",
              spanish["dictionaryText"] == "Kokoro canta." and "[" not in spanish["phonemes"],
              spanish)
        wav = host.call("speak_pronunciation", {
            "entry": {"match": "Kokoro", "phonemes": "kˈOkəɹO"}, "voice": "af_heart"})
        check("an entry spoken by itself is a WAV file", bytes(wav[:4]) == b"RIFF", wav[:4])
        path = host.call("generate_tts", {"text": text, "voice": "bf_emma"})
        check("a generation with both entries", os.path.getsize(path) > 44, path)
        for clip_file in (path, os.path.splitext(path)[0] + ".json"):
            if os.path.exists(clip_file):
                os.remove(clip_file)
    finally:
        for name in ("pronunciations.json", "pronunciations.json.lock"):
            try:
                os.remove(os.path.join(data_dir, name))
            except FileNotFoundError:
                pass
        host.close()
    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


sys.exit(main())
