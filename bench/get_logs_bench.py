"""Driver of bench/get_logs.sh: builds the log file, runs both readers, prints the figures."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TARGET_RATIO = 3.0
FILE_SIZE = 100 * 1024 * 1024
RUNS = 41


def make_log(path: str) -> int:
    """Writes about FILE_SIZE bytes of varied, valid log lines; returns the line count."""
    levels = ["Info", "Warning", "Error", "Debug"]
    categories = ["System", "Server", "Api"]
    block = []
    for i in range(2000):
        entry = {
            "timestamp": f"2025-03-04 09:{i // 60 % 60:02d}:{i % 60:02d}.{i % 1000:03d}",
            "level": levels[i % 4],
            "category": categories[i % 3],
            "message": f"POST /generate 200 request {i} " + "é✓ text " * (i % 17),
            "details": None if i % 5 else f"{{\"text\":\"sample {i}\",\"voice\":\"af_heart\"}}",
        }
        block.append(json.dumps(entry, ensure_ascii=False, separators=(",", ":")))
    chunk = ("\n".join(block) + "\n").encode()
    lines = 0
    with open(path, "wb") as out:
        written = 0
        while written < FILE_SIZE:
            out.write(chunk)
            written += len(chunk)
            lines += len(block)
    return lines


def median_ms(samples):
    return statistics.median(samples) * 1000


def main() -> int:
    host_binary = sys.argv[1]
    root = tempfile.mkdtemp(prefix="ostrel-bench-")
    try:
        data_dir = os.path.join(root, "com.ostrel.tts")
        log_file = os.path.join(data_dir, "logs", "ostrel.log")
        os.makedirs(os.path.dirname(log_file))
        lines = make_log(log_file)
        print(f"log file: {os.path.getsize(log_file) / 1e6:.0f} MB, {lines} lines")

        env = dict(os.environ, XDG_DATA_HOME=root)
        host = subprocess.Popen([host_binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        reader = host.stdout

        def get_logs(request_id: int) -> bytes:
            host.stdin.write(json.dumps({"id": request_id, "cmd": "get_logs"}).encode() + b"\n")
            host.stdin.flush()
            prefix = f'{{"id":{request_id},'.encode()
            while True:
                line = reader.readline()
                if not line:
                    raise RuntimeError("the host ended early")
                if line.startswith(prefix):
                    return line

        def tail() -> bytes:
            return subprocess.run(["tail", "-n", "1000", log_file], stdout=subprocess.PIPE,
                                  check=True).stdout

        # Both readers must agree on what the last 1000 lines are.
        answer = json.loads(get_logs(0))
        entries = answer["ok"]
        tail_lines = tail().decode().splitlines()
        assert len(entries) == 1000, len(entries)
        assert entries[-1] == json.loads(tail_lines[-1]), "last entries differ"

        host_times, tail_times = [], []
        for run in range(1, RUNS + 1):  # interleaved, so both see the same machine load
            start = time.perf_counter()
            get_logs(run)
            host_times.append(time.perf_counter() - start)
            start = time.perf_counter()
            tail()
            tail_times.append(time.perf_counter() - start)

        host.stdin.close()
        host.wait(timeout=30)

        host_ms, tail_ms = median_ms(host_times), median_ms(tail_times)
        ratio = host_ms / tail_ms
        print(f"get_logs via ostrel-headless: {host_ms:.2f} ms (median of {RUNS})")
        print(f"tail -n 1000 (baseline):      {tail_ms:.2f} ms (median of {RUNS})")
        verdict = "within" if ratio <= TARGET_RATIO else "ABOVE"
        print(f"ratio: {ratio:.2f}x ({verdict} the {TARGET_RATIO:.0f}x target)")
        print(f"BENCH\tget_logs of a 100 MB log vs tail -n 1000\t{host_ms:.2f} ms\t{tail_ms:.2f} ms\t{ratio:.2f}\t<= {TARGET_RATIO:g}")
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
