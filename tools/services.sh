# The private display and sound server of a ./dev command. Both end with the command.

service_pids=()
service_folder=

stop_services() {
    ((${#service_pids[@]} == 0)) || { kill "${service_pids[@]}" && wait "${service_pids[@]}"; } 2>/dev/null || true
    [[ -z $service_folder ]] || rm -rf "$service_folder"
}
trap stop_services EXIT

make_service_folder() { [[ -n $service_folder ]] || service_folder=$(mktemp -d /tmp/rerovo_vuz.XXXXXX); }

has_display() { [[ -n ${DISPLAY-} ]]; }

start_display() {
    local number
    make_service_folder
    mkfifo "$service_folder/display"
    Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset \
        3>"$service_folder/display" </dev/null &>"$service_folder/display.log" &
    service_pids+=($!)
    read -r number <"$service_folder/display" || { cat "$service_folder/display.log" >&2 && exit 1; }
    export DISPLAY=:$number QT_QPA_PLATFORM=xcb
}

# The server starts without a source: a test that needs a microphone loads its own.
start_sound_server() {
    make_service_folder
    export PULSE_SERVER=unix:$service_folder/sound
    HOME=$service_folder XDG_RUNTIME_DIR=$service_folder XDG_CONFIG_HOME=$service_folder \
        pulseaudio -n --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --realtime=no --high-priority=no \
        --load="module-native-protocol-unix socket=$service_folder/sound auth-anonymous=1" \
        </dev/null &>"$service_folder/sound.log" &
    service_pids+=($!)
    until pactl info &>/dev/null; do
        kill -0 $! 2>/dev/null || { cat "$service_folder/sound.log" >&2 && exit 1; }
        sleep 0.05
    done
}
