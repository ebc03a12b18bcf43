#!/usr/bin/env bash
# tools/run.sh without a graphical session: it says so and stops before it
# installs or builds anything. A copy runs beside stand-ins that record being
# called, so a fault here never starts a real build.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tools" "$work/bin"
cp "$(dirname "$0")/run.sh" "$(dirname "$0")/compilers.sh" "$work/tools/"
echo 'touch "$(dirname "$0")/../setup-ran"' >"$work/tools/setup.sh"
# Each stand-in keeps the arguments of its calls, one call a line.
for tool in cmake ninja; do
  printf '#!/bin/sh\necho "$*" >>"%s/%s-ran"\n' "$work" "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

status=0
output=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" \
  bash "$work/tools/run.sh" --some-argument 2>&1) || status=$?
fail=0
if [[ $status -eq 0 ]]; then echo "FAIL: exit status 0 without a display"; fail=1; fi
if [[ $output != *"no graphical session"* ]]; then echo "FAIL: no message: $output"; fail=1; fi
for marker in setup cmake ninja; do
  if [[ -e "$work/$marker-ran" ]]; then echo "FAIL: $marker ran"; fail=1; fi
done

# With a display named, the same copy goes on to install and build: an
# optimised build with the compilers of every other build.
DISPLAY=:none PATH="$work/bin:$PATH" bash "$work/tools/run.sh" >/dev/null 2>&1 || true
if [[ ! -e "$work/setup-ran" || ! -e "$work/cmake-ran" ]]; then
  echo "FAIL: with a display it did not go on to set up and build"; fail=1
else
  source "$(dirname "$0")/compilers.sh"
  configure=$(grep -- "-S \." "$work/cmake-ran" || true)
  for option in "${compilers[@]}" -DCMAKE_BUILD_TYPE=Release; do
    if [[ " $configure " != *" $option "* ]]; then
      echo "FAIL: configured without $option: $configure"; fail=1
    fi
  done
fi
exit $fail
