#!/usr/bin/env bash
# Fetches the display typeface (Fraunces, weight 500, Latin) from the npm registry's copy of the
# Fontsource package into third_party/fonts/, checked against the recorded hash. The build puts it
# in "fonts" beside the program. Without it the display texts use the fallback list, so a failed
# fetch only warns.
set -euo pipefail
cd "$(dirname "$0")/.."

version=5.3.0
url="https://registry.npmjs.org/@fontsource/fraunces/-/fraunces-${version}.tgz"
package_sha256=c4d77f0157ec3128e53ee83aafa0f1ef0ab0ae5a23708f611e49584821c1f6ce
font_sha256=7975c1ef7caf89d0606dd985d35abe31a619c19262cf13f5a05938cc68fb27b2
dest=third_party/fonts
font="$dest/Fraunces-500-latin.woff2"

if [ -f "$font" ] && echo "$font_sha256  $font" | sha256sum --check --status; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! curl --fail --silent --show-error --location --max-time 60 -o "$work/package.tgz" "$url"; then
    echo "warning: could not fetch Fraunces ($url); display texts use the fallback fonts" >&2
    exit 0
fi
if ! echo "$package_sha256  $work/package.tgz" | sha256sum --check --status; then
    echo "error: the Fraunces package does not match its recorded hash" >&2
    exit 1
fi
tar -xzf "$work/package.tgz" -C "$work" package/files/fraunces-latin-500-normal.woff2 package/LICENSE
echo "$font_sha256  $work/package/files/fraunces-latin-500-normal.woff2" | sha256sum --check --status
mkdir -p "$dest"
cp "$work/package/files/fraunces-latin-500-normal.woff2" "$font"
cp "$work/package/LICENSE" "$dest/Fraunces-LICENSE.txt"
