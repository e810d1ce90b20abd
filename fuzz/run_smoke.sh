#!/usr/bin/env bash
# Runs one fuzz target briefly: first over every corpus file, then mutating for a few seconds.
# New inputs go to a scratch folder; the corpus itself is only read.
set -euo pipefail
target="$1"
corpus="${2:-}"
seconds="${QB_FUZZ_SECONDS:-20}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dirs=("$scratch")
if [[ -n "$corpus" && -d "$corpus" ]]; then
  # libFuzzer reads each folder without descending, so name every folder of the corpus.
  while IFS= read -r d; do dirs+=("$d"); done < <(find "$corpus" -type d | sort)
else
  echo "corpus not found: fuzzing from an empty corpus"
fi
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dirs[@]}" 2>&1 | tail -20
