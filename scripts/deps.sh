#!/usr/bin/env bash
# Installs everything Quelvar needs to build, test and run its demo, from
# Debian packages and npm. Idempotent: quiet and quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev
  libgtest-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev
  nlohmann-json3-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth imagemagick
  nginx libnginx-mod-http-js openssl python3 time
  chromium aria2 pciutils nodejs curl ca-certificates fonts-noto-color-emoji
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # The packaged nginx starts a system-wide instance; ours runs on its own.
  if command -v systemctl >/dev/null 2>&1; then systemctl disable --now nginx >/dev/null 2>&1 || true; fi
  if [ -f /run/nginx.pid ]; then kill "$(cat /run/nginx.pid)" 2>/dev/null || true; fi
fi

if [ ! -d tests/page/node_modules/playwright-core ]; then
  echo "deps: installing playwright-core" >&2
  (cd tests/page && npm install --no-audit --no-fund --silent >/dev/null)
fi
