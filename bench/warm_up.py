# Logs in to each mailbox once and asks for its count, so that the server has indexed it before
# anything is measured. Waits first until the server knows the new users (it rereads its users
# file at most once a second), so no login fails.
#   warm_up.py HOST PORT ACCOUNTS-FILE...
import poplib, sys, time
from concurrent.futures import ThreadPoolExecutor

host, port = sys.argv[1], int(sys.argv[2])
accounts = [l.split(":", 1) for f in sys.argv[3:] for l in open(f, encoding="utf-8").read().splitlines()]
time.sleep(1.2)


def stat(account):
    p = poplib.POP3(host, port)
    p.user(account[0])
    p.pass_(account[1])
    count = p.stat()[0]
    p.sock.close()
    return count


with ThreadPoolExecutor(16) as pool:
    counts = list(pool.map(stat, accounts))
print(f"warm-up: {len(counts)} mailboxes, {sum(counts)} messages", file=sys.stderr)
