# A POP3 server that sends far more than any mailbox holds, for the benchmark's memory figures.
# usage: hostile_server.py PORT CASE
#   huge-count        STAT 2,000,000,000; every TOP a distinct message with a 20 KB header
#   folded-subjects   150 messages, each with a 1 MB subject folded into short lines
#   long-body         1 message whose TOP reply ignores the line count: 1,000,000 body lines
#   huge-header       1 message with a 10 MB header
#   encoded-flood     150 messages whose subjects are 900 KB of tiny RFC 2047 words and fragments
# Any USER and PASS are accepted. The first connection counts 0 messages (so that the client
# learns an empty mailbox and then announces what follows). Prints "ready" once it listens.
import socket, sys, threading

port, case = int(sys.argv[1]), sys.argv[2]
COUNTS = {"huge-count": 2000000000, "folded-subjects": 150, "long-body": 1, "huge-header": 1, "encoded-flood": 150}
connections = 0
lock = threading.Lock()


def folded(prefix, word, size, per_line):
    parts, n, total = [prefix], 0, len(prefix)
    while total < size:
        piece = (b"\r\n " if n % per_line == per_line - 1 else b" ") + word
        parts.append(piece)
        total += len(piece)
        n += 1
    return b"".join(parts) + b"\r\n"


FOLDED = folded(b"Subject: start", b"s" * 70, 1000000, 1)
FLOOD = folded(b"Subject:", b"=?UTF-8?Q?a?==?X?B?=?=", 900000, 8)
PAD = b"X-Pad: " + b"p" * 20000 + b"\r\n"


def top_reply(n):
    """Yields the pieces of the TOP reply for message n."""
    yield b"+OK\r\n"
    m = str(n).encode()
    if case == "huge-count":
        yield b"From: m" + m + b"@x\r\nSubject: message " + m + b"\r\nMessage-ID: <" + m + b"@x>\r\n" + PAD + b"\r\nbody\r\n"
    elif case == "folded-subjects":
        yield b"From: f" + m + b"@x\r\n" + FOLDED + b"\r\nbody\r\n"
    elif case == "encoded-flood":
        yield b"From: =?UTF-8?B?" + b"Q" * 100000 + b"?= <f" + m + b"@x>\r\n" + FLOOD + b"\r\nbody\r\n"
    elif case == "long-body":
        yield b"From: a@x\r\nSubject: long\r\n\r\n"
        line = b"body line\r\n" * 6000
        for _ in range(1000000 // 6000 + 1):
            yield line
    elif case == "huge-header":
        line = (b"X-Junk: " + b"j" * 54 + b"\r\n") * 1024
        for _ in range(10 * 1024 * 1024 // len(line)):
            yield line
        yield b"\r\nbody\r\n"
    yield b".\r\n"


def serve(conn):
    global connections
    with lock:
        connections += 1
        count = 0 if connections == 1 else COUNTS[case]
    f = conn.makefile("rb")
    try:
        conn.sendall(b"+OK hostile POP3\r\n")
        for raw in f:
            words = raw.strip().split(b" ")
            verb = words[0].upper()
            if verb in (b"USER", b"PASS"):
                conn.sendall(b"+OK\r\n")
            elif verb == b"STAT":
                conn.sendall(b"+OK %d 999\r\n" % count)
            elif verb == b"TOP" and len(words) > 1:
                pending = b""
                for piece in top_reply(int(words[1])):
                    pending += piece
                    if len(pending) >= 65536:
                        conn.sendall(pending)
                        pending = b""
                conn.sendall(pending)
            else:
                conn.sendall(b"-ERR unknown\r\n")
    except OSError:
        pass
    finally:
        conn.close()


server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(16)
print("ready", flush=True)
while True:
    c, _ = server.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=serve, args=(c,), daemon=True).start()
