#!/usr/bin/env bash
# Installs everything Quelvar needs to build, test and run its demo, from
# Debian packages and npm. Idempotent: quiet and quick when all is present.
# As a normal user it says what it will install and runs apt-get through
# sudo. A web server or cache that ran before stays as it was.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  nlohmann-json3-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth imagemagick
  # The icon rendered from the page's emblem; the desktop entry's check; the
  # release's Authenticode signature.
  librsvg2-bin desktop-file-utils osslsigncode
  nginx libnginx-mod-http-js openssl python3 time
  # The reference edge cache (server/edge/): hitch ends TLS, Varnish caches.
  varnish hitch
  chromium aria2 pciutils nodejs curl ca-certificates fonts-noto-color-emoji
  googletest
  # The Windows build: mingw-w64 with POSIX threads, its static zlib and
  # libgcrypt, and wine to run the tests (libgnutls30 for wine's TLS).
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
  wine wine64 libgnutls30
)

has_systemd() { [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; }

# The packages' system-wide services; ours run from state folders of their
# own and are never counted. nginx also by its pid file (no systemd).
SERVICES=(nginx varnish hitch)
service_running() {
  if has_systemd && systemctl is-active --quiet "$1" 2>/dev/null; then return 0; fi
  [ "$1" = nginx ] || return 1
  local pid
  pid=$(cat /run/nginx.pid 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q nginx
}

service_enabled() { has_systemd && systemctl is-enabled --quiet "$1" 2>/dev/null; }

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
  declare -A ran_before enabled_before
  for service in "${SERVICES[@]}"; do
    ran_before[$service]=no enabled_before[$service]=no
    ! service_running "$service" || ran_before[$service]=yes
    ! service_enabled "$service" || enabled_before[$service]=yes
  done

  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

  # The packages start and enable system-wide instances; ours run on their
  # own. Only what the install itself did is undone.
  for service in "${SERVICES[@]}"; do
    if [ "${ran_before[$service]}" = no ] && service_running "$service"; then
      echo "deps: stopping the system $service that the install started" >&2
      if has_systemd && systemctl is-active --quiet "$service" 2>/dev/null; then
        "${as_root[@]}" systemctl stop "$service" >/dev/null 2>&1 || true
      else
        "${as_root[@]}" kill "$(cat /run/nginx.pid)" 2>/dev/null || true
      fi
    fi
    if [ "${enabled_before[$service]}" = no ] && service_enabled "$service"; then
      "${as_root[@]}" systemctl disable "$service" >/dev/null 2>&1 || true
    fi
  done
fi

if [ ! -d tests/page/node_modules/playwright-core ]; then
  echo "deps: installing playwright-core" >&2
  (cd tests/page && npm install --no-audit --no-fund --silent >/dev/null)
fi
