#!/bin/sh
# Builds the Windows Installer package from a staged folder:
#   make-msi.sh STAGE VERSION OUTPUT.msi
# wixl makes the package; msitools' msibuild then adds what wixl 0.101 cannot say: the
# system PATH entry of the "vantrel-cli im PATH" feature (an Environment row tied to its
# component, appended on install and removed on uninstall) and the two standard actions that
# write and remove it, at their usual places in the sequence.
set -eu
STAGE=$1 VERSION=$2 OUT=$3
HERE=$(cd "$(dirname "$0")" && pwd)
# wixl takes sources relative to the descriptor's folder: a copy of it beside the stage.
STAGE=$(cd "$STAGE" && pwd)
PARENT=$(dirname "$STAGE")
cp "$HERE/vantrel.wxs" "$PARENT/vantrel.wxs"
rm -f "$OUT"
wixl -a x64 -D Version="$VERSION" -D Stage="$(basename "$STAGE")" -o "$OUT" "$PARENT/vantrel.wxs"
rm -f "$PARENT/vantrel.wxs"
# "=-*PATH": set on install, removed on uninstall, in the system environment; "[~];" appends
# to what is there.
IDT=$(mktemp -d)
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nVantrelPath\t=-*PATH\t[~];[INSTALLDIR]\tPathEntry\n' >"$IDT/Environment.idt"
msibuild "$OUT" -i "$IDT/Environment.idt"
rm -rf "$IDT"
msibuild "$OUT" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', '', 3300)"
msibuild "$OUT" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', '', 5200)"
