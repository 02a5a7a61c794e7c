# Builds what users install, and tries it as they would.

# Leaves the wheel in dist/. The compilers and flags are the default preset's, so that the compiler's cache has most of
# it: the cache tells compilers apart by the path that calls them, and the wheel's builder would otherwise name Python's
# own (x86_64-linux-gnu-g++ for c++). Its include folder, inside build/ as the preset's is, is hashed as a relative
# path, which is the same for both.
build_wheel() {
    rm -f "$checkout"/dist/*.whl
    CC=${CC:-cc} CXX=${CXX:-c++} python3 -m build --wheel --no-isolation --outdir "$checkout/dist" "$checkout" \
        -Cbuild-dir="$build/wheel" \
        -Ccmake.build-type=RelWithDebInfo -Ccmake.define.CMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" \
        -Ccmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON >&2
}

# Both in a folder that knows nothing of the checkout.
try_installed() {
    local place=$1
    python3 -m zipfile --extract "$checkout"/dist/*.whl "$place/site"
    awk '/^```python/ { inside = 1; next } /^```/ && inside { exit } inside' "$checkout/README.md" >"$place/example.py"
    (cd "$place" && PYTHONPATH=$place/site timeout 120 python3 example.py)
    # The example's take has pictures and sound.
    ffprobe -v error -count_frames -show_entries stream=codec_type -of csv=p=0 "$place/take.mp4" | sort | paste -sd, | grep -Fx audio,video

    # The README's commands for the C++ example, as a CMake user types them: no generator named.
    cmake --install "$build/default" --prefix "$place/prefix"
    cmake -S "$checkout/examples/native" -B "$place/native" -DCMAKE_PREFIX_PATH="$place/prefix"
    cmake --build "$place/native"
    { "$place/native/snapshot" "$place/snapshot.png" || true; } 2>&1 | grep -E 'There is no camera|Snapshot completed'

    # A user's program with headers of its own, which loads the library by its versioned name.
    cmake -S "$checkout/tests/install" -B "$place/own_headers" -DCMAKE_PREFIX_PATH="$place/prefix"
    cmake --build "$place/own_headers"
    readelf -d "$place/own_headers/own_headers" | grep -F '[librerovo_vuz.so.0]'
    QT_QPA_PLATFORM=offscreen "$place/own_headers/own_headers"
}
