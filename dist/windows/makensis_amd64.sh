#!/bin/sh
# makensis for a 64-bit installer: NSIS makes 32-bit ones unless told, and a 32-bit installer
# needs 32-bit Windows support, which wine64 alone lacks. CPack runs this in place of makensis
# (its own pre-arguments split "Target amd64-unicode" in two).
exec makensis "-XTarget amd64-unicode" "$@"
