#!/usr/bin/env bash
# Writes sample files with sox and sndfile-convert (ffmpeg where present)
# into the folder given, each decoded again to raw 32-bit integers (little
# endian, full scale 2^31; float decoding would let libsndfile normalise) by a tool
# other than its writer, and a manifest the interop tests read:
#   accept <file> <bits> <channels> <rate> [<loop start> <loop end>]
#                                          a form the readers take (its
#                                          decoding in <file>.raw; the loop's
#                                          end is exclusive)
#   refuse <file> <error text>            a form they refuse with that text
# The optional second argument is tests/interop/loop_writer, built: files
# with loop points come from libsndfile's API through it.
set -euo pipefail
out="$1"
loop_writer="${2:-}"
mkdir -p "$out"
cd "$out"
rm -f manifest.txt ./*.raw

# The reference: two sines, stereo and mono, full 24-bit detail.
sox -n -r 44100 -c 2 -b 24 ref2.wav synth 0.05 sine 440 sine 661 gain -3
sox -n -r 48000 -c 1 -b 24 ref1.wav synth 0.04 sine 1000 gain -1

decode_sndfile() { sndfile-convert -pcm32 "$1" "$1.raw" >/dev/null; }
decode_sox() { sox -V1 "$1" -t raw -e signed -b 32 -L "$1.raw"; }
decode_other() { # for files that only libsndfile writes
  if command -v ffmpeg >/dev/null; then
    ffmpeg -loglevel error -y -i "$1" -f s32le -acodec pcm_s32le "$1.raw"
  else
    decode_sox "$1"
  fi
}
accept() { echo "accept $*" >>manifest.txt; } # file bits channels rate
refuse() { local f="$1"; shift; echo "refuse $f $*" >>manifest.txt; }

# sox writes, libsndfile decodes.
sox ref2.wav -b 8 -e unsigned w8.wav && decode_sndfile w8.wav && accept w8.wav 8 2 44100
sox ref2.wav -b 16 w16.wav && decode_sndfile w16.wav && accept w16.wav 16 2 44100
sox ref2.wav -b 24 w24.wav && decode_sndfile w24.wav && accept w24.wav 24 2 44100
sox ref1.wav -b 32 -e signed w32.wav && decode_sndfile w32.wav && accept w32.wav 32 1 48000
sox ref2.wav -c 3 -b 16 x3ch16.wav && decode_sndfile x3ch16.wav && accept x3ch16.wav 16 3 44100
sox ref2.wav -b 8 a8.aiff && decode_sndfile a8.aiff && accept a8.aiff 8 2 44100
sox ref2.wav -b 16 a16.aiff && decode_sndfile a16.aiff && accept a16.aiff 16 2 44100
sox ref1.wav -b 24 a24.aiff && decode_sndfile a24.aiff && accept a24.aiff 24 1 48000
sox ref1.wav -b 32 a32.aiff && decode_sndfile a32.aiff && accept a32.aiff 32 1 48000
sox ref2.wav -e floating-point -b 32 -t aifc af32.aifc && decode_sndfile af32.aifc && accept af32.aifc 32f 2 44100

# libsndfile writes, sox (or ffmpeg) decodes.
sndfile-convert -float32 ref2.wav wf32.wav && decode_sox wf32.wav && accept wf32.wav 32f 2 44100
sndfile-convert -float64 ref1.wav wf64.wav && decode_sox wf64.wav && accept wf64.wav 64f 1 48000
sndfile-convert -pcm24 ref2.wav x24.wavex && decode_sox x24.wavex && accept x24.wavex 24 2 44100
sndfile-convert -float32 ref1.wav xf32.wavex && decode_sox xf32.wavex && accept xf32.wavex 32f 1 48000
sndfile-convert -pcm16 ref2.wav s16.w64 && decode_sox s16.w64 && accept s16.w64 16 2 44100
sndfile-convert -pcm24 ref1.wav s24.w64 && decode_sox s24.w64 && accept s24.w64 24 1 48000
sndfile-convert -pcm16 ref2.wav r16.rf64 && decode_other r16.rf64 && accept r16.rf64 16 2 44100
sndfile-convert -pcm24 ref1.wav r24.rf64 && decode_other r24.rf64 && accept r24.rf64 24 1 48000
sndfile-convert -pcm16 ref2.wav c16.caf && decode_other c16.caf && accept c16.caf 16 2 44100
sndfile-convert -pcm24 ref1.wav c24.caf && decode_other c24.caf && accept c24.caf 24 1 48000
sndfile-convert -pcm24 ref2.wav a24s.aiff && decode_sox a24s.aiff && accept a24s.aiff 24 2 44100

# libsndfile writes a loop into the smpl chunk, sox decodes.
if [ -n "$loop_writer" ]; then
  "$loop_writer" w16.wav wl16.wav 1000 1800 && decode_sox wl16.wav && accept wl16.wav 16 2 44100 1000 1800
  "$loop_writer" ref1.wav wl24.wav 17 1901 && decode_sox wl24.wav && accept wl24.wav 24 1 48000 17 1901
fi

# Forms the readers refuse, each with its error text.
sox ref2.wav -e u-law ulaw.wav && refuse ulaw.wav "Unsupported data format (7)"
sox ref2.wav -e a-law alaw.wav && refuse alaw.wav "Unsupported data format (6)"
sox ref2.wav -c 3 -e u-law xulaw.wav && refuse xulaw.wav "Unsupported data format (7)"
sndfile-convert -ima-adpcm ref2.wav adpcm.wav && refuse adpcm.wav "Unsupported data format (17)"
sndfile-convert -ulaw ref2.wav xulaw.wavex && refuse xulaw.wavex "Unsupported data format (7)"
sndfile-convert -float32 ref2.wav cf32.caf && refuse cf32.caf "Unsupported bit depth (32)"
sndfile-convert -ulaw ref2.wav ulaw.aifc && refuse ulaw.aifc "Unsupported data format (ulaw)"
exit 0
