#!/usr/bin/env bash
# Checks src/buildinfo/revision.cmake, which names the source revision at every build, on
# throw-away git checkouts: a given revision wins; a checkout's commit, with -dirty while a
# tracked file differs; unknown outside a checkout, and for sources inside some other
# repository; the header rewritten only when its text changes.
#   check-revision.sh <repository root>
set -euo pipefail
script="$1/src/buildinfo/revision.cmake"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# The revision the script writes for sources in $1, given $2 (may be empty).
revision() {
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$work/revision.hpp" -DREVISION="$2" -P "$script"
  sed -n 's/^#define ESTATE_REVISION_TEXT "\(.*\)"$/\1/p' "$work/revision.hpp"
}
expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'" >&2
    failures=$((failures + 1))
  fi
}

export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.test GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.test
export GIT_CONFIG_NOSYSTEM=1 HOME="$work"
repo="$work/repo"
mkdir -p "$repo/sub"
git -C "$repo" init -q
echo one >"$repo/tracked"
git -C "$repo" add tracked
git -C "$repo" commit -q -m one
first="$(git -C "$repo" rev-parse HEAD)"

expect "a clean checkout" "$first" "$(revision "$repo" "")"
echo stray >"$repo/untracked"
expect "an untracked file" "$first" "$(revision "$repo" "")"
echo two >"$repo/tracked"
expect "a changed tracked file" "$first-dirty" "$(revision "$repo" "")"
git -C "$repo" add tracked
expect "a staged change" "$first-dirty" "$(revision "$repo" "")"
git -C "$repo" commit -q -m two
expect "a new commit" "$(git -C "$repo" rev-parse HEAD)" "$(revision "$repo" "")"
expect "a given revision" "v1.2-rc.3" "$(revision "$repo" "v1.2-rc.3")"
expect "sources inside another repository" "unknown" "$(revision "$repo/sub" "")"
mkdir "$work/plain"
expect "no checkout" "unknown" "$(revision "$work/plain" "")"
git -C "$work" init -q empty
expect "a checkout without a commit" "unknown" "$(revision "$work/empty" "")"

# Unchanged text: the file is left alone, so nothing that includes it is compiled again.
revision "$repo" "" >/dev/null
touch -d '@946684800' "$work/revision.hpp"
revision "$repo" "" >/dev/null
expect "an unchanged revision leaves the file" "946684800" "$(date -u -r "$work/revision.hpp" +%s)"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "revision.cmake: all cases passed"
