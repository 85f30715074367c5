"""Holds COUNT idle keep-alive connections to 127.0.0.1:PORT: each makes one
GET "/" and then stays open without a further request. Prints "held COUNT"
once all are open and idle, then waits until its standard input closes."""
import socket
import sys

port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(4096)
    head, body = data.split(b"\r\n\r\n", 1)
    length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n")
                  if line.lower().startswith(b"content-length:"))
    while len(body) < length:
        body += s.recv(4096)
    held.append(s)
print("held", len(held), flush=True)
sys.stdin.read()
