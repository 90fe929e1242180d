#!/usr/bin/env bash
# --help and --version of each program: the usage or "NAME VERSION" on standard output, nothing
# on standard error, exit code 0, and answered before the PC powers on (a machine setting the PC
# would refuse does not matter).
#   program_options.sh VERSION PROGRAM...
set -uo pipefail
version=$1
shift
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
scratch=$(mktemp -d /tmp/lyrafon-options.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
for path in "$@"; do
  program=$(basename "$path")
  for option in --help --version; do
    # Run where no configuration file, song or terminal file is found, without a terminal.
    (cd "$scratch" && PC_VIDEO=blue "$path" "$option" >"$scratch/out" 2>"$scratch/err" </dev/null)
    code=$?
    [ "$code" -eq 0 ] || fail "$program $option: exit code $code"
    [ ! -s "$scratch/err" ] || fail "$program $option: standard error: $(cat "$scratch/err")"
    case $option in
    --version)
      [ "$(cat "$scratch/out")" = "$program $version" ] ||
        fail "$program --version: '$(cat "$scratch/out")', not '$program $version'"
      ;;
    --help)
      head -n1 "$scratch/out" | grep -q "^Usage: $program" ||
        fail "$program --help: first line '$(head -n1 "$scratch/out")'"
      grep -q "$program(1)" "$scratch/out" || fail "$program --help: no pointer to $program(1)"
      ;;
    esac
  done
  # A full standard output is an error, not a silent success.
  if [ -w /dev/full ]; then
    "$path" --version >/dev/full 2>/dev/null && fail "$program --version >/dev/full: exit code 0"
  fi
done
[ "$failures" -eq 0 ]
