#!/usr/bin/env bash
# set-initial-password.sh ROOT
#   Gives the install tree ROOT an initial supervisor password of its own when
#   its installation.ini has none: a random password, printed here once. A
#   tree that has one is left as it is and nothing is printed.
# set-initial-password.sh --replace ROOT
#   Sets the initial supervisor password of ROOT to one the user chooses, in
#   place of the one it has (also when that one is lost). The password is
#   read from the terminal, asked twice and not shown, or else as the first
#   line of standard input; never from the command line, where other users
#   and the shell's history would see it.
#
# installation.ini holds the password only in protected form
# (PBKDF2-HMAC-SHA-256, 20000 iterations, a fresh random salt); nothing keeps
# the password itself. The file is read only when it is a regular file of at
# most 4 MiB and replaced whole (temporary file, fsync, rename).
set -euo pipefail
usage="usage: set-initial-password.sh [--replace] ROOT"
replace=0
if [ "${1:-}" = --replace ]; then
  replace=1
  shift
fi
[ $# -eq 1 ] && [ -n "$1" ] || { echo "$usage" >&2; exit 2; }
# The program text comes in a variable, so that standard input stays the
# caller's (the password of --replace).
IFS= read -r -d '' program <<'PY' || true
import getpass, hashlib, hmac, os, re, secrets, stat, sys, tempfile

root, replace, script = sys.argv[1], sys.argv[2] == "1", sys.argv[3]
path = os.path.join(root, "installation.ini")
MAX_BYTES = 4 << 20
ITERATIONS = 20000


def fail(text):
    print("set-initial-password.sh: " + text, file=sys.stderr)
    sys.exit(1)


def read_lines():
    # Opened without blocking: a pipe or device in its place is refused at
    # once instead of hanging here.
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except FileNotFoundError:
        return []
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode):
            fail("%s is not a regular file" % path)
        data = f.read(MAX_BYTES + 1)
    if len(data) > MAX_BYTES:
        fail("%s is larger than 4 MiB" % path)
    return data.decode("utf-8", errors="replace").splitlines()


def supervisor_value(lines, key):
    # The value of `key` in section [Supervisor], as the program reads it.
    section = None
    for line in lines:
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            section = s[1:-1].strip()
        elif section == "Supervisor":
            m = re.match(re.escape(key) + r"\s*=\s*(.*)$", s)
            if m:
                return m.group(1).strip()
    return ""


def matches(protected, password):
    m = re.fullmatch(r"pbkdf2-sha256\$(\d+)\$([0-9a-fA-F]+)\$([0-9a-fA-F]+)", protected)
    if not m:
        return False
    digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(m.group(2)), int(m.group(1)))
    return hmac.compare_digest(digest.hex(), m.group(3).lower())


def chosen_password():
    if sys.stdin.isatty():
        first = getpass.getpass("New initial supervisor password for %s: " % root)
        if getpass.getpass("The same again: ") != first:
            fail("the two entries differ; nothing changed")
        return first
    line = sys.stdin.readline()
    return line[:-1] if line.endswith("\n") else line


lines = read_lines()
if replace:
    password = chosen_password()
    if not password.strip():
        fail("an empty password is not taken; nothing changed")
    if matches(supervisor_value(lines, "Reserviert"), password):
        fail("that is the reserved entry, which is always refused; nothing changed")
elif supervisor_value(lines, "Initialpasswort"):
    sys.exit(0)
else:
    password = secrets.token_urlsafe(12)

salt = os.urandom(16)
digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, ITERATIONS)
entry = "Initialpasswort=pbkdf2-sha256$%d$%s$%s" % (ITERATIONS, salt.hex(), digest.hex())

out, placed, section = [], False, None
for line in lines:
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        section = s[1:-1].strip()
    # The earlier entry (or an empty one of an earlier attempt) gives way.
    if section == "Supervisor" and re.match(r"Initialpasswort\s*=", s):
        continue
    out.append(line)
    if section == "Supervisor" and not placed and s == "[Supervisor]":
        out.append(entry)
        placed = True
if not placed:
    out += ["[Supervisor]", entry]

fd, tmp = tempfile.mkstemp(prefix=".installation.ini.", dir=root)
try:
    with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)
except BaseException:
    os.unlink(tmp)
    raise

if replace:
    print("Initial supervisor password of the install tree %s replaced." % root)
    print("installation.ini keeps only its protected form. A password the program")
    print('already keeps as its own ("SV-PW", taken from the earlier initial password')
    print('at its first start, or set with "PW ändern...") keeps working until it is')
    print('changed with "PW ändern...".')
else:
    print("Supervisor password of the install tree %s (shown only now): %s" % (root, password))
    print("installation.ini keeps only its protected form and nothing keeps the password")
    print("itself: note it now. To set one of your own instead (also when this one is lost):")
    print("    %s --replace %s" % (script, root))
PY
exec python3 -c "$program" "$1" "$replace" "$0"
