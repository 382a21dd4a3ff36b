#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root made here with
# debootstrap, and checks it there: apt resolves its dependencies, the
# installed quarry-cli runs the sample job with the installed plug-ins, the
# desktop entry and the AppStream data pass desktop-file-validate and
# appstreamcli validate, man renders the manual page, and the desktop
# program finds every library it links.
#   scripts/test-install.sh [PACKAGE.deb]   (default: the newest dist/quarry_*.deb,
#                                           made by scripts/package-deb.sh when none)
# Needs root (debootstrap, chroot) and the network (Debian's packages);
# where the machine cannot make a root it says why and exits with status 77.
# DEBIAN_MIRROR names another mirror; the root is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

skip() { echo "test-install: SKIPPED: $*" >&2; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "making a Debian root needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || skip "debootstrap is missing (scripts/setup.sh --test installs it)"

deb=${1:-}
if [ -z "$deb" ]; then
  deb=$(ls -t dist/quarry_*.deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    scripts/package-deb.sh
    deb=$(ls -t dist/quarry_*.deb | head -n 1)
  fi
fi
[ -f "$deb" ] || { echo "test-install: no package $deb" >&2; exit 2; }
# The sample archive is made outside the root by the sample builder of a build.
make_sample=""
for dir in build-deb build; do
  [ -x "$dir/bin/quarry-make-sample" ] && { make_sample=$dir/bin/quarry-make-sample; break; }
done
[ -n "$make_sample" ] || { echo "test-install: no quarry-make-sample in build-deb/ or build/" >&2; exit 2; }

root=$(mktemp -d /var/tmp/quarry-root.XXXXXX)
chmod 755 "$root" # apt and man-db drop to users of their own inside
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf --one-file-system "$root" "$root.log"
}
trap cleanup EXIT
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
echo "test-install: making a Debian 12 root in $root from $mirror"
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1; then
  tail -n 5 "$root.log" >&2
  rm -f "$root.log"
  skip "debootstrap could not make a root (network, mirror or permissions; the lines above say which)"
fi
# The loader finds $ORIGIN, and with it the platform library, through /proc.
mount -t proc proc "$root/proc" || skip "cannot mount /proc in the root"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
cp "$deb" "$root/tmp/quarry.deb"
cp scripts/run-sample.sh "$root/tmp/run-sample.sh"
mkdir -p "$root/tmp/sample"
"$make_sample" "$root/tmp/sample" >/dev/null

echo "test-install: installing $(basename "$deb") and the checking tools"
if ! { in_root apt-get update -qq &&
        in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
          /tmp/quarry.deb desktop-file-utils appstream man-db; } >"$root.log" 2>&1; then
  cat "$root.log" >&2
  echo "test-install: FAIL: apt could not install the package" >&2
  exit 1
fi

echo "test-install: the installed programs"
listing=$(in_root quarry-cli plugins)
echo "$listing" | head -n 6
grep -q '^Plugins Loaded: 19$' <<<"$listing" || { echo "test-install: FAIL: $listing" >&2; exit 1; }
if in_root ldd /usr/bin/Quarry /usr/bin/quarry-cli /usr/bin/quarry-plugin-call | grep 'not found'; then
  echo "test-install: FAIL: a library the programs link is missing" >&2
  exit 1
fi

echo "test-install: the sample job"
in_root env QUARRY_CLI=quarry-cli QUARRY_SAMPLE_WORK=/tmp/sample QUARRY_SAMPLE_READY=1 \
  bash /tmp/run-sample.sh /nonexistent >"$root/tmp/sample.log" 2>&1 ||
  { cat "$root/tmp/sample.log"; echo "test-install: FAIL: the sample job" >&2; exit 1; }
[ -s "$root/tmp/sample/NEW-SAMPLE.PAK" ] || { echo "test-install: FAIL: no NEW-SAMPLE.PAK" >&2; exit 1; }

echo "test-install: the desktop files and the manual page"
in_root desktop-file-validate /usr/share/applications/invalid.quarry.Quarry.desktop
in_root appstreamcli validate --no-net /usr/share/metainfo/invalid.quarry.Quarry.metainfo.xml
in_root sh -c 'man -l /usr/share/man/man1/quarry-cli.1* | grep -q "^NAME"' ||
  { echo "test-install: FAIL: man -l renders no page" >&2; exit 1; }
echo "test-install: passed ($(stat -c %s "$deb") bytes, $(dpkg-deb --field "$deb" Installed-Size) KiB installed)"
