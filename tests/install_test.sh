#!/bin/sh
# Installs the build into a fresh prefix and checks what lands there.
# Usage: install_test.sh binary|manual CMAKE BUILD_DIR
#   binary: bin/tavrin runs: its version, and a dry run of a task read from standard input.
#   manual: share/man/man1/tavrin.1 renders with man -l, without any of groff's warnings; exits
#           77 (skipped) when man is not installed.
set -eu
part=$1
cmake=$2
build=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() {
    echo "install_test: $*" >&2
    exit 1
}

case $part in
binary)
    tool="$prefix/bin/tavrin"
    [ -x "$tool" ] || fail "no executable $tool"
    version=$("$tool" --version)
    [ "$version" = "Tavrin version 2.21 (2f)" ] || fail "--version printed: $version"
    cd "$prefix"
    out=$(printf 'dest\tout.wav\n' | "$tool" -n - 2>/dev/null)
    case $out in
    *"Read 0 entries in task file"*"Built	out.wav"*) ;;
    *) fail "dry run printed: $out" ;;
    esac
    [ ! -e out.wav ] || fail "the dry run wrote out.wav"
    ;;
manual)
    page="$prefix/share/man/man1/tavrin.1"
    [ -f "$page" ] || fail "no manual page $page"
    if ! command -v man >/dev/null 2>&1; then
        echo "install_test: no man here; the manual page is not rendered" >&2
        exit 77
    fi
    text=$(MANWIDTH=80 man --warnings=w -l "$page" 2>"$prefix/warnings") ||
        fail "man -l failed: $(cat "$prefix/warnings")"
    [ ! -s "$prefix/warnings" ] || fail "groff warns: $(cat "$prefix/warnings")"
    for heading in NAME SYNOPSIS OPTIONS "TASK FILE" "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
        printf '%s\n' "$text" | grep -q "^$heading" || fail "no section $heading"
    done
    printf '%s\n' "$text" | grep -q -- "--dry-run" || fail "the options are not listed"
    ;;
*)
    fail "unknown part $part"
    ;;
esac
