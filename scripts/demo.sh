#!/usr/bin/env bash
# The main job: install, build, and read the sample backup that ships with the
# program (its summary and the files its manifest lists).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

root=samples/MobileSync/Backup
echo
echo "== Backups under $root"
build/bin/tarvell backups --root "$root"
for backup in "$root"/*/; do
  echo
  echo "== Files of ${backup%/}"
  build/bin/tarvell manifest "$backup"
done
