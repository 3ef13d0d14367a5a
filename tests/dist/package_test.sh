#!/usr/bin/env bash
# Packages the build tree BUILD with CPack into OUT, checks the package with
# lintian and the desktop validators, unpacks it into a fresh root and runs the
# installed game there to a race's results. Exit 77: tools missing.
set -uo pipefail
build="$1" out="$2"

missing=()
for t in cpack dpkg-deb dpkg-shlibdeps help2man lintian desktop-file-validate appstreamcli; do
  command -v "$t" >/dev/null || missing+=("$t")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: the Debian packaging tools are missing: ${missing[*]} (scripts/install-deps installs them)"
  exit 77
fi

fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$out" && mkdir -p "$out" || fail "cannot make $out"
cpack --config "$build/CPackConfig.cmake" -B "$out/pkg" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
debs=("$out"/pkg/kelvora_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one kelvora_*.deb in $out/pkg"
deb="${debs[0]}"

# Dependencies come from what the programs link against, plus the fonts.
depends=$(dpkg-deb -f "$deb" Depends)
for p in libsdl2-2.0-0 libbullet libopenal1 libenet7 fonts-dejavu-core; do
  [[ "$depends" == *"$p"* ]] || fail "Depends lacks $p: $depends"
done

root="$out/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
for f in usr/games/kelvora usr/games/kelvora-master usr/share/kelvora/city/layout.json \
         usr/share/applications/kelvora.desktop usr/share/metainfo/org.kelvora.Kelvora.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/kelvora.svg usr/share/icons/hicolor/48x48/apps/kelvora.png \
         usr/share/icons/hicolor/128x128/apps/kelvora.png usr/share/icons/hicolor/256x256/apps/kelvora.png \
         usr/share/man/man6/kelvora.6.gz usr/share/man/man6/kelvora-master.6.gz \
         usr/share/doc/kelvora/copyright usr/share/doc/kelvora/changelog.gz; do
  [ -s "$root/$f" ] || fail "the package lacks $f"
done
marker=$(find "$root" -name kelvora-assets)
[ -z "$marker" ] || fail "the package holds the build tree's marker: $marker"

desktop-file-validate "$root/usr/share/applications/kelvora.desktop" || fail "desktop-file-validate"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
lintian "$deb" >"$out/lintian.txt" 2>&1
cat "$out/lintian.txt"
if grep -q '^E:' "$out/lintian.txt"; then fail "lintian reports errors"; fi

# The installed game, with nothing of the build machine's environment, run
# from elsewhere: it can only find the data the package brought.
run() {
  (cd "$out" && env -i PATH=/usr/bin:/bin HOME="$out/home" "$root/usr/games/kelvora" \
     --headless --race 1:0 --autopilot --seed 1 --data-dir "$out/data" "$@")
}
run >"$out/run.txt" 2>"$out/run.err"
rc=$?
[ $rc -eq 0 ] || { tail -20 "$out/run.err"; fail "the installed game exited with $rc"; }
grep -q '"event":"results".*"won":true' "$out/run.txt" || { tail -5 "$out/run.txt"; fail "no won results event"; }

# Without its installed data it stops and says so: it never reads the source tree.
mv "$root/usr/share/kelvora" "$root/usr/share/kelvora.away"
run >"$out/run2.txt" 2>"$out/run2.err"
rc=$?
[ $rc -ne 0 ] || fail "the game ran without its installed data"
grep -q "cannot find the game's data" "$out/run2.err" || { cat "$out/run2.err"; fail "no message about the missing data"; }
echo "package ok: $(basename "$deb")"
