#!/bin/sh
# The manual page must format without a single warning, in the PostScript
# form (groff's default) and in the terminal form that man shows.
# Usage: check_manual_page.sh PAGE. Status 77 (skipped) without groff.
page=$1
if ! command -v groff >/dev/null 2>&1; then
    echo "groff is not installed (Debian: groff-base, which scripts/setup.sh installs): $page NOT checked"
    exit 77
fi
status=0
for device in "" -Tutf8; do
    # shellcheck disable=SC2086 # the empty device is meant to vanish
    out=$(groff -man -ww -z $device "$page" 2>&1) || status=1
    if [ -n "$out" ]; then
        printf 'groff -man -ww -z %s %s:\n%s\n' "$device" "$page" "$out"
        status=1
    fi
done
exit $status
