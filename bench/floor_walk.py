# The fair floor: the same walk as the program's first session, written as a well-made pipelined
# client in a few lines of Python on a raw socket. It logs in, counts, asks CAPA and, when the
# server lists PIPELINING, keeps DEPTH "TOP n 20" commands on the line (newest first), sending
# the commands that the replies of one receive call for in one write; without PIPELINING one
# command at a time. It does no decoding and keeps nothing. Prints "<messages> <seconds>
# <peak RSS growth KiB> <peak RSS KiB> <CPU seconds>", timed like the reference walk.
# usage: floor_walk.py HOST PORT plain|tls CAFILE ACCOUNTS-FILE LINE [DEPTH]
import collections, socket, ssl, sys, time

host, port, mode, ca, accounts, line = sys.argv[1:7]
depth = int(sys.argv[7]) if len(sys.argv) > 7 else 8
user, password = open(accounts, encoding="utf-8").read().splitlines()[int(line) - 1].split(":", 1)


def peak_kib():
    for l in open("/proc/self/status"):
        if l.startswith("VmHWM:"):
            return int(l.split()[1])


class Conn:
    def __init__(self, sock):
        self.sock, self.buf, self.pos = sock, bytearray(), 0

    def fill(self):
        if self.pos:
            del self.buf[:self.pos]
            self.pos = 0
        data = self.sock.recv(262144)
        if not data:
            raise ConnectionError("closed")
        self.buf += data

    def reply(self, multi):
        """A complete reply from the buffer, or None when more must be received."""
        eol = self.buf.find(b"\r\n", self.pos)
        if eol < 0:
            return None
        if multi and self.buf.startswith(b"+OK", self.pos):
            end = self.buf.find(b"\r\n.\r\n", eol)
            if end < 0:
                return None
            eol = end + 3
        text = bytes(self.buf[self.pos:eol])
        self.pos = eol + 2
        return text

    def wait(self, multi=False):
        while True:
            r = self.reply(multi)
            if r is not None:
                return r
            self.fill()

    def command(self, line, multi=False):
        self.sock.sendall(line + b"\r\n")
        return self.wait(multi)


context = ssl.create_default_context(cafile=ca or None)
rss0 = peak_kib()
cpu0 = time.process_time()
start = time.perf_counter()
raw = socket.create_connection((host, int(port)))
raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
c = Conn(context.wrap_socket(raw, server_hostname=host) if mode == "tls" else raw)
c.wait()
c.command(b"USER " + user.encode())
if not c.command(b"PASS " + password.encode()).startswith(b"+OK"):
    sys.exit("login failed")
count = int(c.command(b"STAT").split()[1])
capa = c.command(b"CAPA", multi=True)
if b"\r\nPIPELINING" not in capa.upper():
    depth = 1
pending = collections.deque()
n, done, out = count, 0, []
while n >= 1 and len(pending) < depth:
    out.append(b"TOP %d 20\r\n" % n)
    pending.append(n)
    n -= 1
while pending:
    r = c.reply(True)
    if r is None:
        if out:
            c.sock.sendall(b"".join(out))
            out.clear()
        c.fill()
        continue
    pending.popleft()
    done += 1
    if n >= 1:
        out.append(b"TOP %d 20\r\n" % n)
        pending.append(n)
        n -= 1
seconds = time.perf_counter() - start
cpu = time.process_time() - cpu0
c.sock.close()
rss1 = peak_kib()
print(done, seconds, rss1 - rss0, rss1, cpu)
