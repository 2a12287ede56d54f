#!/usr/bin/env bash
# Installs what is missing, builds, and starts Ravelpax with any TIFF paths
# given as arguments.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build"
exec "$here/build/app/ravelpax" "$@"
