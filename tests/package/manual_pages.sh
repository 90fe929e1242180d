#!/usr/bin/env bash
# Each manual page (as written, or compressed as installed) renders as man shows it in an 80-column terminal, without a warning of man or
# groff, with the sections a sysop looks for.
#   manual_pages.sh PAGE...
set -uo pipefail
failures=0
for page in "$@"; do
  name=$(basename "$page" .gz)
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL: $name: $warnings" >&2
    failures=$((failures + 1))
  fi
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man -E UTF-8 -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "SEE ALSO"; do
    # The door's page calls its environment MACHINE SETTINGS.
    [ "$section" = ENVIRONMENT ] && [ "$name" = lyrafon.1 ] && section="MACHINE SETTINGS"
    if ! grep -qx "$section" <<<"$text"; then
      echo "FAIL: $name: no $section section" >&2
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ]
