#!/usr/bin/env bash
# A long fuzz run, for a night or a release, not for every test run:
#
#   scripts/fuzz-long.sh [header|open|export|all]     (default all)
#
#   RDF_FUZZ_SECONDS   seconds per target (default 3600)
#   RDF_FUZZ_JOBS      parallel fuzzing processes per target (default 1)
#   RDF_FUZZ_BUILD     build folder (default build-fuzz)
#
# The corpus grown by a run stays in $RDF_FUZZ_BUILD/long/<target> and the
# next run starts from it, so that runs add up. At the end the grown corpus
# is minimised into $RDF_FUZZ_BUILD/long/<target>-min (coverage kept, fewer
# and smaller files) for a look at what the run reached; the committed seed
# corpus is left alone. Findings are written to $RDF_FUZZ_BUILD/findings/;
# once fixed, each goes into fuzz/crashers/<target>/ with a name that says
# what it broke, so that ctest replays it from then on.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${RDF_FUZZ_BUILD:-$here/build-fuzz}"
seconds="${RDF_FUZZ_SECONDS:-3600}"
jobs="${RDF_FUZZ_JOBS:-1}"
which="${1:-all}"
case "$which" in
  header | open | export) targets=("$which") ;;
  all) targets=(header open export) ;;
  *) echo "usage: $0 [header|open|export|all]" >&2; exit 2 ;;
esac

. "$here/scripts/fuzz-common.sh"
fuzz_build

status=0
for target in "${targets[@]}"; do
  corpus="$build/long/$target"
  echo "-- rdf_fuzz_$target: ${seconds}s, $jobs job(s), corpus $corpus"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_crashes=0)
  echo "   progress: tail -f $build/long-$target.log"
  rc=0
  fuzz_run "$target" "$seconds" "$corpus" "$build/long-$target.log" "${parallel[@]}" || rc=$?
  grep -E '^stat::' "$build/long-$target.log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$build/long-$target.log" >&2
    echo "fuzz-long.sh: rdf_fuzz_$target found a problem; input in $build/findings/" >&2
    status=1
    continue
  fi
  rm -rf "$corpus-min"
  mkdir -p "$corpus-min"
  "$build/rdf_fuzz_$target" -merge=1 -max_len="$(fuzz_max_len "$target")" "$corpus-min" "$corpus" >/dev/null 2>&1 || true
  echo "   minimised corpus: $(find "$corpus-min" -type f | wc -l) files in $corpus-min"
done
exit "$status"
