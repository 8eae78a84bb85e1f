#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumbrel needs, then builds.
# Safe to run again: apt-get skips what is there, and the build only redoes what changed.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev libqt6opengl6-dev
  libgtest-dev libgmock-dev googletest
  libssl-dev openssl
  libplist-dev libplist-utils
  # sound at run time (QMediaPlayer needs the base plug-ins; WAV decoding is in good)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # test environment: X server, tray, session bus, notification server, POP3 server, audio
  xvfb xauth x11-utils xdotool trayer dbus-daemon dunst
  dovecot-core dovecot-pop3d
  pulseaudio pulseaudio-utils sox imagemagick
  python3 python3-dbus python3-gi xdg-utils
  # fuzzing the property-list reader
  clang libclang-rt-14-dev
  # killing a process at an exact system call (property-list save test)
  strace
  # the wall clock set back for the real program (poll gate test)
  faketime
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  # Package scripts must not start a system POP3 server or sound server on this machine.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod 755 "$policy"; made_policy=1
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  [ "$made_policy" = 1 ] && rm -f "$policy"
fi

# A system dovecot would hold ports 110/995; the tests run their own instance only.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  systemctl disable --now dovecot.service dovecot.socket >/dev/null 2>&1 || true
fi
# dbus-x11 autolaunches stray session buses from the X display; we never want it.
if dpkg-query -W -f='${Status}' dbus-x11 2>/dev/null | grep -q 'install ok installed'; then
  apt-get remove -y -q dbus-x11
fi

# One compile takes up to about 650 MB, so the job count follows the memory available as well
# as the cores: one job per GiB available, at least 1, at most one per core. Set LUMBREL_JOBS to
# override it (for example LUMBREL_JOBS=2 ./setup.sh).
jobs=${LUMBREL_JOBS:-$(tools/build-jobs.sh)}
# Ask CMake's file API for its code model before the first configuring, so that the layer test
# finds CMake's own graph in build/ at once instead of configuring a copy of its own.
mkdir -p build/.cmake/api/v1/query && : > build/.cmake/api/v1/query/codemodel-v2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
