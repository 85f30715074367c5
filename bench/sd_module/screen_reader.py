#!/usr/bin/python3
"""A screen reader's traffic through speech-dispatcher and sd_ostrel, timed
with speech-dispatcher's own Python client (python3-speechd): from speak()
until speech-dispatcher reports the message's BEGIN, which the module sends
with its first audio.
  repeated   the same short message ("File menu") again and again, as menus
             and buttons are read; the first round primes the cache
  interrupt  a long message stopped while the server speaks its next
             segment, then at once a new short message never spoken before
The stand-in's time to speak each interrupting message alone, taken across a
pipe as in first_audio.py, is the baseline of the second.

Usage: screen_reader.py SPEECHD_SOCKET VENV_PYTHON ROUNDS
Prints "repeated MS", "interrupt MS" and "segment MS", medians in milliseconds.
"""
import statistics
import subprocess
import sys
import threading
import time

import speechd

from first_audio import SEGMENT_TIMER  # the stand-in speaking one segment per line

SETTLE_SECONDS = 0.3
LONG = " ".join(f"Sentence number {n} of a long message that the reader interrupts." for n in range(1, 21))


class Message:
    """One message's BEGIN time and its end."""

    def __init__(self, client, text):
        self.begun = threading.Event()
        self.ended = threading.Event()
        self.begin_at = None
        self.start = time.perf_counter()
        client.speak(text, callback=self.event,
                     event_types=(speechd.CallbackType.BEGIN, speechd.CallbackType.END,
                                  speechd.CallbackType.CANCEL))

    def event(self, kind, *args, **kwargs):
        if kind == speechd.CallbackType.BEGIN:
            self.begin_at = time.perf_counter()
            self.begun.set()
        else:
            self.ended.set()

    def first_audio_ms(self):
        if not self.begun.wait(30):
            raise SystemExit("no BEGIN from speech-dispatcher")
        return (self.begin_at - self.start) * 1000

    def wait(self):
        self.ended.wait(60)


def main():
    socket_path, venv_python, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    client = speechd.SSIPClient("ostrel-bench", socket_path=socket_path)
    client.set_output_module("ostrel")
    client.set_language("en")
    client.set_synthesis_voice("af_heart")
    client.set_rate(0)
    timer = subprocess.Popen([venv_python, "-c", SEGMENT_TIMER], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)

    repeated = []
    for n in range(rounds + 1):
        message = Message(client, "File menu")
        got = message.first_audio_ms()
        message.wait()
        if n > 0:
            repeated.append(got)
        time.sleep(0.05)

    interrupt, segment = [], []
    for n in range(rounds):
        time.sleep(SETTLE_SECONDS)
        text = f"Round {n} opens the next menu."
        long = Message(client, LONG)
        long.first_audio_ms()
        time.sleep(0.05)  # the server is speaking the long message's next segment
        client.cancel()
        message = Message(client, text)
        interrupt.append(message.first_audio_ms())
        message.wait()
        time.sleep(SETTLE_SECONDS)
        start = time.perf_counter()
        timer.stdin.write(text + "\n")
        timer.stdin.flush()
        timer.stdout.readline()
        segment.append((time.perf_counter() - start) * 1000)

    client.close()
    timer.stdin.close()
    timer.wait(timeout=10)
    print(f"repeated {statistics.median(repeated):.2f}")
    print(f"interrupt {statistics.median(interrupt):.1f}")
    print(f"segment {statistics.median(segment):.1f}")


if __name__ == "__main__":
    main()
