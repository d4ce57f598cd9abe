#!/usr/bin/env bash
# Installs everything Quelvar needs to build, test and run its demo, from
# Debian packages and npm. Idempotent: quiet and quick when all is present.
# As a normal user it says what it will install and runs apt-get through
# sudo. A web server that ran before stays as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth imagemagick
  nginx libnginx-mod-http-js openssl python3 time
  chromium aria2 pciutils nodejs curl ca-certificates fonts-noto-color-emoji
  googletest
  # The Windows build: mingw-w64 with POSIX threads, its static zlib and
  # libgcrypt, and wine to run the tests (libgnutls30 for wine's TLS).
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  wine wine64 libgnutls30
)

has_systemd() { [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; }

# The system-wide nginx, by its service or its pid file; ours runs from a
# state folder of its own and is never counted.
system_nginx_running() {
  if has_systemd && systemctl is-active --quiet nginx 2>/dev/null; then return 0; fi
  local pid
  pid=$(cat /run/nginx.pid 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q nginx
}

system_nginx_enabled() { has_systemd && systemctl is-enabled --quiet nginx 2>/dev/null; }

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "deps: these Debian packages are missing: ${missing[*]}" >&2
      echo "deps: sudo is not installed; as root, run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    echo "deps: installing these Debian packages with sudo apt-get (sudo may ask for your password):" >&2
    echo "deps:   ${missing[*]}" >&2
    as_root=(sudo)
  else
    echo "deps: installing ${missing[*]}" >&2
  fi
  ran_before=no enabled_before=no
  system_nginx_running && ran_before=yes
  system_nginx_enabled && enabled_before=yes

  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

  # The nginx package starts and enables a system-wide instance; ours runs on
  # its own. Only what the install itself did is undone.
  if [ $ran_before = no ] && system_nginx_running; then
    echo "deps: stopping the system nginx that the install started" >&2
    if has_systemd && systemctl is-active --quiet nginx 2>/dev/null; then
      "${as_root[@]}" systemctl stop nginx >/dev/null 2>&1 || true
    else
      "${as_root[@]}" kill "$(cat /run/nginx.pid)" 2>/dev/null || true
    fi
  fi
  if [ $enabled_before = no ] && system_nginx_enabled; then
    "${as_root[@]}" systemctl disable nginx >/dev/null 2>&1 || true
  fi
fi

if [ ! -d tests/page/node_modules/playwright-core ]; then
  echo "deps: installing playwright-core" >&2
  (cd tests/page && npm install --no-audit --no-fund --silent >/dev/null)
fi
