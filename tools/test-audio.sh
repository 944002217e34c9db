#!/bin/bash
# Starts a private PulseAudio server with null sinks "rx", "tx" and "sec" and
# ALSA devices rig_in (records rx.monitor), rig_out (plays into tx) and
# rig_sec (plays into sec, the secondary output); and a two-channel sink "iq"
# whose monitor is rig_iq, the sound-card IQ receiver of the skimmer tests.
# Environment for the tests is written to $RAVELK_TEST_TMP/audio.env.
set -euo pipefail
tmp="${RAVELK_TEST_TMP:?}"
mkdir -p "$tmp/pulse"
export PULSE_RUNTIME_PATH="$tmp/pulse" PULSE_SERVER="unix:$tmp/pulse/native"
cat > "$tmp/asound.conf" <<CONF
pcm.rig_in { type pulse; device "rx.monitor" }
ctl.rig_in { type pulse }
pcm.rig_out { type pulse; device "tx" }
ctl.rig_out { type pulse }
pcm.rig_sec { type pulse; device "sec" }
ctl.rig_sec { type pulse }
pcm.rig_iq { type pulse; device "iq.monitor" }
ctl.rig_iq { type pulse }
pcm.!default { type pulse }
ctl.!default { type pulse }
CONF
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --system=false \
  --load="module-null-sink sink_name=rx rate=48000 channels=1" \
  --load="module-null-sink sink_name=tx rate=48000 channels=1" \
  --load="module-null-sink sink_name=sec rate=48000 channels=1" \
  --load="module-null-sink sink_name=iq rate=48000 channels=2 channel_map=front-left,front-right" \
  --load="module-native-protocol-unix socket=$tmp/pulse/native" >/dev/null 2>&1
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null
cat > "$tmp/audio.env" <<ENV
PULSE_RUNTIME_PATH=$tmp/pulse
PULSE_SERVER=unix:$tmp/pulse/native
ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$tmp/asound.conf
ENV
