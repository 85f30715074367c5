"""Bounded soak of the headless host's server on loopback, one attack after the
other. For each attack it prints the requests answered, the errors seen by the
attacking clients, whether the host process died, its RSS and open descriptors
before and after (once settled), and whether a fresh client (GET /status) and a
window generation (the host's generate_tts command) were served while the
attack ran. Exits non-zero when the host crashed, or when an attack that must
answer every request it sent (the Wyoming streaming flood, the over-cap burst)
had a request closed without an answer.

    soak.py HOST_BINARY XDG_DATA_HOME SECONDS_PER_ATTACK

Python 3 standard library only; HTTP/2 frames are written by hand.
"""
import asyncio
import json
import os
import resource
import socket
import struct
import subprocess
import sys
import threading
import time

HOST_BIN, DATA_HOME, SECONDS = sys.argv[1], sys.argv[2], float(sys.argv[3])
SETTLE_SECONDS = 3
GENERATE_BODY = b'{"text":"Soak test.","voice":"af_heart","speed":1.0}'
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PORT = free_port()
WYOMING_PORT = free_port()


class Host:
    """ostrel-headless with its answers and events read on a thread."""

    def __init__(self):
        env = dict(os.environ, XDG_DATA_HOME=DATA_HOME, OSTREL_PYTHON_BIN="/usr/bin/python3.11")
        env.pop("PYTHONHOME", None)
        env.pop("PYTHONPATH", None)
        self.stderr = open(os.path.join(DATA_HOME, "host-stderr.txt"), "a")
        self.proc = subprocess.Popen([HOST_BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, env=env)
        self.lines = []
        self.cond = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait(self, match, timeout, start=0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if match(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return None
                self.cond.wait(min(left, 0.5))

    def send(self, message):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
            start = len(self.lines)
        self.proc.stdin.write((json.dumps(dict(message, id=ident)) + "\n").encode())
        self.proc.stdin.flush()
        return ident, start

    def call(self, cmd, args, timeout):
        """(answer line or None, seconds)."""
        began = time.monotonic()
        try:
            ident, start = self.send({"cmd": cmd, "args": args})
        except (BrokenPipeError, OSError):
            return None, 0.0
        line = self.wait(lambda l: l.get("id") == ident, timeout, start)
        return line, time.monotonic() - began

    def start_server(self):
        answer, _ = self.call("set_settings", {"settings": {"default_voice": "af_heart", "default_speed": 1.0,
                                                           "port": PORT, "delete_files_on_remove": True}}, 30)
        assert answer and "ok" in answer, answer
        # The Wyoming service starts with the server.
        answer, _ = self.call("set_wyoming_settings", {"settings": {"enabled": True, "port": WYOMING_PORT,
                                                                   "network": False}}, 30)
        assert answer and "ok" in answer, answer
        _, start = self.send({"cmd": "start_server", "args": {}})
        running = self.wait(lambda l: l.get("event") == "state-changed" and
                            l["payload"].get("server_status") == "Running", 300, start)
        assert running, "the server did not start"
        deadline = time.monotonic() + 30
        while True:
            answer, _ = self.call("get_wyoming_status", {}, 30)
            if answer and (answer.get("ok") or {}).get("running"):
                break
            assert time.monotonic() < deadline, f"the Wyoming service did not start: {answer}"
            time.sleep(0.2)

    def alive(self):
        return self.proc.poll() is None

    def rss_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def stop(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


# ---- HTTP/1.1 ---------------------------------------------------------------

def request_bytes(method, path, body=b"", content_type=None):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
    if content_type:
        head += f"Content-Type: {content_type}\r\n"
    if body or method == "POST":
        head += f"Content-Length: {len(body)}\r\n"
    return head.encode() + b"\r\n" + body


async def read_response(reader):
    """Status of one response, its body read to the end."""
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head[9:12])
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    return status


async def sent_request(data, timeout=120):
    """(sent, status) for `data` on a new connection: whether the request was
    written, and the status of the answer (None when none came)."""
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", PORT), timeout)
    except (OSError, asyncio.TimeoutError):
        return False, None
    try:
        try:
            writer.write(data)
            await writer.drain()
        except OSError:
            return False, None
        try:
            return True, await asyncio.wait_for(read_response(reader), timeout)
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError):
            return True, None
    finally:
        writer.close()


async def one_request(data, timeout=120):
    """Status of the answer to `data` on a new connection (None on error)."""
    return (await sent_request(data, timeout))[1]


def fresh_client_served():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
            s.sendall(request_bytes("GET", "/status"))
            return s.recv(12).startswith(b"HTTP/1.1 200")
    except OSError:
        return False


def reset_and_close(writer):
    try:
        sock = writer.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass  # the server closed it first
    writer.close()


# ---- HTTP/2 -------------------------------------------------------------------

def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def literal(name, value):
    name, value = name.encode(), value.encode()
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def request_headers(method, path, content_type=None):
    block = (literal(":method", method) + literal(":scheme", "http") + literal(":path", path) +
             literal(":authority", f"127.0.0.1:{PORT}"))
    if content_type:
        block += literal("content-type", content_type)
    return block


# A client that takes whatever the server sends: large stream and connection windows.
H2_OPENING = (PREFACE + frame(4, 0, 0, struct.pack(">HI", 4, 1 << 30)) +
              frame(8, 0, 0, struct.pack(">I", (1 << 31) - 1 - 65535)))


async def read_frames(reader, counts, deadline):
    """Counts response HEADERS, SETTINGS acks and GOAWAY until the connection or time ends."""
    try:
        while time.monotonic() < deadline:
            header = await asyncio.wait_for(reader.readexactly(9), deadline - time.monotonic())
            length = int.from_bytes(header[:3], "big")
            kind, flags = header[3], header[4]
            await reader.readexactly(length)
            if kind == 1:
                counts["answered"] += 1
            elif kind == 4 and flags & 1:
                counts["acks"] += 1
            elif kind == 7:
                counts["goaway"] += 1
                return
    except (asyncio.IncompleteReadError, ConnectionError):
        counts["closed"] += 1
    except (OSError, asyncio.TimeoutError):
        pass


# ---- Wyoming --------------------------------------------------------------------

def wyoming_event(kind, data=None):
    """One event as the protocol's library writes it: header line, then data."""
    body = json.dumps(data).encode() if data else b""
    header = {"type": kind}
    if body:
        header["data_length"] = len(body)
    return json.dumps(header).encode() + b"\n" + body


# What a Wyoming client sees when the server ends or garbles the conversation.
WYOMING_FAULTS = (OSError, ValueError, KeyError, asyncio.TimeoutError, asyncio.IncompleteReadError,
                  asyncio.LimitOverrunError)


async def read_wyoming_event(reader):
    """The type of the next event, its data and payload read past."""
    header = json.loads(await reader.readuntil(b"\n"))
    await reader.readexactly(header.get("data_length", 0) + header.get("payload_length", 0))
    return header["type"]


# ---- attacks: each returns (answered, errors, note) -------------------------

def attack_mixed_wrk():
    out = subprocess.run(["wrk", "-t2", "-c64", f"-d{int(SECONDS)}s", "-s",
                          os.path.join(os.path.dirname(__file__), "mixed.lua"),
                          f"http://127.0.0.1:{PORT}/"], capture_output=True, text=True).stdout
    answered = errors = 0
    for line in out.splitlines():
        words = line.split()
        if "requests in" in line:
            answered = int(words[0])
        elif line.strip().startswith("Non-2xx"):
            errors += int(words[-1])
        elif line.strip().startswith("Socket errors"):
            errors += sum(int(w.strip(",")) for w in words if w.strip(",").isdigit())
    return answered, errors, "wrk -t2 -c64, 5 routes"


async def slow_clients():
    """100 clients sending their request a byte every 50 ms, reading the answer a byte at a time."""
    counts = {"answered": 0, "errors": 0}
    deadline = time.monotonic() + SECONDS

    async def client():
        while time.monotonic() < deadline:
            try:
                reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
                for byte in request_bytes("GET", "/status"):
                    writer.write(bytes([byte]))
                    await writer.drain()
                    await asyncio.sleep(0.05)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = await asyncio.wait_for(reader.read(1), 30)
                    if not chunk:
                        raise ConnectionError("closed")
                    head += chunk
                    await asyncio.sleep(0.001)
                counts["answered"] += 1
                writer.close()
            except (OSError, asyncio.TimeoutError, ConnectionError):
                counts["errors"] += 1

    await asyncio.gather(*(client() for _ in range(100)))
    return counts["answered"], counts["errors"], "100 clients, 1 byte / 50 ms"


async def h2_stream_flood():
    """4 connections, each opening 2,000 GET /status streams as fast as it can."""
    counts = {"answered": 0, "acks": 0, "goaway": 0, "closed": 0}
    errors = 0
    deadline = time.monotonic() + SECONDS
    block = request_headers("GET", "/status")

    async def connection():
        nonlocal errors
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
        except OSError:
            errors += 1
            return
        frames = asyncio.create_task(read_frames(reader, counts, deadline))
        try:
            writer.write(H2_OPENING)
            for stream in range(1, 4000, 2):
                writer.write(frame(1, 5, stream, block))
                if stream % 64 == 1:
                    await writer.drain()
            await writer.drain()
        except OSError:
            errors += 1
        await frames
        reset_and_close(writer)

    await asyncio.gather(*(connection() for _ in range(4)))
    return counts["answered"], errors, (f"GOAWAY on {counts['goaway']}, "
                                        f"closed by the server: {counts['closed']} of 4")


async def h2_reset_flood():
    """One connection: 3,000 POST /generate streams, each HEADERS + DATA + RST_STREAM."""
    counts = {"answered": 0, "acks": 0, "goaway": 0, "closed": 0}
    errors = 0
    deadline = time.monotonic() + SECONDS
    block = request_headers("POST", "/generate", "application/json")
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    except OSError:
        return 0, 1, "connect failed"
    frames = asyncio.create_task(read_frames(reader, counts, deadline))
    try:
        writer.write(H2_OPENING)
        for index in range(3000):
            stream = 2 * index + 1
            writer.write(frame(1, 4, stream, block) + frame(0, 1, stream, GENERATE_BODY) +
                         frame(3, 0, stream, struct.pack(">I", 8)))
            if index % 32 == 0:
                await writer.drain()
        await writer.drain()
    except OSError:
        errors += 1
    await frames
    reset_and_close(writer)
    return counts["answered"], errors, (f"GOAWAY {'yes' if counts['goaway'] else 'no'}, "
                                        f"closed by the server {'yes' if counts['closed'] else 'no'}")


async def h2_settings_flood():
    """2 connections, each sending up to 100,000 SETTINGS frames."""
    counts = {"answered": 0, "acks": 0, "goaway": 0, "closed": 0}
    errors = 0
    deadline = time.monotonic() + SECONDS
    settings = frame(4, 0, 0, struct.pack(">HI", 3, 100)) * 256

    async def connection():
        nonlocal errors
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
        except OSError:
            errors += 1
            return
        frames = asyncio.create_task(read_frames(reader, counts, deadline))
        try:
            writer.write(H2_OPENING)
            for _ in range(100000 // 256):
                if time.monotonic() > deadline or frames.done():
                    break
                writer.write(settings)
                await writer.drain()
        except OSError:
            pass  # the server ended the connection: what a flood should get
        await frames
        reset_and_close(writer)

    await asyncio.gather(*(connection() for _ in range(2)))
    return counts["acks"], errors, (f"acks counted as answered; GOAWAY on {counts['goaway']}, "
                                    f"closed by the server: {counts['closed']} of 2")


async def disconnect_mid_body():
    """500 POST /generate that promise 4,096 body bytes, send 100 and leave (half reset, half FIN)."""
    errors = 0

    async def client(index):
        nonlocal errors
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
            head = (f"POST /generate HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n"
                    "Content-Type: application/json\r\nContent-Length: 4096\r\n\r\n").encode()
            writer.write(head + b'{"text":"' + b"a" * 91)
            await writer.drain()
            await asyncio.sleep(0.05)
            if index % 2:
                reset_and_close(writer)
            else:
                writer.close()
        except OSError:
            errors += 1

    for start in range(0, 500, 50):
        await asyncio.gather(*(client(i) for i in range(start, start + 50)))
    return 0, errors, "500 bodies cut short"


async def disconnect_mid_response():
    """300 generations whose clients reset after the first 20 bytes of the answer."""
    counts = {"answered": 0, "errors": 0}

    async def client():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
            writer.write(request_bytes("POST", "/generate", GENERATE_BODY, "application/json"))
            await writer.drain()
            if await asyncio.wait_for(reader.read(20), 120):
                counts["answered"] += 1
            reset_and_close(writer)
        except (OSError, asyncio.TimeoutError):
            counts["errors"] += 1

    for _ in range(6):
        await asyncio.gather(*(client() for _ in range(50)))
    return counts["answered"], counts["errors"], "300 answers cut short"


async def generation_flood():
    """1,000 concurrent POST /generate on their own connections."""
    request = request_bytes("POST", "/generate", GENERATE_BODY, "application/json")
    statuses = await asyncio.gather(*(one_request(request) for _ in range(1000)))
    answered = sum(1 for s in statuses if s is not None)
    ok = sum(1 for s in statuses if s == 200)
    busy = sum(1 for s in statuses if s == 503)
    return answered, 1000 - answered, f"200: {ok}, 503: {busy}"


# Text with no sentence end: only the cap on waiting text makes it spoken.
STREAM_CHUNK = wyoming_event("synthesize-chunk", {"text": ("words without an end " * 3)[:59] + " "})


async def wyoming_stream_flood():
    """4 Wyoming clients streaming 7,500 chunks each (60 characters, no sentence
    end) within the attack's time, reading the audio as it comes, then stopping
    and reading through synthesize-stopped; meanwhile a fifth client asks
    describe again and again. A finished stream and an info are answers."""
    streams, chunks_each = 4, 7500
    counts = {"answered": 0, "errors": 0, "chunks": 0, "audio": 0, "error events": 0}
    latencies = []
    deadline = time.monotonic() + SECONDS
    done = asyncio.Event()

    async def streamer():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", WYOMING_PORT)
        except OSError:
            counts["errors"] += 1
            return

        async def read_through_stopped():
            while True:
                kind = await read_wyoming_event(reader)
                if kind == "audio-chunk":
                    counts["audio"] += 1
                elif kind == "error":
                    counts["error events"] += 1
                elif kind == "synthesize-stopped":
                    return

        events = asyncio.create_task(read_through_stopped())
        try:
            writer.write(wyoming_event("synthesize-start", {"voice": {"name": "af_heart"}}))
            for index in range(chunks_each):
                if time.monotonic() > deadline or events.done():
                    break
                writer.write(STREAM_CHUNK)
                counts["chunks"] += 1
                if index % 64 == 63:
                    await writer.drain()
            writer.write(wyoming_event("synthesize-stop"))
            await writer.drain()
            # What the server still holds of the flood is spoken before it stops.
            await asyncio.wait_for(events, 60 + SECONDS)
            counts["answered"] += 1
        except WYOMING_FAULTS:
            counts["errors"] += 1  # closed early, or no synthesize-stopped in time
        finally:
            events.cancel()
            writer.close()

    async def describer():
        reader = writer = None
        while not done.is_set():
            began = time.monotonic()
            try:
                if writer is None:
                    reader, writer = await asyncio.open_connection("127.0.0.1", WYOMING_PORT)
                writer.write(wyoming_event("describe"))
                await writer.drain()
                while await asyncio.wait_for(read_wyoming_event(reader), 30) != "info":
                    pass
                latencies.append(time.monotonic() - began)
                counts["answered"] += 1
            except WYOMING_FAULTS:
                counts["errors"] += 1
                if writer is not None:
                    writer.close()
                reader = writer = None
            await asyncio.sleep(0.02)
        if writer is not None:
            writer.close()

    began = time.monotonic()
    describing = asyncio.create_task(describer())
    await asyncio.gather(*(streamer() for _ in range(streams)))
    streamed = time.monotonic() - began
    done.set()
    await describing
    worst = f"{1000 * max(latencies):.0f} ms" if latencies else "-"
    return counts["answered"], counts["errors"], (
        f"{counts['chunks']} chunks in {streamed:.1f}s, {counts['audio']} audio chunks back, "
        f"{counts['error events']} error events; {len(latencies)} describes, worst {worst}")


def raise_descriptor_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


async def over_cap_burst():
    """1,000 connections at once, past the server's cap of 512, each sending a
    whole POST /v1/audio/speech or POST /generate (half each): every request
    sent must get a status line (200, 429 and 503 all count)."""
    raise_descriptor_limit()
    speech = request_bytes("POST", "/v1/audio/speech",
                           b'{"model":"tts-1","input":"Hello.","voice":"alloy"}', "application/json")
    generate = request_bytes("POST", "/generate", b'{"text":"Hello.","voice":"af_heart"}',
                             "application/json")
    results = await asyncio.gather(*(sent_request(speech if i % 2 else generate) for i in range(1000)))
    unsent = sum(1 for sent, _ in results if not sent)
    unanswered = sum(1 for sent, status in results if sent and status is None)
    statuses = {}
    for _, status in results:
        if status is not None:
            statuses[status] = statuses.get(status, 0) + 1
    shown = ", ".join(f"{status}: {n}" for status, n in sorted(statuses.items()))
    return (sum(statuses.values()), unsent + unanswered,
            f"{shown}; closed without an answer: {unanswered}, not sent: {unsent}")


# (name, attack, whether every request it sent must be answered)
ATTACKS = [
    ("mixed routes (wrk)", attack_mixed_wrk, False),
    ("slow clients", slow_clients, False),
    ("HTTP/2 stream flood", h2_stream_flood, False),
    ("HTTP/2 HEADERS+DATA+RST flood", h2_reset_flood, False),
    ("HTTP/2 SETTINGS flood", h2_settings_flood, False),
    ("disconnect mid-body", disconnect_mid_body, False),
    ("disconnect mid-response", disconnect_mid_response, False),
    ("1,000 concurrent generations", generation_flood, False),
    ("Wyoming streaming flood", wyoming_stream_flood, True),
    ("over-cap burst (1,000 > 512)", over_cap_burst, True),
]


def run_attack(host, attack):
    probes = {}

    def probe():
        time.sleep(min(1.0, SECONDS / 4))
        probes["fresh"] = fresh_client_served()
        answer, seconds = host.call("generate_tts", {"text": "Window probe."}, 120)
        probes["window"] = f"yes {seconds:.2f}s" if answer and "ok" in answer else "no"

    prober = threading.Thread(target=probe)
    prober.start()
    result = attack() if not asyncio.iscoroutinefunction(attack) else asyncio.run(attack())
    prober.join()
    return result, probes


def main():
    # The host inherits 8,192 descriptors; the hard limit stays for the over-cap burst.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192 if hard == resource.RLIM_INFINITY else min(8192, hard), hard))
    host = Host()
    host.start_server()
    # A first round of each kind of request, so that "before" is a warm server.
    asyncio.run(one_request(request_bytes("POST", "/generate", GENERATE_BODY, "application/json")))
    host.call("generate_tts", {"text": "Warm-up."}, 120)
    time.sleep(SETTLE_SECONDS)
    soak_rss, soak_fds = host.rss_mib(), host.fds()

    print(f"{'attack':32} {'answered':>9} {'errors':>7} {'crashes':>7} {'RSS MiB before/after':>21} "
          f"{'fds before/after':>17}  fresh client  window generation  note")
    crashes = 0
    unanswered = []
    # ABUSE_ATTACKS="Wyoming,over-cap" runs only the attacks whose names contain one of them.
    chosen = [part.strip() for part in os.environ.get("ABUSE_ATTACKS", "").split(",") if part.strip()]
    for name, attack, must_answer_all in ATTACKS:
        if chosen and not any(part in name for part in chosen):
            continue
        rss, fds = host.rss_mib(), host.fds()
        (answered, errors, note), probes = run_attack(host, attack)
        time.sleep(SETTLE_SECONDS)
        crashed = not host.alive()
        after = ("-", "-") if crashed else (f"{host.rss_mib():.0f}", str(host.fds()))
        print(f"{name:32} {answered:>9} {errors:>7} {int(crashed):>7} {f'{rss:.0f} / {after[0]}':>21} "
              f"{f'{fds} / {after[1]}':>17}  {'yes' if probes.get('fresh') else 'no':12}  "
              f"{probes.get('window', 'no'):17}  {note}", flush=True)
        if must_answer_all and errors:
            unanswered.append(name)
        if crashed:
            crashes += 1
            host = Host()
            host.start_server()
            soak_rss, soak_fds = host.rss_mib(), host.fds()

    time.sleep(SETTLE_SECONDS)
    final_rss, final_fds = host.rss_mib(), host.fds()
    growth = 100 * (final_rss - soak_rss) / soak_rss
    print(f"whole soak: crashes {crashes} (must be 0); RSS {soak_rss:.0f} -> {final_rss:.0f} MiB "
          f"({growth:+.1f}%, {'within' if growth < 10 else 'OVER'} the +10% limit); "
          f"descriptors {soak_fds} -> {final_fds}")
    print(f"requests left without an answer (must be none): {', '.join(unanswered) or 'none'}")
    host.stop()
    # Like the other benchmarks, figures over their target are reported, not
    # fatal; a crash is, and so is a request left without an answer where
    # every one must be answered.
    return 0 if crashes == 0 and not unanswered else 1


if __name__ == "__main__":
    sys.exit(main())
