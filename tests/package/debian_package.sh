#!/usr/bin/env bash
# The Debian package as a user gets it: cpack makes it from the build, dpkg -x unpacks it into a
# folder, and the programs run from there; lintian finds no error and no warning in it. Then a
# release configuration (BUILD_TESTING=OFF) in a folder of its own: it looks for neither
# GoogleTest nor Qt Test and has no test or benchmark among its targets.
#   debian_package.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
SRC=$1
BUILD=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kivro-package-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
faults=0
fault() { echo "FAULT: $*" >&2; faults=$((faults + 1)); }

# ---- the package
if ! cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
  cat "$WORK/cpack.log" >&2
  fault "cpack made no package"
  exit 1
fi
deb=$(ls "$WORK"/out/kivro-setup_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg -x "$deb" "$WORK/root"
root=$WORK/root/usr

# Every program has its page, compressed; the copyright and the changelog are there.
programs=$(ls "$root/bin")
echo "programs:" $programs
for p in kivro-setup kivro-uninstall kivro-pack kivro-catalog kivro-backup kivro-medium; do
  [ -x "$root/bin/$p" ] || fault "$p is not installed"
done
for p in $programs; do
  page=$root/share/man/man1/$p.1.gz
  if ! gzip -t "$page" 2>/dev/null; then fault "$p has no compressed manual page"; continue; fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fault "the page of $p warns: $warnings"
done
[ -s "$root/share/doc/kivro-setup/copyright" ] || fault "no copyright file"
gzip -t "$root/share/doc/kivro-setup/changelog.gz" 2>/dev/null || fault "no compressed changelog"

# The installed programs run: each tool names its version; the setup and the uninstaller without a
# display say so.
for p in $programs; do
  [ "$p" = kivro-setup ] || [ "$p" = kivro-uninstall ] && continue
  out=$("$root/bin/$p" --version 2>&1) || fault "$p --version failed: $out"
  [[ "$out" == "$p "[0-9]* ]] || fault "$p --version printed: $out"
done
# The installed tools make a medium from a description and read it back.
v=$WORK/vendor
mkdir -p "$v"
cp "$SRC/data/catalog/text.txt.src" "$SRC/data/package/LIESMICH.TXT" "$SRC/data/backup/STAMM.DAT" "$v/"
for d in handbuch informationen ratgeber kontenrahmen; do printf '%%PDF-1.4 %s\n' "$d" >"$v/$d.pdf"; done
cat >"$v/kivro.medium" <<'DESCRIPTION'
[catalog]
text.txt.src
[package]
\WKIVROD\LIESMICH.TXT  LIESMICH.TXT
[documents]
KIVRO-Handbuch.pdf                     handbuch.pdf
"Informationen zu KIVRO-Demo.pdf"      informationen.pdf
"Ratgeber für Vereinsbuchführung.pdf"  ratgeber.pdf
"Struktur des Kontenrahmens.pdf"       kontenrahmen.pdf
[initial set]
2697 \WKIVROD\MIT\STAMM.DAT STAMM.DAT
DESCRIPTION
if [ -x "$root/bin/kivro-medium" ]; then
  "$root/bin/kivro-medium" build "$v/kivro.medium" "$WORK/cd" >"$WORK/medium.log" 2>&1 || { cat "$WORK/medium.log" >&2; fault "the installed kivro-medium did not build a medium"; }
  "$root/bin/kivro-medium" check "$WORK/cd" >>"$WORK/medium.log" 2>&1 || { cat "$WORK/medium.log" >&2; fault "the installed kivro-medium check refused its medium"; }
  (cd "$WORK/cd" && sha256sum -c --quiet SHA256SUMS) || fault "sha256sum -c refused the medium's sums"
  "$root/bin/kivro-pack" list "$WORK/cd" >>"$WORK/medium.log" 2>&1 || fault "the installed kivro-pack cannot list the medium"
  "$root/bin/kivro-backup" show "$WORK/cd" 0 >>"$WORK/medium.log" 2>&1 || fault "the installed kivro-backup cannot show the set"
  tail -n 3 "$WORK/medium.log"
else
  fault "kivro-medium is not installed"
fi

out=$(cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KIVRO_DRIVES="$WORK/dd" \
      KIVRO_LOCKS="$WORK/locks" "$root/bin/kivro-setup" 2>&1)
code=$?
[ "$code" = 1 ] && [[ "$out" == "kivro-setup: no display"* ]] || fault "the installed setup without a display: exit $code, $out"
out=$(cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM KIVRO_DRIVES="$WORK/dd" \
      KIVRO_LOCKS="$WORK/locks" "$root/bin/kivro-uninstall" 2>&1)
code=$?
[ "$code" = 1 ] && [[ "$out" == "kivro-uninstall: no display"* ]] || fault "the installed uninstaller without a display: exit $code, $out"

# lintian: no error and no warning (informational tags are shown, not counted).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log" >&2; fault "lintian"; }
  grep -v 'running with root privileges' "$WORK/lintian.log" || true
else
  fault "lintian is not installed (scripts/deps installs it)"
fi

# ---- a release configuration without the tests
if ! cmake -S "$SRC" -B "$WORK/release" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >"$WORK/release.log" 2>&1; then
  cat "$WORK/release.log" >&2
  fault "the release configuration failed"
else
  grep -iE '^(GTest_DIR|GTEST_INCLUDE_DIR|Qt6Test_DIR)' "$WORK/release/CMakeCache.txt" && fault "the release configuration looked for the test libraries"
  targets=$(cmake --build "$WORK/release" --target help | grep -E '^\.\.\. (test_|bench_|fuzz_|kivro_test)' || true)
  [ -z "$targets" ] || fault "the release configuration builds test programs: $targets"
  [ -e "$WORK/release/CTestTestfile.cmake" ] && fault "the release configuration has tests"
  echo "release configuration: no test library looked for, no test target"
fi

if ((faults)); then
  echo "$faults faults" >&2
  exit 1
fi
echo "the package installs and its programs run"
