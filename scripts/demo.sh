#!/usr/bin/env bash
# The main job: install, build, then recover everything the sample backup that
# ships with the program holds (camera roll, photo stream, app media, messages
# and attachments, contacts, calls, notes, WhatsApp chats and media, deleted
# rows included) into an output folder, and print its summary.
#
#   scripts/demo.sh [OUTPUT_DIR]     (default: build/recovered)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

root=samples/MobileSync/Backup
out=${1:-build/recovered}
echo
echo "== Backups under $root"
build/bin/tarvell backups --root "$root"
for backup in "$root"/*/; do
  backup=${backup%/}
  echo
  echo "== What the backup holds, live and deleted"
  build/bin/tarvell scan "$backup"
  echo
  echo "== Recovering everything into $out"
  # A fresh folder each run: the export never overwrites what it finds.
  rm -rf "$out"
  build/bin/tarvell export "$backup" --out "$out"
  echo
  echo "== Output folder"
  (cd "$out" && find . -type f | LC_ALL=C sort | sed 's|^\./|  |')
done
