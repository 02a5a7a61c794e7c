# Runs the Windows port tests under Wine, in a prefix of their own inside the build folder.

start_wine() {
    export WINEPREFIX=$1/wine WINEDEBUG=${WINEDEBUG--all} GST_REGISTRY=$1/gstreamer.registry
    # No offer to download .NET or a browser, no entries in the user's menus, and file names in UTF-8.
    export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=' LC_ALL=C.UTF-8
    unset WAYLAND_DISPLAY

    mkdir -p "$WINEPREFIX"
    stop_wine
    # A prefix whose making was interrupted would stay broken.
    [[ -f $WINEPREFIX/complete ]] || { rm -rf "$WINEPREFIX" && mkdir "$WINEPREFIX"; }
    trap 'stop_wine; stop_services' EXIT
    # Started here, Wine's services run throughout, and hold no test's output open.
    { wineserver --persistent && wine wineboot; } </dev/null &>"$1/wine.log" || { cat "$1/wine.log" >&2 && exit 1; }
    touch "$WINEPREFIX/complete"
}

stop_wine() { wineserver --kill && wineserver --wait || true; }

# test_under_wine BUILD_FOLDER
test_under_wine() {
    local beyond_wine=$1/beyond_wine.txt
    sed -E '/^(#|$)/d' "$checkout/tests/platform/windows/beyond_wine.txt" >"$beyond_wine"

    start_display
    start_sound_server
    # What tests/platform/windows/tone_microphone.h counts on.
    pactl load-module module-sine-source source_name=tone frequency=441 rate=44100 >/dev/null
    start_wine "$1"
    ctest --test-dir "$1" --parallel 4 --output-on-failure --no-tests=error --exclude-from-file "$beyond_wine"
    echo "Compiled but not run, because Wine lacks what they need:"
    sed 's/^/    /' "$beyond_wine"
}
