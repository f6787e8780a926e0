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
  backup=${backup%/}
  echo
  echo "== Files of $backup"
  build/bin/tarvell manifest "$backup"
  # The message database and the address book by their stored names; deleted
  # rows that still stand in the files come back marked [deleted].
  sms="$backup/3d0d7e5fb2ce288813306e4d4636395e047a3d28"
  contacts="$backup/31bb7ba8914766d4ba40d6dfb6113c8b614be442"
  echo
  echo "== Messages, live and deleted"
  build/bin/tarvell read "$sms" --category messages --addressbook "$contacts"
  echo
  echo "== Contacts"
  build/bin/tarvell read "$contacts" --category contacts
done
