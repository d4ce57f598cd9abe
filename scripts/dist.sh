#!/usr/bin/env bash
# Release artifacts for players and operators, in dist/:
#   Quelvar-V-windows-x86_64.zip        Quelvar.exe, quelvar-console.exe
#   Quelvar-V-linux-x86_64.tar.gz       quelvar, quelvar-console, LEEME.txt,
#                                       crear-acceso.sh and quelvar.png (the desktop entry)
#   quelvar-patch-V-linux-x86_64.tar.gz the operator's tool
# V is the launcher version (LAUNCHER_VERSION). Each comes from a Release
# build (-O2, programs only) in a clean folder of its own, build-dist-linux
# and build-dist-win, and is checked before it is written: the right files,
# stripped, the version mark inside, the Windows programs importing only
# KnownDLLs at load time, and Quelvar.exe accepted by `quelvar-patch publish-launcher`.
#
#   scripts/dist.sh [-DOPTION=VALUE ...]
#       the build options go to both builds, e.g. -DLAUNCHER_VERSION=4.1
#       -DPATCH_HOST=patch.example.com -DSELFUPDATE_PUBLIC_KEY=...
#   scripts/dist.sh --package LINUX_BUILD WINDOWS_BUILD OUT_DIR
#       packages and checks builds made elsewhere (./test does this with its
#       own builds), without building
# Either form takes, before the rest, the operator's code-signing
# certificate; the Windows programs are then Authenticode-signed before
# they are checked and packed (scripts/sign_windows.sh):
#   --sign-pkcs12 FILE          the certificate and its key, PKCS#12
#   --sign-password-file FILE   its password (else QUELVAR_SIGN_PASSWORD in
#                               the environment; never on a command line)
#   --timestamp-url URL         the RFC 3161 time-stamp server
#   --no-timestamp              no time stamp: for trials only, the signature
#                               ends with the certificate
#
# Needs what scripts/deps.sh installs. CMAKE_CXX_COMPILER_LAUNCHER=ccache in
# the environment speeds up the builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
mingw=x86_64-w64-mingw32

# What a Windows program may import at load time: the KnownDLLs of every
# Windows from 7 SP1 to 11 (HKLM\System\CurrentControlSet\Control\Session
# Manager\KnownDLLs), which the loader takes from the system folder only, and
# ntdll, which it loads itself. Any other DLL is looked up beside the
# executable first, in the game folder that the update list writes: the
# other system DLLs are delay-loaded (cmake/windows_deps.cmake), and a DLL
# that is no system's (libstdc++-6.dll, zlib1.dll...) would have to lie there,
# which the static link avoids.
KNOWN_DLLS="advapi32.dll clbcatq.dll comdlg32.dll difxapi.dll gdi32.dll imagehlp.dll imm32.dll kernel32.dll
  msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll
  shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll ntdll.dll"

die() {
  echo "dist: $*" >&2
  exit 1
}

