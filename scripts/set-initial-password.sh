#!/usr/bin/env bash
# set-initial-password.sh ROOT
#
# Gives the install tree ROOT an initial supervisor password of its own when
# its installation.ini has none: a random password, stored there only in
# protected form (PBKDF2-HMAC-SHA-256, 20000 iterations, a fresh random salt)
# and printed here once. A tree that has one is left as it is and nothing is
# printed. installation.ini is replaced whole (temporary file, then rename).
set -euo pipefail
root="${1:?usage: set-initial-password.sh ROOT}"
exec python3 - "$root" <<'PY'
import hashlib, os, re, secrets, sys, tempfile

root = sys.argv[1]
path = os.path.join(root, "installation.ini")
try:
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
except FileNotFoundError:
    lines = []

# Keys of section [Supervisor] as the program reads them.
section = None
for line in lines:
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        section = s[1:-1].strip()
    elif section == "Supervisor" and re.match(r"Initialpasswort\s*=\s*\S", s):
        sys.exit(0)

password = secrets.token_urlsafe(12)
salt = os.urandom(16)
iterations = 20000
digest = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, iterations)
entry = "Initialpasswort=pbkdf2-sha256$%d$%s$%s" % (iterations, salt.hex(), digest.hex())

out, placed, section = [], False, None
for line in lines:
    s = line.strip()
    if s.startswith("[") and s.endswith("]"):
        section = s[1:-1].strip()
    # An empty key of an earlier attempt gives way to the new one.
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

print("Supervisor password of the install tree %s (shown only now): %s" % (root, password))
print("installation.ini holds only its protected form; note the password or set another one.")
PY
