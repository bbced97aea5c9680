#!/usr/bin/env python3
"""The attack cases of the host benchmark, against one HTTP server on 127.0.0.1, printed as
key=value lines for bench/report.py.

  host_attacks.py held --port P --name NAME [--idle 500] [--slow 8] [--samples 20]
      Holds IDLE connections that send nothing and SLOW clients that send their request head one
      byte a second, then times SAMPLES normal requests (one every 100 ms, each on a new
      connection). Prints NAME.held_max_ms, NAME.held_median_ms and NAME.held_answered.
  host_attacks.py chunked --port P --name NAME --pids PID[,PID...] [--mb 100]
      Sends a chunked POST of MB megabytes to /feedback_api.php without waiting for the answer,
      then reads it. Prints NAME.chunked_growth_mb (the processes' summed peak resident memory
      during the upload less their resident memory before it) and NAME.chunked_status (the
      answer's status, or 0 when the server closed first).

Every wait is bounded, so a server that stops answering shows as a slow or missing figure."""

import argparse
import resource
import socket
import statistics
import threading
import time

HEAD = b"GET /api.php?action=nav_items HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
REQUEST = b"GET /api.php?action=nav_items HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
SAMPLE_TIMEOUT_S = 10.0


def connect(port, timeout=SAMPLE_TIMEOUT_S):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_status(sock, limit_s):
    """The status of the answer on sock, read until the connection closes; 0 if none came."""
    deadline = time.monotonic() + limit_s
    data = b""
    try:
        while time.monotonic() < deadline:
            sock.settimeout(max(0.01, deadline - time.monotonic()))
            piece = sock.recv(65536)
            if not piece:
                break
            data += piece
    except OSError:
        pass
    return int(data[9:12]) if data.startswith(b"HTTP/1.") and len(data) >= 12 else 0


def timed_request(port):
    start = time.monotonic()
    try:
        with connect(port) as sock:
            sock.sendall(REQUEST)
            status = read_status(sock, SAMPLE_TIMEOUT_S)
    except OSError:
        status = 0
    return (time.monotonic() - start) * 1000.0, status


def held(args):
    idle = [connect(args.port) for _ in range(args.idle)]
    slow = [connect(args.port) for _ in range(args.slow)]
    stop = threading.Event()

    def drip():
        for i in range(len(HEAD)):
            for sock in slow:
                try:
                    sock.sendall(HEAD[i:i + 1])
                except OSError:
                    pass
            if stop.wait(1.0):
                return

    dripper = threading.Thread(target=drip)
    dripper.start()
    time.sleep(1.0)
    samples = []
    for _ in range(args.samples):
        samples.append(timed_request(args.port))
        time.sleep(0.1)
    stop.set()
    dripper.join()
    for sock in idle + slow:
        sock.close()
    times = [ms for ms, _ in samples]
    answered = sum(1 for _, status in samples if status == 200)
    print(f"{args.name}.held_max_ms={max(times):.1f}")
    print(f"{args.name}.held_median_ms={statistics.median(times):.1f}")
    print(f"{args.name}.held_answered={answered}/{len(samples)}")


def memory_kib(pids, field):
    """The sum of one /proc/PID/status field (VmRSS now, VmHWM the peak) over the processes."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    total += int(line.split()[1])
    return total


def reset_peaks(pids):
    """Lets the peak start again from the present, so that earlier load does not hide growth."""
    for pid in pids:
        with open(f"/proc/{pid}/clear_refs", "w") as clear:
            clear.write("5")


def chunked(args):
    pids = [int(p) for p in args.pids.split(",") if p]
    before = memory_kib(pids, "VmRSS")
    reset_peaks(pids)
    chunk = b"a" * 65536
    frame = b"10000\r\n" + chunk + b"\r\n"
    sent = 0
    with connect(args.port, timeout=30.0) as sock:
        try:
            sock.sendall(b"POST /feedback_api.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n")
            while sent < args.mb * 1000 * 1000:
                sock.sendall(frame)
                sent += len(chunk)
            sock.sendall(b"0\r\n\r\n")
        except OSError:
            pass
        status = read_status(sock, 10.0)
    growth_mb = (memory_kib(pids, "VmHWM") - before) * 1024 / 1e6
    print(f"{args.name}.chunked_growth_mb={growth_mb:.2f}")
    print(f"{args.name}.chunked_status={status}")
    print(f"{args.name}.chunked_sent_mb={sent / 1e6:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=("held", "chunked"))
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--idle", type=int, default=500)
    parser.add_argument("--slow", type=int, default=8)
    parser.add_argument("--samples", type=int, default=20)
    parser.add_argument("--pids", default="")
    parser.add_argument("--mb", type=int, default=100)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held(args) if args.case == "held" else chunked(args)


if __name__ == "__main__":
    main()
