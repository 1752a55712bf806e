#!/usr/bin/env bash
# Makes the seed corpora of the fuzzers from the real data, into OUT/<fuzzer>/ (default: the
# corpus folder of the fuzz build). Nothing here is committed: the real files stay where they are.
#   fuzz/make_corpus.sh BUILD_DIR [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: make_corpus.sh BUILD_DIR [OUT]}
out=${2:-$build/fuzz/corpus}
data=$root/../shared/data
slice=${VELKAR_FUZZ_SLICE:-12288}

mkdir -p "$out/rdf_reader" "$out/json_element" "$out/sparql_query"
cp "$root"/fuzz/seeds/rdf_reader/* "$out/rdf_reader/"
cp "$root"/fuzz/seeds/json_element/* "$out/json_element/"
cp "$root"/fuzz/seeds/sparql_query/* "$out/sparql_query/"

# RDF/XML: the head of every model file, and the first lines of it followed by a window from
# its middle, cut at a line start.
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  head -c "$slice" "$file" > "$out/rdf_reader/head_$n.xml"
  size=$(stat -c %s "$file")
  if ((size > 4 * slice)); then
    { head -n 5 "$file"; tail -c +$((size / 2)) "$file" | sed -n '2,$p'; } 2>/dev/null \
      | head -c "$slice" > "$out/rdf_reader/middle_$n.xml" || true
  fi
done < <(find "$data/cgmes3" -name '*.xml' -print0 | sort -z)

# Element JSON forms: a couple of records of every class met in the real models.
mapfile -d '' models < <(find "$data/cgmes3" -name '*.xml' -print0 | sort -z)
"$build/fuzz/fuzz_json_seeds" "$out/json_element" "${models[@]}"

# SPARQL: every query file of the W3C suites that fits the fuzzers' input length.
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  cp "$file" "$out/sparql_query/w3c_$n.rq"
done < <(find "$data/sparql-tests" -name '*.rq' -size -8k -print0 | sort -z)

# The writer round trip and the store start from the same RDF/XML slices.
for f in writer_round_trip sparql_store; do
  mkdir -p "$out/$f"
  cp "$out"/rdf_reader/* "$out/$f/"
done
# Inputs the writer once wrote so that they read back otherwise.
cp "$root"/fuzz/seeds/writer_round_trip/* "$out/writer_round_trip/"

for f in rdf_reader json_element sparql_query writer_round_trip sparql_store; do
  echo "corpus $f: $(find "$out/$f" -type f | wc -l) files"
done
