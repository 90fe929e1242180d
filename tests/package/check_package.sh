#!/usr/bin/env bash
# The Debian package as a sysop gets it: built by CPack from the build tree, holding the three
# programs, their manual pages, the README, the guides and the example door directory, with the
# library dependencies the package tools worked out; unpacked into a scratch root, its programs
# answer --help and --version, its sender sends a file byte for byte, and its manual pages render
# without warnings.
#   check_package.sh CPACK BUILD_DIR VERSION
set -uo pipefail
cpack=$1
build=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d /tmp/lyrafon-package.XXXXXX)
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# The package, made where it leaves the build tree as it was.
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB"
  exit 1
fi
deb=$(ls "$scratch"/out/lyrafon_"$version"_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { fail "no lyrafon_${version}_*.deb in $(ls "$scratch/out")"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = lyrafon ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
# Worked out from the programs by dpkg-shlibdeps: the C and C++ runtimes at least.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  case ", $depends" in
  *", $library "* | *", $library,"* | *", $library") ;;
  *) fail "Depends: '$depends' lacks $library" ;;
  esac
done

dpkg-deb -c "$deb" | awk '{print $1, $NF}' >"$scratch/contents"
expect() { # MODE PATH
  grep -qx -- "$1 ./usr/$2" "$scratch/contents" || fail "package lacks $2 ($1)"
}
for program in lyrafon portsend notemill; do
  expect -rwxr-xr-x "bin/$program"
  expect -rw-r--r-- "share/man/man1/$program.1.gz"
done
expect -rw-r--r-- share/doc/lyrafon/README.md
expect -rw-r--r-- share/doc/lyrafon/sysop-guide.md
for file in DOORCONF.CFG START.ORB MENU.ORB EXIT.ORB DEMO.ORB; do
  expect -rw-r--r-- "share/doc/lyrafon/examples/$file"
done
# Nothing but the programs, the manual pages and the documents; no test or benchmark program.
if grep -v -e ' ./usr/$' -e ' ./usr/bin/' -e ' ./usr/share/' "$scratch/contents" | grep -q .; then
  fail "unexpected files: $(grep -v -e ' ./usr/$' -e ' ./usr/bin/' -e ' ./usr/share/' "$scratch/contents")"
fi
[ "$(grep -c ' ./usr/bin/.' "$scratch/contents")" -eq 3 ] || fail "not exactly three programs"

root="$scratch/root"
dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x"; exit 1; }
bash "$here/program_options.sh" "$version" "$root/usr/bin/lyrafon" "$root/usr/bin/portsend" \
  "$root/usr/bin/notemill" || fail "the unpacked programs' --help and --version"

# The unpacked sender sends the example door's music file out of a line byte for byte. The line's
# input is a pipe held open, so the carrier stays up until everything has left.
examples="$root/usr/share/doc/lyrafon/examples"
exec 3< <(sleep 60)
holder=$!
(cd "$examples" && PC_CONSOLE=none PC_COM1=fd:3,4 timeout 30 "$root/usr/bin/portsend" 0DEMO.ORB \
  4>"$scratch/sent" >/dev/null 2>"$scratch/sender.err")
code=$?
exec 3<&-
[ "$code" -eq 0 ] || fail "unpacked portsend: exit code $code: $(cat "$scratch/sender.err")"
cmp -s "$scratch/sent" "$examples/DEMO.ORB" || fail "unpacked portsend: DEMO.ORB not sent unaltered"

bash "$here/manual_pages.sh" "$root"/usr/share/man/man1/*.1.gz || fail "the unpacked manual pages"

[ "$failures" -eq 0 ]
