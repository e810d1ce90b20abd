#!/usr/bin/env bash
# Runs one fuzz target briefly: first over every corpus file, then a fixed number of mutations
# from a fixed seed, so a run is repeatable on the same build. New inputs go to a scratch
# folder; the corpus itself is only read. QB_FUZZ_RUNS and QB_FUZZ_SEED change the defaults;
# QB_FUZZ_SECONDS caps the time of a run.
set -euo pipefail
target="$1"
corpus="${2:-}"
seconds="${QB_FUZZ_SECONDS:-120}"
runs="${QB_FUZZ_RUNS:-4000}"
seed="${QB_FUZZ_SEED:-1}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dirs=("$scratch")
if [[ -n "$corpus" && -d "$corpus" ]]; then
  # libFuzzer reads each folder without descending, so name every folder of the corpus.
  while IFS= read -r d; do dirs+=("$d"); done < <(find "$corpus" -type d | sort)
else
  echo "corpus not found: fuzzing from an empty corpus"
fi
"$target" -runs="$runs" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dirs[@]}" 2>&1 | tail -20
