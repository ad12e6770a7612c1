# shellcheck shell=bash
# Sourced by scripts/test.d/fuzz.sh and scripts/fuzz-long.sh, not run on its
# own: the build of the fuzz targets and the one way they are run. Needs
# $here (the checkout) and $build (the fuzz build folder).
# shellcheck disable=SC2154

# Longest input of a target: the header target reads at most 10240 bytes of
# a file; the open target takes small whole files.
fuzz_max_len() {
  case "$1" in
    header) echo 12288 ;;
    open|export) echo 65536 ;;
    *) echo "fuzz: no target $1" >&2; return 1 ;;
  esac
}

# Builds the targets (libFuzzer, ASan, UBSan) and sets the sanitizers to
# make every finding fatal.
fuzz_build() {
  command -v clang++ >/dev/null 2>&1 || { echo "$(basename "$0"): clang++ missing (scripts/setup.sh installs it)" >&2; exit 1; }
  cmake -S "$here/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRDF_WERROR=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target rdf_fuzz_header rdf_fuzz_open rdf_fuzz_export
  mkdir -p "$build/findings"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
}

# fuzz_run TARGET SECONDS CORPUS LOG [FLAG...]
# Runs TARGET for SECONDS from CORPUS (where new inputs go) and the committed
# seeds and crashers, with any extra libFuzzer FLAGs; its output goes to LOG
# and a finding to $build/findings/TARGET-*. Fails on a finding.
fuzz_run() {
  local target="$1" seconds="$2" corpus="$3" log="$4"
  shift 4
  local max_len
  max_len="$(fuzz_max_len "$target")"
  # The export target starts from the open target's files (it takes the
  # same inputs) and its own crashers.
  local seeds=()
  local from
  for from in $([ "$target" = export ] && echo open export || echo "$target"); do
    [ -d "$here/fuzz/corpus/$from" ] && seeds+=("$here/fuzz/corpus/$from")
    [ -d "$here/fuzz/crashers/$from" ] && seeds+=("$here/fuzz/crashers/$from")
  done
  mkdir -p "$corpus"
  # -rss_limit_mb and -malloc_limit_mb: an input that makes the reader (or
  # the tool) take more than 2 GB is a finding (the 32-bit DLL has about
  # 2 GB in all); the targets set no lower limits of their own.
  "$build/rdf_fuzz_$target" "$@" -max_total_time="$seconds" -max_len="$max_len" \
    -dict="$here/fuzz/rdf.dict" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1
}
