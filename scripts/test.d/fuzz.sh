#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, ASan and UBSan (every
# finding fatal) and runs each for a bounded time from the committed seed
# corpus and crashers. Fails on any finding: a crash, a sanitizer report, a
# violated invariant, a leak, a timeout or an input over the memory limit.
#
#   RDF_FUZZ_SECONDS   seconds per target (default 60)
#   RDF_FUZZ_BUILD     build folder (default build-fuzz)
# New inputs go to a scratch corpus in the build folder; the committed corpus
# is never written. A finding is left as crash-*/leak-*/timeout-*/oom-* in
# $RDF_FUZZ_BUILD/findings: copy it into fuzz/crashers/<target>/ once fixed.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${RDF_FUZZ_BUILD:-$here/build-fuzz}"
seconds="${RDF_FUZZ_SECONDS:-60}"

command -v clang++ >/dev/null 2>&1 || { echo "fuzz.sh: clang++ missing (scripts/setup.sh installs it)" >&2; exit 1; }
cmake -S "$here/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target rdf_fuzz_header rdf_fuzz_open

mkdir -p "$build/findings"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# target, longest input
for spec in header:12288 open:65536; do
  target="${spec%%:*}"
  max_len="${spec##*:}"
  work="$build/work/$target"
  mkdir -p "$work"
  seeds=("$here/fuzz/corpus/$target")
  [ -d "$here/fuzz/crashers/$target" ] && seeds+=("$here/fuzz/crashers/$target")
  echo "-- rdf_fuzz_$target for ${seconds}s"
  # -rss_limit_mb and -malloc_limit_mb: an input that makes the reader take
  # more than 2 GB is a finding (the 32-bit DLL has about 2 GB in all).
  if ! "$build/rdf_fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
       -dict="$here/fuzz/rdf.dict" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
       "$work" "${seeds[@]}" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz.sh: rdf_fuzz_$target found a problem; input in $build/findings/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$build/$target.log"
done
echo "fuzz.sh: no finding"
