// Internal to the archive folder and its tests: the audio predictor of the
// RAR 2.0 method. In an audio block every decoded symbol 0..255 is a delta
// against a prediction made from the channel's own recent bytes; the decoder
// keeps one AudioChannel per interleaved channel and one value shared by all.
#pragma once

#include <cstdint>

namespace archive {

// The format interleaves at most four channels.
constexpr int kRarAudioChannels = 4;

struct AudioChannel {
  int32_t coef[5] = {};  // adaptive weights, kept within -17..16
  int32_t hist[4] = {};  // past difference terms
  int32_t last_delta = 0;  // signed difference of the channel's last two bytes
  uint32_t err[11] = {};   // error measures of the eleven candidate adjustments
  uint32_t count = 0;      // bytes decoded on this channel
  uint32_t last_byte = 0;  // the channel's last output byte (0..255)
};

// Turns one delta (0..255) into the output byte, updating the channel and
// `channel_delta`, which holds the last_delta of whichever channel ran last.
uint8_t audio_decode_byte(AudioChannel* ch, int32_t* channel_delta, uint32_t delta);

}  // namespace archive
