# The reference walk: a minimal poplib client that logs in, counts and reads the top 20 lines
# of every message, newest first. Prints "<messages> <seconds> <peak RSS growth KiB> <peak RSS KiB>
# <CPU seconds>".
# usage: reference_walk.py HOST PORT plain|tls CAFILE ACCOUNTS-FILE LINE
import poplib, ssl, sys, time

host, port, mode, ca, accounts, line = sys.argv[1:7]
user, password = open(accounts, encoding="utf-8").read().splitlines()[int(line) - 1].split(":", 1)


def peak_kib():
    """The peak resident set of this process (since its start, not its parent's)."""
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])


context = ssl.create_default_context(cafile=ca or None)
rss0 = peak_kib()
cpu0 = time.process_time()
start = time.perf_counter()
if mode == "tls":
    p = poplib.POP3_SSL(host, int(port), context=context)
else:
    p = poplib.POP3(host, int(port))
p.user(user)
p.pass_(password)
count, _ = p.stat()
for n in range(count, 0, -1):
    p.top(n, 20)
seconds = time.perf_counter() - start
cpu = time.process_time() - cpu0
p.sock.close()
rss1 = peak_kib()
print(count, seconds, rss1 - rss0, rss1, cpu)
