#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent).
# With --missing it only lists those not installed, one a line, and changes
# nothing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache
  # lld links the test programs much faster than the default linker.
  lld
  # Debian's Qt core links ICU, which gives QStringDecoder the Windows code
  # pages the code-page cross-check compares against.
  qt6-base-dev qt6-serialport-dev
  # The toolkit's own German (qtbase_de.qm): its file dialogs and message
  # boxes speak the program's language.
  qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth zip python3
  # crcmod cross-checks the key tag's check byte.
  python3-crcmod
  # clang with its sanitizer and libFuzzer runtimes builds the parsers' fuzz targets.
  clang libclang-rt-dev
  # Independent Intel-HEX tools the firmware converter's images are checked against.
  srecord binutils python3-intelhex
  # pdfinfo and pdftoppm read the printed PDF pages back.
  poppler-utils
  # The windows ask for Arial; Liberation Sans has its metrics, so captions are
  # measured and drawn as wide as on the technician's screen.
  fonts-liberation
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js (with npm) runs the independent CANopen peer of the cross-check tests.
# A machine may already carry a Node.js build that bundles npm; Debian's own npm
# package conflicts with that, so ask for the packages only when the commands
# are missing.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ "${1:-}" = --missing ]; then
  if ((${#missing[@]})); then printf '%s\n' "${missing[@]}"; fi
  exit 0
fi
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
