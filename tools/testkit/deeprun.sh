#!/bin/sh
# Runs a test program with $TMPDIR 201 characters deep (or deeper, when $TMPDIR already is), so that
# its scratch folders have the long paths of folders under a Linux home. Removed afterwards.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/kaz-deep-XXXXXX") || exit 1
deep="$base"
while [ ${#deep} -le 175 ]; do
  deep="$deep/a-folder-with-a-long-name"
done
pad=$((200 - ${#deep}))
if [ "$pad" -gt 0 ]; then
  deep="$deep/$(printf '%*s' "$pad" '' | tr ' ' 'd')"
fi
if ! mkdir -p "$deep"; then
  rm -rf "$base"
  exit 1
fi
TMPDIR="$deep" "$@"
rc=$?
rm -rf "$base"
exit $rc
