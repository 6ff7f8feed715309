#!/bin/sh
# Puts wrappers into FOLDER/bin that run the named peer programs under another release of Debian's
# C library, unpacked into FOLDER, without installing it: a peer's behaviour can change with the C
# library (PEERS.md), and a test must hold under the machine's release and apt's candidate alike.
#   tools/testkit/peerlibc.sh FOLDER [VERSION] -- PROGRAM...
#   PATH=FOLDER/bin:$PATH KAZORIN_BUILD=$PWD/build scripts/test -R Crashmail
# VERSION is a libc6 version apt can fetch (default: apt's candidate).
set -eu
[ $# -ge 3 ] || { echo "usage: $0 FOLDER [VERSION] -- PROGRAM..." >&2; exit 2; }
folder=$1
shift
version=
if [ "$1" != "--" ]; then version=$1; shift; fi
[ "$1" = "--" ] || { echo "usage: $0 FOLDER [VERSION] -- PROGRAM..." >&2; exit 2; }
shift
[ -n "$version" ] || version=$(apt-cache policy libc6 | sed -n 's/^ *Candidate: *//p')
mkdir -p "$folder/bin"
folder=$(cd "$folder" && pwd)
root="$folder/libc6-$version"
lib="$root/lib/x86_64-linux-gnu"
if [ ! -x "$lib/ld-linux-x86-64.so.2" ]; then
  (cd "$folder" && timeout 120 apt-get download "libc6=$version")
  deb=$(ls "$folder"/libc6_"$(echo "$version" | sed 's/:/%3a/')"_*.deb | head -n 1)
  dpkg-deb -x "$deb" "$root"
fi
for program in "$@"; do
  path=$(command -v "$program") || { echo "$program: not found" >&2; exit 1; }
  printf '#!/bin/sh\nexec "%s" --library-path "%s" "%s" "$@"\n' "$lib/ld-linux-x86-64.so.2" "$lib" "$path" \
    >"$folder/bin/$program"
  chmod 755 "$folder/bin/$program"
done
echo "libc6 $version: $folder/bin"
