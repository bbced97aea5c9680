#!/usr/bin/env bash
# How scripts/windows/build_sdk.sh finds an SDK without building one, the path the test command
# takes on every run: nothing at hand answers 3 at once and silently; a shared tarball of the
# key is unpacked into the cache and named; one already in the cache is named; a tarball that
# is no whole SDK answers 3 and leaves nothing behind. Runs in a scratch cache and shared folder.
set -uo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/scripts/windows/build_sdk.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CACHE_HOME=$scratch/cache TOOLBOX_WINDOWS_SDK_SHARED=$scratch/shared
mkdir -p "$TOOLBOX_WINDOWS_SDK_SHARED"
failures=0
check() {  # check NAME STATUS: STATUS is the exit status of the condition just tested
  if [ "$2" -eq 0 ]; then echo "PASS: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

key=$(bash "$script" --key)
[[ $key =~ ^[0-9a-f]{16}$ ]]; check "the key is 16 hex digits" $?
sdk=$scratch/cache/qorvane-toolbox/windows-sdk-$key
[ "$(bash "$script" --dir)" = "$sdk" ]; check "the folder is named by the key in the cache" $?

# make_tarball WHOLE: a tarball of the key in the shared folder, of a whole SDK or of junk.
make_tarball() {
  local stage=$scratch/stage
  rm -rf "$stage" && mkdir -p "$stage/windows-sdk-$key"
  if [ "$1" = whole ]; then
    echo "key=$key" > "$stage/windows-sdk-$key/sdk.txt"
    tar -C "$stage" -czf "$TOOLBOX_WINDOWS_SDK_SHARED/windows-sdk-$key.tar.gz" "windows-sdk-$key"
  else
    echo "not a tarball" > "$TOOLBOX_WINDOWS_SDK_SHARED/windows-sdk-$key.tar.gz"
  fi
}

for case in none broken shared cached; do
  rm -f "$TOOLBOX_WINDOWS_SDK_SHARED"/*
  [ $case = cached ] || rm -rf "$scratch/cache"
  case $case in
    broken) make_tarball junk ;;
    shared) make_tarball whole ;;
  esac
  output=$(bash "$script" --if-available 2>/dev/null)
  status=$?
  case $case in
    none|broken)
      [ $status -eq 3 ] && [ -z "$output" ]; check "$case: answers 3, silently" $?
      [ -z "$(ls -A "$scratch/cache/qorvane-toolbox" 2>/dev/null)" ]; check "$case: leaves nothing in the cache" $? ;;
    shared|cached)
      [ $status -eq 0 ] && [ "$output" = "$sdk" ]; check "$case: names the SDK" $?
      [ -f "$sdk/sdk.txt" ]; check "$case: the SDK is whole in the cache" $? ;;
  esac
done
exit $((failures > 0))
