#!/usr/bin/env bash
# documentation_test.sh ORTAVO DOCDIR: the manual page and the bash completion
# name every command and option that --help shows, the page formats without
# a groff warning, and the completion completes commands, options and values.
set -euo pipefail
ortavo="$1" doc="$2"
fail() { echo "documentation_test: $*" >&2; exit 1; }
export ASAN_OPTIONS=detect_leaks=0
man="$(cat "$doc/ortavo.1")"
completion="$(cat "$doc/ortavo.bash")"

commands="$("$ortavo" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }')"
[[ -n "$commands" ]] || fail "ortavo --help lists no commands"
for command in "" $commands; do
  grep -q "^\.SS \"$command\"" <<<"$man" || [[ -z "$command" ]] || fail "the manual page has no section for $command"
  # shellcheck disable=SC2086
  for option in $("$ortavo" $command --help | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | tr -d ' ,' | sort -u); do
    grep -qF -- "\\fB${option//-/\\-}\\fR" <<<"$man" || fail "the manual page lacks ortavo $command $option"
    grep -qE -- "(^|[ \"])$option( |\")" <<<"$completion" || fail "the completion lacks ortavo $command $option"
  done
done

warnings="$(groff -man -Tutf8 -ww -z "$doc/ortavo.1" 2>&1)"
[[ -z "$warnings" ]] || fail "groff: $warnings"
[[ "$(gzip -dc "$doc/ortavo.1.gz")" == "$man" ]] || fail "ortavo.1.gz is not ortavo.1"

complete_line() {
  bash -c 'source /usr/share/bash-completion/bash_completion; source "$1"; shift
           COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
           _ortavo ortavo; echo "${COMPREPLY[*]}"' bash "$doc/ortavo.bash" "$@"
}
[[ "$(complete_line ortavo co)" == convert ]] || fail "ortavo co<TAB> gives '$(complete_line ortavo co)'"
[[ "$(complete_line ortavo convert --ti)" == --title ]] || fail "--ti<TAB> gives '$(complete_line ortavo convert --ti)'"
[[ "$(complete_line ortavo batch --to "")" == "wav mp3" ]] || fail "--to <TAB> gives '$(complete_line ortavo batch --to "")'"
# A file option completes any file name, whatever its extension.
pictures="$(mktemp -d)"
trap 'rm -rf "$pictures"' EXIT
touch "$pictures/cover.jpg"
[[ "$(cd "$pictures" && complete_line ortavo convert --picture "")" == cover.jpg ]] \
  || fail "--picture <TAB> gives '$(cd "$pictures" && complete_line ortavo convert --picture "")'"
echo "documentation_test: ok"
