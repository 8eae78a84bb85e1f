# The fair floors: the same walk as the program's first session, written as a well-made pipelined
# client in a few lines of Python on a raw socket. It logs in, counts, asks CAPA and, when the
# server lists PIPELINING, keeps DEPTH "TOP n 20" commands on the line (newest first), sending
# the commands that the replies of one receive call for in one write; without PIPELINING one
# command at a time. With DEPTH "all" every TOP of the walk leaves in one write right after CAPA
# and the replies are read as they come (the socket is then non-blocking, TLS runs through
# memory buffers, so the commands go out as fast as the socket takes them while replies are
# read): what the link and the server allow. It does no decoding and keeps nothing. Prints
# "<messages> <seconds> <peak RSS growth KiB> <peak RSS KiB> <CPU seconds>", timed like the
# reference walk.
# usage: floor_walk.py HOST PORT plain|tls CAFILE ACCOUNTS-FILE LINE [DEPTH|all]
import collections, select, socket, ssl, sys, time

host, port, mode, ca, accounts, line = sys.argv[1:7]
depth_arg = sys.argv[7] if len(sys.argv) > 7 else "8"
all_at_once = depth_arg == "all"
depth = 0 if all_at_once else int(depth_arg)
user, password = open(accounts, encoding="utf-8").read().splitlines()[int(line) - 1].split(":", 1)


def peak_kib():
    for l in open("/proc/self/status"):
        if l.startswith("VmHWM:"):
            return int(l.split()[1])


class Conn:
    """A blocking connection: each receive waits for bytes."""

    def __init__(self, sock):
        self.sock, self.buf, self.pos = sock, bytearray(), 0

    def take(self):
        """Bytes received, waiting for some: b"" never (a closed connection raises)."""
        data = self.sock.recv(262144)
        if not data:
            raise ConnectionError("closed")
        return data

    def send(self, data):
        self.sock.sendall(data)

    def fill(self):
        if self.pos:
            del self.buf[:self.pos]
            self.pos = 0
        self.buf += self.take()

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
        self.send(line + b"\r\n")
        return self.wait(multi)


class Link(Conn):
    """A non-blocking connection (TLS through memory buffers): what is sent leaves as the socket
    takes it, and every wait for bytes writes what is still pending, so a write of any size
    never stops the reading of replies."""

    def __init__(self, raw, context):
        super().__init__(raw)
        raw.setblocking(False)
        self.out = bytearray()   # bytes for the socket, not yet taken
        self.tls = None
        if context is not None:
            self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
            self.tls = context.wrap_bio(self.incoming, self.outgoing, server_hostname=host)
            while True:
                try:
                    self.tls.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    self.out += self.outgoing.read()
                    self.incoming.write(self.raw_take())
            self.out += self.outgoing.read()
            self.push()

    def push(self):
        if self.out:
            try:
                del self.out[:self.sock.send(self.out)]
            except BlockingIOError:
                pass

    def raw_take(self):
        while True:
            self.push()
            readable, _, _ = select.select([self.sock], [self.sock] if self.out else [], [])
            if readable:
                try:
                    data = self.sock.recv(262144)
                except BlockingIOError:
                    continue
                if not data:
                    raise ConnectionError("closed")
                return data

    def take(self):
        if self.tls is None:
            return self.raw_take()
        got = bytearray()
        while not got:
            self.incoming.write(self.raw_take())
            while True:
                try:
                    chunk = self.tls.read(262144)
                except ssl.SSLWantReadError:
                    break
                if not chunk:
                    raise ConnectionError("closed")
                got += chunk
            self.out += self.outgoing.read()
        return got

    def send(self, data):
        if self.tls is not None:
            self.tls.write(data)
            data = self.outgoing.read()
        self.out += data
        self.push()


context = ssl.create_default_context(cafile=ca or None) if mode == "tls" else None
rss0 = peak_kib()
cpu0 = time.process_time()
start = time.perf_counter()
raw = socket.create_connection((host, int(port)))
raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
if all_at_once:
    c = Link(raw, context)
else:
    c = Conn(context.wrap_socket(raw, server_hostname=host) if context else raw)
c.wait()
c.command(b"USER " + user.encode())
if not c.command(b"PASS " + password.encode()).startswith(b"+OK"):
    sys.exit("login failed")
count = int(c.command(b"STAT").split()[1])
capa = c.command(b"CAPA", multi=True)
if b"\r\nPIPELINING" not in capa.upper():
    depth, all_at_once = 1, False
done = 0
if all_at_once:
    c.send(b"".join(b"TOP %d 20\r\n" % n for n in range(count, 0, -1)))
    for _ in range(count):
        c.wait(True)
        done += 1
else:
    pending = collections.deque()
    n, out = count, []
    while n >= 1 and len(pending) < depth:
        out.append(b"TOP %d 20\r\n" % n)
        pending.append(n)
        n -= 1
    while pending:
        r = c.reply(True)
        if r is None:
            if out:
                c.send(b"".join(out))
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
