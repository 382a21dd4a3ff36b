#!/usr/bin/env bash
# Checks the cross-built Windows files with the toolchain's objdump:
#   - quarry-cli.exe, quarry-plugin-call.exe, the platform DLL and every
#     plug-in import only Windows' own DLLs and the platform DLL (the
#     compiler's runtime is linked in);
#   - every plug-in records the module name "vorn_Plugins.qzv" and exports
#     bare names only (no "@N" decoration).
#   check_binaries.sh OBJDUMP BIN_DIR
set -euo pipefail
objdump=$1
bin=$2
allowed='^(KERNEL32|USER32|ADVAPI32|SHELL32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|WS2_32|ntdll|libquarry-platform)\.dll$'
status=0
files=("$bin/quarry-cli.exe" "$bin/quarry-plugin-call.exe" "$bin/libquarry-platform.dll" "$bin"/Quarry-Plugins/*.qzv)
[ "${#files[@]}" -ge 22 ] || { echo "expected the programs, the DLL and 19 plug-ins in $bin"; exit 1; }
for f in "${files[@]}"; do
  [ -f "$f" ] || { echo "missing: $f"; status=1; continue; }
  while read -r dll; do
    if ! [[ "$dll" =~ $allowed ]]; then
      echo "$(basename "$f") imports $dll"
      status=1
    fi
  done < <("$objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p')
done
for f in "$bin"/Quarry-Plugins/*.qzv; do
  dump=$("$objdump" -p "$f")
  name=$(sed -n 's/^Name \s*[0-9a-fA-F]* //p' <<<"$dump")
  [ "$name" = "vorn_Plugins.qzv" ] || { echo "$(basename "$f"): module name '$name'"; status=1; }
  exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p')
  [ -n "$exports" ] || { echo "$(basename "$f"): no exports"; status=1; }
  if grep -q '@' <<<"$exports"; then
    echo "$(basename "$f") exports decorated names:" $exports
    status=1
  fi
done
[ $status -eq 0 ] && echo "${#files[@]} files: imports and exports as expected"
exit $status
