#!/usr/bin/env bash
# Installs the built program as the current user, with --prefix and with
# DESTDIR, into a temporary folder, and checks that everything lands under
# the prefix, that the command in bin/ runs the program from its own folder
# (finding its samples beside it), and that an install that cannot be done
# fails.
#
#   install_test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: install_test.sh BUILD_DIR}
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-install-test.XXXXXX")
cleanup() {
    chmod -R u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The program and cmake see only temporary folders of their own.
home=$work/home
mkdir -p "$home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
export HOME=$home
export XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
export XDG_STATE_HOME=$home/.local/state XDG_RUNTIME_DIR=$work/runtime
export TMPDIR=$work/tmp TEMP=$work/tmp
export QT_QPA_PLATFORM=offscreen
unset DESTDIR

# Installs with the given environment and arguments; keeps the manifest.
run_install() {
    local manifest=$1
    shift
    "$@" >"$work/install.log" 2>&1 || {
        cat "$work/install.log" >&2
        return 1
    }
    cp "$build/install_manifest.txt" "$manifest"
}

# Every file the install wrote is listed and lies under the prefix, and the
# prefix, found at ROOT (the prefix itself, or below DESTDIR), holds nothing
# else. The manifest names files where they are meant to be, without DESTDIR.
check_tree() {
    local what=$1 prefix=$2 root=$3 manifest=$4
    local outside
    outside=$(grep -v "^$prefix/" "$manifest" || true)
    [ -z "$outside" ] || fail "$what: installed outside $prefix: $outside"
    [ -s "$manifest" ] || fail "$what: the install listed nothing"
    diff <(sed "s|^$prefix/|$root/|" "$manifest" | sort) <(find "$root" ! -type d | sort) ||
        fail "$what: $root holds files the install did not list, or misses listed ones"
}

# Each file a desktop, a package or the user looks for.
check_layout() {
    local what=$1 root=$2
    local id=example.kestrelwick.Tolvane
    local expected=(
        bin/tolvane
        lib/tolvane/tolvane
        lib/tolvane/HAND-M.CUR
        lib/tolvane/Splash/splash.png
        lib/tolvane/Samples/poster.bmp
        share/applications/$id.desktop
        share/metainfo/$id.metainfo.xml
        share/man/man1/tolvane.1.gz
        share/bash-completion/completions/tolvane
        share/doc/tolvane/LICENSE
    )
    for size in 16 22 24 32 48 64 128 256; do
        expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
    done
    for file in "${expected[@]}"; do
        [ -e "$root/$file" ] || fail "$what: $file is missing"
    done
    local link
    link=$(readlink "$root/bin/tolvane" || true)
    case $link in
        /*) fail "$what: bin/tolvane points at the absolute $link" ;;
        "") fail "$what: bin/tolvane is not a symbolic link" ;;
    esac
    [ -x "$root/lib/tolvane/tolvane" ] || fail "$what: the program is not executable"
}

# The installed command works: its version, and a batch over one of the
# samples installed beside the program, writing only into OUT.
check_runs() {
    local what=$1 root=$2
    local out=$work/out-$what
    mkdir -p "$out"
    local version
    version=$("$root/bin/tolvane" --version) || fail "$what: tolvane --version failed"
    [[ $version == "tolvane "[0-9]* ]] || fail "$what: tolvane --version printed '$version'"

    local written status=0
    written=$("$root/bin/tolvane" --batch --width 5 --format bmp --output "$out" \
        "$root/lib/tolvane/Samples/poster.bmp" 2>"$work/batch.err") || status=$?
    [ "$status" -eq 0 ] || fail "$what: the batch ended with $status: $(cat "$work/batch.err")"
    [ "$written" = "$out/poster-shadowed.bmp" ] || fail "$what: the batch printed '$written'"
    [ -s "$out/poster-shadowed.bmp" ] || fail "$what: no result in $out"
    [ "$(head -c 2 "$out/poster-shadowed.bmp" 2>/dev/null)" = BM ] ||
        fail "$what: the result is not a BMP file"
    # The samples stay as they were: nothing was written beside the program.
    [ -z "$(find "$root" -newer "$work/stamp" ! -type d)" ] ||
        fail "$what: the run wrote into the installed tree"
}

# Nothing reached the home or temporary folders.
check_nothing_left() {
    local what=$1
    local left
    left=$(find "$home" "$work/tmp" ! -type d)
    [ -z "$left" ] || fail "$what: files left outside the prefix: $left"
}

echo "== cmake --install --prefix"
prefix=$work/prefix
touch "$work/stamp"
if run_install "$work/manifest-prefix" cmake --install "$build" --prefix "$prefix"; then
    check_tree prefix "$prefix" "$prefix" "$work/manifest-prefix"
    check_layout prefix "$prefix"
    touch "$work/stamp"
    check_runs prefix "$prefix"
    # An installed tree moved as a whole still works: the link is relative.
    mv "$prefix" "$work/moved"
    check_runs moved "$work/moved"
else
    fail "cmake --install --prefix $prefix failed"
fi
check_nothing_left prefix

echo "== DESTDIR"
stage=$work/stage
# A prefix that does not exist: were DESTDIR ignored, the install would fail
# for a user and show up there for root.
target_prefix=/nonexistent/tolvane-install-test-$$
touch "$work/stamp"
if run_install "$work/manifest-destdir" env DESTDIR="$stage" cmake --install "$build" --prefix "$target_prefix"; then
    check_tree destdir "$target_prefix" "$stage$target_prefix" "$work/manifest-destdir"
    check_layout destdir "$stage$target_prefix"
    [ "$(find "$stage" -mindepth 1 -maxdepth 1)" = "$stage/nonexistent" ] ||
        fail "destdir: files outside DESTDIR/prefix in $stage"
    touch "$work/stamp"
    check_runs destdir "$stage$target_prefix"
else
    fail "DESTDIR=$stage cmake --install failed"
fi
[ ! -e "$target_prefix" ] || fail "destdir: wrote into $target_prefix itself"
check_nothing_left destdir

echo "== an install that cannot be done fails"
# A file where the prefix's folder would be: no user, root included, can
# make folders below it.
touch "$work/blocker"
if cmake --install "$build" --prefix "$work/blocker/prefix" >"$work/install.log" 2>&1; then
    fail "an install below a plain file reported success"
fi
# A folder where the command's link would be is not removed, and is told.
blocked=$work/blocked
mkdir -p "$blocked/bin/tolvane/keep"
if cmake --install "$build" --prefix "$blocked" >"$work/install.log" 2>&1; then
    fail "an install whose bin/tolvane is a folder reported success"
fi
[ -d "$blocked/bin/tolvane/keep" ] || fail "the folder at bin/tolvane was removed"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all install checks passed"
