#!/usr/bin/env bash
# Runs the fuzzers of a fuzz build side by side for SECONDS each (default 60). New inputs go to
# BUILD/fuzz/corpus/<name>/ (made by make_corpus.sh when missing), crash and timeout inputs to
# BUILD/fuzz/artifacts/<name>/, logs to BUILD/fuzz/logs/<name>.log.
#   fuzz/run.sh BUILD_DIR [SECONDS] [NAME...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [SECONDS] [NAME...]}
seconds=${2:-60}
shift $(($# >= 2 ? 2 : 1))
names=("$@")
((${#names[@]})) || names=(rdf_reader json_element sparql_query writer_round_trip sparql_store)
corpus=$build/fuzz/corpus
[ -d "$corpus/rdf_reader" ] || "$root/fuzz/make_corpus.sh" "$build"

declare -A max_len=([rdf_reader]=16384 [json_element]=4096 [sparql_query]=4096 [writer_round_trip]=16384 [sparql_store]=16384)
pids=()
for name in "${names[@]}"; do
  mkdir -p "$build/fuzz/artifacts/$name" "$build/fuzz/logs"
  "$build/fuzz/fuzz_$name" "$corpus/$name" -max_total_time="$seconds" -max_len="${max_len[$name]}" \
    -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/artifacts/$name/" > "$build/fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: FAILED, see $build/fuzz/logs/${names[$i]}.log"
    status=1
  fi
done
for name in "${names[@]}"; do
  echo "fuzz $name: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/fuzz/logs/$name.log" | tail -1)"
done
exit $status
