#!/usr/bin/env bash
# Crea el acceso al lanzador en el menú de aplicaciones del usuario:
# ~/.local/share/applications/osmira-vaeloria.desktop, que abre "quelvar"
# en esta carpeta. Vuelva a ejecutarlo si mueve la carpeta del juego.
# (Shipped in the Linux release as crear-acceso.sh, beside quelvar and
# quelvar.png; the entry names them by their absolute paths.)
set -euo pipefail
game=$(cd "$(dirname "$0")" && pwd -P)

die() {
  echo "crear-acceso: $*" >&2
  exit 1
}

[ -x "$game/quelvar" ] || die "no está \"quelvar\" en $game"
case $game in
  *[[:cntrl:]]*) die "el nombre de la carpeta tiene caracteres de control: $game" ;;
esac

# A desktop entry's string value: a backslash is written doubled.
string_value() { printf '%s' "${1//\\/\\\\}"; }
# An Exec argument in double quotes, where " ` $ and \ take a backslash; the
# value is then a string as above, and a % stands doubled (%f and the like
# are field codes).
exec_argument() {
  local arg=$1 c quoted=""
  for ((i = 0; i < ${#arg}; i++)); do
    c=${arg:i:1}
    case $c in
      '"' | '`' | '$' | '\') quoted+="\\$c" ;;
      *) quoted+=$c ;;
    esac
  done
  quoted="\"$quoted\""
  quoted=$(string_value "$quoted")
  printf '%s' "${quoted//%/%%}"
}

applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$applications"
entry=$applications/osmira-vaeloria.desktop
# StartupWMClass is the window's WM_CLASS class (src/window/window_gtk.cpp),
# by which the dock groups the window under this entry.
{
  printf '[Desktop Entry]\n'
  printf 'Type=Application\n'
  printf 'Name=Osmira Vaeloria\n'
  printf 'Comment=Lanzador de Osmira Vaeloria\n'
  printf 'Exec=%s\n' "$(exec_argument "$game/quelvar")"
  printf 'Path=%s\n' "$(string_value "$game")"
  printf 'Icon=%s\n' "$(string_value "$game/quelvar.png")"
  printf 'Terminal=false\n'
  printf 'Categories=Game;\n'
  printf 'StartupWMClass=Quelvar\n'
} >"$entry.part"
mv "$entry.part" "$entry"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
echo "Acceso creado: $entry"
# GLib (GNOME's menu) looks for the program before it reads %% as %, and so
# leaves out an entry whose folder name holds a %.
case $game in
  *%*) echo "Aviso: el nombre de la carpeta contiene «%»; algunos escritorios (GNOME) no mostrarán el acceso." >&2 ;;
esac