cache_value() {  # cache_value BUILD_DIR NAME
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# The Windows build names its programs like the Linux one; players and the
# self-update know the launcher as Quelvar.exe.
windows_files() {  # windows_files BUILD_DIR STAGE
  cp "$1/quelvar.exe" "$2/Quelvar.exe"
  cp "$1/quelvar-console.exe" "$2/quelvar-console.exe"
  "$mingw-strip" "$2/Quelvar.exe" "$2/quelvar-console.exe"
}

# The Debian packages that hold the libraries the Linux programs load.
linux_packages() {  # linux_packages PROGRAM...
  local program lib paths=()
  for program in "$@"; do
    for lib in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
      paths+=("$(ldd "$program" | awk -v lib="$lib" '$1 == lib { print $3 }')")
    done
  done
  # One query for all: dpkg reads its whole file list each time. A path
  # through a merged /lib is known to dpkg by either spelling.
  mapfile -t paths < <(printf '%s\n' "${paths[@]}" | sort -u | grep .)
  mapfile -t real < <(for p in "${paths[@]}"; do readlink -f "$p"; done)
  { dpkg -S "${paths[@]}" "${real[@]}" 2>/dev/null || true; } | cut -d: -f1 | sort -u | tr '\n' ' ' | sed 's/ $//'
}

leeme() {  # leeme VERSION PACKAGES
  cat <<EOF
Quelvar $1, el lanzador de Osmira Vaeloria, para Linux (x86-64)

Instalación: extraiga este archivo en la carpeta del juego, la que contiene
Brenmark.exe, y abra "quelvar" desde esa carpeta en lugar del juego:

    tar -xzf Quelvar-$1-linux-x86_64.tar.gz -C "/ruta/de/Osmira Vaeloria"

El lanzador usa las bibliotecas de su sistema. En Debian o Ubuntu:

    sudo apt-get install $2 wine

wine inicia el juego, que es un programa de Windows.

"quelvar-console" hace lo mismo que el lanzador desde un terminal
(quelvar-console --help).

Para abrir el lanzador desde el menú de aplicaciones, ejecute una vez
./crear-acceso.sh en la carpeta del juego; vuelva a ejecutarlo si mueve
la carpeta.
EOF
}

zip_files() {  # zip_files ZIP DIR NAME...: the names at the top of the archive
  python3 - "$@" <<'PY'
import os, sys, zipfile
out, folder, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(out + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in names:
        z.write(os.path.join(folder, name), name)
os.replace(out + ".part", out)
PY
}

zip_names() { python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$1"; }

tar_files() {  # tar_files TARBALL DIR NAME...
  local out=$1 dir=$2
  shift 2
  tar -C "$dir" --owner=0 --group=0 --numeric-owner -czf "$out.part" "$@"
  mv "$out.part" "$out"
}

check_names() {  # check_names WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || die "$1 holds
$3
instead of
$2"
}

check_mark() {  # check_mark FILE VERSION: the mark as the build writes it, NUL-terminated
  python3 -c 'import sys; sys.exit(b"QUELVAR-LAUNCHER-VERSION=" + sys.argv[2].encode() + b"\0" not in open(sys.argv[1], "rb").read())' \
    "$1" "$2" || die "$(basename "$1") carries no QUELVAR-LAUNCHER-VERSION=$2"
}

dll_imports() { "$mingw-objdump" -p "$1" | awk '/DLL Name:/ { print tolower($3) }' | sort -u; }

# Each tool's whole output is read before it is searched: with pipefail a
# grep -q that stops early would make the writer's SIGPIPE the answer.
check_windows_program() {  # check_windows_program FILE SUBSYSTEM
  local headers sections symbols dll
  headers=$("$mingw-objdump" -p "$1")
  sections=$("$mingw-objdump" -h "$1")
  symbols=$("$mingw-objdump" -t "$1")
  # The launcher must open no console window beside its own; the console
  # program needs one.
  grep -qE "^Subsystem.*\($2\)" <<<"$headers" || die "$(basename "$1") is no $2 program"
  for dll in $(dll_imports "$1"); do
    [[ " $(echo $KNOWN_DLLS) " == *" $dll "* ]] || die "$(basename "$1") imports $dll at load time, which is no KnownDLL"
  done
  ! grep -qE ' \.debug_' <<<"$sections" && ! grep -q '^\[' <<<"$symbols" || die "$(basename "$1") is not stripped"
}

# The launcher serves its page from its own resources: each file of ui/ must
# be inside it, byte for byte.
check_page_resources() {  # check_page_resources EXE UI_DIR
  python3 - "$1" "$2" <<'PY' || die "$(basename "$1") lacks page files"
import os, sys
exe = open(sys.argv[1], "rb").read()
missing = []
for folder, _, names in os.walk(sys.argv[2]):
    for name in names:
        if name.startswith("."):
            continue
        path = os.path.join(folder, name)
        if open(path, "rb").read() not in exe:
            missing.append(os.path.relpath(path, sys.argv[2]))
for name in missing:
    print("not in the launcher: ui/" + name, file=sys.stderr)
sys.exit(1 if missing else 0)
PY
}

check_linux_program() {  # check_linux_program FILE
  local sections
  sections=$(readelf -S "$1")
  ! grep -qE ' \.(symtab|debug_)' <<<"$sections" || die "$(basename "$1") is not stripped"
}

# The operator's tool takes the zipped launcher as an update for launchers
# of this version: the mark is found in the PE file and it signs it under
# the names the launchers fetch.
check_publishable() {  # check_publishable QUELVAR_PATCH EXE VERSION
  local scratch
  scratch=$(mktemp -d)
  if ! "$1" keygen "$scratch/key.pem" >/dev/null ||
    ! "$1" publish-launcher "$scratch/release" --version "$3" --key "$scratch/key.pem" --exe "$2" >/dev/null; then
    rm -rf "$scratch"
    die "quelvar-patch publish-launcher refuses $2"
  fi
  local names
  names=$(cd "$scratch/release" && ls)
  rm -rf "$scratch"
  check_names "the published release" "$(printf '%s\n' Quelvar.dat Quelvar.exe Quelvar.exe.sig2)" "$names"
}

size_of() { stat -c %s "$1"; }

# Signed before the checks and the zip: the zip carries the downloaded mark
# that SmartScreen reads, and `quelvar-patch publish-launcher` must sign the
# final bytes.
sign_args=()
sign_windows() {  # sign_windows EXE...
  if ((${#sign_args[@]} == 0)); then
    echo "dist: the Windows programs go unsigned (no --sign-pkcs12): SmartScreen warns on their first start" >&2
    return
  fi
  "$root/scripts/sign_windows.sh" "${sign_args[@]}" "$@" || die "Authenticode signing failed"
}

stage=""
trap 'rm -rf "$stage"' EXIT

package() {  # package LINUX_BUILD WINDOWS_BUILD OUT_DIR
  local linux win out
  linux=$(cd "$1" && pwd) || die "no build folder $1"
  win=$(cd "$2" && pwd) || die "no build folder $2"
  mkdir -p "$3"
  out=$(cd "$3" && pwd)
  local version win_version
  version=$(cache_value "$linux" LAUNCHER_VERSION)
  win_version=$(cache_value "$win" LAUNCHER_VERSION)
  [ "$version" = "$win_version" ] || die "the builds carry launcher versions $version and $win_version"
  [[ $version =~ ^[A-Za-z0-9._+~-]+$ ]] || die "launcher version '$version' does not fit in a file name"
  local tool=$linux/tools/quelvar_patch/quelvar-patch
  for f in "$linux/quelvar" "$linux/quelvar-console" "$tool" "$win/quelvar.exe" "$win/quelvar-console.exe"; do
    [ -x "$f" ] || [ -f "$f" ] || die "$f is missing: build it first"
  done

  stage=$out/.stage
  rm -rf "$stage"
  mkdir -p "$stage/windows" "$stage/linux" "$stage/tool"

  windows_files "$win" "$stage/windows"
  sign_windows "$stage/windows/Quelvar.exe" "$stage/windows/quelvar-console.exe"
  check_windows_program "$stage/windows/Quelvar.exe" "Windows GUI"
  check_windows_program "$stage/windows/quelvar-console.exe" "Windows CUI"
  check_page_resources "$stage/windows/Quelvar.exe" "$root/ui"
  for f in Quelvar.exe quelvar-console.exe; do
    check_mark "$stage/windows/$f" "$version"
  done
  check_publishable "$tool" "$stage/windows/Quelvar.exe" "$version"

  cp "$linux/quelvar" "$linux/quelvar-console" "$stage/linux/"
  cp "$tool" "$stage/tool/"
  strip "$stage/linux/quelvar" "$stage/linux/quelvar-console" "$stage/tool/quelvar-patch"
  for f in "$stage/linux/quelvar" "$stage/linux/quelvar-console" "$stage/tool/quelvar-patch"; do
    check_linux_program "$f"
  done
  check_mark "$stage/linux/quelvar" "$version"
  check_page_resources "$stage/linux/quelvar" "$root/ui"
  leeme "$version" "$(linux_packages "$stage/linux/quelvar" "$stage/linux/quelvar-console")" >"$stage/linux/LEEME.txt"
  cp "$root/scripts/desktop_entry.sh" "$stage/linux/crear-acceso.sh"
  chmod 755 "$stage/linux/crear-acceso.sh"
  cp "$linux/generated/icon/quelvar-256.png" "$stage/linux/quelvar.png"

  local win_zip=$out/Quelvar-$version-windows-x86_64.zip
  local linux_tar=$out/Quelvar-$version-linux-x86_64.tar.gz
  local tool_tar=$out/quelvar-patch-$version-linux-x86_64.tar.gz
  zip_files "$win_zip" "$stage/windows" Quelvar.exe quelvar-console.exe
  tar_files "$linux_tar" "$stage/linux" quelvar quelvar-console LEEME.txt crear-acceso.sh quelvar.png
  tar_files "$tool_tar" "$stage/tool" quelvar-patch

  check_names "$win_zip" "$(printf '%s\n' Quelvar.exe quelvar-console.exe)" "$(zip_names "$win_zip")"
  check_names "$linux_tar" "$(printf '%s\n' LEEME.txt crear-acceso.sh quelvar quelvar-console quelvar.png)" \
    "$(tar -tzf "$linux_tar" | LC_ALL=C sort)"
  check_names "$tool_tar" quelvar-patch "$(tar -tzf "$tool_tar")"

  echo "launcher version $version, in $out:"
  local a
  for a in "$win_zip" "$linux_tar" "$tool_tar"; do
    printf '  %-42s %10d bytes\n' "$(basename "$a")" "$(size_of "$a")"
  done
  for f in Quelvar.exe quelvar-console.exe; do
    printf '  %-20s %10d bytes, imports: %s\n' "$f" "$(size_of "$stage/windows/$f")" \
      "$(dll_imports "$stage/windows/$f" | tr '\n' ' ')"
  done
  for f in linux/quelvar linux/quelvar-console tool/quelvar-patch; do
    printf '  %-20s %10d bytes\n' "$(basename "$f")" "$(size_of "$stage/$f")"
  done
}

release_build() {  # release_build DIR TARGETS CMAKE_ARGS...
  local dir=$1 targets=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "dist: building $(basename "$dir") (log: $dir/build.log)"
  {
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "$@" &&
      # shellcheck disable=SC2086
      cmake --build "$dir" -j"$jobs" --target $targets
  } >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log"; die "$(basename "$dir") failed"; }
}

signing=0
while [ $# -gt 0 ]; do
  case $1 in
    --sign-pkcs12) sign_args+=(--pkcs12 "${2:?}"); signing=1; shift 2 ;;
    --sign-password-file) sign_args+=(--password-file "${2:?}"); shift 2 ;;
    --timestamp-url) sign_args+=(--timestamp-url "${2:?}"); shift 2 ;;
    --no-timestamp) sign_args+=(--no-timestamp); shift ;;
    *) break ;;
  esac
done
((signing)) || ((${#sign_args[@]} == 0)) || die "the signing options need --sign-pkcs12"

if [ "${1:-}" = "--package" ]; then
  [ $# = 4 ] || die "usage: $0 --package LINUX_BUILD WINDOWS_BUILD OUT_DIR"
  package "$2" "$3" "$4"
  exit 0
fi
for a in "$@"; do
  [[ $a == -D* ]] || die "usage: $0 [-DOPTION=VALUE ...] | --package LINUX_BUILD WINDOWS_BUILD OUT_DIR"
done

# The Linux launcher starts the game client, a Windows program, through wine
# unless the options say otherwise.
release_build "$root/build-dist-linux" "quelvar quelvar-console quelvar-patch" -DGAME_RUNNER=wine "$@"
release_build "$root/build-dist-win" "quelvar quelvar-console" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" "$@"
rm -rf "$root/dist"
package "$root/build-dist-linux" "$root/build-dist-win" "$root/dist"
