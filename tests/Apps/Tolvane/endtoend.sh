#!/usr/bin/env bash
# End to end: Tolvane plays a VST 2 instrument through a JACK server of its
# own (dummy driver, 48 kHz) from a MIDI file while jack_rec records its
# ports; then the failure paths, a second start, and the window under Xvfb.
# Usage: endtoend.sh TOLVANE PLUGIN MKPHRASE WAVCHECK EDITOR_PLUGIN
set -u
TOLVANE="$1" PLUGIN="$2" MKPHRASE="$3" WAVCHECK="$4" EDITOR_PLUGIN="$5"
for tool in jackd jack_wait jack_lsp jack_rec; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done

WORK="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# wait_until SECONDS COMMAND...: polls until the command succeeds; false when
# the deadline passes first.
wait_until() {
  local end=$(( $(date +%s) + $1 )); shift
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.1
  done
}
has_ports() { jack_lsp 2>/dev/null | grep -q '^Tolvane:out_2$'; }
# The headless runs have no display. Without DISPLAY JUCE falls back to
# ":0.0", which may be another test's Xvfb: name one that cannot exist.
NO_DISPLAY=":-1"
export DISPLAY="$NO_DISPLAY"

export XDG_CONFIG_DIRS="$WORK/etc" XDG_CONFIG_HOME="$WORK/home" HOME="$WORK/home"
export JACK_DEFAULT_SERVER="tolvane-test-$$" JACK_NO_AUDIO_RESERVATION=1
mkdir -p "$WORK/etc/Brisvale" "$WORK/home/Quillon/Morvath" "$WORK/plug"
cp "$PLUGIN" "$WORK/plug/Brevando.so"
echo "VST64 Location=$WORK/plug/" > "$WORK/etc/Brisvale/Brevando.conf"
SETTINGS="$WORK/home/Quillon/Morvath/Settings.xml"
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<SETTINGS>\r\n  <FOREIGN keep="yes"/>\r\n</SETTINGS>\r\n' > "$SETTINGS"
"$MKPHRASE" "$WORK/phrase.mid" 10 || fail "no phrase"

jackd -r -d dummy -r 48000 -p 512 > "$WORK/jackd.log" 2>&1 &
PIDS+=($!)
jack_wait -w -t 10 > /dev/null || fail "jackd did not start: $(cat "$WORK/jackd.log")"

# 1. Headless with the MIDI file, recorded from outside.
"$TOLVANE" --headless --midi-file "$WORK/phrase.mid" --quit-after 11 > "$WORK/tolvane.out" 2>&1 &
TOL=$!
PIDS+=($TOL)
wait_until 30 has_ports || fail "Tolvane has no JACK ports: $(cat "$WORK/tolvane.out")"
(cd "$WORK" && timeout 20 jack_rec -f "$WORK/rec.wav" -d 9 -b 16 Tolvane:out_1 Tolvane:out_2 > /dev/null 2>&1)
wait $TOL || fail "Tolvane ended with $?: $(cat "$WORK/tolvane.out")"
"$WAVCHECK" "$WORK/rec.wav" 0.1 > "$WORK/levels.txt" || fail "no recording"
# Windows of the last quarter that sound on both channels, by pitch.
awk 'NR > 1 { t[NR] = $1; l[NR] = $2; r[NR] = $3; f[NR] = $4; n = NR }
     END {
       for (i = 2; i <= n; i++) if (t[i] >= 0.75 * t[n] && l[i] > 0.01 && r[i] > 0.01) {
         if (f[i] > 435.6 && f[i] < 444.4) a4++;
         if (f[i] > 217.8 && f[i] < 222.2) a3++;
       }
       printf "A4 windows %d, A3 windows %d\n", a4, a3;
       exit (a4 >= 2 && a3 >= 2) ? 0 : 1
     }' "$WORK/levels.txt" || fail "the last notes are not A4 and A3: $(head -3 "$WORK/levels.txt")"
grep -q '<FOREIGN keep="yes"/>' "$SETTINGS" || fail "foreign child lost"
grep -q '<DEVICESETUP deviceType="JACK"' "$SETTINGS" || fail "no JACK device set-up saved: $(cat "$SETTINGS")"

# 2. A second start ends at once while the first runs (the first holds the
# lock once its ports exist); one that ran would play for a minute.
"$TOLVANE" --headless --quit-after 12 > /dev/null 2>&1 &
FIRST=$!
PIDS+=($FIRST)
wait_until 30 has_ports || fail "the first start has no JACK ports"
timeout 30 "$TOLVANE" --headless --quit-after 60 > "$WORK/second.out" 2>&1
status=$?
[ $status -ne 124 ] || fail "the second start did not end at once"
[ $status -eq 0 ] || fail "second start failed with $status: $(cat "$WORK/second.out")"
wait $FIRST

# 3. A missing plug-in: the text on standard error, non-zero exit.
echo "VST64 Location=$WORK/nowhere/" > "$WORK/etc/Brisvale/Brevando.conf"
if "$TOLVANE" --headless --quit-after 3 > /dev/null 2> "$WORK/missing.err"; then fail "a missing plug-in exited 0"; fi
grep -q "The plugin file for Brevando is missing from its directory." "$WORK/missing.err" || fail "no missing-file text"
echo "VST64 Location=$WORK/plug/" > "$WORK/etc/Brisvale/Brevando.conf"

# 4. With a window under Xvfb, an instrument with an editor: the editor's
# window inside Tolvane's, whose client area is 860 x 584.
if command -v Xvfb > /dev/null; then
  exec 5> "$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  PIDS+=($!)
  wait_until 30 test -s "$WORK/display" || fail "Xvfb gave no display"
  export DISPLAY=":$(cat "$WORK/display")"
  cp "$EDITOR_PLUGIN" "$WORK/plug/Brevando.so"
  timeout 60 "$TOLVANE" --quit-after 15 > "$WORK/window.out" 2>&1 &
  WIN=$!
  if command -v xwininfo > /dev/null; then
    # The window is mapped small first and then takes its size; the editor
    # comes into it after.
    window() { xwininfo -root -tree | grep '"Brevando"' | grep ' 860x584+' | head -1; }
    sized() { [ -n "$(window)" ]; }
    wait_until 13 sized || fail "Tolvane's window is not 860 x 584: $(xwininfo -root -tree | grep -A3 '"Brevando"')"
    id="$(window | awk '{ print $1 }')"
    embedded() { xwininfo -tree -id "$id" | grep -q ' 860x488+'; }
    wait_until 10 embedded || fail "the editor is not inside Tolvane's window"
  fi
  wait $WIN || fail "window run: $(cat "$WORK/window.out")"
  cp "$PLUGIN" "$WORK/plug/Brevando.so"
  export DISPLAY="$NO_DISPLAY"
fi

# 5. No usable audio device (where there is no sound card): the warning, non-zero exit.
kill "${PIDS[0]}"; wait "${PIDS[0]}" 2>/dev/null
if ! ls /dev/snd/pcm* > /dev/null 2>&1; then
  if "$TOLVANE" --headless --quit-after 3 > /dev/null 2> "$WORK/nodevice.err"; then fail "no device exited 0"; fi
  grep -q "Missing Audio Device" "$WORK/nodevice.err" || fail "no missing-device text: $(cat "$WORK/nodevice.err")"
fi
echo "PASS"
