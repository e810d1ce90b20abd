#!/usr/bin/env bash
# Installs what is missing, builds and starts Quiverbook.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh build
if [[ -x build/app/quiverbook ]]; then
  exec build/app/quiverbook "$@"
fi
echo "The desktop window is not built yet; running the command-line tool instead."
exec build/quiverbook-cli "$@"
