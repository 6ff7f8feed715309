#!/bin/sh
# Runs a test program with $TMPDIR more than 200 characters deep, so that its scratch folders have
# the long paths of folders under a Linux home. The deep folder is removed afterwards.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/kaz-deep-XXXXXX") || exit 1
deep="$base"
while [ ${#deep} -le 200 ]; do
  deep="$deep/a-folder-with-a-long-name"
done
if ! mkdir -p "$deep"; then
  rm -rf "$base"
  exit 1
fi
TMPDIR="$deep" "$@"
rc=$?
rm -rf "$base"
exit $rc
