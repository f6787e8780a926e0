#!/usr/bin/env bash
# Rebuilds the sample backup in samples/ with the fixture builder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build -DTARVELL_BUILD_TESTS=ON
rm -rf samples/MobileSync/Backup
mkdir -p samples/MobileSync/Backup
build/tools/make_sample_backup samples/MobileSync/Backup
