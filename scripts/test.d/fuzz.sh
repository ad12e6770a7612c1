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

. "$here/scripts/fuzz-common.sh"
fuzz_build

for target in header open export; do
  echo "-- rdf_fuzz_$target for ${seconds}s"
  if ! fuzz_run "$target" "$seconds" "$build/work/$target" "$build/$target.log"; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz.sh: rdf_fuzz_$target found a problem; input in $build/findings/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$build/$target.log"
done
echo "fuzz.sh: no finding"
