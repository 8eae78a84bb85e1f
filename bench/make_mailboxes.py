# Makes the benchmark's mailboxes on the test Dovecot: users appended to its users file, and
# maildirs under its home folder written directly (files in cur/, owned by nobody:nogroup).
#   make_mailboxes.py USERS-FILE HOME OUT-DIR STEADY-USERS STEADY-MESSAGES M1 [M2 ...]
# Writes OUT-DIR/steady.accounts (one "user:password" line per steady user) and, per size M,
# OUT-DIR/first-M.accounts: two users whose mailboxes hold the same M messages (the program's
# and the reference client's).
import grp, os, pwd, secrets, sys

users_file, home, out = sys.argv[1:4]
steady_users, steady_messages = int(sys.argv[4]), int(sys.argv[5])
sizes = [int(m) for m in sys.argv[6:]]
uid, gid = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
BASE = 1765900000
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut "
         "labore et dolore magna aliqua ut enim ad minim veniam quis nostrud exercitation").split()


def message(box, n):
    """A plain message of about 2.5 KB: a dozen header lines and 40 body lines."""
    w = lambda k, count: " ".join(WORDS[(k + j) % len(WORDS)] for j in range(count))
    head = [
        f"Return-Path: <sender{n % 97}@example.org>",
        f"Received: from mx{n % 7}.example.org (mx{n % 7}.example.org [192.0.2.{n % 250 + 1}])",
        f"\tby mail.example.net with ESMTPS id {n:08x}; Wed, 17 Dec 2026 10:{n % 60:02d}:00 +0100",
        f"From: \"Sender {n % 97}\" <sender{n % 97}@example.org>",
        "To: someone@example.net",
        f"Subject: Report {n} on {w(n, 4)}",
        f"Date: Wed, 17 Dec 2026 10:{n % 60:02d}:{n % 60:02d} +0100",
        f"Message-ID: <{box}.{n}.bench@example.org>",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: 8bit",
    ]
    body = [w(n + k, 10) for k in range(40)]
    return ("\n".join(head) + "\n\n" + "\n".join(body) + "\n").encode()


def make_user(name, messages, box_id):
    password = "pw-" + secrets.token_hex(8)
    maildir = os.path.join(home, name, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for n in range(1, messages + 1):
        text = message(box_id, n)
        vsize = len(text) + text.count(b"\n")   # the size with CR LF line ends, as POP3 counts it
        path = os.path.join(maildir, "cur", f"{BASE + n}.M{n:06d}P1.bench,S={len(text)},W={vsize}:2,S")
        with open(path, "wb") as f:
            f.write(text)
        os.chown(path, uid, gid)
    for p in (os.path.join(home, name), maildir, *(os.path.join(maildir, s) for s in ("cur", "new", "tmp"))):
        os.chown(p, uid, gid)
    return name, password


lines = []
steady = [make_user(f"bs{i:04d}", steady_messages, f"s{i}") for i in range(steady_users)]
lines += steady
with open(os.path.join(out, "steady.accounts"), "w") as f:
    f.writelines(f"{u}:{p}\n" for u, p in steady)
for m in sizes:
    # The same messages in both mailboxes.
    pair = [make_user(f"bf{m}{side}", m, f"f{m}") for side in ("a", "b")]
    lines += pair
    with open(os.path.join(out, f"first-{m}.accounts"), "w") as f:
        f.writelines(f"{u}:{p}\n" for u, p in pair)
with open(users_file, "a") as f:
    f.writelines(f"{u}:{{PLAIN}}{p}\n" for u, p in lines)
