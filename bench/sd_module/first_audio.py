#!/usr/bin/env python3
"""Time from SPEAK to the first 705 audio block of sd_ostrel, against the
stand-in model's time to speak one segment, alternating, in one run.
Both are timed the same way, from this process across a pipe: the text
written to the module (or to the process that runs the stand-in) until its
answer is read here. The stand-in's own time, taken inside its process, is
printed as well.
Each SPEAK finds the server idle: a round stops the speech at its first audio,
while the server's worker is already speaking the next segment, which it
finishes before it takes new work, so the round waits that out first.

Usage: first_audio.py SD_OSTREL SERVER_PORT VENV_PYTHON ROUNDS
Prints "first_audio MS", "segment MS" and "segment_inside MS", the medians in
milliseconds.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

# Longer than the stand-in takes for any sentence of the text.
SETTLE_SECONDS = 0.25
# Each round's first sentence is new, so that it is spoken, not found among
# the short segments the server keeps.
FIRST = "The first sentence of round {} is a short one."
REST = [f"Then sentence number {n} follows, a little longer than the first." for n in range(2, 21)]

# Speaks one segment per input line with the stand-in, as the server's worker does.
SEGMENT_TIMER = r"""
import sys, time
from kokoro import KPipeline
try:
    from kokoro import KModel
    pipeline = KPipeline(lang_code='a', model=KModel())
except ImportError:
    pipeline = KPipeline(lang_code='a')
for line in sys.stdin:
    start = time.perf_counter()
    for _ in pipeline(line.strip(), voice='af_heart', speed=1, split_pattern=None):
        pass
    print((time.perf_counter() - start) * 1000, flush=True)
"""


def reply(stream):
    lines = []
    while True:
        line = stream.readline()
        if not line:
            raise SystemExit("sd_ostrel ended")
        lines.append(line)
        if len(line) < 4 or line[3:4] == b" ":
            return lines


def main():
    module_bin, port, venv_python, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with tempfile.TemporaryDirectory() as work:
        conf = os.path.join(work, "ostrel.conf")
        with open(conf, "w") as out:
            out.write(f"OstrelPort {port}\n")
        module = subprocess.Popen([module_bin, conf], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, XDG_DATA_HOME=work))
        timer = subprocess.Popen([venv_python, "-c", SEGMENT_TIMER], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)

        def send(text):
            module.stdin.write(text.encode())
            module.stdin.flush()

        send("INIT\n")
        reply(module.stdout)
        send("AUDIO\naudio_output_method=server\n.\n")
        reply(module.stdout)
        reply(module.stdout)
        first_audio, segment, segment_inside = [], [], []
        for n in range(rounds):
            first = FIRST.format(n)
            send("SET\nrate=0\nvolume=100\nsynthesis_voice=af_heart\nlanguage=en\n.\n")
            reply(module.stdout)
            reply(module.stdout)
            time.sleep(SETTLE_SECONDS)
            send("SPEAK\n")
            reply(module.stdout)
            start = time.perf_counter()
            send("\n\n".join([first] + REST) + "\n.\n")
            got = None
            while True:
                event = reply(module.stdout)
                code = event[-1][:3]
                if code == b"705" and got is None:
                    got = (time.perf_counter() - start) * 1000
                    send("STOP\n")
                if code in (b"702", b"703"):
                    break
            if got is None:
                raise SystemExit("no audio: " + event[-1].decode(errors="replace"))
            first_audio.append(got)
            time.sleep(SETTLE_SECONDS)
            start = time.perf_counter()
            timer.stdin.write(first + "\n")
            timer.stdin.flush()
            inside = float(timer.stdout.readline())
            segment.append((time.perf_counter() - start) * 1000)
            segment_inside.append(inside)
        send("QUIT\n")
        module.wait(timeout=10)
        timer.stdin.close()
        timer.wait(timeout=10)
    print(f"first_audio {statistics.median(first_audio):.1f}")
    print(f"segment {statistics.median(segment):.1f}")
    print(f"segment_inside {statistics.median(segment_inside):.1f}")


if __name__ == "__main__":
    main()
