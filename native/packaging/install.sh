#!/usr/bin/env bash
# Installs the desktop app: the executable (an entry program and the shell it runs), its icon in every size and a desktop entry that
# registers the rizori: link scheme, so a provider's return link starts the program with the
# link as its only argument.
#   native/packaging/install.sh [BINARY]   with PREFIX (default /usr/local) and DESTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-$here/../../build/native/src/linux/rizori}
prefix=${PREFIX:-/usr/local}
dest=${DESTDIR:-}
[ -x "$binary" ] && [ -x "$binary-shell" ] || { echo "no executable at $binary: run make build first" >&2; exit 1; }

# The entry program runs the shell from lib/rizori in its place.
install -Dm755 "$binary" "$dest$prefix/bin/rizori"
install -Dm755 "$binary-shell" "$dest$prefix/lib/rizori/rizori-shell"
for size in 16 24 32 48 64 128 256; do
  install -Dm644 "$here/../icons/rizori-$size.png" "$dest$prefix/share/icons/hicolor/${size}x${size}/apps/rizori.png"
done
# One argument of an Exec= line as the Desktop Entry rules write it: quoted only when it holds a
# reserved character (openers that split the line themselves, such as xdg-open without a
# desktop, take a quoted program for a file name), with `"`, `` ` ``, `$` and `\` escaped inside
# the quotes; a literal `%` doubled; then the string escapes of every value (`\\`, `\n`, `\t`).
exec_argument() {
  local arg=${1//%/%%}
  if [[ $arg =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
    arg=${arg//\\/\\\\}
    arg=${arg//\"/\\\"}
    arg=${arg//\`/\\\`}
    arg=${arg//\$/\\\$}
    arg="\"$arg\""
  fi
  arg=${arg//\\/\\\\}
  arg=${arg//$'\n'/\\n}
  arg=${arg//$'\t'/\\t}
  printf '%s' "$arg"
}
applications=$dest$prefix/share/applications
mkdir -p "$applications"
entry=$(<"$here/rizori.desktop.in")
program=$(exec_argument "$prefix/bin/rizori")
printf '%s\n' "${entry//@PROGRAM@/"$program"}" > "$applications/rizori.desktop.tmp"
chmod 644 "$applications/rizori.desktop.tmp"
mv "$applications/rizori.desktop.tmp" "$applications/rizori.desktop"

# Caches of the desktop, where their tools exist; a staged install (DESTDIR) leaves them alone.
if [ -z "$dest" ]; then
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$applications" || true
  command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$prefix/share/icons/hicolor" || true
  command -v xdg-mime >/dev/null && xdg-mime default rizori.desktop x-scheme-handler/rizori 2>/dev/null || true
fi
echo "Installed rizori into $dest$prefix"
