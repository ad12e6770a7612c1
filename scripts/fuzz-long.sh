#!/usr/bin/env bash
# A long fuzz run, for a night or a release, not for every test run:
#
#   scripts/fuzz-long.sh [header|open|all]     (default all)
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
  header) targets=(header:12288) ;;
  open) targets=(open:65536) ;;
  all) targets=(header:12288 open:65536) ;;
  *) echo "usage: $0 [header|open|all]" >&2; exit 2 ;;
esac

cmake -S "$here/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target rdf_fuzz_header rdf_fuzz_open

mkdir -p "$build/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

status=0
for spec in "${targets[@]}"; do
  target="${spec%%:*}"
  max_len="${spec##*:}"
  corpus="$build/long/$target"
  mkdir -p "$corpus"
  seeds=("$here/fuzz/corpus/$target")
  [ -d "$here/fuzz/crashers/$target" ] && seeds+=("$here/fuzz/crashers/$target")
  echo "-- rdf_fuzz_$target: ${seconds}s, $jobs job(s), corpus $corpus"
  parallel=()
  [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -ignore_crashes=0)
  echo "   progress: tail -f $build/long-$target.log"
  rc=0
  "$build/rdf_fuzz_$target" "${parallel[@]}" -max_total_time="$seconds" -max_len="$max_len" \
    -dict="$here/fuzz/rdf.dict" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$corpus" "${seeds[@]}" >"$build/long-$target.log" 2>&1 || rc=$?
  grep -E '^stat::' "$build/long-$target.log" || true
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$build/long-$target.log" >&2
    echo "fuzz-long.sh: rdf_fuzz_$target found a problem; input in $build/findings/" >&2
    status=1
    continue
  fi
  rm -rf "$corpus-min"
  mkdir -p "$corpus-min"
  "$build/rdf_fuzz_$target" -merge=1 -max_len="$max_len" "$corpus-min" "$corpus" >/dev/null 2>&1 || true
  echo "   minimised corpus: $(find "$corpus-min" -type f | wc -l) files in $corpus-min"
done
exit "$status"
